// What "Program board" gives each board beyond its files, set in the window: a value of its
// own placed into the flash image (used only by a board that passed, counted in a file
// beside the records or the settings) and the pause before each record line.
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "records/records_summary.h"
#include "sim/sim_types.h"
#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

using ventrik_sim::AckFault;
using ventrik_sim::Faults;
using ventrik_sim::Memory;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// A counter of six decimal digits from 1000, right after the example flash file's data.
const char* const kSerialWords =
    "uniqueSerial = \"1000\"\r\nuniqueAt = \"flash:0x130\"\r\nuniqueSize = \"6\"\r\nuniqueFormat = \"dec\"\r\n";

}  // namespace

class BoardDataTest : public GuiTest {
protected:
    QString note() const { return qobject_cast<QLabel*>(pageWidget(CTRL_UNIQUE_NOTE))->text(); }
    QString boardNote() const { return qobject_cast<QLabel*>(pageWidget(CTRL_BOARD_COUNTS))->text(); }
    std::string flashAt(uint32_t address, size_t length) const {
        std::vector<uint8_t> bytes = sim->memoryRange(Memory::Flash, address, length);
        return std::string(bytes.begin(), bytes.end());
    }
    bool runOver() const {
        return waitUntil([] { return boardRunActive.load() == 0 && windowTaskPending == 0; });
    }
    void boardSettings(const std::string& extra) {
        home.writeFile("ventrik_gui.ini",
                       "[basic_configuration]\r\nselectedComPort = 7\r\nselectedBaudrate = "
                       "115200\r\npathToFlashHexfile = \"" +
                           exampleFile("blink-flash.hex") + "\"\r\n" + extra);
    }
};

TEST_F(BoardDataTest, WhatIsTypedIsKeptOnceChangedAndEveryRunTakesIt) {
    boardSettings("");
    startSim();
    runWindow([&] {
        auto* pause = qobject_cast<QSpinBox*>(pageWidget(CTRL_RECORD_PAUSE_MS));
        ASSERT_NE(pause, nullptr);
        EXPECT_EQ(pause->value(), 8);
        EXPECT_EQ(taskSettingsFromControls().timings.recordPause, 0.008);
        pause->setFocus();
        pause->selectAll();
        QTest::keyClicks(pause, "0");
        QTest::keyClick(pause, Qt::Key_Enter);
        EXPECT_EQ(taskSettingsFromControls().timings.recordPause, 0.0);

        // Words that give no scheme say why, in red; words that do show the first value.
        typeInto(pageEntry(CTRL_STRING_UNIQUE_AT), "eeprom:0x10");
        typeInto(pageEntry(CTRL_STRING_UNIQUE_SERIAL), "5:0");
        EXPECT_TRUE(note().contains("has the step 0")) << note().toStdString();
        int red = 0;
        GetCtrlAttribute(tabPanelHandle, CTRL_UNIQUE_NOTE, ATTR_TEXT_COLOR, &red);
        EXPECT_EQ(red, 0xC00000);
        typeInto(pageEntry(CTRL_STRING_UNIQUE_SERIAL), "1000");
        typeInto(pageEntry(CTRL_STRING_UNIQUE_SIZE), "6");
        typeInto(pageEntry(CTRL_STRING_UNIQUE_FORMAT), "dec");
        EXPECT_TRUE(note().contains("Serial number 001000 at EEPROM 0x")) << note().toStdString();

        // The value goes into a memory with no file: nothing starts, and the line says why.
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        EXPECT_EQ(windowTaskPending.load(), 0);
        EXPECT_EQ(boardRunActive.load(), 0);
        auto* line = qobject_cast<QLabel*>(CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE));
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->text().contains("no EEPROM file is set")) << line->text().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string file = settingsFile();
    for (const char* line : {"recordPauseMs = 0\r\n", "uniqueSerial = \"1000\"\r\n", "uniqueAt = \"eeprom:0x10\"\r\n",
                             "uniqueSize = \"6\"\r\n", "uniqueFormat = \"dec\"\r\n"})
        EXPECT_TRUE(contains(file, line)) << line << " in\n" << file;
    EXPECT_FALSE(contains(file, "uniqueList")) << "a word never changed is not written";
}

