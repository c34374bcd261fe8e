#include "ui/board_run.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "link/board_station.h"
#include "link/record_events.h"
#include "link/relay_reporter.h"
#include "platform/runtime.h"
#include "platform/system/files.h"
#include "platform/toolkit/toolkit.h"
#include "records/port_record.h"
#include "records/records_file.h"
#include "records/records_store.h"
#include "records/run_report.h"
#include "settings/settings.h"
#include "ui/app_state.h"
#include "ui/board_data.h"
#include "ui/job_window.h"
#include "ui/modify_controls.h"
#include "ui/session_buttons.h"
#include "ui/session_look.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"
#include "ui/window_session.h"

namespace {

constexpr int kPassGreen = 0x008000;
constexpr int kFailRed = 0xC00000;
constexpr const char* kPathTooLong =
    "The path has more than the 1023 bytes a path can have: the records file was not taken.";

// Set while a station has no board in hand: it waits for one, or for the last to go.
std::atomic<int> stationBetweenBoards{0};

// What a board run needs, copied on the GUI thread when it is scheduled.
struct BoardRunTask {
    LinkTask link;
    BoardPlan plan;
    bool repeat = false;
    double goneAfter = kDefaultGoneAfterSeconds;
    std::unique_ptr<RecordsFile> records;  // open when the station keeps records
    std::string recordsPath;
    std::unique_ptr<BoardUniqueData> unique;  // when each board gets a value of its own
    std::optional<JobRecord> job;             // the job open when the run was asked for
    std::unique_ptr<RecordsStore> database;   // open when the station keeps records in one
    std::string boardId;                      // the database's id of the board in hand
    std::string boardStarted;
};

// Gives the board its own value before its steps, into the file `plan` then sends. A board
// that cannot have one ends at that file's step, with nothing sent.
std::optional<BoardEnd> giveUniqueData(BoardRunTask& task, BoardPlan* plan, Reporter& log, Session* board) {
    if (!task.unique) return std::nullopt;
    std::string cause;
    if (task.unique->begin(task.link.config, windowStationName(task.link.config.port), log, &cause)) {
        task.unique->planFile(plan);
        if (board) task.unique->demandPlacedImage(*board);
        return std::nullopt;
    }
    log.appendLine(cause);
    return BoardEnd{Outcome::FileError, task.unique->step(), false, cause};
}

// The board's value is used for good when it passed and goes to the next board otherwise;
// a counter that cannot be written takes no more boards.
bool settleUniqueData(BoardRunTask& task, const BoardEnd& end) {
    std::string cause;
    if (!task.unique || task.unique->end(end.passed, &cause)) return !(task.unique && task.unique->exhausted());
    std::string said = cause + " The station takes no more boards.";
    windowEvents().appendText(said + "\r\n");
    PostToUserInterface([said] { statusLineNote(said.c_str()); });
    return false;
}

// The big note under the buttons and its colour (any thread).
void showBoardNote(const std::string& text, int color, const std::string& hint) {
    PostToUserInterface([text, color, hint] {
        SetCtrlVal(tabPanelHandle, CTRL_BOARD_COUNTS, text.c_str());
        SetCtrlAttribute(tabPanelHandle, CTRL_BOARD_COUNTS, ATTR_TEXT_COLOR, color);
        SetCtrlAttribute(tabPanelHandle, CTRL_BOARD_COUNTS, ATTR_TOOLTIP, hint.c_str());
    });
}

// A board's verdict stays on the LED until the next board has one: green PASS or red FAIL.
void showVerdictOnLed(bool passed) {
    StatusSurface& led = windowSurface();
    led.ledColor(passed ? kColorGreen : kColorRed);
    led.ledLabel(passed ? "PASS" : "FAIL");
    led.ledSwitch(1);
}

// The window's controls while a board run goes on: the steps' own ends would make the
// other buttons usable between two steps, where a click would race the next step, so
// they stay dimmed and the connect button keeps reading "Stop" until the run is over.
class BoardRunSurface : public StatusSurface {
public:
    void ledSwitch(int on) override { window_.ledSwitch(on); }
    void ledColor(int color) override { window_.ledColor(color); }
    void ledLabel(const char* label) override { window_.ledLabel(label); }
    void connectButtonLabel(const char*) override { window_.connectButtonLabel("Stop"); }
    void progress(double percentage) override { window_.progress(percentage); }
    void enable(ControlRule rule, int flag) override {
        if (rule == ControlRule::Connect || flag == 0) window_.enable(rule, flag);
    }

