// The window as a place the hands learn: it holds still while notes, file facts, the
// countdown and the status line come and go, Tab walks it in reading order, every
// labelled control has a key of its own, and a button that ran a task has the focus
// again afterwards.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <map>

#include "platform/toolkit/toolkit_model.h"
#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

class LayoutTest : public GuiTest {
protected:
    // Where every named widget of the main window sits, in window coordinates.
    std::map<QString, QRect> positions() const {
        std::map<QString, QRect> where;
        for (QWidget* widget : mainWindow()->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty() || widget->objectName().startsWith("qt_")) continue;
            where[widget->objectName()] = QRect(widget->mapTo(mainWindow(), QPoint(0, 0)), widget->size());
        }
        return where;
    }
    // Nothing moved and the window kept its size since `before`.
    void expectStill(const std::map<QString, QRect>& before, const QSize& size, const char* after) const {
        SCOPED_TRACE(after);
        QTest::qWait(50);  // layouts settle on the next turn of the loop
        EXPECT_EQ(mainWindow()->size(), size);
        std::map<QString, QRect> now = positions();
        for (const auto& [name, rect] : before) {
            auto found = now.find(name);
            if (found == now.end()) continue;
            EXPECT_EQ(found->second, rect) << name.toStdString() << " moved";
        }
    }
    // Every note shows all of its text in the room it keeps.
    void expectNotesFit() const {
        for (int control :
             {CTRL_STATUS_NOTE, CTRL_PRESTRING_NOTE, CTRL_FLASH_FACTS, CTRL_EEPROM_FACTS, CTRL_UPLOAD_TIME}) {
            auto* note = qobject_cast<QLabel*>(pageWidget(control));
            ASSERT_NE(note, nullptr);
            EXPECT_TRUE(note->isVisible()) << note->objectName().toStdString();
            EXPECT_LE(note->heightForWidth(note->width()), note->height())
                << note->objectName().toStdString() << " cut: " << note->text().toStdString();
        }
    }
};

// b follows a in reading order: below it, or on its row and to its right.
bool readsAfter(const QRect& a, const QRect& b) {
    int sameRow = std::min(a.height(), b.height()) / 2;
    if (std::abs(a.center().y() - b.center().y()) < sameRow) return b.left() > a.left();
    return b.center().y() > a.center().y();
}

