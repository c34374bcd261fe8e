#include "link/board_station.h"

#include <vector>

#include "link/bootloader.h"
#include "link/relay_reporter.h"
#include "platform/runtime.h"
#include "platform/system/files.h"
#include "settings/app_state.h"

namespace {

constexpr double kPresenceInterval = 0.25;  // how often the port is looked for
constexpr double kListenSlice = 0.25;       // one read of the silent line
constexpr double kUnusableRetry = 1.0;      // before a port that cannot be opened is tried again
constexpr double kRestSlice = 0.1;          // a stop request ends a pause within this

// A pause that `flag` ends within a slice.
void rest(double seconds, const std::atomic<int>& flag) {
    double end = Timer() + seconds;
    while (flag.load() == 0) {
        double left = end - Timer();
        if (left <= 0) return;
        Delay(left < kRestSlice ? left : kRestSlice);
    }
}

// Ends a session nobody will use, sending nothing.
void closeSession(const SessionConfig& session) {
    if (!bootloaderConnected) return;
    QuietReporter quiet;
    (void)connectBootloader(session, quiet);  // with a session open, this is its disconnect
}

}  // namespace

PortPresence lookForPort(const StationPort& port) {
    if (!port.path.empty()) return PortPresence{examinePath(port.path, true).kind == PathKind::Device, port.path};
    for (const ComPortInfo& info : ListComPorts())
        if (info.number == port.number) return PortPresence{true, info.device};
    return PortPresence{};
}

// ---------------------------------------------------------------- the stop

void StationStop::ask() {
    asked_.store(1);
    int waiting = kWaiting;
    if (phase_.compare_exchange_strong(waiting, kStopping)) abort_.store(1);
}

void StationStop::askAtOnce() {
    asked_.store(1);
    phase_.store(kStopping);
    abort_.store(1);
}

bool StationStop::takeBoard() {
    int waiting = kWaiting;
    return phase_.compare_exchange_strong(waiting, kTaken);
}

void StationStop::boardGone() {
    int taken = kTaken;
    phase_.compare_exchange_strong(taken, kWaiting);
    // A stop asked while the board was taken ends the station before the next wait.
    if (asked()) ask();
}

// ---------------------------------------------------------------- the waits

BoardWatcher::BoardWatcher(const StationPort& port, const SessionConfig& session, double goneAfterSeconds,
                           StationStop& stop, StationWatch& watch)
    : port_(port), session_(session), goneAfter_(goneAfterSeconds), stop_(stop), watch_(watch) {}

void BoardWatcher::tell(StationState state, const std::string& detail) {
    state_ = state;
    detail_ = detail;
    watch_.stationState(state, detail);
}

bool BoardWatcher::goOn() const { return !stop_.asked() && watch_.followed(); }

bool BoardWatcher::awaitBoard(const StationAttempt& attempt) {
    if (bootloaderConnected) {
        device_ = lookForPort(port_).device;
        if (stop_.takeBoard()) return true;
        closeSession(session_);
        return false;
    }
    const std::atomic<int>& abort = *stop_.abortRequest();
    while (abort.load() == 0 && watch_.followed()) {
        PortPresence here = lookForPort(port_);
        if (!here.present) {
            tell(StationState::Absent);
            rest(kPresenceInterval, abort);
            continue;
        }
        device_ = here.device;
        tell(StationState::Waiting);
        std::string lastLine;
        connectState = 1;
        Outcome outcome = attempt(session_, &lastLine);
        if (outcome == Outcome::Connected) {
            if (stop_.takeBoard()) return true;
            closeSession(session_);
            return false;
        }
        // What answers but is no ventrik bootloader is the last board's application, still
        // talking: it is asked again only once it is silent.
        if (outcome == Outcome::WrongBootloader) {
            tell(StationState::Other, lastLine);
            listenUntilSilent();
        } else if (outcome == Outcome::NoPort) {
            tell(StationState::Unusable, lastLine);
            rest(kUnusableRetry, abort);
        } else if (outcome == Outcome::PortFailed) {
            rest(kPresenceInterval, abort);
        }
    }
    return false;
}

void BoardWatcher::awaitDeparture() {
    tell(StationState::Present);
    while (goOn() && listenUntilSilent() && stillAnswers()) {
    }
}

bool BoardWatcher::stillThere() const {
    PortPresence here = lookForPort(port_);
    return here.present && here.device == device_;
}

// Listens without sending anything. True once nothing has come for the gone-after time;
// false when the port disappears or fails, or a stop comes first. Whatever comes (the
// application's output, at whatever rate it talks) shows that the board is there.
bool BoardWatcher::listenUntilSilent() {
    int port = session_.port;
    if (OpenComConfig(port, "", session_.baudrate, 0, 8, 1, kInputQueueSize, kOutputQueueSize) < 0) return false;
    double heard = Timer(), looked = heard;
    bool silent = false;
    char bytes[256];
    while (goOn()) {
        tell(state_, detail_);
        SetComTime(port, kListenSlice);
        int got = ComRdTerm(port, bytes, sizeof bytes, -1);
        double now = Timer();
        if (got < 0) break;
        if (got > 0) heard = now;
        if (now - looked >= kPresenceInterval) {
            if (!stillThere()) break;
            looked = now;
        }
        if (now - heard >= goneAfter_) {
            silent = true;
            break;
        }
    }
    CloseCom(port);
    return silent;
}

// The line has been silent: asks once, the way a board is asked for (reset pulse,
// pre-string, autobaud stream). Nothing answering: the board has gone. Its bootloader
// answering: it is still there, and is started again, never programmed again. Anything
// else answering: its application.
bool BoardWatcher::stillAnswers() {
    if (!stillThere()) return false;
    QuietReporter quiet;
    SessionConfig ask = session_;
    ask.abortRequest = stop_.endRequest();
    connectState = 1;
    Outcome outcome = connectBootloader(ask, quiet);
    if (outcome == Outcome::Connected) {
        (void)startApplication(ask, quiet);
        closeSession(ask);
        return true;
    }
    return outcome == Outcome::WrongBootloader;
}
