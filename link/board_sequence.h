// One board programmed in one go: the steps a technician would otherwise click one after
// another (connect, program flash, program EEPROM, start the application), run in that
// order on one session until the first that fails. The command line, the station and the
// window's "Program board" all take a board through it.
#pragma once

#include <functional>
#include <string>

#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

struct FirmwareLoad;

enum class BoardStep { Connect, ProgramFlash, ProgramEeprom, StartApplication };

// The step as the window's buttons name it: "Connect", "Program Flash", "Program EEPROM",
// "Start Application".
const char* boardStepName(BoardStep step);
// The step as a board's record names it: "connect", "flash", "eeprom", "start".
const char* boardStageName(BoardStep step);

// Which steps after the connect a board gets.
struct BoardPlan {
    bool flash = false;   // the flash file
    bool eeprom = false;  // the EEPROM file
    bool start = false;   // start the application, which ends the session
    // Where the steps find their files, when the step begins: the paths, formats and
    // offsets of this copy of the settings (null: the session's own copy).
    const SessionConfig* files = nullptr;
    // The files as the caller loaded them already (and may have changed): sent as they
    // are, instead. They must live until programBoard returns.
    const FirmwareLoad* flashFile = nullptr;
    const FirmwareLoad* eepromFile = nullptr;
};

struct BoardEnd {
    Outcome outcome;    // the outcome of `step`
    BoardStep step;     // the step that failed, or the last one run
    bool passed;        // every step run succeeded
    std::string cause;  // why `step` failed, in one sentence; "" when passed
};

// What a front end does between the steps: `stepBegins` hears each step before it runs
// (a record that names the memory of each file); `programmed`, once the programming
// steps are over, whatever their end, and before the start (the command line's status
// line, which tells the board's state before the session ends).
struct BoardHooks {
    std::function<void(BoardStep)> stepBegins;
    std::function<void(const BoardEnd&)> programmed;
};

// Connects `session` when it is not open, then runs the steps of `plan` in order, each
// as its own step of the session (every step reports through `reporter` and tells it
// its end). The first that does not succeed ends the sequence, and nothing after it is
// sent; so does a stop of the session that comes between two steps (Stopped, at the step
// that was to come). The start runs only while the session is open.
BoardEnd programBoard(Session& session, const BoardPlan& plan, Reporter& reporter, const BoardHooks& hooks = {});
