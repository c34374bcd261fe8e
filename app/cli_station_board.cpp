// A station's board process: waits until a board answers on its port, programs and starts
// it, and waits until the board has gone. Its parent starts the next one.
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli_ports.h"
#include "app/cli_record.h"
#include "app/cli_session.h"
#include "app/cli_sha256.h"
#include "app/cli_station.h"
#include "link/bootloader.h"
#include "link/outcome.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "settings/app_state.h"

namespace {

constexpr double kPresenceInterval = 0.25;  // how often the port is looked for
constexpr double kListenSlice = 0.25;       // one read of the silent line
constexpr double kUnusableRetry = 1.0;      // before a port that cannot be opened is tried again
constexpr double kRestSlice = 0.1;          // a stop request ends a pause within this
// What the station does is told again this often, so that a process whose parent has gone
// finds out at the next write and ends instead of taking boards nobody records.
constexpr double kHeartbeatInterval = 2.0;

// A stop request before a board is taken ends the wait for one at once. Once a board is
// taken, it is programmed and started to the end, and the request only cuts short the
// wait for the board to go. The phase changes by compare-and-swap, so that a board taken
// and a stop request at the same moment end one way or the other, never both.
enum Phase { kWaiting, kTaken, kStopping };
std::atomic<int> phase{kWaiting};
std::atomic<int> abortWaiting{0};  // the session's stop flag
std::atomic<int> stopAsked{0};

void onStop() {
    stopAsked.store(1);
    int waiting = kWaiting;
    if (phase.compare_exchange_strong(waiting, kStopping)) abortWaiting.store(1);
}

bool takeBoard() {
    int waiting = kWaiting;
    return phase.compare_exchange_strong(waiting, kTaken);
}

// A pause that `flag` ends within a slice.
void rest(double seconds, const std::atomic<int>& flag) {
    double end = Timer() + seconds;
    while (flag.load() == 0) {
        double left = end - Timer();
        if (left <= 0) return;
        Delay(left < kRestSlice ? left : kRestSlice);
    }
}

std::string fixed(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

void closeSession() {
    if (!bootloaderConnected) return;
    CloseCom(sessionComPort());
    bootloaderConnected = 0;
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
// keeps the attempt that found it and none of those that found nothing. It checks that
// each file loaded sends the bytes the station checked: one that has changed since stops
// the session before anything is sent.
class BoardReporter : public CliReporter {
public:
    BoardReporter(Channel& channel, std::atomic<int>* abort)
        : CliReporter(nullptr, [this](const std::string& line) { take(line); }), channel_(channel), abort_(abort) {}

    // Sends what was held, and every later event at once.
    void release() {
        holding_ = false;
        channel_.send(held_);
        held_.clear();
    }
    std::string lastLogLine() const { return seen_.log.empty() ? std::string() : seen_.log.back().text; }
    // The SHA-256 the next file loaded must have; empty: any.
    void expect(const std::string& sha256) { expected_ = sha256; }
    bool fileChanged() const { return fileChanged_; }

    void imageLoaded(const ImageSummary& image) override {
        CliReporter::imageLoaded(image);
        if (expected_.empty() || sha256Hex(image.bytes, image.sentBytes) == expected_) return;
        fileChanged_ = true;
        note("The file " + std::string(image.path) +
             " has changed on disk since the station checked it; nothing is sent to this board.");
        abort_->store(1);
    }

private:
    void take(const std::string& line) {
        applyEvent(seen_, line.substr(0, line.size() - 1));
        if (holding_)
            held_ += line;
        else
            channel_.send(line);
    }

    Channel& channel_;
    std::atomic<int>* abort_;
    bool holding_ = true;
    std::string held_;
    PortRecord seen_;
    std::string expected_;
    bool fileChanged_ = false;
};

// Whether the port is there, and the device behind it: a port given by number when the
// system lists it, one given as a device path when that names a device.
struct Presence {
    bool present = false;
    std::string device;
};

Presence lookForPort(const PortTarget& port) {
    if (port.named) return Presence{examinePath(port.given, true).kind == PathKind::Device, port.given};
    for (const ComPortInfo& info : ListComPorts())
        if (info.number == port.number) return Presence{true, info.device};
    return Presence{};
}

class BoardCycle {
public:
    BoardCycle(const Options& o, const SessionConfig& session, const PortTarget& port, Channel& channel)
        : o_(o), session_(session), port_(port), channel_(channel) {}
    int run();

private:
    std::unique_ptr<BoardReporter> awaitBoard();
    bool announce(BoardReporter& r, double began);
    int program(BoardReporter& r);
    void awaitDeparture();
    bool listenUntilSilent();
    bool stillAnswers();
    bool stillThere() const;
    // Tells the parent what the station does now, when that changes and as a heartbeat.
    void tell(const std::string& state, const std::string& detail = std::string());
    void heartbeat() { tell(toldState_, toldDetail_); }

    const Options& o_;
    SessionConfig session_;
    PortTarget port_;
    Channel& channel_;
    std::string device_;  // the device the board (or whatever answered) came on
    std::string toldState_;
    std::string toldDetail_;
    double toldAt_ = 0;
};

int BoardCycle::run() {
    std::unique_ptr<BoardReporter> r = awaitBoard();
    if (!r) return kExitInterrupted;
    int status = program(*r);
    if (!channel_.lost()) awaitDeparture();
    return status;
}

void BoardCycle::tell(const std::string& state, const std::string& detail) {
    if (state == toldState_ && detail == toldDetail_ && Timer() - toldAt_ < kHeartbeatInterval) return;
    toldState_ = state;
    toldDetail_ = detail;
    toldAt_ = Timer();
    channel_.send({"station", state, detail});
}

// Connect attempts, each with a new reporter, until one finds a board. What answers but is
// no ventrik bootloader is the last board's application still talking: the station waits
// until it is silent before it asks again.
std::unique_ptr<BoardReporter> BoardCycle::awaitBoard() {
    while (abortWaiting.load() == 0 && !channel_.lost()) {
        Presence here = lookForPort(port_);
        if (!here.present) {
            tell("absent");
            rest(kPresenceInterval, abortWaiting);
            continue;
        }
        device_ = here.device;
        tell("waiting");
        auto r = std::make_unique<BoardReporter>(channel_, &abortWaiting);
        double began = Timer();
        r->note("Port COM" + std::to_string(session_.port) + " is " + ComPortDevicePath(session_.port) + ".");
        r->stage("connect");
        connectState = 1;
        Outcome outcome = connectBootloader(session_, *r);
        if (outcome == Outcome::Connected) {
            if (takeBoard() && announce(*r, began)) return r;
            closeSession();
            return nullptr;
        }
        if (outcome == Outcome::WrongBootloader) {
            tell("other", r->lastLogLine());
            listenUntilSilent();
        } else if (outcome == Outcome::NoPort) {
            tell("unusable", r->lastLogLine());
            rest(kUnusableRetry, abortWaiting);
        } else if (outcome == Outcome::PortFailed) {
            rest(kPresenceInterval, abortWaiting);
        }
    }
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

// The steps after the connect, as a single run takes them; a file that changed since the
// station checked it ends the board as a file error, with nothing sent.
int BoardCycle::program(BoardReporter& r) {
    Outcome last = Outcome::Connected;
    int status = kExitOk;
    auto step = [&](Outcome outcome) {
        last = outcome;
        status = outcomeInfo(outcome).exitStatus;
    };
    if (!o_.flash.empty()) {
        r.stage("flash");
        r.expect(o_.expectFlashSha256);
        step(programMemory(session_, 1, r));
    }
    if (status == kExitOk && !o_.eeprom.empty()) {
        r.stage("eeprom");
        r.expect(o_.expectEepromSha256);
        step(programMemory(session_, 2, r));
    }
    r.printStatus();
    if (bootloaderConnected && status == kExitOk) {
        r.stage("start");
        step(startApplication(session_, r));
    }
    closeSession();
    if (r.fileChanged()) step(Outcome::FileError);
    r.finish(outcomeInfo(last).name, status);
    return status;
}

// The board has been started; it has gone once its port disappears, or once its line has
// been silent for --gone-after seconds and nothing answers when asked.
void BoardCycle::awaitDeparture() {
    tell("present");
    while (stopAsked.load() == 0 && listenUntilSilent() && stillAnswers()) {
    }
}

bool BoardCycle::stillThere() const {
    Presence here = lookForPort(port_);
    return here.present && here.device == device_;
}

// Listens without sending anything. True once nothing has come for --gone-after seconds;
// false when the port disappears or fails, or a stop request comes first. Whatever comes
// (the application's output, at whatever rate it talks) shows that the board is there.
bool BoardCycle::listenUntilSilent() {
    int port = session_.port;
    if (OpenComConfig(port, "", session_.baudrate, 0, 8, 1, kInputQueueSize, kOutputQueueSize) < 0) return false;
    double heard = Timer(), looked = heard;
    bool silent = false;
    char bytes[256];
    while (stopAsked.load() == 0 && !channel_.lost()) {
        heartbeat();
        SetComTime(port, kListenSlice);
        int got = ComRdTerm(port, bytes, sizeof bytes, -1);
        double now = Timer();
        if (got < 0) break;
        if (got > 0) heard = now;
        if (now - looked >= kPresenceInterval) {
            if (!stillThere()) break;
            looked = now;
        }
        if (now - heard >= o_.goneAfter) {
            silent = true;
            break;
        }
    }
    CloseCom(port);
    return silent;
}

// The line has been silent: asks once, the way a board is asked for (reset pulse,
// pre-string, autobaud stream). Nothing answering: the board has gone. Its bootloader
// answering (a reset or the pre-string brought it back): it is still there, and is
// started again, never programmed again. Anything else answering: its application.
bool BoardCycle::stillAnswers() {
    if (!stillThere()) return false;
    CliReporter quiet(nullptr, nullptr);
    SessionConfig ask = session_;
    ask.abortRequest = &stopAsked;
    connectState = 1;
    Outcome outcome = connectBootloader(ask, quiet);
    if (outcome == Outcome::Connected) {
        (void)startApplication(ask, quiet);
        closeSession();
        return true;
    }
    return outcome == Outcome::WrongBootloader;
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
    resetApplicationState();
    std::string problem;
    if (!installStopHandler(onStop, &problem)) return usageError("cannot watch for Ctrl+C: " + problem);
    session.port = port.number;
    session.abortRequest = &abortWaiting;
    session.timings.connectTimeout = kStationAttemptSeconds;
    if (o.linkPauses >= 0) session.timings.commandPause = session.timings.startPause = o.linkPauses;
    Channel channel(o.eventsFd);
    BoardCycle cycle(o, session, port, channel);
    return cycle.run();
}
