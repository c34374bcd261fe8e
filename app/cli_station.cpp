// The station's parent: checks what it needs before any board is touched, runs one board
// process after another on every port, keeps the counts, writes the records and shows it
// all. It waits on every process's pipes in one loop, with no threads.
#include "app/cli_station.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli_live_events.h"
#include "app/cli_ports.h"
#include "app/cli_station_screen.h"
#include "app/cli_table.h"
#include "app/cli_unique_board.h"
#include "app/cli_unique_values.h"
#include "link/outcome.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/process.h"
#include "records/port_record.h"
#include "records/records_store.h"
#include "records/run_report.h"

namespace {

constexpr double kFileLookInterval = 0.5;  // how often the firmware files are looked at
constexpr double kRedrawInterval = 0.1;    // at most ten redraws a second
constexpr double kClockInterval = 1.0;     // the elapsed time and the rate move on

std::string number(double value, const char* format) {
    char text[40];
    snprintf(text, sizeof text, format, value);
    return text;
}

std::string elapsedText(double seconds) {
    long total = static_cast<long>(seconds);
    char text[40];
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string boardsText(int boards) { return std::to_string(boards) + (boards == 1 ? " board" : " boards"); }

// A port's station: the process of its board and what the operator sees of it.
struct Station {
    PortTarget port;
    std::string name;  // "COM33"
    std::unique_ptr<ChildProcess> child;
    bool askedToStop = false;  // its process was asked to end
    bool tookBoard = false;    // its process has taken a board
    std::string eventsPending;
    std::string outputPending;
    std::string told;                 // the last state its process told
    std::optional<PortRecord> board;  // taken, its outcome not yet known
    std::string recordId;             // its record's id, from the records' start of it
    std::string started;              // when the attempt that found it began, ISO 8601 UTC
    std::optional<BoardValue> value;  // reserved for the board its process programs
    std::unique_ptr<PortEvents> live;
    unsigned long long arrived = 0;  // the station's count of the board taken
    double boardBegan = 0;           // when the attempt that found it began
    PortView view;
};

class StationRun {
public:
    StationRun(const Options& o, const std::vector<PortTarget>& ports, FirmwareWatch files, RecordsStore* records,
               ValueCounter* values, EventWriter* events, std::string stationName, FILE* human);
    int run();

private:
    void spawn(Station& s);
    void take(const ChildChunk& chunk);
    void takeLines(Station& s, std::string& pending, bool events, bool all);
    void takeLine(Station& s, const std::string& line, bool event);
    void onEvent(Station& s, const std::string& line);
    void onOutputLine(Station& s, const std::string& line);
    void stateChanged(Station& s, const std::string& state, const std::string& detail);
    void boardBegins(Station& s, const std::vector<std::string>& fields);
    void boardEnds(Station& s);
    void recordStart(Station& s);
    void recordEnd(Station& s, const PortRecord& r, const std::string& ended);
    void recordsFailed(const std::string& sentence);
    void childEnded(Station& s);
    void noticeStopRequests();
    void stopTaking(int status, const std::string& message);
    void lookAtFiles();
    void filesChanging(const std::string& detail);
    void restartWaiting();
    void redraw(bool force);
    // "Boards 7: 6 passed, 1 failed, 12 per hour, 0:35:02 elapsed"; with `brief`,
    // "Boards 7: 6 passed, 1 failed, 12/h, 0:35:02".
    std::string countsText(bool brief = false) const;
    void announce();
    void summary();

    const Options& o_;
    std::vector<Station> stations_;
    FirmwareWatch files_;
    bool filesChanging_ = false;   // no board process is started meanwhile
    std::string filesDetail_;      // what was said about it last
    bool readFilesAgain_ = false;  // a board found other bytes: at the next look
    RecordsStore* records_;
    ValueCounter* values_;
    std::string stationName_;
    std::string host_;
    bool recordsFailed_ = false;
    StationScreen screen_;
    double started_ = 0;
    int boards_ = 0;
    unsigned long long arrivals_ = 0;
    int passed_ = 0;
    int failed_ = 0;
    std::optional<BoardResult> last_;
    int firstFailure_ = 0;
    bool stopping_ = false;
    bool userStopped_ = false;
    bool killed_ = false;
    bool ended_ = false;
    double lastLook_ = 0;
    double lastDraw_ = -1;
    bool dirty_ = true;
};

StationRun::StationRun(const Options& o, const std::vector<PortTarget>& ports, FirmwareWatch files,
                       RecordsStore* records, ValueCounter* values, EventWriter* events, std::string stationName,
                       FILE* human)
    : o_(o),
      stations_(ports.size()),
      files_(std::move(files)),
      records_(records),
      values_(values),
      stationName_(std::move(stationName)),
      host_(hostName()),
      screen_(human) {
    for (size_t i = 0; i < ports.size(); ++i) {
        stations_[i].live = std::make_unique<PortEvents>(events, EventPort{ports[i].number, ports[i].device});
        stations_[i].port = ports[i];
        stations_[i].name = "COM" + std::to_string(ports[i].number);
        stations_[i].view.port = stations_[i].name;
        stations_[i].view.now = "starting";
    }
}

// A board's process: this program on the one port, told what the files must hold.
void StationRun::spawn(Station& s) {
    const PortTarget& p = s.port;
    std::vector<std::string> arguments =
        portArguments(o_, p.named ? p.given : std::to_string(p.number), p.named ? p.number : 0);
    arguments.push_back("--station");
    arguments.push_back("--gone-after=" + number(o_.goneAfter, "%g"));
    for (const FirmwareWatch::Taken& f : files_.taken())
        arguments.push_back("--expect-" + std::string(f.memory) + "-sha256=" + f.sha256);
    if (o_.linkPauses >= 0) arguments.push_back("--link-pauses=" + number(o_.linkPauses, "%g"));
    // The value is reserved before the process waits for its board, so that the counter
    // holds it from before the board is touched until the process has settled it.
    if (values_ != nullptr) {
        Result<BoardValue, UniqueValueProblem> value = values_->reserve(stationName_);
        if (!value) {
            bool usedUp = value.code() == UniqueValueProblem::Exhausted;
            return stopTaking(usedUp ? kExitOk : kExitReportFailed,
                              value.sentence() + " The station takes no more boards.");
        }
        s.value = value.value();
        std::vector<std::string> more = boardValueArguments(*s.value, o_.records);
        arguments.insert(arguments.end(), more.begin(), more.end());
    }
    std::string problem;
    s.child = startSelf(arguments, "--events-fd", &problem);
    s.askedToStop = false;
    s.tookBoard = false;
    s.told.clear();
    if (!s.child && s.value) values_->reclaim(*s.value);
    if (!s.child) s.value.reset();
    if (!s.child) stopTaking(kExitNoProcess, s.name + ": cannot start a process for its next board (" + problem + ").");
}

void StationRun::take(const ChildChunk& chunk) {
    for (Station& s : stations_) {
        if (s.child.get() != chunk.child) continue;
        bool events = chunk.stream == ChildStream::Events;
        std::string& pending = events ? s.eventsPending : s.outputPending;
        pending += chunk.bytes;
        takeLines(s, pending, events, chunk.ended);
        return;
    }
}

// Hands on every whole line of `pending`; with `all`, the unfinished last one too.
void StationRun::takeLines(Station& s, std::string& pending, bool events, bool all) {
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        takeLine(s, line, events);
    }
    if (!all || pending.empty()) return;
    std::string line;
    line.swap(pending);
    takeLine(s, line, events);
}

void StationRun::takeLine(Station& s, const std::string& line, bool event) {
    if (event)
        onEvent(s, line);
    else
        onOutputLine(s, line);
}

void StationRun::onEvent(Station& s, const std::string& line) {
    std::vector<std::string> f;
    if (!splitEvent(line, &f) || f.empty()) return;
    if (f[0] == "station" && f.size() == 3) return stateChanged(s, f[1], f[2]);
    if (f[0] == "board" && f.size() == 5) return boardBegins(s, f);
    if (!s.board || !applyEvent(*s.board, line)) return;
    s.live->take(line);
    dirty_ = true;
    const PortRecord& r = *s.board;
    if (r.finished) return boardEnds(s);
    std::string stage = r.stage == "connect" ? "connected" : r.stage == "start" ? "starting" : "programming " + r.stage;
    s.view.now = stage + (r.percent >= 0 ? " " + number(r.percent, "%.0f") + "%" : "");
}

// Whatever a board's process prints besides its events (a crash report) belongs to its
// board's log, or, between boards, goes to the operator.
void StationRun::onOutputLine(Station& s, const std::string& line) {
    if (s.board)
        s.board->log.push_back(LogEntry{Timer() - s.boardBegan, line});
    else
        screen_.line(s.name + ": " + line);
}

void StationRun::stateChanged(Station& s, const std::string& state, const std::string& detail) {
    std::string told = state + '\t' + detail;
    if (told == s.told) return;  // a heartbeat
    s.told = told;
    if (state == "absent")
        s.view.now = "waiting for a board (its port is not there)";
    else if (state == "waiting")
        s.view.now = "waiting for a board";
    else if (state == "other")
        s.view.now = "something other than the bootloader answers (" + detail + "): waiting until it is silent";
    else if (state == "unusable")
        s.view.now = detail + " Trying again.";
    else if (state == "present")
        s.view.now = "take the board out";
    else if (state == "changed") {
        // Its process ends without the board, which the next one asks for again.
        s.askedToStop = true;
        readFilesAgain_ = true;
        s.view.now = detail;
    } else
        return;
    dirty_ = true;
    if (!screen_.onTerminal()) screen_.line(s.name + ": " + s.view.now);
}

void StationRun::boardBegins(Station& s, const std::vector<std::string>& f) {
    PortRecord r;
    r.number = s.port.number;
    r.device = f[2];
    if (!f[3].empty()) r.description = f[3];
    if (!f[4].empty()) r.serialNumber = f[4];
    double before = strtod(f[1].c_str(), nullptr);
    s.boardBegan = Timer() - before;
    s.started =
        isoTimeUtc(std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                          std::chrono::duration<double>(before)));
    s.board = r;
    recordStart(s);
    s.tookBoard = true;
    s.arrived = ++arrivals_;
    s.live->boardArrived(s.arrived);
    s.view.now = "connected";
    dirty_ = true;
    if (!screen_.onTerminal()) screen_.line(s.name + ": a board answered; programming it");
}