TEST_F(LayoutTest, TheWindowHoldsStillWhileNotesComeAndGo) {
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    startSim();
    home.writeFile("bad.hex", ":02000000AABB99\n:0200100001020304050607\n");
    runWindow([&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mainWindow()));
        QTest::qWait(100);
        const QSize size = mainWindow()->size();
        const std::map<QString, QRect> before = positions();

        // A refused character in the pre-string, typed: its long note wraps in its room.
        click(pageButton(CTRL_TOGGLE_SEND_PRESTRING));
        QLineEdit* preStringField = pageEntry(CTRL_STRING_PRESTRING);
        preStringField->setFocus();
        QTest::keyClicks(preStringField, "AT");
        QTest::sendKeyEvent(QTest::Click, preStringField, Qt::Key_unknown, QString::fromUtf8("\xe2\x82\xac"),
                            Qt::NoModifier);
        EXPECT_FALSE(qobject_cast<QLabel*>(pageWidget(CTRL_PRESTRING_NOTE))->text().isEmpty());
        expectStill(before, size, "the pre-string note");
        expectNotesFit();
        QTest::keyClick(preStringField, Qt::Key_Return);
        expectStill(before, size, "the pre-string note gone");

        // File facts: an error under one field, the facts of a file under the other.
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(home.file("bad.hex")));
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(exampleFile("settings-eeprom.hex")));
        EXPECT_TRUE(
            waitUntil([&] { return !qobject_cast<QLabel*>(pageWidget(CTRL_FLASH_FACTS))->text().isEmpty(); }, 2));
        expectStill(before, size, "the file facts");
        expectNotesFit();

        // The countdown, then the status line with a long text.
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil(
            [&] { return qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE))->text().startsWith("Connecting..."); },
            3));
        expectStill(before, size, "the countdown");
        statusLineNote(
            "Programming is under way: the window closes only after it has ended, and this note goes on and on "
            "to see that a long status text wraps where it stands instead of widening the window.");
        expectStill(before, size, "a long status line");
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(
            waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0 && windowTaskPending == 0; }, 10));
        expectStill(before, size, "the cause of a stop");

        // An upload: its time beside the bar, then how long it took; the LED's words change.
        sim->setFaults(ventrik_sim::Faults{});
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(exampleFile("blink-flash.hex")));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0; }))
            << logText();
        EXPECT_TRUE(waitUntil(
            [&] { return qobject_cast<QLabel*>(pageWidget(CTRL_UPLOAD_TIME))->text().startsWith("done in"); }, 2));
        expectStill(before, size, "an upload and its time");
        expectNotesFit();

        // The offset field comes into use with the binary format, in the room it always had;
        // a board run's note takes its own reserved lines.
        QComboBox* format = pageList(CTRL_SELECT_FLASH_FORMAT);
        format->setFocus();
        QTest::keyClick(format, Qt::Key_End);
        ASSERT_EQ(format->currentText(), "Binary");
        EXPECT_TRUE(pageEntry(CTRL_STRING_FLASH_OFFSET)->isEnabled());
        expectStill(before, size, "the binary format and its offset");
        SetCtrlVal(tabPanelHandle, CTRL_BOARD_COUNTS,
                   "Something else answers on COM7: waiting until it is silent.\nPassed 120, failed 3, 118 boards per "
                   "hour. Last board: FAIL at Program EEPROM: the bootloader did not answer the programming command.");
        expectStill(before, size, "a station's counts");
        expectNotesFit();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(LayoutTest, TabWalksTheWindowInReadingOrderAndEveryLabelHasItsOwnKey) {
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nflagSendPreString = 1\r\n");
    startSim();
    runWindow([&] {
        // Tall enough that the page does not scroll: places are compared in one view.
        mainWindow()->resize(mainWindow()->width(), 2000);
        mainWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        auto walk = [&](const char* state, std::vector<QString>* names) {
            SCOPED_TRACE(state);
            auto* tabs = qobject_cast<QTabWidget*>(CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_TABS));
            ASSERT_NE(tabs, nullptr);
            tabs->tabBar()->setFocus(Qt::TabFocusReason);
            std::vector<QWidget*> chain{QApplication::focusWidget()};
            for (int step = 0; step < 60; ++step) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                if (QApplication::focusWidget() == chain.front()) break;
                chain.push_back(QApplication::focusWidget());
            }
            ASSERT_EQ(QApplication::focusWidget(), chain.front()) << "Tab does not come round";
            for (QWidget* w : chain) names->push_back(w->objectName());
            for (size_t i = 1; i < chain.size(); ++i) {
                QRect a(chain[i - 1]->mapTo(mainWindow(), QPoint(0, 0)), chain[i - 1]->size());
                QRect b(chain[i]->mapTo(mainWindow(), QPoint(0, 0)), chain[i]->size());
                EXPECT_TRUE(readsAfter(a, b)) << (*names)[i].toStdString() << " comes after "
                                              << (*names)[i - 1].toStdString() << " but stands before it";
            }
            for (QWidget* w : chain) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        };
        std::vector<QString> idle;
        ASSERT_NO_FATAL_FAILURE(walk("idle", &idle));
        EXPECT_NE(std::find(idle.begin(), idle.end(), "selectResetLine"), idle.end());
        EXPECT_NE(std::find(idle.begin(), idle.end(), "preStringWaitMilliseconds"), idle.end());
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(exampleFile("blink-flash.hex")));
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(exampleFile("settings-eeprom.hex")));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        std::vector<QString> connected;
        ASSERT_NO_FATAL_FAILURE(walk("connected", &connected));
        for (const char* name : {"buttonProgramFlash", "buttonProgramEeprom", "buttonStartApplication"})
            EXPECT_NE(std::find(connected.begin(), connected.end(), name), connected.end()) << name;

        // Every button and every field's label carries an access key, and no two the same;
        // one may go without only when every letter and digit of its caption is taken.
        std::map<QChar, QString> keys;
        std::vector<std::pair<QString, QString>> keyless;
        auto take = [&keys, &keyless](const QString& caption, const QString& owner) {
            int at = caption.indexOf(QRegularExpression("&[^&]"));
            if (at < 0) {
                keyless.emplace_back(caption, owner);
                return;
            }
            QChar key = caption[at + 1].toLower();
            EXPECT_FALSE(keys.count(key)) << owner.toStdString() << " and " << keys[key].toStdString() << " share Alt+"
                                          << QString(key).toStdString();
            keys[key] = owner;
        };
        click(pageButton(CTRL_BUTTON_CONNECT));  // idle again: the connect button's own caption
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader"; }));
        for (QAbstractButton* button : mainWindow()->findChildren<QAbstractButton*>()) {
            if (button->text().isEmpty() || button->objectName().startsWith("qt_")) continue;
            take(button->text(), button->objectName());
        }
        int fields = 0;
        for (QWidget* input : mainWindow()->findChildren<QWidget*>()) {
            if (!input->inherits("QComboBox") && !input->inherits("QLineEdit") && !input->inherits("QSpinBox"))
                continue;
            if (input->parentWidget()->inherits("QComboBox") || input->parentWidget()->inherits("QAbstractSpinBox"))
                continue;  // a part of another control
            ++fields;
            QLabel* label = nullptr;
            for (QLabel* candidate : mainWindow()->findChildren<QLabel*>())
                if (candidate->buddy() == input) label = candidate;
            if (label == nullptr) {
                ADD_FAILURE() << input->objectName().toStdString() << " has no label";
                continue;
            }
            take(label->text(), input->objectName());
        }
        for (const auto& [caption, owner] : keyless)
            for (QChar c : caption)
                if (c.isLetterOrNumber())
                    EXPECT_TRUE(keys.count(c.toLower()))
                        << owner.toStdString() << " (" << caption.toStdString() << ") has no access key, yet Alt+"
                        << QString(c.toLower()).toStdString() << " is free";
        // port, baud, reset, pre-string, wait, for flash and EEPROM the file, its format and
        // its offset, the records file, the five words of the unique data and the record pause
        EXPECT_EQ(fields, 18);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(LayoutTest, AButtonThatRanATaskHasTheFocusAgainSoTheNextKeyRepeatsIt) {
    LinkTimings quick;
    quick.commandPause = 0.05;
    setSessionTimings(quick);
    startSim();
    runWindow([&] {
        mainWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(exampleFile("blink-flash.hex")));
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));

        QAbstractButton* connect = pageButton(CTRL_BUTTON_CONNECT);
        connect->setFocus(Qt::TabFocusReason);
        QTest::keyClick(connect, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([this] {
            return ledLabel() == "Connected!" && connectState == 0 && windowTaskPending == 0;
        })) << logText();
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == connect; }, 2));

        QAbstractButton* program = pageButton(CTRL_BUTTON_PROGRAM_FLASH);
        program->setFocus(Qt::TabFocusReason);
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            size_t before = sim->recordLines().size();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            ASSERT_TRUE(waitUntil([&] {
                return sim->recordLines().size() > before && !programmingActive && windowTaskPending == 0;
            })) << logText();
            ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == program; }, 2))
                << "the focus is on " << QApplication::focusWidget()->objectName().toStdString();
        }
        EXPECT_FALSE(CurrentQtToolkitView()->panelWidget(helpPanelHandle)->isVisible()) << "Space opened the help";

        // A field the user types in keeps its focus when a task ends.
        size_t before = sim->recordLines().size();
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        QLineEdit* eeprom = pageEntry(CTRL_STRING_EEPROM_HEXFILE);
        eeprom->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitUntil([&] {
            return sim->recordLines().size() > before && !programmingActive && windowTaskPending == 0;
        })) << logText();
        QTest::qWait(100);
        EXPECT_EQ(QApplication::focusWidget(), eeprom);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

}  // namespace
