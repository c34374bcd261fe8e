#include "link/board_station.h"

#include <vector>

#include "link/bootloader.h"
#include "link/relay_reporter.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "platform/system/files.h"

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

}  // namespace

PortPresence lookForPort(const StationPort& port) {
    if (!port.path.empty()) return PortPresence{portPresent(port.path), port.path};
    for (const ComPortInfo& info : ListComPorts())
        if (info.number == port.number) return PortPresence{true, info.device};
    return PortPresence{};
}

// ---------------------------------------------------------------- the files

namespace {

bool sameFacts(const PathFacts& a, const PathFacts& b) {
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified;
}

}  // namespace

FirmwareWatch::FirmwareWatch(const SessionConfig& session) : files_(session) {
    if (!session.flashPath.empty()) watched_.push_back(Watched{1, Taken{"flash", session.flashPath, "", ""}});
    if (!session.eepromPath.empty()) watched_.push_back(Watched{2, Taken{"eeprom", session.eepromPath, "", ""}});
}

// Reads the file as a board's run will. `confirm`: it is taken only when it reads as at the
// look before; else what it read waits for the next look to agree.
Outcome FirmwareWatch::read(Watched& f, bool confirm) {
    FirmwareCheck check = checkFirmwareFile(files_, f.target);
    if (check.outcome != Outcome::Done) {
        f.status = check.changing ? Status::Incomplete : Status::Broken;
        f.problem = check.problem;
        f.candidate.clear();
        f.rereading = false;
        return check.outcome;
    }
    if (confirm && check.sha256 != f.candidate) {
        f.status = Status::Settling;
        f.candidate = check.sha256;
        return check.outcome;
    }
    f.status = Status::Taken;
    f.taken.sha256 = check.sha256;
    f.taken.summary = check.summary;
    f.candidate.clear();
    f.problem.clear();
    f.rereading = false;
    return check.outcome;
}

Outcome FirmwareWatch::takeNow(std::string* problem) {
    Outcome first = Outcome::Done;
    for (Watched& f : watched_) {
        f.seen = examinePath(f.taken.path, true);
        f.stillSince = Timer() - kFileSettleSeconds;
        Outcome read = this->read(f, false);
        if (read == Outcome::Done || first != Outcome::Done) continue;
        first = read;
        if (problem != nullptr)
            *problem = "the " + std::string(f.taken.memory) + " file " + f.taken.path + " cannot be used: " + f.problem;
    }
    return first;
}

FirmwareWatch::State FirmwareWatch::look(std::string* detail) {
    State state = State::Ready;
    for (Watched& f : watched_) {
        PathFacts now = examinePath(f.taken.path, true);
        if (!sameFacts(now, f.seen)) {
            f.seen = now;
            f.stillSince = Timer();
            f.status = Status::Settling;
            f.candidate.clear();
            f.rereading = false;
        }
        if (f.status == Status::Settling && Timer() - f.stillSince >= kFileSettleSeconds) (void)read(f, true);
        std::string which = "the " + std::string(f.taken.memory) + " file";
        if (f.status == Status::Broken && state != State::Unusable) {
            state = State::Unusable;
            *detail = which + " " + f.taken.path + " changed on disk and cannot be used: " + f.problem;
        } else if ((f.status == Status::Settling || f.status == Status::Incomplete) && state == State::Ready) {
            state = State::Changing;
            *detail = which + (f.rereading ? " is being checked again; waiting" : " is being changed; waiting") +
                      (f.problem.empty() ? "" : " (" + f.problem + ")");
        }
    }
    return state;
}

void FirmwareWatch::readAgain() {
    for (Watched& f : watched_) {
        f.stillSince = Timer() - kFileSettleSeconds;
        f.status = Status::Settling;
        f.candidate.clear();
        f.rereading = true;
    }
}

StationFiles FirmwareWatch::digests() const {
    StationFiles files;
    for (const Watched& f : watched_) (f.target == 2 ? files.eepromSha256 : files.flashSha256) = f.taken.sha256;
    return files;
}

