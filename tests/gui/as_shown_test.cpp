// What a task sends is what the window shows at the click: a path, an offset, a pre-string
// or a wait typed and not yet confirmed counts as soon as an access key starts the task; a
// format belongs to its file; nothing the fields or the log show differs from what is sent.
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSpinBox>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gui/gui_fixture.h"
#include "tests/support/fixture_files.h"
#include "tests/support/hex_text.h"
#include "ui/app_state.h"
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
        shortenLinkPauses();
    }
    // Types `text` over the field's contents, without Enter and without leaving it.
    void typeOnly(QWidget* field, const QString& text) const {
        ASSERT_NE(field, nullptr);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    void chooseBinary(int list) const {
        QComboBox* box = pageList(list);
        ASSERT_NE(box, nullptr);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);  // Binary is the last item
        ASSERT_EQ(box->currentText(), "Binary");
    }
    QString flashFacts() const { return qobject_cast<QLabel*>(pageWidget(CTRL_FLASH_FACTS))->text(); }
    int factsColor(int control) const {
        int color = -2;
        GetCtrlAttribute(tabPanelHandle, control, ATTR_TEXT_COLOR, &color);
        return color;
    }
};

TEST_F(AsShownTest, WhatIsTypedCountsWhenAnAccessKeyStartsTheTaskAtOnce) {
    const std::vector<uint8_t> other = patternBytes(64, 25);
    home.writeFile("other.hex", hexFileText(other));
    home.writeFile("ventrik_gui.ini",
                   "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                       exampleFile("blink-flash.hex") +
                       "\"\r\nflagSendPreString = 1\r\nmilliseconds = 10\r\nselectedBaudrate = 115200\r\n");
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
        typeOnly(pageEntry(CTRL_STRING_FLASH_OFFSET), "0x200");
        const uint64_t before = sim->recordLineCount();
        altKey('g');
        ASSERT_TRUE(waitUntil([&] {
            return sim->recordLineCount() > before && connectState == 0 && windowTaskPending == 0 &&
                   !programmingActive && windowTaskPending == 0;
        })) << logText();
        EXPECT_EQ(ledLabel(), "Done!");
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0x200, blink.size()), blink);
        EXPECT_TRUE(contains(logText(), "at 0x200...")) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_TRUE(contains(saved, "milliseconds = 50\r\n")) << saved;
    EXPECT_TRUE(contains(saved, "flashFileOffset = \"0x200\"\r\n")) << saved;
}

