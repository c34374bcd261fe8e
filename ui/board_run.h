// "Program board" in the window: one click runs the steps a technician would click one
// after another (connect, program flash, program EEPROM, start), on the worker; with
// "Repeat for the next board" ticked it is a station on the chosen port that takes one
// board after another until Stop. The counts and the last board's end are shown under
// the buttons. While a board run goes on the connect button reads "Stop" and stops it at
// once, as it stops a programming run. Each board's verdict stays in view, on the LED and
// in large type under the buttons, until the next board's, and the log gets a line for
// every board.
#pragma once

#include <string>

#include "link/board_sequence.h"

int buttonProgramBoard(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int toggleThenStart(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int toggleRepeatForNextBoard(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The file a station appends each board's record to (one line of JSON, as the command
// line's --records writes it), or a database named as --records names one (sqlite:PATH,
// postgresql:...), typed or chosen; empty: no records.
int stringRecordsFile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonSelectRecordsFile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// The tick boxes and the records file as the settings hold them, at start-up.
void showBoardOptions(void);

// True while a station runs with no board in hand (it waits for one, or for the last one
// to go): stopping it then stops no board half-way. Any thread.
bool stationWaitsForABoard(void);

// The note under the buttons for a board's end: which step failed and why, or that every
// step succeeded.
std::string boardEndNote(const BoardEnd& end, const std::string& cause);

// A board's verdict, in few words for large type: "PASS in 2.3 s", "FAIL at Program EEPROM".
std::string boardVerdict(const BoardEnd& end, double seconds);
// The same with the cause of a failure, for the log: "FAIL at Program EEPROM: ...".
std::string boardResultLine(const BoardEnd& end, const std::string& cause, double seconds);

// The counts of a station: "Passed 3, failed 1, 120 boards per hour." `seconds` is the
// time since the station began; the rate is left out until a board has ended.
std::string stationCountsNote(int passed, int failed, double seconds);
