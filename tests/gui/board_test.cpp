// Firmware files of every format programmed from the window, and "Program board": one
// click for the whole sequence, the step that fails named, and a stop that ends it at once
// (the station of "Repeat for the next board": station_test.cpp).
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "link/session.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/fixture_files.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

using ventrik_sim::BootloaderSim;
using ventrik_sim::Memory;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void quickLink() {
    LinkTimings quick;
    quick.commandPause = 0.05;
    quick.startPause = 0.05;
    setSessionTimings(quick);
}

}  // namespace

class BoardTest : public GuiTest {
protected:
    QString boardNote() const { return qobject_cast<QLabel*>(pageWidget(CTRL_BOARD_COUNTS))->text(); }
    QString flashFacts() const { return qobject_cast<QLabel*>(pageWidget(CTRL_FLASH_FACTS))->text(); }
    // Walks the list with the arrow keys to `item`, as a user would.
    void chooseFormat(int list, const char* item) const {
        QComboBox* box = pageList(list);
        ASSERT_NE(box, nullptr);
        ASSERT_GE(box->findText(item), 0) << item;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        for (int step = 0; step < box->count() && box->currentText() != item; ++step)
            QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), item);
    }
    bool runOver() const {
        return waitUntil([] { return boardRunActive.load() == 0; });
    }
};

// Each format chosen (or told by content) in the window lands in the target byte for
// byte as srec_cat or objcopy -O binary wrote the same file; the facts under the field
// name the format and, for a binary file, where it goes.
TEST_F(BoardTest, EveryFormatIsProgrammedByteForByteFromTheWindow) {
    quickLink();
    struct Case {
        const char* name;
        std::string file;
        const char* format;  // item of the format list
        const char* offset;  // typed into the offset field; nullptr: left alone
        std::string reference;
        uint32_t address;
        const char* facts;  // the facts begin so
    };
    const Case cases[] = {
        {"S-record by its content", fixture("blink.s19"), "Automatic", nullptr, fixture("blink.bin"), 0,
         "blink.s19: S-record, "},
        {"ELF chosen", fixture("avr.elf"), "ELF", nullptr, fixture("avr.bin"), 0, "avr.elf: ELF, "},
        {"binary at an offset", fixture("blink.bin"), "Binary", "4096", fixture("blink.bin"), 0x1000,
         "blink.bin: binary at 0x1000, "},
    };
    startSim();
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        QLineEdit* offset = pageEntry(CTRL_STRING_FLASH_OFFSET);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(c.file));
            ASSERT_NO_FATAL_FAILURE(chooseFormat(CTRL_SELECT_FLASH_FORMAT, c.format));
            // The offset is for raw bytes alone; its place stays whatever the format.
            EXPECT_EQ(offset->isEnabled(), std::string(c.format) == "Binary");
            EXPECT_TRUE(offset->isVisible());
            if (c.offset) typeInto(offset, c.offset);
            ASSERT_TRUE(waitUntil([&] { return flashFacts().startsWith(c.facts); }, 5)) << flashFacts().toStdString();
            click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
            ASSERT_TRUE(waitUntil([&] {
                return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0;
            })) << logText();
            std::vector<uint8_t> expected = bytesOf(c.reference);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(sim->memoryRange(Memory::Flash, c.address, expected.size()), expected);
            ledSetLabel("Status");
        }
        EXPECT_EQ(offset->text(), "0x1000") << "an offset is shown as the address it is";
        // What is no address stays as typed and says so.
        typeInto(offset, "0x1G");
        EXPECT_EQ(offset->text(), "0x1G");
        EXPECT_TRUE(flashFacts().startsWith("blink.bin: the offset 0x1G is no address")) << flashFacts().toStdString();
        typeInto(offset, "0x1000");
        // A binary file without the binary format is refused before anything is sent.
        ASSERT_NO_FATAL_FAILURE(chooseFormat(CTRL_SELECT_FLASH_FORMAT, "Automatic"));
        EXPECT_FALSE(offset->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return flashFacts().startsWith("blink.bin: not ELF, S-record or Intel HEX"); }, 5))
            << flashFacts().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_TRUE(contains(saved, "flashFileOffset = \"0x1000\"\r\n")) << saved;
    EXPECT_FALSE(contains(saved, "eepromFileFormat")) << "an untouched choice stays out of the file\n" << saved;
}