// The board's start goes to the records (a database keeps it, with the board's place in
// the counter when it needs one). One that cannot be kept stops the station from taking
// more boards; this one is finished, and its end goes to the spool.
void StationRun::recordStart(Station& s) {
    s.recordId.clear();
    if (records_ == nullptr) return;
    const PortRecord& r = *s.board;
    Result<StartedBoard, RecordsProblem> begun =
        records_->beginBoard(BoardStart{stationName_, host_, r.number, r.device, s.started, false});
    if (begun) {
        s.recordId = begun->id;
        return;
    }
    recordsFailed(begun.sentence());
}

// The board's end is on the disk or in the database before the station takes another.
void StationRun::recordEnd(Station& s, const PortRecord& r, const std::string& ended) {
    if (records_ == nullptr) return;
    BoardRecord record;
    record.id = s.recordId.empty() ? newRecordId() : s.recordId;
    record.station = stationName_;
    record.host = host_;
    record.board = static_cast<unsigned long long>(boards_);
    record.started = s.started;
    record.ended = ended;
    record.port = r;
    Result<void, RecordsProblem> kept = records_->endBoard(record);
    if (!kept) recordsFailed(kept.sentence());
}

void StationRun::recordsFailed(const std::string& sentence) {
    if (recordsFailed_) return;
    recordsFailed_ = true;
    stopTaking(kExitReportFailed, sentence + " The station takes no more boards.");
}

