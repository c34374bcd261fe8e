// One board programmed in one go: the steps a technician would otherwise click one after
// another (connect, program flash, program EEPROM, start the application), run in that
// order on one session until the first that fails.
#pragma once

#include <functional>
#include <string>

#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

enum class BoardStep { Connect, ProgramFlash, ProgramEeprom, StartApplication };

// The step as the window's buttons name it: "Connect", "Program Flash", "Program EEPROM",
// "Start Application".
const char* boardStepName(BoardStep step);

// Which steps after the connect a board gets.
struct BoardPlan {
    bool flash = false;   // the flash file (config.flashPath)
    bool eeprom = false;  // the EEPROM file (config.eepromPath)
    bool start = false;   // start the application, which ends the session
};

struct BoardEnd {
    Outcome outcome;  // the outcome of `step`
    BoardStep step;   // the step that failed, or the last one run
    bool passed;      // every step run succeeded
};

// Connects when no session is open, then runs the steps of `plan` in order, each as its
// own task would (every step reports through `reporter` and tells it its end); the first
// that does not succeed ends the sequence, and nothing after it is sent. A stop request
// (config.abortRequest) ends the step running as it ends that task alone. `stepBegins`,
// when given, hears each step before it runs (for a record that names the memory of
// each file).
BoardEnd programBoard(const SessionConfig& config, const BoardPlan& plan, Reporter& reporter,
                      const std::function<void(BoardStep)>& stepBegins = nullptr);
