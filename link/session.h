// A session with one bootloader on one serial port: connect and identify, programming
// runs, start the application, close. A session is an object: it owns its open port,
// its copy of the settings, its timings and its stop, and any number of sessions may live
// in one process, each on a port of its own and each driven by one thread at a time.
//
// Every step reports what happens through the Reporter it is given (link/reporter.h) and
// returns a typed result: the outcome it reached, or the outcome that ended it with one
// sentence a person understands about why. Every wait of a step has its own deadline,
// counted from the start of that wait: the port's time-out (LinkTimings::portTimeout) for
// each byte, and, where noise could keep a wait alive, a bound on the whole wait (see
// link/line_wait.h). A wait that reaches its deadline is a time-out of that step, never a
// failure of the port.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/hex_image.h"
#include "link/outcome.h"
#include "platform/system/result.h"

// Timing of the link, in seconds. Tests shorten them through the session's copy.
struct LinkTimings {
    double portTimeout = 1.0;      // every read and write on the port
    double connectTimeout = 15.0;  // the autobaud stream, from its first byte
    double rs485Pause = 0.1;       // the half-duplex pauses
    double startPause = 1.0;       // between the lone LF and "g\n"
    double commandPause = 1.0;     // between the lone LF and a programming command
    double recordPause = 0.008;    // before each record line
};

// The modem line wired to the target's reset, if any.
enum class ResetLine { None, Dtr, Rts };

// What a session needs to know, copied when it is made (and, for the files, when a run is
// asked for): the worker never reads a setting that the GUI thread may be writing.
struct SessionConfig {
    int port = 0;  // COMn of the session to open
    int baudrate = 19200;
    // Half-duplex RS485 as the settings hold it (flagRS485): any non-zero value paces the
    // autobaud stream in bursts; exactly 1 adds the pause after a programming command.
    int rs485 = 0;
    bool sendPreString = false;
    std::string preString;  // raw bytes
    int waitMilliseconds = 1000;
    // Pulsed (asserted for resetMilliseconds, then released) right after the port opens,
    // before the pre-string and the autobaud stream.
    ResetLine resetLine = ResetLine::None;
    int resetMilliseconds = 50;
    std::string flashPath;
    std::string eepromPath;
    // How each file is read: by its content unless the user chose a format; a binary
    // file is placed from its offset on.
    FirmwareFormat flashFormat = FirmwareFormat::Auto;
    FirmwareFormat eepromFormat = FirmwareFormat::Auto;
    uint32_t flashOffset = 0;
    uint32_t eepromOffset = 0;
    // False when the offset given could not be read as an address (mistyped, or a settings
    // file edited by hand): a binary file is then refused, never placed at 0.
    bool flashOffsetKnown = true;
    bool eepromOffsetKnown = true;
    // The SHA-256 each file's bytes must have (a job's); empty: any. Taken of the bytes
    // as they are read for the run, so that the bytes checked are the bytes sent.
    std::string flashFileSha256;
    std::string eepromFileSha256;
    LinkTimings timings;
    // When set and non-zero, every wait of the session ends within 0.05 s and nothing more
    // is sent, and a file being read stops: the command line's Ctrl+C, a station's stop.
    // The flag must outlive the session; any thread (a signal handler too) may set it.
    const std::atomic<int>* abortRequest = nullptr;
};

// What ends a session's waits before their deadlines. The session owns its stop; its
// owner says what asks for each kind of stop, between two steps and on the thread that
// runs them. The checks are called from the session's thread, often (every few
// milliseconds while the autobaud stream runs): they must be quick and must not block.
class SessionStop {
public:
    using Check = std::function<bool()>;
    // True: every wait ends within kStopCheckInterval (0.05 s) and nothing more is sent,
    // whatever step runs; a run or a start so stopped ends the session. Empty: only the
    // configuration's abortRequest.
    void abortWhen(Check asked) { abort_ = std::move(asked); }
    // True: a connect attempt's autobaud stream ends at its next look; the reply that may
    // have begun is still read and judged (a bootloader that has begun to answer is
    // still identified), and with none the attempt ends Stopped. No other step looks.
    void endAttemptWhen(Check asked) { attempt_ = std::move(asked); }

    bool aborted() const { return (abort_ && abort_()) || (flag_ != nullptr && flag_->load() != 0); }
    bool attemptEndAsked() const { return attempt_ && attempt_(); }

private:
    friend class Session;
    Check abort_;
    Check attempt_;
    const std::atomic<int>* flag_ = nullptr;
};

