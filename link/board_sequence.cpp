/*
 * Runs a board's steps in fixed order over the program-wide bootloader session, keeping the latest
 * result. Each step is announced, then run, and a failure returns at once. A session left open by
 * an earlier call is reused.
 */
#include "link/board_sequence.h"

#include "link/bootloader.h"
#include "settings/app_state.h"

const char* boardStepName(BoardStep step) {
    switch (step) {
        case BoardStep::Connect: return "Connect";
        case BoardStep::ProgramFlash: return "Program Flash";
        case BoardStep::ProgramEeprom: return "Program EEPROM";
        case BoardStep::StartApplication: return "Start Application";
    }
    return "?";
}

BoardEnd programBoard(const SessionConfig& config, const BoardPlan& plan, Reporter& reporter,
                      const std::function<void(BoardStep)>& stepBegins) {
    // Returned as it stands, a pass at Connect, when a session is open and the plan is empty.
    BoardEnd end{Outcome::Connected, BoardStep::Connect, true};
    auto begin = [&stepBegins](BoardStep step) {
        if (stepBegins) stepBegins(step);
    };
    auto run = [&end](BoardStep step, Outcome outcome) {
        end = BoardEnd{outcome, step, succeeded(outcome)};
        return end.passed;
    };
    // connectBootloader acts as a toggle: called with a session open, it would disconnect.
    if (!bootloaderConnected) {
        // A leftover 2 would make the autobaud loop stop as if the user had asked.
        connectState = 1;
        begin(BoardStep::Connect);
        if (!run(BoardStep::Connect, connectBootloader(config, reporter))) return end;
    }
    if (plan.flash) {
        begin(BoardStep::ProgramFlash);
        if (!run(BoardStep::ProgramFlash, programMemory(config, 1, reporter))) return end;
    }
    if (plan.eeprom) {
        begin(BoardStep::ProgramEeprom);
        if (!run(BoardStep::ProgramEeprom, programMemory(config, 2, reporter))) return end;
    }
    if (plan.start) {
        begin(BoardStep::StartApplication);
        run(BoardStep::StartApplication, startApplication(config, reporter));
    }
    return end;
}
