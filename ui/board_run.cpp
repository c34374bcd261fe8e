#include "ui/board_run.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "link/board_station.h"
#include "link/bootloader.h"
#include "link/relay_reporter.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/modify_controls.h"
#include "ui/session_buttons.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

// What a board run needs, copied on the GUI thread when it is scheduled.
struct BoardRunTask {
    LinkTask link;
    BoardPlan plan;
    bool repeat = false;
    double goneAfter = kDefaultGoneAfterSeconds;
};

// Shows the note under the buttons (any thread).
void showNote(const std::string& text) {
    PostToUserInterface([text] { SetCtrlVal(tabPanelHandle, CTRL_BOARD_COUNTS, text.c_str()); });
}

// The window's reporter while a board run goes on: the steps' own ends would make the
// other buttons usable between two steps, where a click would race the next step, so
// they stay dimmed and the connect button keeps reading "Stop" until the run is over.
// It keeps the cause the last step ended with.
class BoardRunReporter : public RelayReporter {
public:
    BoardRunReporter() : RelayReporter(windowReporter()) {}

    void enable(ControlRule rule, int flag) override {
        if (rule == ControlRule::Connect || flag == 0) target().enable(rule, flag);
    }
    void connectButtonLabel(const char*) override { target().connectButtonLabel("Stop"); }
    void taskEnded(Outcome outcome, const std::string& cause) override {
        cause_ = cause;
        target().taskEnded(outcome, cause);
    }
    const std::string& lastCause() const { return cause_; }

    // The controls while the run goes on: only the connect button, which reads "Stop".
    void holdControls() {
        Reporter& r = target();
        r.enable(ControlRule::SessionActions, 0);
        r.enable(ControlRule::ConnectionSettings, 0);
        r.enable(ControlRule::FlashFileSelect, 0);
        r.enable(ControlRule::EepromFileSelect, 0);
        r.enable(ControlRule::Connect, 1);
        r.connectButtonLabel("Stop");
    }

    // The controls as the session left them, once the run is over.
    void restoreControls() {
        bool open = bootloaderConnected != 0;
        Reporter& r = target();
        r.enable(ControlRule::Connect, 1);
        r.enable(ControlRule::SessionActions, open ? 1 : 0);
        r.enable(ControlRule::ConnectionSettings, open ? 0 : 1);
        r.enable(ControlRule::FlashFileSelect, 1);
        r.enable(ControlRule::EepromFileSelect, 1);
        r.connectButtonLabel(open ? "Disconnect Bootloader" : "Connect to Bootloader");
    }

private:
    std::string cause_;
};

void boardRunOver() {
    PostToUserInterface([] {
        boardRunActive = 0;
        enableBoardOptions(1);
        enableProgramBoard(1);
    });
}

// A station's waits, shown in the note: what it waits for, and the counts so far. The
// window's Stop (the run's own flag) ends it at once, the board in progress too.
class WindowStation : public StationWatch {
public:
    WindowStation(StationStop& stop, const std::atomic<int>& windowStop, int port)
        : stop_(stop), windowStop_(windowStop), port_(port), began_(Timer()) {}

    void stationState(StationState state, const std::string& detail) override {
        std::string said = stateText(state, detail);
        if (said == said_) return;
        said_ = said;
        show();
    }
    bool followed() override {
        if (windowStop_.load() == 0) return true;
        stop_.askAtOnce();
        return false;
    }
    void boardEnded(bool passed, const std::string& note) {
        (passed ? passed_ : failed_)++;
        last_ = note;
        show();
    }
    void programming() {
        said_ = "Programming the board on COM" + std::to_string(port_) + ".";
        show();
    }
    int failed() const { return failed_; }

private:
    std::string stateText(StationState state, const std::string& detail) const {
        std::string port = "COM" + std::to_string(port_);
        switch (state) {
            case StationState::Absent: return "Waiting for a board: " + port + " is not there.";
            case StationState::Waiting: return "Waiting for a board on " + port + ".";
            case StationState::Other: return "Something else answers on " + port + ": waiting until it is silent.";
            case StationState::Unusable: return port + " cannot be opened: " + detail;
            case StationState::Present: return "Done: take the board away.";
        }
        return "";
    }
    void show() const {
        std::string text = said_ + "\n" + stationCountsNote(passed_, failed_, Timer() - began_);
        if (!last_.empty()) text += " Last board: " + last_;
        showNote(text);
    }

    StationStop& stop_;
    const std::atomic<int>& windowStop_;
    int port_;
    double began_;
    int passed_ = 0;
    int failed_ = 0;
    std::string said_;
    std::string last_;
};