    // The controls while the run goes on: only the connect button, which reads "Stop".
    void holdControls() {
        window_.enable(ControlRule::SessionActions, 0);
        window_.enable(ControlRule::ConnectionSettings, 0);
        window_.enable(ControlRule::FlashFileSelect, 0);
        window_.enable(ControlRule::EepromFileSelect, 0);
        window_.enable(ControlRule::Connect, 1);
        window_.connectButtonLabel("Stop");
    }

    // The controls as the session left them, once the run is over.
    void restoreControls() {
        bool open = bootloaderConnected != 0;
        window_.enable(ControlRule::Connect, 1);
        window_.enable(ControlRule::SessionActions, open ? 1 : 0);
        window_.enable(ControlRule::ConnectionSettings, open ? 0 : 1);
        window_.enable(ControlRule::FlashFileSelect, 1);
        window_.enable(ControlRule::EepromFileSelect, 1);
        window_.connectButtonLabel(open ? "Disconnect Bootloader" : "Connect to Bootloader");
    }

private:
    StatusSurface& window_ = windowSurface();
};

// The window's reporter during a board run: the board run's look over the window's events.
struct BoardRunReporter {
    BoardRunSurface surface;
    LookReporter look{surface, windowEvents()};
};

// A station's board as its record: everything its session tells, from the connect attempt
// that found it to its end, folded as the command line folds its events.
class BoardRecorder : public RelayReporter {
public:
    BoardRecorder(Reporter& target, int port)
        : RelayReporter(target), events_([this](const std::string& line) { fold(line); }) {
        record_.number = port;
        record_.device = ComPortDevicePath(port);
        for (const ComPortInfo& info : ListComPorts()) {
            if (info.number != port) continue;
            if (!info.description.empty()) record_.description = info.description;
            if (!info.serialNumber.empty()) record_.serialNumber = info.serialNumber;
        }
        events_.stage("connect");
    }

    void appendLine(const std::string& text) override {
        events_.logText(text + "\n");
        target().appendLine(text);
    }
    void appendText(const std::string& text) override {
        events_.logText(text);
        target().appendText(text);
    }
    void progress(double percentage) override {
        events_.progress(percentage);
        target().progress(percentage);
    }
    void bootloaderIdentified(const char* version) override {
        events_.bootloader(version);
        target().bootloaderIdentified(version);
    }
    void imageLoaded(const ImageSummary& image) override {
        events_.image(image);
        target().imageLoaded(image);
    }
    void recordLinesAcknowledged(uint32_t lines) override {
        events_.acknowledged(lines);
        target().recordLinesAcknowledged(lines);
    }
    void stage(BoardStep step) { events_.stage(boardStageName(step)); }
    void keepBoardData(const std::optional<UniqueDataRecord>& unique, int recordPauseMs,
                       const std::optional<JobRecord>& job) {
        record_.uniqueData = unique;
        record_.recordPauseMs = recordPauseMs;
        record_.job = job;
    }

    // The board's record, once its end is known.
    const PortRecord& finish(const BoardEnd& end, double seconds) {
        events_.finish(outcomeInfo(end.outcome).name, end.passed ? 0 : outcomeInfo(end.outcome).exitStatus);
        record_.durationSeconds = seconds;
        return record_;
    }

private:
    void fold(const std::string& line) { applyEvent(record_, line.substr(0, line.size() - 1)); }

    PortRecord record_;
    RecordEvents events_;
};

// A station's waits, shown beside the LED, and its boards under the buttons in large type:
// the last board's verdict and the counts so far. The window's Stop (the run's own flag)
// ends it at once, the board in progress too.
class WindowStation : public StationWatch {
public:
    WindowStation(StationStop& stop, const std::atomic<int>& windowStop, int port)
        : stop_(stop), windowStop_(windowStop), port_(port), began_(Timer()) {}

