#include "link/board_sequence.h"

#include "link/firmware_load.h"

const char* boardStepName(BoardStep step) {
    switch (step) {
        case BoardStep::Connect: return "Connect";
        case BoardStep::ProgramFlash: return "Program Flash";
        case BoardStep::ProgramEeprom: return "Program EEPROM";
        case BoardStep::StartApplication: return "Start Application";
    }
    return "?";
}

const char* boardStageName(BoardStep step) {
    switch (step) {
        case BoardStep::Connect: return "connect";
        case BoardStep::ProgramFlash: return "flash";
        case BoardStep::ProgramEeprom: return "eeprom";
        case BoardStep::StartApplication: return "start";
    }
    return "connect";
}

namespace {

class Sequence {
public:
    Sequence(Session& session, Reporter& reporter, const BoardHooks& hooks)
        : session_(session), reporter_(reporter), hooks_(hooks) {}

    // Runs `step` unless a stop came first; true when it succeeded.
    template <typename Run>
    bool run(BoardStep step, Run runStep) {
        if (session_.stop().aborted()) {
            end = BoardEnd{Outcome::Stopped, step, false, "Stopped before " + std::string(boardStepName(step)) + "."};
            return false;
        }
        if (hooks_.stepBegins) hooks_.stepBegins(step);
        StepResult result = runStep();
        end = BoardEnd{outcomeOf(result), step, result.ok(), causeOf(result)};
        return end.passed;
    }

    bool program(BoardStep step, int memory, const FirmwareLoad* loaded, const SessionConfig* files) {
        return run(step, [&] {
            if (loaded != nullptr) return session_.program(memory, *loaded, reporter_);
            FirmwareLoad load = loadRunFirmware(files != nullptr ? *files : session_.config(), memory);
            return session_.program(memory, load, reporter_);
        });
    }

    BoardEnd end{Outcome::Connected, BoardStep::Connect, true, ""};

private:
    Session& session_;
    Reporter& reporter_;
    const BoardHooks& hooks_;
};

}  // namespace

BoardEnd programBoard(Session& session, const BoardPlan& plan, Reporter& reporter, const BoardHooks& hooks) {
    Sequence s(session, reporter, hooks);
    bool going = session.isOpen() || s.run(BoardStep::Connect, [&] { return session.connect(reporter); });
    if (going && plan.flash) going = s.program(BoardStep::ProgramFlash, 1, plan.flashFile, plan.files);
    if (going && plan.eeprom) going = s.program(BoardStep::ProgramEeprom, 2, plan.eepromFile, plan.files);
    if (hooks.programmed) hooks.programmed(s.end);
    if (going && plan.start && session.isOpen())
        s.run(BoardStep::StartApplication, [&] { return session.start(reporter); });
    return s.end;
}