std::string resultText(const PortRecord& r) {
    if (r.exitStatus == kExitOk) return r.outcome + " in " + number(r.durationSeconds, "%.1f") + " s";
    return r.outcome + ", exit status " + std::to_string(r.exitStatus) + ": " + reasonOf(r);
}

// The board's record goes to the disk first, then the result to the screen.
void StationRun::boardEnds(Station& s) {
    PortRecord& r = *s.board;
    r.durationSeconds = Timer() - s.boardBegan;
    bool passed = r.exitStatus == kExitOk;
    ++boards_;
    ++(passed ? passed_ : failed_);
    ++s.view.boards;
    ++(passed ? s.view.passed : s.view.failed);
    s.view.last = passed ? "PASS" : "FAIL";
    if (!passed && firstFailure_ == 0) firstFailure_ = r.exitStatus;
    // The board read other bytes than the station took (a file rewritten with its size and
    // time stamp kept), or could not use them: the files are read again at once.
    if (r.exitStatus == outcomeInfo(Outcome::FileError).exitStatus) readFilesAgain_ = true;
    recordEnd(s, r, isoTimeUtc(std::chrono::system_clock::now()));
    last_ = BoardResult{s.name, static_cast<unsigned long long>(boards_), passed, resultText(r)};
    if (!screen_.onTerminal()) {
        screen_.line(s.name + " board " + std::to_string(boards_) + ": " + s.view.last + "  " + last_->text);
        screen_.line(countsText());
    }
    s.board.reset();
    dirty_ = true;
    // A stop that came during the board waits no longer for it to go.
    if (stopping_ && s.child && !s.askedToStop) {
        s.child->requestStop();
        s.askedToStop = true;
    }
}

