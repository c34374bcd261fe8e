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
#include <memory>
#include <string>
#include <vector>

#include "link/bootloader.h"
#include "link/firmware_load.h"
#include "link/outcome.h"
#include "link/session.h"
#include "platform/system/files.h"

// How long a station asks for a bootloader in one go: each attempt opens the port anew,
// with the reset pulse and the pre-string when they are asked for.
constexpr double kStationAttemptSeconds = 2.0;
// How long a finished board's line stays silent before the station asks whether the board
// is still there, unless told otherwise.
constexpr double kDefaultGoneAfterSeconds = 2.0;

// How long a changed firmware file must hold still (the same size and time stamp) before a
// station reads it again: a writer that pauses half-way is not taken for done.
constexpr double kFileSettleSeconds = 2.0;

// A station's firmware files while it runs: what its boards get is what the watch took
// last. A file seen to change is taken again only once it has held still for
// kFileSettleSeconds, reads whole (its end record, some data) and reads the same (the same
// SHA-256) at two looks in a row; until then the station's boards wait.
class FirmwareWatch {
public:
    enum class State {
        Ready,     // every file taken: digests() names what the boards get
        Changing,  // a file is being changed, or cut short or empty: the boards wait
        Unusable,  // a file that has held still cannot be used for another reason
    };

    // The files a run on `session` loads (its flash and EEPROM paths that are set, with
    // their formats and offsets). Nothing is read yet.
    explicit FirmwareWatch(const SessionConfig& session);

    // Reads every file once and takes it as it is. Returns Done, or FileError or
    // MemoryError with `problem` ("the flash file F cannot be used: ...") for the first
    // that cannot go to a board; that one is watched as changing or unusable from then on.
    Outcome takeNow(std::string* problem);

    // Looks at the files again: only their size and time stamp, unless one changed. Sets
    // `detail` for Changing ("the flash file is being changed; waiting", "... is being
    // checked again; waiting" after readAgain) and Unusable ("the flash file F changed on
    // disk and cannot be used: ...").
    State look(std::string* detail);

    // A board found other bytes than the digest says (the file was rewritten with its size
    // and time stamp kept): every file is read again at the next looks.
    void readAgain();

    // What the watch took of each file, for the sessions of its boards.
    StationFiles digests() const;

    struct Taken {
        const char* memory;  // "flash" or "eeprom"
        std::string path;
        std::string sha256;   // of what the boards get
        std::string summary;  // "Intel HEX, 1024 bytes"
    };
    // Every file, in the order flash, EEPROM.
    std::vector<Taken> taken() const;

private:
    enum class Status { Taken, Settling, Incomplete, Broken };
    struct Watched {
        int target;  // 1 flash, 2 EEPROM
        Taken taken;
        PathFacts seen;
        double stillSince = 0;  // when its size or time stamp last moved
        Status status = Status::Settling;
        std::string candidate;   // digest of the last read while settling
        std::string problem;     // of an Incomplete or Broken file
        bool rereading = false;  // settling since readAgain, not since a change
    };
    Outcome read(Watched& f, bool confirm);

    SessionConfig files_;
    std::vector<Watched> watched_;
};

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
    // The firmware files are being changed, or read cut short or empty: no board is taken
    // until they are whole again. `detail` says which ("the flash file is being changed;
    // waiting"). Told as waiting for a board, unless a watcher shows more.
    virtual void filesChanging(const std::string& detail) { stationState(StationState::Waiting, detail); }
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
    // Watches the firmware files of `session` itself (a FirmwareWatch).
    BoardWatcher(const StationPort& port, const SessionConfig& session, double goneAfterSeconds, StationStop& stop,
                 StationWatch& watch);
    // The files were checked by another (the parent process of a board's own): their
    // digests are `checked`, and this watcher does not read them.
    BoardWatcher(const StationPort& port, const SessionConfig& session, double goneAfterSeconds, StationStop& stop,
                 StationWatch& watch, const StationFiles& checked);

    // Connect attempts until a board's bootloader answers; one that finds something else
    // waits until that is silent. While the firmware files are being changed no attempt is
    // made, and a board that answers is taken only if its files still read as checked:
    // else its session is closed and, once the files are whole again, it is asked anew
    // (with files checked by another, the wait ends instead: their digests are out of
    // date, and StationWatch::filesChanging says so first). True with the board taken and
    // its session open and marked as the station's (markStationSession: whole files with
    // the digests checked); false once a stop came, or the wait ended so (no session
    // open). A session already open when it is called is the board, taken as one that
    // answered.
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
    enum class Take { Taken, Again, Ended };
    bool filesReady();
    bool filesAsChecked() const;
    Take takeAnswered();

    StationPort port_;
    SessionConfig session_;
    double goneAfter_;
    StationStop& stop_;
    StationWatch& watch_;
    std::string device_;  // the device the board (or whatever answered) came on
    StationState state_ = StationState::Waiting;
    std::string detail_;
    std::unique_ptr<FirmwareWatch> files_;  // null: checked by another
    StationFiles checked_;
};