    // Told only while no board is in hand: waiting for one, or for the last to go.
    void stationState(StationState state, const std::string& detail) override {
        stationBetweenBoards = 1;
        say(stateText(state, detail));
    }
    bool followed() override {
        if (windowStop_.load() == 0) return true;
        stop_.askAtOnce();
        return false;
    }
    void programming() {
        stationBetweenBoards = 0;
        say("Programming the board on COM" + std::to_string(port_) + ".");
    }
    int boardNumber() const { return passed_ + failed_ + 1; }
    // A board's end: its line in the log, its verdict on the LED and in the note.
    void boardEnded(const BoardEnd& end, const std::string& cause, double seconds) {
        int board = boardNumber();
        (end.passed ? passed_ : failed_)++;
        std::string result = "Board " + std::to_string(board) + ": " + boardVerdict(end, seconds);
        std::string line = "Board " + std::to_string(board) + ": " + boardResultLine(end, cause, seconds);
        windowEvents().appendText(line + "\r\n");
        showVerdictOnLed(end.passed);
        statusBoardEnded(seconds, end.passed ? "done in " : "failed after ");
        showBoardNote(result + "\n" + counts(), end.passed ? kPassGreen : kFailRed, line);
    }
    void showCounts() const { showBoardNote(counts(), -1, ""); }
    int failed() const { return failed_; }

private:
    std::string counts() const { return stationCountsNote(passed_, failed_, Timer() - began_); }
    void say(const std::string& said) {
        if (said == said_) return;
        said_ = said;
        statusStationNote(said);
    }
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

