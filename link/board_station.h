// A station takes one board after another on one port, and never the same board twice in
// a row: it waits until a board's bootloader answers and, once that board is done, until
// the board has gone. These are the rules of both waits, for the command line's station
// and the window's "Repeat for the next board".
//
// A board arrives in one of two ways: its port appears (a board that brings its own USB
// adapter), or, on a fixed adapter, its bootloader starts to answer. It has gone once its
// port has disappeared (or become another device), or once its line has been silent for
// the gone-after time and nothing answers when the station then asks once more. Whatever
// arrives meanwhile (the application talking) shows that it is still there; a bootloader
// that answers the question (a reset pulse or the pre-string brought it back) is started
// again, never programmed again.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "link/outcome.h"
#include "link/session.h"

// How long a station asks for a bootloader in one go: each attempt opens the port anew,
// with the reset pulse and the pre-string when they are asked for.
constexpr double kStationAttemptSeconds = 2.0;
// How long a finished board's line stays silent before the station asks whether the board
// is still there, unless told otherwise.
constexpr double kDefaultGoneAfterSeconds = 2.0;

// The port of a station.
struct StationPort {
    int number = 0;    // the COMn its sessions open
    std::string path;  // the device path it was given as (watched by that path); empty:
                       // watched by its number in the system's port list
};

// Whether the port is there now, and the device behind it.
struct PortPresence {
    bool present = false;
    std::string device;
};
PortPresence lookForPort(const StationPort& port);

// What a station does while it waits.
enum class StationState {
    Absent,    // waiting for a board: its port is not there
    Waiting,   // waiting for a board: asking for its bootloader, attempt after attempt
    Other,     // something other than the ventrik bootloader answers (the last board's
               // application): waiting until it is silent; the detail is the log line
    Unusable,  // the port cannot be opened; the detail says why, and it is tried again
    Present,   // the board is done: waiting until it has gone
};

// The stop of a station; every call from any thread. Asked, it ends a wait for a board at
// once, while a board already taken is programmed and started to the end; the wait for
// that board to go ends at once too. The phase changes by compare-and-swap, so that a
// board taken and a stop asked at the same moment end one way or the other, never both.
class StationStop {
public:
    // Ends the station: at once while it waits, after the board in progress otherwise.
    void ask();
    // Ends the board in progress too: its session's waits end and nothing more is sent.
    void askAtOnce();
    bool asked() const { return asked_.load() != 0; }
    // A board answered: true when it is taken, false when a stop came first.
    bool takeBoard();
    // The board taken has gone: the next wait for a board begins (unless a stop came).
    void boardGone();
    // The sessions' stop flag (SessionConfig::abortRequest): set by a stop that comes
    // while no board is taken, and by askAtOnce. Whoever finds a board's session must not
    // go on may set it as well.
    std::atomic<int>* abortRequest() { return &abort_; }
    // Set by every stop: the waits for a board to go end on it.
    const std::atomic<int>* endRequest() const { return &asked_; }

private:
    enum Phase { kWaiting, kTaken, kStopping };
    std::atomic<int> phase_{kWaiting};
    std::atomic<int> abort_{0};
    std::atomic<int> asked_{0};
};

// What a station tells while it waits. Called again and again while a state lasts (every
// quarter second or so), so a watcher shows what changes, or repeats the state as a sign
// of life; called on the station's thread.
class StationWatch {
public:
    virtual ~StationWatch() = default;
    virtual void stationState(StationState state, const std::string& detail) = 0;
    // False once nobody follows the station any more (a parent that has gone): the waits end.
    virtual bool followed() { return true; }
};

// One connect attempt, made with the reporter of the caller's choice on `config`. Returns
// the attempt's outcome, and in `lastLogLine` the last line it logged.
using StationAttempt = std::function<Outcome(const SessionConfig& config, std::string* lastLogLine)>;

// The waits of one port's station. `session` is what every attempt and question uses
// (port, rate, reset line, pre-string; its connectTimeout is the length of an attempt, its
// abortRequest should be stop.abortRequest()).
class BoardWatcher {
public:
    BoardWatcher(const StationPort& port, const SessionConfig& session, double goneAfterSeconds, StationStop& stop,
                 StationWatch& watch);

    // Connect attempts until a board's bootloader answers; one that finds something else
    // waits until that is silent. True with the board taken and its session open; false
    // once a stop came (no session open). A session already open when it is called is
    // the board, taken at once.
    bool awaitBoard(const StationAttempt& attempt);

    // After the board's session: listens, sending nothing, until the line has been silent
    // for the gone-after time, then asks once; ends when the port has gone, nothing
    // answers, or a stop came.
    void awaitDeparture();

private:
    bool listenUntilSilent();
    bool stillAnswers();
    bool stillThere() const;
    void tell(StationState state, const std::string& detail = std::string());
    bool goOn() const;

    StationPort port_;
    SessionConfig session_;
    double goneAfter_;
    StationStop& stop_;
    StationWatch& watch_;
    std::string device_;  // the device the board (or whatever answered) came on
    StationState state_ = StationState::Waiting;
    std::string detail_;
};