void StationRun::childEnded(Station& s) {
    takeLines(s, s.eventsPending, true, true);
    takeLines(s, s.outputPending, false, true);
    ChildEnd end = s.child->wait();
    std::string how = end.exited ? "with exit status " + std::to_string(end.exitStatus)
                                 : "by signal " + std::to_string(end.signal) + " (" + end.cause + ")";
    bool asked = s.askedToStop || stopping_ || stopRequestCount() > 0;
    if (s.board) {
        PortRecord& r = *s.board;
        r.log.push_back(
            LogEntry{Timer() - s.boardBegan, "The board's process ended " + how + " before it had an outcome."});
        r.outcome = "Crashed";
        r.exitStatus = end.exited ? (end.exitStatus == 0 ? kExitNoOutcome : end.exitStatus) : 128 + end.signal;
        r.finished = true;
        boardEnds(s);
    } else if (!s.tookBoard && !asked) {
        int status = end.exited ? (end.exitStatus == 0 ? kExitNoOutcome : end.exitStatus) : 128 + end.signal;
        stopTaking(status,
                   s.name + ": the process waiting for a board ended " + how + "; the station takes no more boards.");
    }
    if (s.tookBoard) s.live->boardLeft(s.arrived);
    s.child.reset();
    if (s.value) values_->reclaim(*s.value);
    s.value.reset();
    s.view.now = stopping_ ? "ended" : filesChanging_ ? filesDetail_ : "board gone";
    dirty_ = true;
}

void StationRun::noticeStopRequests() {
    int count = stopRequestCount();
    if (count >= 1 && !userStopped_) {
        userStopped_ = true;
        stopTaking(0, "Stopping: the boards in progress are finished first (Ctrl+C again ends them at once).");
    }
    if (count < 2 || killed_) return;
    killed_ = true;
    screen_.line("Ending the boards in progress at once.");
    for (Station& s : stations_)
        if (s.child) s.child->kill();
}

// No more boards: the processes waiting for one end at once, a board in progress is
// finished first. `status` is the cause's exit status, 0 for a stop request.
void StationRun::stopTaking(int status, const std::string& message) {
    if (status != kExitOk && firstFailure_ == 0) firstFailure_ = status;
    screen_.line(message);
    dirty_ = true;
    if (stopping_) return;
    stopping_ = true;
    for (Station& s : stations_) {
        if (!s.child || s.board || s.askedToStop) continue;
        s.child->requestStop();
        s.askedToStop = true;
    }
}

// A file seen to change makes the boards wait until it has held still and reads whole;
// then the next boards get it. One that can no longer be used stops the station before
// another board is taken.
void StationRun::lookAtFiles() {
    double now = Timer();
    if (!readFilesAgain_ && now - lastLook_ < kFileLookInterval) return;
    lastLook_ = now;
    if (readFilesAgain_) files_.readAgain();
    readFilesAgain_ = false;
    std::vector<FirmwareWatch::Taken> before = files_.taken();
    std::string detail;
    FirmwareWatch::State state = files_.look(&detail);
    if (state == FirmwareWatch::State::Unusable) {
        detail[0] = static_cast<char>(toupper(static_cast<unsigned char>(detail[0])));
        stopTaking(outcomeInfo(Outcome::FileError).exitStatus, detail + ". The station takes no more boards.");
        return;
    }
    if (state == FirmwareWatch::State::Changing) return filesChanging(detail);
    bool changed = false;
    std::vector<FirmwareWatch::Taken> after = files_.taken();
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].sha256 == before[i].sha256) continue;
        changed = true;
        screen_.line("The " + std::string(after[i].memory) + " file " + after[i].path + " changed on disk: " +
                     after[i].summary + ", SHA-256 " + after[i].sha256 + "; the next board gets it.");
    }
    if (changed) restartWaiting();
    if (filesChanging_) {
        filesChanging_ = false;
        filesDetail_.clear();
        for (Station& s : stations_)
            if (!s.child) s.view.now = "board gone";
        dirty_ = true;
    }
}