std::vector<FirmwareWatch::Taken> FirmwareWatch::taken() const {
    std::vector<Taken> all;
    for (const Watched& f : watched_) all.push_back(f.taken);
    return all;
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
    : port_(port),
      session_(session),
      goneAfter_(goneAfterSeconds),
      stop_(stop),
      watch_(watch),
      files_(std::make_unique<FirmwareWatch>(session)) {
    // A file that cannot be used now is watched as such; its boards are refused by their runs.
    (void)files_->takeNow(nullptr);
}

BoardWatcher::BoardWatcher(const StationPort& port, const SessionConfig& session, double goneAfterSeconds,
                           StationStop& stop, StationWatch& watch, const StationFiles& checked)
    : port_(port), session_(session), goneAfter_(goneAfterSeconds), stop_(stop), watch_(watch), checked_(checked) {}

// No board is taken while a file is being changed: it would get part of one, or be
// refused for it.
bool BoardWatcher::filesReady() {
    if (!files_) return true;
    std::string detail;
    if (files_->look(&detail) != FirmwareWatch::State::Changing) return true;
    watch_.filesChanging(detail);
    return false;
}

// The files a board is about to get are still those the station checked: each is read
// as its run will read it. A file broken for good is let through, for its run to refuse.
bool BoardWatcher::filesAsChecked() const {
    StationFiles digests = files_ ? files_->digests() : checked_;
    for (int target : {1, 2}) {
        const std::string& path = target == 2 ? session_.eepromPath : session_.flashPath;
        const std::string& digest = target == 2 ? digests.eepromSha256 : digests.flashSha256;
        if (path.empty() || digest.empty()) continue;
        FirmwareCheck check = checkFirmwareFile(session_, target);
        if (check.outcome == Outcome::Done ? check.sha256 != digest : check.changing) return false;
    }
    return true;
}

// A board answered. It is taken when its files are what the station checked and no stop
// came first; else its session is closed, and the board is asked again once the files
// are whole (Again), or the wait ends (Ended).
BoardWatcher::Take BoardWatcher::takeAnswered(Session& board) {
    if (!filesAsChecked()) {
        board.closeQuietly();
        watch_.filesChanging("the files changed since the station checked them; waiting");
        if (!files_) return Take::Ended;
        files_->readAgain();
        return Take::Again;
    }
    if (!stop_.takeBoard()) {
        board.closeQuietly();
        return Take::Ended;
    }
    board.demandStationFiles(files_ ? files_->digests() : checked_);
    return Take::Taken;
}

void BoardWatcher::tell(StationState state, const std::string& detail) {
    state_ = state;
    detail_ = detail;
    watch_.stationState(state, detail);
}

bool BoardWatcher::goOn() const { return !stop_.asked() && watch_.followed(); }

std::unique_ptr<Session> BoardWatcher::awaitBoard(const StationAttempt& attempt, std::unique_ptr<Session> open) {
    if (open && open->isOpen()) {
        device_ = lookForPort(port_).device;
        Take taken = takeAnswered(*open);
        if (taken == Take::Taken) return open;
        if (taken == Take::Ended) return nullptr;
    }
    const std::atomic<int>& abort = *stop_.abortRequest();
    while (abort.load() == 0 && watch_.followed()) {
        if (!filesReady()) {
            rest(kPresenceInterval, abort);
            continue;
        }
        PortPresence here = lookForPort(port_);
        if (!here.present) {
            tell(StationState::Absent);
            rest(kPresenceInterval, abort);
            continue;
        }
        device_ = here.device;
        tell(StationState::Waiting);
        std::string lastLine;
        auto board = std::make_unique<Session>(session_);
        Outcome outcome = outcomeOf(attempt(*board, &lastLine));
        if (outcome == Outcome::Connected) {
            Take taken = takeAnswered(*board);
            if (taken == Take::Taken) return board;
            if (taken == Take::Ended) return nullptr;
            continue;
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
    return nullptr;
}

void BoardWatcher::awaitDeparture(Session& board) {
    board.closeQuietly();
    if (board.stationFilesDisagreed() && files_) files_->readAgain();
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
    ComStopCheck stopped = [this] { return !goOn(); };
    auto opened = openPort(session_.port, "", LineSettings{session_.baudrate, 8, 1}, kOutputQueueSize, stopped);
    if (!opened) return false;
    std::unique_ptr<Port> port = std::move(opened.value());
    double heard = Timer(), looked = heard;
    bool silent = false;
    char bytes[256];
    while (goOn()) {
        tell(state_, detail_);
        PortRead got = port->read(bytes, sizeof bytes, -1, Timer() + kListenSlice);
        double now = Timer();
        if (got.end == ReadEnd::Failed) break;
        if (got.count > 0) heard = now;
        if (now - looked >= kPresenceInterval) {
            if (!stillThere()) break;
            looked = now;
        }
        if (now - heard >= goneAfter_) {
            silent = true;
            break;
        }
    }
    Port::close(std::move(port), stopped);
    return silent;
}

// The line has been silent: asks once, the way a board is asked for (reset pulse,
// pre-string, autobaud stream). Nothing answering: the board has gone. Its bootloader
// answering: it is still there, and is started again, never programmed again. Anything
// else answering: its application.
bool BoardWatcher::stillAnswers() {
    if (!stillThere()) return false;
    QuietReporter quiet;
    SessionConfig config = session_;
    config.abortRequest = stop_.endRequest();
    Session ask(config);
    Outcome outcome = outcomeOf(ask.connect(quiet));
    // The port may have become another device while the question was asked (the next
    // board on its own adapter): what answered there is a new board, never to be started
    // unprogrammed; the last one has gone.
    if (!stillThere()) {
        ask.closeQuietly();
        return false;
    }
    if (outcome == Outcome::Connected) {
        (void)ask.start(quiet);
        return true;
    }
    return outcome == Outcome::WrongBootloader;
}