// What a step of a session ends with: the outcome it reached when it did what was asked
// (Connected, Done, Started, Disconnected), or the outcome that ended it with its cause.
using StepResult = Result<Outcome, Outcome>;

// The outcome of a step, reached or not, and its cause ("" after a success).
Outcome outcomeOf(const StepResult& result);
std::string causeOf(const StepResult& result);

// What a station checked of its firmware files, and so demands of every programming run
// on a session it took: the SHA-256 of the cells the data lines of each memory carry
// (empty: not known).
struct StationFiles {
    std::string flashSha256;
    std::string eepromSha256;
};

struct HexImage;
struct FirmwareLoad;
class Port;
class Reporter;

class Session {
public:
    // A session on config.port, not open yet. Nothing is opened or sent.
    explicit Session(const SessionConfig& config);
    // Closes the port if it is open, without a word to the bootloader and without waiting
    // for a network server.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the port, pulses the reset line and sends the pre-string where asked, sends
    // the autobaud stream until something answers (at most timings.connectTimeout, from
    // its first byte), reads the reply up to '>' (the port's time-out counted afresh after
    // each byte, so a slow bootloader is read whole) and checks the identification.
    // Connected: the port stays open for the other steps. Errors: NoPort (it cannot be
    // opened; nothing was sent), NoBootloader (nothing answered in time), Stopped (by the
    // stop), WrongBootloader, PortFailed; after each the port is closed. A session already
    // open is Connected at once, with nothing sent and nothing reported.
    StepResult connect(Reporter& reporter);

    // One programming run of `memory` (1 flash, 2 EEPROM) with `file`, which the caller
    // has loaded (loadRunFirmware, link/firmware_load.h) and may have changed (data placed
    // into its image); it must live until the call returns. A file that did not load is
    // told as the run that failed at its file, with nothing sent. Then the handshake and
    // the upload; a station's session (demandStationFiles) takes only a whole file with
    // the bytes the station checked. Done: every record line was acknowledged. Errors:
    // FileError, MemoryError (nothing was sent), XoffError, ModeFail, XonError,
    // UploadError, PortFailed, Stopped. A stopped run and one whose device failed close
    // the session: the bootloader waits for records nobody sends, or the port is gone.
    // With no session open: Disconnected, with nothing reported.
    StepResult program(int memory, const FirmwareLoad& file, Reporter& reporter);

    // The programming handshake alone (Connected once the bootloader is ready for record
    // lines), and the upload alone of `image` after it (Done), for measurements of each;
    // a run is `program`. Their errors are those of a run.
    StepResult enterProgrammingMode(int memory, Reporter& reporter);
    StepResult upload(const HexImage& image, Reporter& reporter);

    // Sends the start command and closes the session. Started. Errors: Stopped (a stop
    // before the command went out keeps it back), PortFailed (the device failed under
    // the command, so it has not been taken); the session is closed all the same. With no
    // session open: Disconnected, with nothing reported.
    StepResult start(Reporter& reporter);

    // Closes the session: Disconnected ("Disconnecting bootloader."). Nothing is said to
    // the bootloader, which waits for its next command. With none open, nothing is
    // reported either.
    StepResult close(Reporter& reporter);
    // The same without a word to anyone.
    void closeQuietly();

    bool isOpen() const { return port_ != nullptr; }
    const SessionConfig& config() const { return config_; }
    SessionStop& stop() { return stop_; }

    // Marks the session as a station's until it closes: every programming run on it then
    // takes only a whole file (wholeFileProblem) and, where a digest is given, only the
    // bytes it names; a run that finds otherwise is a file error with nothing sent.
    void demandStationFiles(const StationFiles& files);
    // What demandStationFiles asked of this session; null when it is no station's.
    const StationFiles* stationFiles() const { return station_ ? &*station_ : nullptr; }
    // True once after a run on a station's session found other bytes than the station's
    // digest (the file was rewritten, whatever its size and time stamp say).
    bool stationFilesDisagreed();

private:
    friend class SessionSteps;

    SessionConfig config_;
    SessionStop stop_;
    std::unique_ptr<Port> port_;
    bool connecting_ = false;  // a connect attempt runs: the attempt's stop counts
    std::optional<StationFiles> station_;
    bool stationDisagreement_ = false;
};