// The processes waiting for a board end, and no new one starts until the files are whole.
void StationRun::filesChanging(const std::string& detail) {
    if (!filesChanging_) restartWaiting();
    filesChanging_ = true;
    if (detail == filesDetail_) return;
    filesDetail_ = detail;
    dirty_ = true;
    for (Station& s : stations_) {
        if (s.board) continue;
        s.view.now = detail;
        if (!screen_.onTerminal()) screen_.line(s.name + ": " + detail);
    }
}

// The processes waiting for a board were told what the files held before: they end, and
// their successors are told what the files hold now. A process that has taken a board
// keeps it (it sends nothing if its file changed meanwhile).
void StationRun::restartWaiting() {
    for (Station& s : stations_) {
        if (!s.child || s.tookBoard || s.askedToStop) continue;
        s.child->requestStop();
        s.askedToStop = true;
    }
}

std::string StationRun::countsText(bool brief) const {
    double elapsed = Timer() - started_;
    double perHour = elapsed > 0 ? boards_ * 3600.0 / elapsed : 0;
    return "Boards " + std::to_string(boards_) + ": " + std::to_string(passed_) + " passed, " +
           std::to_string(failed_) + " failed, " + number(perHour, "%.0f") + (brief ? "/h, " : " per hour, ") +
           elapsedText(elapsed) + (brief ? "" : " elapsed");
}

void StationRun::redraw(bool force) {
    if (!screen_.onTerminal()) return;
    double now = Timer();
    bool due = dirty_ ? now - lastDraw_ >= kRedrawInterval : now - lastDraw_ >= kClockInterval;
    if (!force && lastDraw_ >= 0 && !due) return;
    ScreenModel model;
    model.counts = {"ventrik station   " + countsText(), countsText(), countsText(true)};
    model.last = last_;
    for (const Station& s : stations_) model.ports.push_back(s.view);
    if (ended_)
        model.footer = "The station has ended.";
    else if (stopping_)
        model.footer = "Ending once the boards in progress are done.";
    else
        model.footer = "Ctrl+C ends the station after the boards in progress.";
    screen_.draw(model);
    lastDraw_ = now;
    dirty_ = false;
}

void StationRun::announce() {
    std::string ports;
    for (const Station& s : stations_) ports += (ports.empty() ? "" : ", ") + s.name;
    std::string what;
    for (const FirmwareWatch::Taken& f : files_.taken())
        what += std::string(f.memory) + " " + f.path + " (" + f.summary + ", SHA-256 " + f.sha256 + "), ";
    screen_.line("Station on " + ports + ": " + what + "then start.");
    if (records_ != nullptr) {
        uint64_t spooled = records_->spooledRecordsWritten();
        if (spooled > 0)
            screen_.line(std::to_string(spooled) + (spooled == 1 ? " record" : " records") +
                         " kept in the spool while the database was away went into " + records_->shownTarget() + ".");
        if (records_->uniqueValues() == nullptr)
            screen_.line("Each board's record is appended to " + records_->shownTarget() + ".");
        else
            screen_.line("Each board's record goes to " + records_->shownTarget() + ", as station " + stationName_ +
                         ".");
    }
    if (!screen_.onTerminal()) screen_.line("Ctrl+C ends the station after the boards in progress.");
}

void StationRun::summary() {
    double elapsed = Timer() - started_;
    double perHour = elapsed > 0 ? boards_ * 3600.0 / elapsed : 0;
    screen_.line("Station ended after " + elapsedText(elapsed) + ": " + boardsText(boards_) + ", " +
                 std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed, " +
                 number(perHour, "%.0f") + " per hour.");
    for (const Station& s : stations_)
        screen_.line("  " + s.name + ": " + boardsText(s.view.boards) + ", " + std::to_string(s.view.passed) +
                     " passed, " + std::to_string(s.view.failed) + " failed");
}

