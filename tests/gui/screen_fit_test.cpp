// The window on small screens: at 150 % and 200 % on 1920x1080, and at 100 % on 1366x768
// with a taskbar, every control can be reached and the log opens beside the window, inside
// the screen and off its status. Run by the tests gui_tests_on_*_screen with the screen
// and scale they name; skipped otherwise.
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>

#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"

namespace {

class OnSmallScreenTest : public GuiTest {
protected:
    void SetUp() override {
        if (getenv("VENTRIK_SMALL_SCREEN") == nullptr) GTEST_SKIP() << "needs a small screen (gui_tests_on_*_screen)";
        GuiTest::SetUp();
    }
    static QRect onScreen(QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }
};

TEST_F(OnSmallScreenTest, EveryControlCanBeReachedAndTheLogOpensBesideTheStatus) {
    runWindow([&] {
        QWidget* main = mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
        main->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main));
        const QRect area = main->screen()->availableGeometry();
        SCOPED_TRACE(
            QString("%1x%2 at %3").arg(area.width()).arg(area.height()).arg(main->devicePixelRatioF()).toStdString());
        EXPECT_TRUE(area.contains(main->frameGeometry())) << "the window " << main->frameGeometry().width() << "x"
                                                          << main->frameGeometry().height() << " does not fit";
        for (int control : {MAIN_BUTTON_HELP, MAIN_BUTTON_SHOW_LOG, MAIN_BUTTON_EXIT})
            EXPECT_TRUE(main->rect().contains(
                QRect(mainButton(control)->mapTo(main, QPoint(0, 0)), mainButton(control)->size())))
                << control;

        // Tab walks every control the keyboard reaches, and each comes into view whole.
        auto* scroll = main->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        pageWidget(CTRL_SELECT_COM_PORT)->setFocus(Qt::TabFocusReason);
        int seen = 0;
        for (int step = 0; step < 40; ++step) {
            QWidget* focus = QApplication::focusWidget();
            if (focus != nullptr && scroll->isAncestorOf(focus)) {
                ++seen;
                QTest::qWait(10);
                QRect shown(focus->mapTo(scroll->viewport(), QPoint(0, 0)), focus->size());
                EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                    << focus->metaObject()->className() << " " << focus->objectName().toStdString() << " at "
                    << shown.y() << ", " << shown.height() << " high, in a view " << scroll->viewport()->height()
                    << " high";
            }
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        EXPECT_GE(seen, 20);
        // The notes and the bar, which take no focus, can be scrolled to.
        for (int control :
             {CTRL_LED_STATUS, CTRL_STATUS_NOTE, CTRL_BOARD_COUNTS, CTRL_PROGRESS_BAR, CTRL_UPLOAD_TIME}) {
            QWidget* widget = pageWidget(control);
            scroll->ensureWidgetVisible(widget, 0, 0);
            QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << widget->objectName().toStdString();
        }

        scroll->ensureWidgetVisible(pageWidget(CTRL_LED_STATUS), 0, 0);
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        QWidget* log = CurrentQtToolkitView()->panelWidget(logPanelHandle);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(log));
        EXPECT_TRUE(area.contains(log->frameGeometry())) << "the log window is beyond the screen";
        for (int control : {CTRL_LED_STATUS, CTRL_STATUS_NOTE, CTRL_BUTTON_CONNECT})
            EXPECT_FALSE(log->frameGeometry().intersects(onScreen(pageWidget(control))))
                << "the log window lies over " << pageWidget(control)->objectName().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

}  // namespace