// An offset the settings file holds that is no address (a file edited by hand) never
// places a binary file at 0: the facts say so, and a run is a file error with nothing sent.
TEST_F(BoardTest, AnUnreadableOffsetFromTheSettingsFileSendsNothing) {
    quickLink();
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          fixture("blink.bin") +
                                          "\"\r\nflashFileFormat = \"bin\"\r\nflashFileOffset = \"0x1G\"\r\n");
    startSim();
    runWindow([&] {
        ASSERT_TRUE(waitUntil([&] { return flashFacts().startsWith("blink.bin: the offset 0x1G is no address"); }, 5))
            << flashFacts().toStdString();
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([&] {
            return ledLabel() == "File Error" && !programmingActive && windowTaskPending == 0;
        })) << logText();
        EXPECT_TRUE(contains(logText(), "The offset of binary file " + fixture("blink.bin") + " is no address"))
            << logText();
        EXPECT_EQ(sim->recordLineCount(), 0u);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// The dialogue shows every firmware file first (an ELF file named *.axf or *.out too),
// then the Intel HEX filters, as before, the other formats', and all files last.
TEST_F(BoardTest, TheDialogueShowsEveryFirmwareFileFirstAndAllFilesLast) {
    runWindow([&] {
        QStringList filters;
        QString shown;
        answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            filters = files->nameFilters();
            shown = files->selectedNameFilter();
            EXPECT_EQ(files->windowTitle(), "Select Flash Hexfile");
            files->reject();
        });
        click(pageButton(CTRL_BUTTON_SELECT_FLASH));
        ASSERT_GE(filters.size(), 4);
        EXPECT_TRUE(filters[0].startsWith("Firmware files (")) << filters[0].toStdString();
        for (const char* pattern : {"*.hex", "*.a43", "*.srec", "*.s19", "*.mot", "*.elf", "*.axf", "*.out", "*.bin"})
            EXPECT_TRUE(filters[0].contains(pattern)) << pattern << " in " << filters[0].toStdString();
        EXPECT_EQ(shown, filters[0]);
        EXPECT_EQ(filters[1], "HEX, A43 files (*.hex *.a43)");
        EXPECT_EQ(filters[2], "HEX files (*.hex)");
        EXPECT_EQ(filters[3], "A43 files (*.a43)");
        EXPECT_TRUE(filters.contains("ELF, AXF, OUT files (*.elf *.axf *.out)")) << filters.join("\n").toStdString();
        EXPECT_EQ(filters.last(), "All files (*)");
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// One click connects, programs both files and starts; a failing step ends the sequence
// there and is named.
TEST_F(BoardTest, ProgramBoardRunsEveryStepAndNamesTheOneThatFails) {
    quickLink();
    const std::string flash = exampleFile("blink-flash.hex");
    const std::string eeprom = exampleFile("settings-eeprom.hex");
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          flash + "\"\r\npathToEepromHexfile = \"" + eeprom + "\"\r\n");
    sim->setRearmAfterStart(true);  // the second click finds the bootloader again
    startSim();
    runWindow([&] {
        QAbstractButton* board = pageButton(CTRL_BUTTON_PROGRAM_BOARD);
        ASSERT_TRUE(board->isEnabled());
        click(pageButton(CTRL_TOGGLE_THEN_START));
        click(board);
        ASSERT_TRUE(runOver()) << logText();
        EXPECT_TRUE(boardNote().startsWith("PASS in ")) << boardNote().toStdString();
        EXPECT_EQ(sim->startCount(), 1);
        EXPECT_FALSE(bootloaderConnected.load());
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        std::vector<uint8_t> expected = bytesOf(fixture("blink.bin"));
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, expected.size()), expected);
        expected = bytesOf(fixture("eeprom.bin"));
        EXPECT_EQ(sim->memoryRange(Memory::Eeprom, 0, expected.size()), expected);

        // The EEPROM file is gone: the flash is programmed, the EEPROM step fails and
        // nothing is started.
        unlink(eeprom.c_str());
        click(board);
        ASSERT_TRUE(runOver()) << logText();
        EXPECT_TRUE(boardNote().startsWith("FAIL at Program EEPROM")) << boardNote().toStdString();
        EXPECT_EQ(sim->startCount(), 1);
        EXPECT_TRUE(board->isEnabled());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_TRUE(contains(saved, "flagThenStart = 1\r\n")) << saved;
    EXPECT_FALSE(contains(saved, "flagRepeatForNextBoard")) << saved;
}

// Keys for a board after board: Alt+D runs Program board, and the focus is back on it
// afterwards, so Space programs the next board.
TEST_F(BoardTest, AfterProgramBoardTheFocusIsBackOnItSoSpaceProgramsTheNextBoard) {
    quickLink();
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          exampleFile("blink-flash.hex") + "\"\r\nflagThenStart = 1\r\n");
    sim->setRearmAfterStart(true);
    startSim();
    runWindow([&] {
        mainWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        QAbstractButton* board = pageButton(CTRL_BUTTON_PROGRAM_BOARD);
        QTest::keyClick(mainWindow(), Qt::Key_D, Qt::AltModifier);
        ASSERT_TRUE(waitUntil([&] { return sim->startCount() == 1 && windowTaskPending == 0; })) << logText();
        ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == board; }, 2))
            << "the focus is on " << QApplication::focusWidget()->objectName().toStdString();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return sim->startCount() == 2 && windowTaskPending == 0; })) << logText();
        EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == board; }, 2));
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// Stop during a board run ends it where it is: here the connect attempt to a board that
// does not answer, long before its time-out; nothing after it runs.
TEST_F(BoardTest, StopEndsABoardRunAtOnce) {
    quickLink();
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 7\r\npathToFlashHexfile = \"" +
                                          exampleFile("blink-flash.hex") + "\"\r\n");
    ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));  // there, but silent
    runWindow([&] {
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] { return connectState.load() == 1 && connectLabel() == "Stop"; }, 5));
        EXPECT_FALSE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_BOARD)->isEnabled()) << "one board run at a time";
        click(pageButton(CTRL_BUTTON_CONNECT));
        // Well before the attempt's own 15 s.
        ASSERT_TRUE(waitUntil([] { return boardRunActive.load() == 0; }, 5));
        EXPECT_TRUE(boardNote().startsWith("FAIL at Connect")) << boardNote().toStdString();
        EXPECT_EQ(sim->recordLines().size(), 0u);
        EXPECT_FALSE(bootloaderConnected.load());
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}