    StationStop& stop_;
    const std::atomic<int>& windowStop_;
    int port_;
    double began_;
    int passed_ = 0;
    int failed_ = 0;
    std::string said_;
};

// A board run on the window's session, opened for it when there is none: it stays the
// window's, open or not, as the board left it.
int runOneBoard(BoardRunTask& task) {
    BoardRunReporter reporter;
    reporter.surface.holdControls();
    double began = Timer();
    statusBoardBegan(began);
    if (task.unique) task.unique->recover(windowStationName(task.link.config.port));
    BoardPlan plan = task.plan;
    std::optional<BoardEnd> refused = giveUniqueData(task, &plan, reporter.look, nullptr);
    Session& session = openWindowSession(task.link.config);
    followWindowStops(session, task.link.stopRequest.get());
    BoardEnd end = refused ? *refused : programBoard(session, plan, reporter.look);
    followWindowStops(session, nullptr);
    keepWindowFlags();
    settleUniqueData(task, end);
    double seconds = Timer() - began;
    std::string line = "Program board: " + boardResultLine(end, end.cause, seconds);
    windowEvents().appendText(line + "\r\n");
    reporter.surface.restoreControls();
    showVerdictOnLed(end.passed);
    statusBoardEnded(seconds, end.passed ? "done in " : "failed after ");
    showBoardNote(boardVerdict(end, seconds), end.passed ? kPassGreen : kFailRed, line);
    return end.passed ? 0 : -1;
}

// Appends the board's record; a record that cannot be written ends the station: boards
// nobody records are taken no more.
// The records can take no more: the station ends.
void recordsFailed(const std::string& said, StationStop& stop) {
    windowEvents().appendText(said + "\r\n");
    PostToUserInterface([said] { statusLineNote(said.c_str()); });
    stop.ask();
}

// A database records the board's start before it is programmed; false when it cannot.
bool beginDatabaseRecord(BoardRunTask& task, int port, StationStop& stop) {
    if (!task.database) return true;
    BoardStart start;
    start.station = windowStationName(port);
    start.port = port;
    start.device = ComPortDevicePath(port);
    start.started = task.boardStarted = isoTimeUtc(std::chrono::system_clock::now());
    Result<StartedBoard, RecordsProblem> begun = task.database->beginBoard(start);
    if (begun) {
        task.boardId = begun->id;
        return true;
    }
    recordsFailed(begun.sentence() + " The station takes no more boards.", stop);
    return false;
}

bool keepDatabaseRecord(BoardRunTask& task, unsigned long long board, const PortRecord& record, StationStop& stop) {
    BoardRecord r;
    r.id = task.boardId;
    r.station = windowStationName(record.number);
    r.board = board;
    r.started = task.boardStarted;
    r.ended = isoTimeUtc(std::chrono::system_clock::now());
    r.port = record;
    Result<void, RecordsProblem> kept = task.database->endBoard(r);
    if (!kept) recordsFailed(kept.sentence() + " The station takes no more boards.", stop);
    return kept.ok();
}

void keepRecord(BoardRunTask& task, unsigned long long board, const PortRecord& record, StationStop& stop) {
    if (task.database) {
        (void)keepDatabaseRecord(task, board, record, stop);
        return;
    }
    if (!task.records) return;
    std::string problem;
    std::string time = isoTimeUtc(std::chrono::system_clock::now());
    if (task.records->append(boardRecordJson(board, time, record), &problem)) return;
    std::string said = problem + ": the station takes no more boards.";
    windowEvents().appendText(said + "\r\n");
    PostToUserInterface([said] { statusLineNote(said.c_str()); });
    stop.ask();
}

int runStation(BoardRunTask& task) {
    BoardRunReporter reporter;
    reporter.surface.holdControls();
    StationStop stop;
    SessionConfig session = task.link.config;
    session.timings.connectTimeout = kStationAttemptSeconds;
    WindowStation watch(stop, *task.link.config.abortRequest, session.port);
    watch.showCounts();
    BoardWatcher watcher(StationPort{session.port, std::string()}, session, task.goneAfter, stop, watch);
    if (task.unique) task.unique->recover(windowStationName(session.port));
    const int pauseMs = static_cast<int>(std::lround(session.timings.recordPause * 1000.0));
    // A session the window has open is the station's first board.
    std::unique_ptr<Session> open = std::move(windowSession());
    keepWindowFlags();
    if (open) followWindowStops(*open, task.link.stopRequest.get());
    while (!stop.asked() && watch.followed()) {
        // Attempts that find no board say nothing: only the one that finds a board is
        // shown, and its record begins with it.
        std::unique_ptr<HoldingReporter> held;
        std::unique_ptr<BoardRecorder> recorder;
        double began = Timer();
        auto record = [&] {
            held = std::make_unique<HoldingReporter>(reporter.look);
            recorder = std::make_unique<BoardRecorder>(*held, session.port);
            began = Timer();
        };
        auto attempt = [&](Session& board, std::string* lastLine) {
            record();
            StepResult result = board.connect(*recorder);
            *lastLine = held->lastLogLine();
            return result;
        };
        stationBetweenBoards = 1;
        std::unique_ptr<Session> board = watcher.awaitBoard(attempt, std::move(open));
        if (!board) break;
        if (!recorder) record();  // the window's own session, taken as it was
        held->release();
        if (!beginDatabaseRecord(task, session.port, stop)) break;
        watch.programming();
        statusBoardBegan(began);
        BoardHooks hooks{[&recorder](BoardStep step) { recorder->stage(step); }, nullptr};
        BoardPlan plan = task.plan;
        std::optional<BoardEnd> refused = giveUniqueData(task, &plan, *recorder, board.get());
        BoardEnd end = refused ? *refused : programBoard(*board, plan, *recorder, hooks);
        if (board->isOpen()) (void)board->close(reporter.look);
        if (!settleUniqueData(task, end)) stop.ask();
        recorder->keepBoardData(task.unique ? task.unique->record() : std::nullopt, pauseMs, task.job);
        double seconds = Timer() - began;
        keepRecord(task, static_cast<unsigned long long>(watch.boardNumber()), recorder->finish(end, seconds), stop);
        watch.boardEnded(end, end.cause, seconds);
        stationBetweenBoards = 1;
        if (watch.followed()) watcher.awaitDeparture(*board);
        stop.boardGone();
    }
    stationBetweenBoards = 0;
    if (open) (void)open->close(reporter.look);
    reporter.surface.restoreControls();
    return watch.failed() == 0 ? 0 : -1;
}

void boardRunOver() {
    PostToUserInterface([] {
        boardRunActive = 0;
        enableBoardOptions(1);
        enableProgramBoard(1);
    });
}

int boardRunTask(void* functionData) {
    std::unique_ptr<BoardRunTask> task(static_cast<BoardRunTask*>(functionData));
    int result = task->repeat ? runStation(*task) : runOneBoard(*task);
    boardRunOver();
    return result;
}

// A station that keeps records opens its file before it takes a board: a file that takes
// no records is known before any board is touched.
// A database is reached before any board is touched too; its counter of unique data is not
// the window's, which counts in a file.
bool openDatabase(BoardRunTask& task) {
    std::string said;
    if (uniqueDataWordsOfSettings().given()) {
        said =
            "With its records in a database the window's station gives no unique data: keep the records in a "
            "file, or use ventrik --station. The station was not started.";
    } else {
        RecordsOptions options;
        options.spoolFolder = folderOfPath(settingsFilePath());
        Result<std::unique_ptr<RecordsStore>, RecordsProblem> opened = openRecords(task.recordsPath, options);
        if (opened) {
            task.database = std::move(opened).value();
            return true;
        }
        said = opened.sentence() + " The station was not started.";
    }
    statusLineNote(said.c_str());
    return false;
}

bool openStationRecords(BoardRunTask& task) {
    task.recordsPath = loadTextSetting(pathToRecordsFile);
    if (!task.repeat || task.recordsPath.empty()) return true;
    if (recordsInDatabase(task.recordsPath)) return openDatabase(task);
    task.records = std::make_unique<RecordsFile>("The records file");
    std::string problem;
    if (task.records->open(task.recordsPath, &problem)) return true;
    std::string said = problem + "; the station was not started.";
    statusLineNote(said.c_str());
    return false;
}

void scheduleBoardRun() {
    if (!mayStartTask(CTRL_BUTTON_PROGRAM_BOARD)) return;
    auto task = std::make_unique<BoardRunTask>();
    task->repeat = flagRepeatForNextBoard != 0;
    if (!openStationRecords(*task)) return;
    task->link = newBoardRunTask();
    task->plan.files = &task->link.config;
    task->plan.flash = !task->link.config.flashPath.empty();
    task->plan.eeprom = !task->link.config.eepromPath.empty();
    task->plan.start = flagThenStart != 0;
    task->job = openJobRecord();
    UniqueDataWords words = uniqueDataWordsOfSettings();
    if (words.given()) {
        auto unique = BoardUniqueData::prepare(words, task->link.config, task->recordsPath);
        if (!unique) {
            std::string said = unique.sentence() + " Nothing was started.";
            statusLineNote(said.c_str());
            return;
        }
        task->unique = std::move(unique).value();
    }
    boardRunActive = 1;
    enableBoardOptions(0);
    if (scheduleWindowTask(boardRunTask, task.get(), CTRL_BUTTON_PROGRAM_BOARD, true)) {
        task.release();  // the task owns it now
        return;
    }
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

void showRecordsFile() {
    std::string path = loadTextSetting(pathToRecordsFile);
    SetCtrlVal(tabPanelHandle, CTRL_STRING_RECORDS_FILE, path.c_str());
    SetCtrlAttribute(tabPanelHandle, CTRL_STRING_RECORDS_FILE, ATTR_TOOLTIP, path.c_str());
}

void takeRecordsPath(const std::string& path) {
    if (path.size() >= kTextSettingSize) {
        statusLineNote(kPathTooLong);
    } else {
        storeTextSetting(pathToRecordsFile, path.c_str());
    }
    showRecordsFile();
}

}  // namespace

std::string boardEndNote(const BoardEnd& end, const std::string& cause) {
    if (end.passed) return "PASS: every step succeeded.";
    std::string note = std::string("FAIL at ") + boardStepName(end.step);
    return cause.empty() ? note + "." : note + ": " + cause;
}

std::string boardVerdict(const BoardEnd& end, double seconds) {
    if (!end.passed) return std::string("FAIL at ") + boardStepName(end.step);
    char text[48];
    snprintf(text, sizeof text, "PASS in %.1f s", seconds);
    return text;
}

std::string boardResultLine(const BoardEnd& end, const std::string& cause, double seconds) {
    if (end.passed) return boardVerdict(end, seconds);
    return cause.empty() ? boardVerdict(end, seconds) + "." : boardVerdict(end, seconds) + ": " + cause;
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

bool stationWaitsForABoard(void) { return boardRunActive && stationBetweenBoards.load() != 0; }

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

int stringRecordsFile(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    std::string text;
    GetCtrlValString(panel, control, &text);
    takeRecordsPath(text);
    return 0;
}

int buttonSelectRecordsFile(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char chosen[kTextSettingSize] = "";
    std::string now = loadTextSetting(pathToRecordsFile);
    std::string name = now.empty() ? "records.jsonl" : fileNameOfPath(now);
    int result = FileSelectPopup(folderOfPath(now).c_str(), name.c_str(), "*.jsonl;*.json", "Select Records File",
                                 VAL_SELECT_BUTTON, 0, 0, 1, 1, chosen, sizeof chosen);
    if (result == kUiErrTooLong) statusLineNote(kPathTooLong);
    if (result > 0) takeRecordsPath(chosen);
    return 0;
}

void showBoardOptions(void) {
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_THEN_START, flagThenStart);
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_REPEAT, flagRepeatForNextBoard);
    showRecordsFile();
    enableProgramBoard(1);
}