// A format chosen belongs to its file: another path typed, chosen or dropped is read by
// its content again. Binary chosen for a file that is a text or ELF file is refused, in the
// facts, the program button's hint and the run, with nothing sent.
TEST_F(AsShownTest, AFormatBelongsToItsFileAndBinaryIsRefusedForAMarkedFile) {
    const std::string example = exampleFile("blink-flash.hex");
    startSim();
    runWindow([&] {
        QLineEdit* path = pageEntry(CTRL_STRING_FLASH_HEXFILE);
        QComboBox* format = pageList(CTRL_SELECT_FLASH_FORMAT);
        typeInto(path, QString::fromStdString(fixture("blink.bin")));
        ASSERT_NO_FATAL_FAILURE(chooseBinary(CTRL_SELECT_FLASH_FORMAT));
        EXPECT_TRUE(waitUntil([&] { return flashFacts().contains("binary at 0x0"); }, 5)) << flashFacts().toStdString();
        typeInto(path, QString::fromStdString(fixture("blink.s19")));
        EXPECT_EQ(format->currentText(), "Automatic");
        EXPECT_FALSE(pageEntry(CTRL_STRING_FLASH_OFFSET)->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return flashFacts().contains("S-record, "); }, 5)) << flashFacts().toStdString();

        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        struct Case {
            std::string file;
            const char* looksLike;
        };
        const Case cases[] = {{fixture("blink.s19"), "S-record"}, {fixture("avr.elf"), "ELF"}, {example, "Intel HEX"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.looksLike);
            typeInto(path, QString::fromStdString(c.file));
            ASSERT_NO_FATAL_FAILURE(chooseBinary(CTRL_SELECT_FLASH_FORMAT));
            const QString said = QString("looks like an %1 file: choose Automatic").arg(c.looksLike);
            ASSERT_TRUE(waitUntil([&] { return flashFacts().contains(said); }, 5)) << flashFacts().toStdString();
            EXPECT_EQ(factsColor(CTRL_FLASH_FACTS), 0xC00000);
            EXPECT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->toolTip().contains(said))
                << pageButton(CTRL_BUTTON_PROGRAM_FLASH)->toolTip().toStdString();
            click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
            ASSERT_TRUE(waitUntil([&] { return ledLabel() == "File Error" && windowTaskPending == 0; })) << logText();
            EXPECT_TRUE(contains(logText(), "looks like an " + std::string(c.looksLike) + " file, not raw bytes"))
                << logText();
        }
        const std::vector<std::string> commands = sim->commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), "pf"), 0) << "not even the programming command";
        EXPECT_EQ(sim->recordLineCount(), 0u);

        // A real binary is sent as raw bytes; a mistyped offset stays as typed, in red, and
        // sends nothing.
        typeInto(path, QString::fromStdString(fixture("avr.bin")));
        ASSERT_NO_FATAL_FAILURE(chooseBinary(CTRL_SELECT_FLASH_FORMAT));
        QLineEdit* offset = pageEntry(CTRL_STRING_FLASH_OFFSET);
        typeInto(offset, "0x1O00");
        EXPECT_EQ(offset->text(), "0x1O00");
        EXPECT_EQ(factsColor(CTRL_STRING_FLASH_OFFSET), 0xC00000);
        EXPECT_TRUE(flashFacts().startsWith("avr.bin: the offset 0x1O00 is no address")) << flashFacts().toStdString();
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([&] { return ledLabel() == "File Error" && windowTaskPending == 0; })) << logText();
        EXPECT_EQ(sim->recordLineCount(), 0u);
        typeInto(offset, "256");
        EXPECT_EQ(offset->text(), "0x100");
        EXPECT_EQ(factsColor(CTRL_STRING_FLASH_OFFSET), -1);
        // The upload starts at address 0: the facts say what the cells below the offset get.
        EXPECT_TRUE(waitUntil(
            [&] {
                return flashFacts().endsWith("; the upload starts at address 0, so the cells below 0x0100 get 0xFF");
            },
            5))
            << flashFacts().toStdString();
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([&] { return ledLabel() == "Done!" && windowTaskPending == 0; })) << logText();
        const std::vector<uint8_t> avr = bytesOf(fixture("avr.bin"));
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0x100, avr.size()), avr);
        ASSERT_FALSE(sim->recordLines().empty());
        EXPECT_EQ(sim->recordLines().front(), ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n");
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// Nothing is shown that is not sent: a byte 00 typed into the pre-string is refused with a
// note, the log shows the bytes sent as escapes, a file dropped on a field replaces its
// text with the path, and a long path shows its file name, whole in the hint and named in
// the facts.
TEST_F(AsShownTest, NothingIsShownThatIsNotSent) {
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\nflagSendPreString = 1\r\n");
    std::string folder = home.path();
    for (int depth = 0; depth < 6; ++depth) {
        folder += "/a-folder-with-a-name-long-enough-to-fill-the-field-" + std::to_string(depth);
        mkdir(folder.c_str(), 0700);
    }
    const std::string deep = folder + "/deep-image.hex";
    {
        std::ofstream out(deep);
        out << hexFileText(patternBytes(32, 7));
    }
    startSim();
    runWindow([&] {
        QLineEdit* pre = pageEntry(CTRL_STRING_PRESTRING);
        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_PRESTRING_NOTE));
        click(pageButton(CTRL_BUTTON_PRESTRING_HEX));
        typeInto(pre, "41e90042");
        EXPECT_EQ(pre->text(), "41e9") << "the field keeps nothing that is not sent";
        EXPECT_TRUE(note->text().contains("'00' at 5 is the byte 00")) << note->text().toStdString();
        EXPECT_EQ(loadTextSetting(preString), "A\xe9");
        click(pageButton(CTRL_BUTTON_PRESTRING_ASCII));
        typeInto(pre, QString::fromLatin1("A\xe9\\x00B"));
        EXPECT_EQ(pre->text(), QString::fromLatin1("A\xe9"
                                                   "B"));
        EXPECT_TRUE(note->text().contains("was left out")) << note->text().toStdString();
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        EXPECT_EQ(sim->preString(),
                  "A\xe9"
                  "B");
        EXPECT_TRUE(contains(logText(), "Sending Prestring: 'A\\xe9B'")) << logText();
        EXPECT_FALSE(contains(logText(), "\xEF\xBF\xBD")) << "a byte shown as the replacement character";

        // Dropped on a field with a text in it, as a file manager drops it (a URL, and the
        // URL as text).
        QLineEdit* flash = pageEntry(CTRL_STRING_FLASH_HEXFILE);
        typeInto(flash, "old text");
        const std::string example = exampleFile("blink-flash.hex");
        dropOn(flash, example);
        EXPECT_EQ(flash->text().toStdString(), example);
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), example);
        dropOn(pageEntry(CTRL_STRING_EEPROM_HEXFILE), fixture("blink.s19"));
        EXPECT_EQ(loadTextSetting(pathToEepromHexfile), fixture("blink.s19"));

        dropOn(flash, deep);
        ASSERT_EQ(flash->text().toStdString(), deep);
        ASSERT_GT(flash->fontMetrics().horizontalAdvance(flash->text()), flash->width()) << "the path fits after all";
        EXPECT_EQ(flash->cursorPosition(), flash->text().size()) << "the field shows its end, the file name";
        flash->repaint();  // where the field scrolls its text to
        EXPECT_LE(flash->inputMethodQuery(Qt::ImCursorRectangle).toRect().right(), flash->width());
        EXPECT_EQ(flash->toolTip().toStdString(), deep);
        EXPECT_TRUE(waitUntil([&] { return flashFacts().startsWith("deep-image.hex: 32 bytes, "); }, 5))
            << flashFacts().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}
