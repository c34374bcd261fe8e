// What only a real X server shows: where a window opens. Run by the test
// gui_tests_on_x11 under Xvfb; skipped on the offscreen platform.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

namespace {

class OnX11Test : public GuiTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server (gui_tests_on_x11)";
        GuiTest::SetUp();
    }
};

// The log opens beside the window it belongs to (right of it, or left where the screen
// has no room on the right), its top edge level with the window's, not in a corner.
TEST_F(OnX11Test, TheLogWindowOpensBesideTheMainWindow) {
    runWindow([&] {
        QWidget* main = mainWindow();
        QWidget* log = CurrentQtToolkitView()->panelWidget(logPanelHandle);
        ASSERT_TRUE(main && log);
        const QRect screen = main->screen()->availableGeometry();
        struct Place {
            const char* name;
            QPoint mainAt;
            bool right;
        };
        for (const Place& p :
             {Place{"room on the right", QPoint(60, 80), true},
              Place{"no room on the right", QPoint(screen.right() - main->frameGeometry().width() - 20, 120), false}}) {
            SCOPED_TRACE(p.name);
            main->move(p.mainAt);
            ASSERT_TRUE(QTest::qWaitFor([&] { return main->frameGeometry().topLeft() == p.mainAt; }, 3000))
                << main->frameGeometry().x() << "," << main->frameGeometry().y();
            click(mainButton(MAIN_BUTTON_SHOW_LOG));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
            QTest::qWait(100);
            QRect m = main->frameGeometry();
            QRect l = log->frameGeometry();
            if (p.right)
                EXPECT_GE(l.left(), m.right()) << "log at " << l.x() << ", window ends at " << m.right();
            else
                EXPECT_LE(l.right(), m.left()) << "log ends at " << l.right() << ", window starts at " << m.left();
            EXPECT_LE(l.left() - m.right(), 40);
            EXPECT_EQ(l.top(), m.top());
            EXPECT_TRUE(screen.contains(l)) << "beyond the screen";
            click(qobject_cast<QAbstractButton*>(
                CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLOSE)));
        }
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

}  // namespace