// A failed board may leave its session open; the station's wait for the board to go
// listens on the port, so the session is closed first.
void closeOpenSession(const SessionConfig& config, Reporter& r) {
    if (bootloaderConnected) (void)connectBootloader(config, r);
}

int runOneBoard(BoardRunTask& task) {
    BoardRunReporter reporter;
    reporter.holdControls();
    BoardEnd end = programBoard(task.link.config, task.plan, reporter);
    showNote(boardEndNote(end, reporter.lastCause()));
    reporter.restoreControls();
    return end.passed ? 0 : -1;
}

int runStation(BoardRunTask& task) {
    BoardRunReporter reporter;
    reporter.holdControls();
    StationStop stop;
    SessionConfig session = task.link.config;
    session.timings.connectTimeout = kStationAttemptSeconds;
    WindowStation watch(stop, *task.link.config.abortRequest, session.port);
    BoardWatcher watcher(StationPort{session.port, std::string()}, session, task.goneAfter, stop, watch);
    while (!stop.asked() && watch.followed()) {
        // Attempts that find no board say nothing: only the one that finds a board is shown.
        std::unique_ptr<HoldingReporter> held;
        auto attempt = [&](const SessionConfig& config, std::string* lastLine) {
            held = std::make_unique<HoldingReporter>(reporter);
            Outcome outcome = connectBootloader(config, *held);
            *lastLine = held->lastLogLine();
            return outcome;
        };
        if (!watcher.awaitBoard(attempt)) break;
        if (held) held->release();
        watch.programming();
        BoardEnd end = programBoard(task.link.config, task.plan, reporter);
        watch.boardEnded(end.passed, boardEndNote(end, reporter.lastCause()));
        closeOpenSession(session, reporter);
        if (watch.followed()) watcher.awaitDeparture();
        stop.boardGone();
    }
    closeOpenSession(session, reporter);
    reporter.restoreControls();
    return watch.failed() == 0 ? 0 : -1;
}

int boardRunTask(void* functionData) {
    std::unique_ptr<BoardRunTask> task(static_cast<BoardRunTask*>(functionData));
    int result = task->repeat ? runStation(*task) : runOneBoard(*task);
    boardRunOver();
    return result;
}

void scheduleBoardRun() {
    if (!mayStartTask(CTRL_BUTTON_PROGRAM_BOARD)) return;
    auto* task = new BoardRunTask;
    task->link = newBoardRunTask();
    task->plan.flash = !task->link.config.flashPath.empty();
    task->plan.eeprom = !task->link.config.eepromPath.empty();
    task->plan.start = flagThenStart != 0;
    task->repeat = flagRepeatForNextBoard != 0;
    boardRunActive = 1;
    enableBoardOptions(0);
    SetCtrlVal(tabPanelHandle, CTRL_BOARD_COUNTS, "");
    if (scheduleWindowTask(boardRunTask, task, CTRL_BUTTON_PROGRAM_BOARD, true)) return;
    delete task;
    boardRunActive = 0;
    enableBoardOptions(1);
    enableProgramBoard(1);
}

void takeTick(int panel, int control, int* setting) {
    int value = 0;
    if (GetCtrlVal(panel, control, &value) < 0) return;
    *setting = value != 0 ? 1 : 0;
    enableProgramBoard(1);
}

}  // namespace

std::string boardEndNote(const BoardEnd& end, const std::string& cause) {
    if (end.passed) return "PASS: every step succeeded.";
    std::string note = std::string("FAIL at ") + boardStepName(end.step);
    return cause.empty() ? note + "." : note + ": " + cause;
}

std::string stationCountsNote(int passed, int failed, double seconds) {
    std::string text = "Passed " + std::to_string(passed) + ", failed " + std::to_string(failed);
    int boards = passed + failed;
    if (boards > 0 && seconds > 0) {
        char rate[48];
        snprintf(rate, sizeof rate, ", %.0f boards per hour", std::floor(boards * 3600.0 / seconds + 0.5));
        text += rate;
    }
    return text + ".";
}

int buttonProgramBoard(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleBoardRun();
    return 0;
}

int toggleThenStart(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) takeTick(panel, control, &flagThenStart);
    return 0;
}

int toggleRepeatForNextBoard(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT || event == EVENT_VAL_CHANGED) takeTick(panel, control, &flagRepeatForNextBoard);
    return 0;
}

void showBoardOptions(void) {
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_THEN_START, flagThenStart);
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_REPEAT, flagRepeatForNextBoard);
    enableProgramBoard(1);
}
