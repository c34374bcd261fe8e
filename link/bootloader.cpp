#include "link/bootloader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/firmware_load.h"
#include "link/line_wait.h"
#include "link/reporter.h"
#include "link/session.h"
#include "link/upload.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"

Outcome outcomeOf(const StepResult& result) { return result ? result.value() : result.code(); }

std::string causeOf(const StepResult& result) { return result ? std::string() : result.sentence(); }

namespace {

constexpr const char kIdentification[] = "vtk07";
constexpr int kIdentificationLength = 5;

// How a task ended: its outcome and one sentence about why (empty after a success).
struct Ending {
    Outcome outcome;
    std::string cause;
};

// A fixed log text of the outcome table without its line end, as a sentence on its own.
std::string sentenceOf(const char* logText) {
    std::string text = logText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string withoutFullStop(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// What a person is told when the device fails under the dialogue (a pulled USB adapter,
// a closed line): the session cannot go on, whichever step was running.
std::string portFailureCause(int port) {
    std::string device = ComPortDevicePath(port);
    std::string name = "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
    return name +
           " stopped answering to the system: the adapter was unplugged or failed. Plug it in and connect again.";
}

// For a session that ends because it was stopped or its device failed: nothing is left
// for a far end to hand on, so its close waits for nothing.
bool closeAtOnce() { return true; }

// The serial layer names a folder on the way to the device that this user cannot search
// (a private settings folder holding ports/) in these words; the dialout group does not
// help there.
bool folderBarsTheWay(const std::string& cause) { return cause.find("cannot be searched") != std::string::npos; }

constexpr const char kDialoutRemedy[] =
    "add your user to the 'dialout' group (sudo usermod -aG dialout $USER), then log in again";

// The second sentence of the open failure's message box: the cause the system gave, or,
// where it gave none that tells more, the box's old guess.
std::string openFailureReason(PortError error, const std::string& cause) {
    switch (error) {
        case PortError::Busy: return "It is busy: held by another program.";
        case PortError::Permission:
            if (folderBarsTheWay(cause)) return "Permission denied: " + cause + ".";
            return std::string("Permission denied: ") + kDialoutRemedy + ".";
        case PortError::NotSerial: return "It is not a serial device: " + cause + ".";
        default: return "Probably used by another application?";
    }
}

std::string hexBytes(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

enum class LoopEnd { GoOn, Reply, StopAsked, TimedOut, Aborted, LineFailed };

// The autobaud stream goes to the driver in batches of what the line carries in this
// long, so that a fast line does not cost a write and a wake-up for every byte. The stop
// request is looked at after every batch, and a reply ends the wait between two batches
// at once. Waking every millisecond alone costs about 1 % of a core on a virtual machine,
// which with the writes came to more than 2 %; every 2 ms stays under it.
constexpr double kAutobaudBatchSeconds = 0.002;
constexpr int kLargestAutobaudBatch = 256;

int autobaudBatchBytes(int baudrate) {
    double perBatch = baudrate / 10.0 * kAutobaudBatchSeconds;
    int bytes = static_cast<int>(std::ceil(perBatch));
    return bytes < 1 ? 1 : (bytes > kLargestAutobaudBatch ? kLargestAutobaudBatch : bytes);
}

// Any non-zero flagRS485 paces the autobaud stream; only 1 adds the command's pause.
bool halfDuplex(const SessionConfig& c) { return c.rs485 != 0; }
bool commandPauseWanted(const SessionConfig& c) { return c.rs485 == 1; }

struct AutobaudEnd {
    LoopEnd end;
    int firstByte;  // the reply's first byte, already read; -1: none
};

void announceImage(Reporter& r, const LoadedFile& f, const HexImage& image) {
    uint32_t dataLines = (image.highestAddress + 15u) / 16u;
    ImageSummary summary{f.path.c_str(),       firmwareFormatName(f.report.format),
                         f.report.fileSize,    f.report.lowestAddress,
                         image.highestAddress, image.bytes,
                         dataLines * 16u,      recordLineCount(image.highestAddress)};
    r.imageLoaded(summary);
}

// The reading of a run's file begins, as the log and the status tell it.
void readingBegins(Reporter& r, const LoadedFile& f) {
    r.stageBegan(Stage::ReadingFile);
    r.appendText(parsingLine(f) + "\r\n");
}

// A stopped run, or one whose device failed, leaves no session behind: the bootloader
// waits for records nobody will send, or the port is gone.
bool endsTheSession(Outcome outcome) { return outcome == Outcome::Stopped || outcome == Outcome::PortFailed; }

}  // namespace

// The steps of a session, with its state at hand.
class SessionSteps {
public:
    explicit SessionSteps(Session& s) : s_(s), c_(s.config_) {}

    Ending connectBranch(Reporter& r);
    Ending startBranch(Reporter& r);
    Ending disconnectBranch(Reporter& r);
    Ending programRun(int target, const FirmwareLoad& file, Reporter& r);
    Ending handshake(int target, Reporter& r);
    Ending uploadStage(const HexImage& image, Reporter& r, const char* fileWord = "hex");
    Ending endRun(Reporter& r, Outcome outcome, std::string cause);

private:
    bool aborted() const { return s_.stop_.aborted(); }
    bool attemptEndAsked() const { return s_.connecting_ && s_.stop_.attemptEndAsked(); }
    Port& port() { return *s_.port_; }
    double portDeadline() const { return Timer() + c_.timings.portTimeout; }
    ComStopCheck stopCheck() {
        return [this] { return aborted() || attemptEndAsked(); };
    }
    LineWait lineWait() {
        return LineWait{port(), c_.timings.portTimeout, c_.baudrate, [this] { return aborted(); }};
    }
    void pause(double seconds);
    bool write(const void* bytes, int count, double deadline, bool* timedOut = nullptr);
    bool writeByte(unsigned char byte) { return write(&byte, 1, portDeadline()); }
    void closePort(const ComStopCheck& stop);

    Ending backToIdle(Ending ending, bool portOpen = true);
    Ending openFailure(Reporter& r, PortError error, const std::string& sentence);
    void sendPreString(Reporter& r);
    void pulseReset(Reporter& r);
    LoopEnd afterBurst(double start);
    AutobaudEnd autobaudNormal(double start);
    LoopEnd autobaudRs485(double start);
    Ending lineFailedOutcome(Reporter& r);
    Ending abortedOutcome(Reporter& r, bool portOpen = true);
    Ending noReplyOutcome(Reporter& r);
    Ending wrongIdentificationOutcome(Reporter& r, char* reply);
    Ending judgeReply(Reporter& r, int firstByte);

    Ending endRunSaying(Reporter& r, Outcome outcome, const std::string& text);
    Ending stoppedRun(Reporter& r);
    Ending portFailedRun(Reporter& r, const std::string& logged);
    Ending missingByte(Reporter& r, const ByteWait& wait, Outcome timeoutOutcome, const char* awaited);
    Ending readAcknowledgement(const LineWait& w, Reporter& r);
    Ending fileFailure(Reporter& r, const LoadedFile& f);
    std::string stationRefusal(const LoadedFile& f, const HexImage& image, int target);
    std::string sendStartCommand();

    Session& s_;
    const SessionConfig& c_;
};

// A pause of the dialogue, which only an abort request shortens. It sleeps in steps of
// at most 10 ms, each to its absolute end, so the pause keeps its length.
void SessionSteps::pause(double seconds) {
    double end = Timer() + seconds;
    while (!aborted()) {
        double left = end - Timer();
        if (left <= 0) return;
        Delay(left < 0.01 ? left : 0.01);
    }
}

// Writes by `deadline`; false when the device failed. `timedOut`, when given, tells
// whether the deadline came before every byte went.
bool SessionSteps::write(const void* bytes, int count, double deadline, bool* timedOut) {
    Result<int, PortError> written = port().write(bytes, count, deadline);
    if (timedOut != nullptr) *timedOut = written && written.value() < count;
    return written.ok();
}

void SessionSteps::closePort(const ComStopCheck& stop) {
    Port::close(std::move(s_.port_), stop);
    s_.station_.reset();
}

// ---------------------------------------------------------------- connect

// The attempt ends without a session: the port is closed.
Ending SessionSteps::backToIdle(Ending ending, bool portOpen) {
    if (portOpen) closePort(stopCheck());
    return ending;
}

Ending SessionSteps::openFailure(Reporter& r, PortError error, const std::string& sentence) {
    std::string device = ComPortDevicePath(c_.port);
    std::string cause = withoutFullStop(sentence);
    if (cause.empty()) cause = device + ": cannot be opened";
    if (error == PortError::Permission && !folderBarsTheWay(cause))
        r.logText("Permission denied for %s: %s.\r\n", device.c_str(), kDialoutRemedy);
    else
        r.logText("Cannot open %s.\r\n", cause.c_str());
    std::string first = "Cannot open Port: COM" + std::to_string(c_.port) + "!";
    // A port that is gone needs no guess and no box: it is not there.
    bool missing = error == PortError::NoDevice;
    std::string said = missing ? "COM" + std::to_string(c_.port) + " is not present (" + cause +
                                     "): plug in its adapter, or pick another port."
                               : first + " " + openFailureReason(error, cause);
    std::string text = first + "\n\n" + openFailureReason(error, cause);
    r.portOpenFailed(missing, "ventrik GUI Message", text.c_str());
    return {Outcome::NoPort, said};
}

void SessionSteps::sendPreString(Reporter& r) {
    if (aborted()) return;
    // The bytes as text, every one that is not printable ASCII as an escape, so the line
    // shows each byte sent and stays one line; then each byte in hex.
    r.logLine("Sending Prestring: '%s'", shownSafely(c_.preString).c_str());
    r.logLine("Prestring bytes: %s", c_.preString.empty() ? "(none)" : hexBytes(c_.preString).c_str());
    if (!c_.preString.empty()) write(c_.preString.data(), static_cast<int>(c_.preString.size()), portDeadline());
    r.logLine("Waiting %d milliseconds.", c_.waitMilliseconds);
    pause(c_.waitMilliseconds > 0 ? c_.waitMilliseconds / 1000.0 : 0.0);
}

// Boards that wire DTR or RTS to the reset pin start their bootloader on this pulse. A
// port without modem lines cannot do it: the log says why and the attempt goes on. The
// pulse is asked for whole all the same, so whoever watches the serial layer (a
// simulated target) sees the same two calls as a real line would carry.
void SessionSteps::pulseReset(Reporter& r) {
    ModemLine line = c_.resetLine == ResetLine::Dtr ? ModemLine::Dtr : ModemLine::Rts;
    const char* name = c_.resetLine == ResetLine::Dtr ? "DTR" : "RTS";
    Result<void, PortError> set = port().setModemLine(line, true, stopCheck());
    if (!set) {
        const char* why = set.code() == PortError::NoModemLines
                              ? "the port has no modem control lines (a pseudo-terminal or a bare UART)"
                              : "the device stopped answering (unplugged or closed)";
        r.logText("Cannot reset the target through %s: %s; connecting without a reset.\r\n", name, why);
    } else {
        r.logText("Resetting the target through %s (%d ms).\r\n", name, c_.resetMilliseconds);
    }
    pause(c_.resetMilliseconds > 0 ? c_.resetMilliseconds / 1000.0 : 0.0);
    (void)port().setModemLine(line, false, stopCheck());
}

LoopEnd SessionSteps::afterBurst(double start) {
    if (aborted()) return LoopEnd::Aborted;
    if (attemptEndAsked()) return LoopEnd::StopAsked;
    Result<int, PortError> waiting = port().pendingInput();
    if (!waiting) return LoopEnd::LineFailed;
    if (waiting.value() != 0) return LoopEnd::Reply;
    if (Timer() - start >= c_.timings.connectTimeout) return LoopEnd::TimedOut;
    return LoopEnd::GoOn;
}

// A continuous stream of 'U' until something arrives. Where the driver does not pace the
// output (a pseudo-terminal, USB CDC), the stream is held to the configured rate, one
// batch ahead of the wire; a real UART blocks the writes at about that point anyway, so
// its bytes on the wire stay the same. Between batches the loop waits for the reply
// itself rather than sleeping: a reply ends the wait at once, for the cost of one
// wake-up a batch.
AutobaudEnd SessionSteps::autobaudNormal(double start) {
    const int batch = autobaudBatchBytes(c_.baudrate);
    const double byteTime = 10.0 / (c_.baudrate > 0 ? c_.baudrate : 1);
    const std::string stream(static_cast<size_t>(batch), static_cast<char>(kAutobaudByte));
    double sent = 0;
    // A batch that cannot go out (a network server that stops reading) is held no longer
    // than a look at the stop request lasts; what did not go is simply not sent.
    const double writeTime = std::min(c_.timings.portTimeout, kStopCheckInterval);
    for (;;) {
        Result<int, PortError> written = port().write(stream.data(), batch, Timer() + writeTime);
        if (!written) return {LoopEnd::LineFailed, -1};
        sent += written.value();
        if (aborted()) return {LoopEnd::Aborted, -1};
        if (attemptEndAsked()) return {LoopEnd::StopAsked, -1};
        double now = Timer();
        if (now - start >= c_.timings.connectTimeout) return {LoopEnd::TimedOut, -1};
        double wait = start + (sent - batch) * byteTime - now;
        unsigned char byte = 0;
        PortRead read = port().read(&byte, 1, -1, now + std::clamp(wait, 0.0, kStopCheckInterval));
        if (read.count == 1) return {LoopEnd::Reply, byte};
        if (read.end == ReadEnd::Failed) return {LoopEnd::LineFailed, -1};
    }
}

// Half duplex: bursts of ten 'U' and a space, the line left free for the answer.
LoopEnd SessionSteps::autobaudRs485(double start) {
    for (;;) {
        bool failed = false;
        for (int i = 0; i < 10; ++i) failed = !writeByte(kAutobaudByte) || failed;
        pause(c_.timings.rs485Pause);
        (void)port().flushInput(stopCheck());
        if (!writeByte(kSpace) || failed) return LoopEnd::LineFailed;
        if (aborted()) return LoopEnd::Aborted;
        if (attemptEndAsked()) return LoopEnd::StopAsked;
        pause(c_.timings.rs485Pause);
        LoopEnd end = afterBurst(start);
        if (end != LoopEnd::GoOn) return end;
    }
}

Ending SessionSteps::lineFailedOutcome(Reporter& r) {
    r.logText(
        "Serial port failed during the connect attempt: the device stopped answering (unplugged or closed) "
        "(%s).\r\n",
        ComPortDevicePath(c_.port).c_str());
    return backToIdle({Outcome::PortFailed, portFailureCause(c_.port)});
}

Ending SessionSteps::abortedOutcome(Reporter& r, bool portOpen) {
    r.logText("Connect attempt stopped; nothing more was sent.\r\n");
    return backToIdle({Outcome::Stopped, "Connect attempt stopped; nothing more was sent."}, portOpen);
}

// The log keeps the dialogue's words for a stopped attempt too ("No bootloader found."),
// but beside the status a stop is no failure of the target.
Ending SessionSteps::noReplyOutcome(Reporter& r) {
    r.appendText(outcomeInfo(Outcome::NoBootloader).logText);
    if (attemptEndAsked()) return backToIdle({Outcome::Stopped, "Connect attempt stopped by the user."});
    return backToIdle({Outcome::NoBootloader, sentenceOf(outcomeInfo(Outcome::NoBootloader).logText)});
}

Ending SessionSteps::wrongIdentificationOutcome(Reporter& r, char* reply) {
    reply[kIdentificationLength] = '\0';
    std::string said = "Wrong bootloader found: " + shownSafely(reply, strlen(reply)) + ".";
    r.appendText(said + "\r\n");
    return backToIdle({Outcome::WrongBootloader, said});
}

// Reads the reply up to the prompt (its first byte may have been read already) and judges
// it. The buffer is cleared first and is larger than any position looked at, so a short
// reply identifies nothing. The port's time-out counts from the last byte: a slow
// bootloader is read to its prompt.
Ending SessionSteps::judgeReply(Reporter& r, int firstByte) {
    char reply[kIdentificationReadLimit + 16];
    memset(reply, 0, sizeof reply);
    int n = 0;
    if (firstByte != kPrompt) {
        if (firstByte >= 0) reply[n++] = static_cast<char>(firstByte);
        ReplyRead read = readReplyPaced(lineWait(), reply + n, kIdentificationReadLimit - n, kPrompt);
        if (read.end == WaitEnd::LineFailed) return lineFailedOutcome(r);
        if (read.end == WaitEnd::Stopped) return abortedOutcome(r);
        n += read.count;
    }
    if (n == 0) return noReplyOutcome(r);
    if (n < 2) n = 2;
    reply[n - 2] = '\0';
    int position = 0;
    while (position < n && reply[position] == '\0') ++position;
    if (strncmp(reply + position, kIdentification, kIdentificationLength) != 0)
        return wrongIdentificationOutcome(r, reply + position);
    const char* version = reply + position + kIdentificationLength + 1;
    r.logText("Found ventrik bootloader version %s\r\n", shownSafely(version, strlen(version)).c_str());
    r.bootloaderIdentified(version);
    return {Outcome::Connected, ""};
}

Ending SessionSteps::connectBranch(Reporter& r) {
    r.logLine("Trying to open port COM%d with %d baud...", c_.port, c_.baudrate);
    auto opened = openPort(c_.port, "", LineSettings{c_.baudrate, 8, 1}, kOutputQueueSize, stopCheck());
    // A stop that ended the open is a stop, never a port that cannot be opened.
    if (!opened && opened.code() == PortError::Stopped) return abortedOutcome(r, false);
    if (!opened) return openFailure(r, opened.code(), opened.sentence());
    s_.port_ = std::move(opened.value());
    if (c_.resetLine != ResetLine::None) pulseReset(r);
    if (c_.sendPreString) sendPreString(r);
    if (aborted()) return abortedOutcome(r);
    r.logLine("Trying to connect to bootloader at COM%d with %d baud...", c_.port, c_.baudrate);
    (void)port().flushInput(stopCheck());
    r.connectAttemptStarted(c_.timings.connectTimeout);
    double start = Timer();
    AutobaudEnd end = halfDuplex(c_) ? AutobaudEnd{autobaudRs485(start), -1} : autobaudNormal(start);
    if (end.end == LoopEnd::Aborted) return abortedOutcome(r);
    if (end.end == LoopEnd::LineFailed) return lineFailedOutcome(r);
    return judgeReply(r, end.firstByte);
}

Ending SessionSteps::disconnectBranch(Reporter& r) {
    r.stageBegan(Stage::Disconnecting);
    closePort(stopCheck());
    r.appendText(outcomeInfo(Outcome::Disconnected).logText);
    return {Outcome::Disconnected, ""};
}

// ---------------------------------------------------------------- programming

Ending SessionSteps::endRun(Reporter&, Outcome outcome, std::string cause) {
    if (endsTheSession(outcome)) closePort(closeAtOnce);
    return {outcome, std::move(cause)};
}

// Logs `text` (a sentence without line end) and ends the run with it as the cause.
Ending SessionSteps::endRunSaying(Reporter& r, Outcome outcome, const std::string& text) {
    r.appendText(text + "\r\n");
    return endRun(r, outcome, text);
}

Ending SessionSteps::stoppedRun(Reporter& r) {
    return endRunSaying(r, Outcome::Stopped, "Programming stopped on request; nothing more was sent.");
}

Ending SessionSteps::portFailedRun(Reporter& r, const std::string& logged) {
    r.appendText(logged + "\r\n");
    return endRun(r, Outcome::PortFailed, portFailureCause(c_.port));
}

// A handshake step whose byte did not come: a time-out has the step's own line and
// label, with the stray bytes that came instead beside it; a failed device says so.
Ending SessionSteps::missingByte(Reporter& r, const ByteWait& wait, Outcome timeoutOutcome, const char* awaited) {
    if (wait.end == WaitEnd::Stopped) return stoppedRun(r);
    if (wait.end == WaitEnd::TimedOut) {
        r.appendText(outcomeInfo(timeoutOutcome).logText);
        reportStrayBytes(r, wait, awaited);
        return endRun(r, timeoutOutcome, sentenceOf(outcomeInfo(timeoutOutcome).logText));
    }
    return portFailedRun(r, std::string("Serial port failed when waiting for ") + awaited + " after command.");
}

Ending SessionSteps::readAcknowledgement(const LineWait& w, Reporter& r) {
    char ack[kAcknowledgementReadLimit + 1];
    memset(ack, 0, sizeof ack);
    ReplyRead read = readReply(w, ack, kAcknowledgementReadLimit, kCR);
    if (read.end == WaitEnd::Stopped) return stoppedRun(r);
    if (read.end == WaitEnd::LineFailed)
        return portFailedRun(r, "Serial port failed when reading the answer to the command.");
    if (read.count == 0) return endRunSaying(r, Outcome::ModeFail, sentenceOf(outcomeInfo(Outcome::ModeFail).logText));
    if (strncmp(ack, "pf+", 3) != 0 && strncmp(ack, "pe+", 3) != 0)
        return endRunSaying(r, Outcome::ModeFail, "Could not enter programming mode: " + shownSafely(ack, strlen(ack)));
    return {Outcome::Connected, ""};
}

// Every step looks at the stop request before it sends: once asked, nothing more goes
// out, not the command and not a record line.
Ending SessionSteps::handshake(int target, Reporter& r) {
    LineWait w = lineWait();
    (void)port().flushInput(stopCheck());
    if (aborted()) return stoppedRun(r);
    writeByte(kLF);
    pause(c_.timings.commandPause);
    if (aborted()) return stoppedRun(r);
    char drained[kDrainReadLimit];
    if (readReply(w, drained, kDrainReadLimit, kXON).end == WaitEnd::Stopped) return stoppedRun(r);
    if (aborted()) return stoppedRun(r);
    write(target == 2 ? "pe\n" : "pf\n", 3, portDeadline());
    if (commandPauseWanted(c_)) pause(c_.timings.rs485Pause);
    ByteWait xoff = awaitByte(w, kXOFF);
    if (xoff.end != WaitEnd::Arrived) return missingByte(r, xoff, Outcome::XoffError, "XOFF");
    Ending acknowledged = readAcknowledgement(w, r);
    if (acknowledged.outcome != Outcome::Connected) return acknowledged;
    ByteWait xon = awaitByte(w, kXON);
    if (xon.end != WaitEnd::Arrived) return missingByte(r, xon, Outcome::XonError, "XON");
    return {Outcome::Connected, ""};
}

// The log a failed file leaves is the one the stages would have written up to the
// failure, with one line that says which line of the file and why.
Ending SessionSteps::fileFailure(Reporter& r, const LoadedFile& f) {
    FileFailure told = explainFileFailure(f);
    logLoading(r, f);
    for (const std::string& line : told.linesBefore) r.appendText(line + "\r\n");
    if (told.readingBegan) readingBegins(r, f);
    if (told.sentenceLogged) return endRun(r, told.outcome, told.sentence);
    return endRunSaying(r, told.outcome, told.sentence);
}

// A station's session takes only a whole file, and only the bytes the station checked.
// Returns the sentence that refuses the file, or "".
std::string SessionSteps::stationRefusal(const LoadedFile& f, const HexImage& image, int target) {
    if (!s_.station_) return "";
    const std::string& path = f.path;
    if (f.report.endRecordMissing)
        return "Error in file " + path + ": " + wholeFileProblem(f.report) + "; nothing was sent.";
    if (!wholeFileProblem(f.report).empty()) return "File " + path + " holds no data; nothing was sent.";
    const std::string& expected = target == 2 ? s_.station_->eepromSha256 : s_.station_->flashSha256;
    if (expected.empty() || sentBytesSha256(image) == expected) return "";
    s_.stationDisagreement_ = true;
    return "The file " + path + " has changed on disk since the station checked it; nothing is sent to this board.";
}

Ending SessionSteps::uploadStage(const HexImage& image, Reporter& r, const char* fileWord) {
    UploadContext upload{port(), c_.timings, r, [this] { return aborted(); }, c_.baudrate, fileWord};
    std::string cause;
    Outcome uploaded = uploadImage(upload, &image, &cause);
    if (uploaded == Outcome::PortFailed) cause = portFailureCause(c_.port);
    return endRun(r, uploaded, cause);
}

Ending SessionSteps::programRun(int target, const FirmwareLoad& load, Reporter& r) {
    const LoadedFile& file = load.file;
    if (!load.image)
        return endRunSaying(r, Outcome::MemoryError, sentenceOf(outcomeInfo(Outcome::MemoryError).logText));
    if (file.result != kHexLoadLoaded) return fileFailure(r, file);
    const HexImage& image = *load.image;
    announceImage(r, file, image);
    std::string refused = stationRefusal(file, image, target);
    if (!refused.empty()) {
        logLoading(r, file);
        readingBegins(r, file);
        return endRunSaying(r, Outcome::FileError, refused);
    }
    Ending ready = handshake(target, r);
    if (ready.outcome != Outcome::Connected) return ready;
    logLoading(r, file);
    readingBegins(r, file);
    // A single run sends a file cut short as it reads, as the loader always has; the log
    // says so, since a whole file would have its end record.
    if (file.report.endRecordMissing)
        r.logText("The file %s has no end-of-file record: it may be incomplete or cut short; it is sent as read.\r\n",
                  file.path.c_str());
    if (file.report.dataRecords == 0)
        r.logText("The file %s holds no data records; only the end-of-file record is sent.\r\n", file.path.c_str());
    return uploadStage(image, r, uploadWord(file));
}

// Sends the start command; a device that fails under it has not taken it. Returns the
// failure's log sentence, or empty.
std::string SessionSteps::sendStartCommand() {
    bool written = true;
    if (!aborted()) written = writeByte(kLF);
    pause(c_.timings.startPause);
    if (aborted()) return "";
    (void)port().flushInput(stopCheck());
    if (!written || !write("g\n", 2, portDeadline())) return "Serial port failed when sending the start command.";
    return "";
}

Ending SessionSteps::startBranch(Reporter& r) {
    r.appendText("Starting application...\r\n");
    std::string failed = sendStartCommand();
    // A stop during the pause keeps the start command back: nothing more is sent.
    bool stopped = aborted();
    const char* stopText = "Start stopped on request; the start command was not sent.";
    if (stopped) r.appendText(std::string(stopText) + "\r\n");
    if (!failed.empty()) r.appendText(failed + "\r\n");
    (void)disconnectBranch(r);  // always ends the session; the start command is its outcome
    if (!failed.empty()) return {Outcome::PortFailed, portFailureCause(c_.port)};
    if (stopped) return {Outcome::Stopped, stopText};
    return {Outcome::Started, ""};
}

// ---------------------------------------------------------------- the session

namespace {

// The public end of every step: the reporter hears the outcome and its cause last.
StepResult told(Reporter& r, const Ending& ending) {
    r.taskEnded(ending.outcome, ending.cause);
    if (succeeded(ending.outcome)) return ending.outcome;
    return failure(ending.outcome, ending.cause);
}

StepResult noSession() { return Outcome::Disconnected; }

}  // namespace

Session::Session(const SessionConfig& config) : config_(config) { stop_.flag_ = config_.abortRequest; }

Session::~Session() { Port::close(std::move(port_), closeAtOnce); }

StepResult Session::connect(Reporter& r) {
    if (isOpen()) return Outcome::Connected;
    station_.reset();
    r.taskBegan(Task::Connect, 0);
    connecting_ = true;
    Ending ending = SessionSteps(*this).connectBranch(r);
    connecting_ = false;
    return told(r, ending);
}

StepResult Session::program(int memory, const FirmwareLoad& file, Reporter& r) {
    // A run queued behind one that ended the session finds none: nothing to do.
    if (!isOpen()) return noSession();
    r.taskBegan(Task::Program, memory);
    return told(r, SessionSteps(*this).programRun(memory, file, r));
}

StepResult Session::enterProgrammingMode(int memory, Reporter& r) {
    if (!isOpen()) return noSession();
    Ending ending = SessionSteps(*this).handshake(memory, r);
    if (ending.outcome == Outcome::Connected) return ending.outcome;
    return told(r, ending);
}

StepResult Session::upload(const HexImage& image, Reporter& r) {
    if (!isOpen()) return noSession();
    return told(r, SessionSteps(*this).uploadStage(image, r));
}

StepResult Session::start(Reporter& r) {
    // A second press queued behind the first finds the session already closed.
    if (!isOpen()) return noSession();
    r.taskBegan(Task::Start, 0);
    return told(r, SessionSteps(*this).startBranch(r));
}

StepResult Session::close(Reporter& r) {
    if (!isOpen()) return noSession();
    r.taskBegan(Task::Close, 0);
    return told(r, SessionSteps(*this).disconnectBranch(r));
}

void Session::closeQuietly() {
    Port::close(std::move(port_), [this] { return stop_.aborted(); });
    station_.reset();
}

void Session::demandStationFiles(const StationFiles& files) { station_ = files; }

bool Session::stationFilesDisagreed() {
    bool disagreed = stationDisagreement_;
    stationDisagreement_ = false;
    return disagreed;
}