// A failed board's value goes to the next board; only a board that passed uses one up. With
// no records file the count is kept beside the settings.
TEST_F(BoardDataTest, EachBoardThatPassesGetsTheNextValueAndAFailedBoardsValueGoesToTheNext) {
    shortenLinkPauses();
    boardSettings(kSerialWords);
    startSim();
    Faults refusing;
    refusing.ack = AckFault::Refused;
    sim->setFaults(refusing);
    runWindow([&] {
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(runOver());
        EXPECT_TRUE(boardNote().startsWith("FAIL at Program Flash")) << boardNote().toStdString();
        EXPECT_EQ(count(logText(), "Serial number 001000 at flash 0x"), 1) << logText();

        sim->setFaults(Faults{});
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(runOver());
        EXPECT_TRUE(boardNote().startsWith("PASS")) << boardNote().toStdString() << logText();
        EXPECT_EQ(count(logText(), "Serial number 001000 at flash 0x"), 2) << logText();
        EXPECT_EQ(flashAt(0x130, 6), "001000");
        EXPECT_EQ(flashAt(0x12E, 2), "\x73\x79") << "the file's own last bytes stay as they were";

        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(runOver());
        EXPECT_EQ(flashAt(0x130, 6), "001001") << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    nlohmann::json counter = nlohmann::json::parse(home.readFile("ventrik_gui.counter"));
    EXPECT_EQ(counter["next"], 2);
    EXPECT_TRUE(counter["givenBack"].empty() && counter["reservations"].empty()) << counter.dump();
}

// A file with data where the value goes is refused before anything is sent, and holds no value.
TEST_F(BoardDataTest, AValueThatWouldOverwriteTheFileIsRefusedWithNothingSent) {
    boardSettings("uniqueSerial = \"7\"\r\nuniqueAt = \"flash:0x100\"\r\n");
    startSim();
    runWindow([&] {
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(runOver());
        EXPECT_TRUE(boardNote().startsWith("FAIL at Program Flash")) << boardNote().toStdString();
        EXPECT_TRUE(contains(logText(), "The flash file has data at 0x0100")) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(sim->recordLineCount(), 0u);
    nlohmann::json counter = nlohmann::json::parse(home.readFile("ventrik_gui.counter"));
    EXPECT_EQ(counter["next"], 1);
    EXPECT_EQ(counter["givenBack"], nlohmann::json::array({0})) << counter.dump();
}

// The window's station records each board's value and the pause, and counts beside its records.
TEST_F(BoardDataTest, TheStationsRecordNamesTheValueAndThePause) {
    shortenLinkPauses();
    const std::string records = home.file("boards.jsonl");
    boardSettings(std::string(kSerialWords) +
                  "recordPauseMs = 0\r\nflagThenStart = 1\r\nflagRepeatForNextBoard = "
                  "1\r\npathToRecordsFile = \"" +
                  records + "\"\r\n");
    startSim();
    runWindow([&] {
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] { return boardNote().startsWith("Board 1: PASS"); })) << logText();
        click(pageButton(CTRL_BUTTON_CONNECT));  // Stop
        ASSERT_TRUE(runOver());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(flashAt(0x130, 6), "001000");
    std::istringstream lines(home.readFile("boards.jsonl"));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    nlohmann::json record = nlohmann::json::parse(line);
    nlohmann::json port = record.contains("ports") ? record["ports"][0] : record;
    EXPECT_EQ(port["uniqueData"]["value"], "001000") << line;
    EXPECT_EQ(port["uniqueData"]["address"], 0x130) << line;
    EXPECT_EQ(port["recordPauseMs"], 0) << line;
    nlohmann::json counter = nlohmann::json::parse(home.readFile("boards.counter"));
    EXPECT_EQ(counter["next"], 1);
}

// The station's records may go to a database, as on the command line; the window's counter
// of unique data is a file, so a database with unique data is refused before any board.
TEST_F(BoardDataTest, TheStationsRecordsMayGoToADatabase) {
    shortenLinkPauses();
    const std::string target = "sqlite:" + home.file("line.db");
    boardSettings("flagThenStart = 1\r\nflagRepeatForNextBoard = 1\r\npathToRecordsFile = \"" + target + "\"\r\n");
    startSim();
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_UNIQUE_AT), "flash:0x130");
        typeInto(pageEntry(CTRL_STRING_UNIQUE_SERIAL), "1");
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        EXPECT_EQ(boardRunActive.load(), 0);
        auto* line = qobject_cast<QLabel*>(CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE));
        EXPECT_TRUE(line->text().contains("gives no unique data")) << line->text().toStdString();

        typeInto(pageEntry(CTRL_STRING_UNIQUE_AT), "");
        typeInto(pageEntry(CTRL_STRING_UNIQUE_SERIAL), "");
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] { return boardNote().startsWith("Board 1: PASS"); }))
            << logText() << line->text().toStdString() << " / "
            << qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE))->text().toStdString();
        click(pageButton(CTRL_BUTTON_CONNECT));  // Stop
        ASSERT_TRUE(runOver());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    Result<RecordsSummary, RecordsProblem> summary = summarizeRecords(target, "", home.file("boards.csv"));
    ASSERT_TRUE(summary) << summary.sentence();
    ASSERT_EQ(summary->counts.size(), 1u);
    EXPECT_EQ(summary->counts[0].station, "window COM7");
    EXPECT_EQ(summary->counts[0].boards, 1u);
    EXPECT_EQ(summary->counts[0].outcome, "Started");
    EXPECT_TRUE(contains(home.readFile("boards.csv"), "blink-flash.hex")) << home.readFile("boards.csv");
}