int StationRun::run() {
    started_ = Timer();
    announce();
    for (Station& s : stations_)
        if (!stopping_) spawn(s);
    for (;;) {
        noticeStopRequests();
        bool running = false;
        std::vector<ChildProcess*> children;
        for (Station& s : stations_)
            if (s.child) children.push_back(s.child.get());
        running = !children.empty();
        if (stopping_ && !running) break;
        for (const ChildChunk& chunk :
             readChildren(children, screen_.onTerminal() ? kRedrawInterval : kFileLookInterval))
            take(chunk);
        for (Station& s : stations_)
            if (s.child && !s.child->streamOpen(ChildStream::Events) && !s.child->streamOpen(ChildStream::Output))
                childEnded(s);
        if (!stopping_) lookAtFiles();
        for (Station& s : stations_)
            if (!stopping_ && !filesChanging_ && !s.child) spawn(s);
        redraw(false);
    }
    ended_ = true;
    redraw(true);
    summary();
    if (firstFailure_ != kExitOk) return firstFailure_;
    return userStopped_ ? kExitInterrupted : kExitOk;
}

// The files as a board's session will load them; a file that cannot be used, cut short or
// empty keeps the station from starting.
int checkFiles(FirmwareWatch& files) {
    std::string problem;
    Outcome taken = files.takeNow(&problem);
    if (taken == Outcome::Done) return kExitOk;
    fprintf(stderr, "ventrik: %s; the station did not start, nothing was sent\n", problem.c_str());
    return outcomeInfo(taken).exitStatus;
}

// The host name and the ports: "line-pc-3 COM33 COM34", so that two stations of one PC
// never take each other's reservations for their own.
std::string defaultStationName(const std::string& host, const std::vector<PortTarget>& ports) {
    std::string name = host.empty() ? "station" : host;
    for (const PortTarget& p : ports) name += " COM" + std::to_string(p.number);
    return name;
}

int refusedRecords(const std::string& sentence) {
    fprintf(stderr, "ventrik: %s The station did not start, nothing was sent.\n", sentence.c_str());
    return kExitUsage;
}

// The records target, opened before any board is touched: a database that cannot be
// reached keeps the station from starting. Its spool (in the settings folder, on this PC's
// own disk) is written in by the open.
int openStationRecords(const Options& o, std::unique_ptr<RecordsStore>* records) {
    RecordsOptions options;
    options.spoolFolder = settingsFolder();
    Result<std::unique_ptr<RecordsStore>, RecordsProblem> opened = openRecords(o.records, options);
    if (!opened) return refusedRecords(opened.sentence());
    *records = std::move(opened.value());
    return kExitOk;
}

int refusal(const Options& o) {
    if (!o.start)
        return usageError(
            "a station needs --start: a board left waiting in its bootloader would answer again at once and be "
            "programmed a second time");
    if (o.flash.empty() && o.eeprom.empty()) return usageError("a station needs --flash or --eeprom (or both)");
    if (!o.report.empty())
        return usageError("--report is for a single run; a station records every board with --records FILE");
    if (o.simulator)
        return usageError(
            "--simulator cannot serve a station, whose boards each run in a process of their own; link ventrik-sim "
            "as ports/comN instead");
    if (o.ports.empty()) return usageError("--port is required; see --help");
    return kExitOk;
}

}  // namespace

int runStation(const Options& o, const SessionConfig& session) {
    if (o.eventsFd >= 0) return runStationBoard(o, session);
    int refused = refusal(o);
    if (refused != kExitOk) return refused;
    std::vector<PortTarget> ports;
    std::string problem;
    if (!resolvePorts(o.ports, &ports, &problem)) return usageError(problem);
    FirmwareWatch files(session);
    int checked = checkFiles(files);
    if (checked != kExitOk) return checked;
    std::unique_ptr<RecordsStore> records;
    if (!o.records.empty()) {
        int opened = openStationRecords(o, &records);
        if (opened != kExitOk) return opened;
    }
    std::string name = o.stationName.empty() ? defaultStationName(hostName(), ports) : o.stationName;
    std::unique_ptr<ValueCounter> values;
    int counted = openRunValues(o, session, {name}, &values);
    if (counted != kExitOk) return counted;
    if (!installStopHandler(nullptr, &problem)) {
        fprintf(stderr, "ventrik: cannot watch for Ctrl+C (%s)\n", problem.c_str());
        return kExitNoProcess;
    }
    std::unique_ptr<EventWriter> events;
    if (!openEventsTarget(o.events, &events)) return kExitUsage;
    StationRun run(o, ports, std::move(files), records.get(), values.get(), events.get(), name,
                   o.events == "-" ? stderr : stdout);
    return run.run();
}
