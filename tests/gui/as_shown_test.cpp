// What a task sends is what the window shows at the click: a path, an offset, a pre-string
// or a wait typed and not yet confirmed counts as soon as an access key starts the task.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <string>
#include <vector>

#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/fixture_files.h"
#include "tests/support/hex_text.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

using ventrik_sim::Memory;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class AsShownTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        LinkTimings quick;
        quick.commandPause = 0.05;
        quick.startPause = 0.05;
        setSessionTimings(quick);
    }
    // Types `text` over the field's contents, without Enter and without leaving it.
    void typeOnly(QWidget* field, const QString& text) const {
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // The access key Alt+`key`, pressed where the focus is.
    void altKey(char key) const { QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier); }
    void chooseBinary(int list) const {
        QComboBox* box = pageList(list);
        ASSERT_NE(box, nullptr);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);  // Binary is the last item
        ASSERT_EQ(box->currentText(), "Binary");
    }
};

TEST_F(AsShownTest, WhatIsTypedCountsWhenAnAccessKeyStartsTheTaskAtOnce) {
    const std::vector<uint8_t> other = patternBytes(64, 25);
    home.writeFile("other.hex", hexFileText(other));
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          exampleFile("blink-flash.hex") + "\"\r\nflagSendPreString = 1\r\n");
    sim->setRearmAfterStart(true);  // connected again after the disconnect
    startSim();
    runWindow([&] {
        mainWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        // The pre-string typed and left as it is: Alt+C connects with it.
        typeOnly(pageEntry(CTRL_STRING_PRESTRING), "AT");
        altKey('c');
        ASSERT_TRUE(waitUntil([&] {
            return ledLabel() == "Connected!" && connectState == 0 && windowTaskPending == 0 && !programmingActive &&
                   windowTaskPending == 0;
        })) << logText();
        EXPECT_EQ(sim->preString(), "AT");
        altKey('c');  // disconnects
        ASSERT_TRUE(waitUntil([&] {
            return !bootloaderConnected && connectState == 0 && windowTaskPending == 0 && !programmingActive &&
                   windowTaskPending == 0;
        })) << logText();
        // The same for the wait after it.
        typeOnly(pageWidget(CTRL_PRESTRING_WAIT_MS), "50");
        altKey('c');
        ASSERT_TRUE(waitUntil([&] {
            return ledLabel() == "Connected!" && connectState == 0 && windowTaskPending == 0 && !programmingActive &&
                   windowTaskPending == 0;
        })) << logText();
        EXPECT_TRUE(contains(logText(), "Waiting 50 milliseconds.")) << logText();

        // Another path typed over the one in the settings: Alt+G programs the one shown.
        typeOnly(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(home.file("other.hex")));
        altKey('g');
        ASSERT_TRUE(waitUntil([&] {
            return ledLabel() == "Done!" && connectState == 0 && windowTaskPending == 0 && !programmingActive &&
                   windowTaskPending == 0;
        })) << logText();
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, other.size()), other);
        EXPECT_TRUE(contains(logText(), "Loading hex file " + home.file("other.hex"))) << logText();

        // A binary file's offset typed and not confirmed: it goes where the field says.
        const std::vector<uint8_t> blink = bytesOf(fixture("blink.bin"));
        typeOnly(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(fixture("blink.bin")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        ASSERT_NO_FATAL_FAILURE(chooseBinary(CTRL_SELECT_FLASH_FORMAT));
        typeOnly(pageEntry(CTRL_STRING_FLASH_OFFSET), "0x2000");
        const uint64_t before = sim->recordLineCount();
        altKey('g');
        ASSERT_TRUE(waitUntil([&] {
            return sim->recordLineCount() > before && connectState == 0 && windowTaskPending == 0 &&
                   !programmingActive && windowTaskPending == 0;
        })) << logText();
        EXPECT_EQ(ledLabel(), "Done!");
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0x2000, blink.size()), blink);
        EXPECT_TRUE(contains(logText(), "at 0x2000...")) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_TRUE(contains(saved, "milliseconds = 50\r\n")) << saved;
    EXPECT_TRUE(contains(saved, "flashFileOffset = \"0x2000\"\r\n")) << saved;
}
