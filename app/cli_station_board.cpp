// A station's board process: waits until a board answers on its port, programs and starts
// it, and waits until the board has gone. Its parent starts the next one.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_ports.h"
#include "app/cli_session.h"
#include "app/cli_station.h"
#include "app/cli_unique_board.h"
#include "link/board_sequence.h"
#include "link/board_station.h"
#include "link/outcome.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/process.h"
#include "records/port_record.h"
#include "ui/session_look.h"

namespace {

// What the station does is told again this often, so that a process whose parent has gone
// finds out at the next write and ends instead of taking boards nobody records.
constexpr double kHeartbeatInterval = 2.0;

// A stop request before a board is taken ends the wait for one at once. Once a board is
// taken, it is programmed and started to the end, and the request only cuts short the
// wait for the board to go.
StationStop stationStop;

void onStop() { stationStop.ask(); }

std::string fixed(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The events channel to the parent. Once a write fails the parent is gone, and nothing is
// taken on any more.
class Channel {
public:
    explicit Channel(long long channel) : channel_(channel) {}
    void send(const std::string& lines) {
        if (!lost_ && !lines.empty() && !writeEventsChannel(channel_, lines)) lost_ = true;
    }
    void send(const std::vector<std::string>& fields) { send(eventLine(fields)); }
    bool lost() const { return lost_; }

private:
    long long channel_;
    bool lost_ = false;
};

// The reporter of one connect attempt and, when it finds a board, of that board's session.
// Its events are held until the attempt has found a board, so that the board's record
// keeps the attempt that found it and none of those that found nothing.
class BoardReporter : public CliReporter {
public:
    explicit BoardReporter(Channel& channel)
        : CliReporter(nullptr, [this](const std::string& line) { take(line); }), channel_(channel) {}

    // Sends what was held, and every later event at once.
    void release() {
        holding_ = false;
        channel_.send(held_);
        held_.clear();
    }
    std::string lastLogLine() const { return seen_.log.empty() ? std::string() : seen_.log.back().text; }

private:
    void take(const std::string& line) {
        applyEvent(seen_, line.substr(0, line.size() - 1));
        if (holding_)
            held_ += line;
        else
            channel_.send(line);
    }

    Channel& channel_;
    bool holding_ = true;
    std::string held_;
    PortRecord seen_;
};

const char* stateWord(StationState state) {
    switch (state) {
        case StationState::Absent: return "absent";
        case StationState::Waiting: return "waiting";
        case StationState::Other: return "other";
        case StationState::Unusable: return "unusable";
        case StationState::Present: return "present";
    }
    return "waiting";
}

class BoardCycle : public StationWatch {
public:
    BoardCycle(const Options& o, const SessionConfig& session, const PortTarget& port, Channel& channel,
               std::optional<BoardValue> value)
        : o_(o),
          value_(std::move(value)),
          session_(session),
          port_(port),
          channel_(channel),
          watcher_(StationPort{port.number, port.named ? port.given : std::string()}, session, o.goneAfter, stationStop,
                   *this, StationFiles{o.expectFlashSha256, o.expectEepromSha256}) {}
    int run();

    void stationState(StationState state, const std::string& detail) override { tell(stateWord(state), detail); }
    // A board answered, but the files no longer read as the parent checked them: this
    // process ends without it, and the parent reads the files again.
    void filesChanging(const std::string& detail) override { tell("changed", detail); }
    bool followed() override { return !channel_.lost(); }

private:
    std::unique_ptr<BoardReporter> awaitBoard();
    bool announce(BoardReporter& r, double began);
    int program(BoardReporter& r);
    std::unique_ptr<Session> board_;
    // Tells the parent what the station does now, when that changes and as a heartbeat.
    void tell(const std::string& state, const std::string& detail);

    bool placeValue(BoardFiles& files, BoardReporter& r);

    const Options& o_;
    std::optional<BoardValue> value_;
    SessionConfig session_;
    PortTarget port_;
    Channel& channel_;
    BoardWatcher watcher_;
    std::string toldState_;
    std::string toldDetail_;
    double toldAt_ = 0;
};

int BoardCycle::run() {
    std::unique_ptr<BoardReporter> r = awaitBoard();
    if (!r) return kExitInterrupted;
    int status = program(*r);
    if (!channel_.lost()) watcher_.awaitDeparture(*board_);
    return status;
}

void BoardCycle::tell(const std::string& state, const std::string& detail) {
    if (state == toldState_ && detail == toldDetail_ && Timer() - toldAt_ < kHeartbeatInterval) return;
    toldState_ = state;
    toldDetail_ = detail;
    toldAt_ = Timer();
    channel_.send({"station", state, detail});
}

// Connect attempts, each with a new reporter, until one finds a board.
std::unique_ptr<BoardReporter> BoardCycle::awaitBoard() {
    std::unique_ptr<BoardReporter> r;
    double began = 0;
    auto attempt = [&](Session& board, std::string* lastLine) {
        r = std::make_unique<BoardReporter>(channel_);
        began = Timer();
        int port = board.config().port;
        r->note("Port COM" + std::to_string(port) + " is " + ComPortDevicePath(port) + ".");
        r->stage("connect");
        LookReporter look(*r, *r);
        StepResult connected = board.connect(look);
        *lastLine = r->lastLogLine();
        return connected;
    };
    board_ = watcher_.awaitBoard(attempt);
    if (!board_) return nullptr;
    if (announce(*r, began)) return r;
    board_->closeQuietly();
    return nullptr;
}

bool BoardCycle::announce(BoardReporter& r, double began) {
    std::vector<PortTarget> adapter{port_};
    describeAdapters(&adapter);
    channel_.send({"board", fixed(Timer() - began), ComPortDevicePath(session_.port),
                   adapter[0].description.value_or(""), adapter[0].serialNumber.value_or("")});
    r.release();
    return !channel_.lost();
}

// The steps after the connect, as a single run takes them; the session is the station's, so
// a file that is not whole, or has changed since the station checked it, ends the board as
// a file error with nothing sent.
int BoardCycle::program(BoardReporter& r) {
    LookReporter look(r, r);
    tellRunSettings(o_, r);
    BoardPlan plan;
    plan.flash = !o_.flash.empty();
    plan.eeprom = !o_.eeprom.empty();
    plan.start = true;
    BoardFiles files;
    if (value_ && !placeValue(files, r)) {
        board_->closeQuietly();
        r.finish(outcomeInfo(Outcome::FileError).name, outcomeInfo(Outcome::FileError).exitStatus);
        return settleOwnValue(o_, value_, r, outcomeInfo(Outcome::FileError).exitStatus);
    }
    if (value_) {
        plan.flashFile = &files.flash;
        plan.eepromFile = &files.eeprom;
    }
    BoardHooks hooks{[&](BoardStep step) {
                         r.stage(boardStageName(step));
                         if (value_ && value_->scheme.memory() == boardStageName(step)) tellBoardValue(r, *value_);
                     },
                     [&r](const BoardEnd&) { r.printStatus(); }};
    BoardEnd end = programBoard(*board_, plan, look, hooks);
    board_->closeQuietly();
    int status = outcomeInfo(end.outcome).exitStatus;
    // Settled before the parent hears the outcome: a parent that is gone by then leaves
    // the counter right all the same.
    status = settleOwnValue(o_, value_, r, status);
    r.finish(outcomeInfo(end.outcome).name, status);
    return status;
}

// Loads the files now, as the board's runs would, and places the value into its memory's
// image when that file holds the bytes the station checked; the session is then told to
// demand the image with the value in it. A file that changed is left as it read, and its
// run refuses it as any station's run does. False when the value cannot be placed.
bool BoardCycle::placeValue(BoardFiles& files, BoardReporter& r) {
    files = loadBoardFiles(board_->config());
    FirmwareLoad& load = files.of(value_->scheme.memory());
    bool eeprom = value_->scheme.memory() == "eeprom";
    const std::string& expected = eeprom ? o_.expectEepromSha256 : o_.expectFlashSha256;
    if (!load.loaded() || sentBytesSha256(*load.image) != expected) return true;
    std::string refused = placeBoardValue(files, *value_);
    if (!refused.empty()) {
        r.note(refused);
        return false;
    }
    StationFiles demanded{o_.expectFlashSha256, o_.expectEepromSha256};
    (eeprom ? demanded.eepromSha256 : demanded.flashSha256) = sentBytesSha256(*load.image);
    board_->demandStationFiles(demanded);
    return true;
}

}  // namespace

int runStationBoard(const Options& o, SessionConfig session) {
    if (o.ports.size() != 1) return usageError("--events-fd takes exactly one --port");
    PortTarget port;
    port.given = o.ports[0];
    port.named = o.portNumber > 0;  // the parent numbers only the ports given as device paths
    port.number = resolvePort(port.given, o.portNumber);
    if (port.number == 0) return usageError("no such port: " + port.given);
    port.device = ComPortDevicePath(port.number);
    std::string problem;
    if (!installStopHandler(onStop, &problem)) return usageError("cannot watch for Ctrl+C: " + problem);
    session.port = port.number;
    session.abortRequest = stationStop.abortRequest();
    session.timings.connectTimeout = kStationAttemptSeconds;
    if (o.linkPauses >= 0) session.timings.commandPause = session.timings.startPause = o.linkPauses;
    Result<std::optional<BoardValue>, UniqueDataProblem> value = boardValueGiven(o);
    if (!value) return usageError(value.sentence());
    Channel channel(o.eventsFd);
    BoardCycle cycle(o, session, port, channel, value.value());
    return cycle.run();
}
