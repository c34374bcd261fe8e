// The words of a board run under the buttons: which step failed and why, and a
// station's counts with its rate.
#include <gtest/gtest.h>

#include <string>

#include "ui/board_run.h"

TEST(BoardNotes, TheEndNamesTheStepThatFailedAndItsCause) {
    struct Case {
        BoardEnd end;
        const char* cause;
        const char* note;
    };
    const Case cases[] = {
        {{Outcome::Started, BoardStep::StartApplication, true}, "", "PASS: every step succeeded."},
        {{Outcome::NoBootloader, BoardStep::Connect, false},
         "No bootloader found.",
         "FAIL at Connect: No bootloader found."},
        {{Outcome::FileError, BoardStep::ProgramEeprom, false}, "", "FAIL at Program EEPROM."},
        {{Outcome::UploadError, BoardStep::ProgramFlash, false}, "x", "FAIL at Program Flash: x"},
    };
    for (const Case& c : cases) EXPECT_EQ(boardEndNote(c.end, c.cause), c.note);
}

TEST(BoardNotes, TheRateCountsEveryBoardOverTheTimeSoFar) {
    EXPECT_EQ(stationCountsNote(0, 0, 30), "Passed 0, failed 0.");
    EXPECT_EQ(stationCountsNote(3, 1, 120), "Passed 3, failed 1, 120 boards per hour.");
    EXPECT_EQ(stationCountsNote(1, 0, 7), "Passed 1, failed 0, 514 boards per hour.");  // 514.3, rounded
}
