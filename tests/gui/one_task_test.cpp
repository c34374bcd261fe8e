// One task at a time, visibly: while a task runs every button that would start another is
// dimmed, and a click that reaches its callback anyway is refused, never queued.
#include <QLabel>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/board_run.h"
#include "ui/session_buttons.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

using ventrik_sim::Faults;

size_t count(const std::vector<std::string>& commands, const std::string& command) {
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), command));
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

class OneTaskTest : public GuiTest {
protected:
    // The clicks that would start another task, through the buttons and, as a click that
    // came through anyway, through their callbacks.
    void clickEveryStarter() {
        for (int button : {CTRL_BUTTON_PROGRAM_BOARD, CTRL_BUTTON_PROGRAM_FLASH, CTRL_BUTTON_PROGRAM_EEPROM,
                           CTRL_BUTTON_START_APPLICATION}) {
            SCOPED_TRACE(button);
            EXPECT_FALSE(pageButton(button)->isEnabled());
            click(pageButton(button));
        }
        buttonProgramBoard(tabPanelHandle, CTRL_BUTTON_PROGRAM_BOARD, EVENT_COMMIT, nullptr, 0, 0);
        buttonProgramFlash(tabPanelHandle, CTRL_BUTTON_PROGRAM_FLASH, EVENT_COMMIT, nullptr, 0, 0);
        buttonProgramEeprom(tabPanelHandle, CTRL_BUTTON_PROGRAM_EEPROM, EVENT_COMMIT, nullptr, 0, 0);
        buttonStartApplication(tabPanelHandle, CTRL_BUTTON_START_APPLICATION, EVENT_COMMIT, nullptr, 0, 0);
    }
    QString statusLine() const {
        return qobject_cast<QLabel*>(CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE))->text();
    }
    bool idle() const { return windowTaskPending == 0 && !programmingActive && connectState == 0; }
};

TEST_F(OneTaskTest, ClicksDuringAnUploadOrAConnectAttemptStartNothing) {
    LinkTimings quick;
    quick.commandPause = 0.05;
    setSessionTimings(quick);
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          exampleFile("blink-flash.hex") + "\"\r\npathToEepromHexfile = \"" +
                                          exampleFile("settings-eeprom.hex") + "\"\r\n");
    Faults slow;
    slow.lineDelayMs = 40;
    sim->setFaults(slow);
    startSim();
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([&] { return sim->recordLineCount() >= 2; })) << logText();
        ASSERT_NO_FATAL_FAILURE(clickEveryStarter());
        EXPECT_TRUE(statusLine().startsWith("Another task is under way")) << statusLine().toStdString();
        ASSERT_TRUE(waitUntil([&] { return idle() && ledLabel() == "Done!"; })) << logText();
        QTest::qWait(300);  // a queued run would have begun by now
        EXPECT_EQ(count(sim->commands(), "pf"), 1u);
        EXPECT_EQ(count(sim->commands(), "pe"), 0u);
        EXPECT_EQ(sim->startCount(), 0);
        EXPECT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_EEPROM)->isEnabled()) << "usable again once the run is over";

        // A connect attempt that has found nothing yet: the board is switched on only after
        // the clicks, so a queued board run would find it and program it.
        click(pageButton(CTRL_BUTTON_CONNECT));  // disconnects
        ASSERT_TRUE(waitUntil([&] { return idle() && !bootloaderConnected; })) << logText();
        Faults dead = slow;
        dead.silent = true;
        sim->setFaults(dead);
        sim->reset();
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([&] { return connectLabel() == "Stop Connecting"; }, 5));
        ASSERT_NO_FATAL_FAILURE(clickEveryStarter());
        sim->setFaults(Faults{});
        ASSERT_TRUE(waitUntil([&] { return idle() && ledLabel() == "Connected!"; })) << logText();
        QTest::qWait(300);
        EXPECT_EQ(count(sim->commands(), "pf"), 1u) << "nothing was programmed after the attempt";
        EXPECT_EQ(occurrences(logText(), "Trying to open port"), 2u) << logText();
        EXPECT_EQ(boardRunActive.load(), 0);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}
