#include "link/bootloader.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image/content_mark.h"
#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/line_wait.h"
#include "link/upload.h"
#include "platform/runtime.h"
#include "settings/app_state.h"

namespace {

constexpr const char kIdentification[] = "vtk07";
constexpr int kIdentificationLength = 5;
constexpr const char kConnectLabel[] = "Connect to Bootloader";

std::atomic<int> openSessionPort{0};

// How a task ended: its outcome and one sentence about why, for the front ends that show
// it beside the status (empty after a success).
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

// What a person is told when the device fails under the dialogue (a pulled USB adapter,
// a closed line): the session cannot go on, whichever step was running.
std::string portFailureCause(int port) {
    std::string device = ComPortDevicePath(port);
    std::string name = "COM" + std::to_string(port) + (device.empty() ? "" : " (" + device + ")");
    return name +
           " stopped answering to the system: the adapter was unplugged or failed. Plug it in and connect again.";
}

bool abortAsked(const SessionConfig& c) { return stopRequested(c.abortRequest); }

// A pause of the dialogue, which only an abort request shortens. It sleeps in steps of
// at most 10 ms, each to its absolute end, so the pause keeps its length.
void pause(const SessionConfig& c, double seconds) {
    double end = Timer() + seconds;
    while (!abortAsked(c)) {
        double left = end - Timer();
        if (left <= 0) return;
        Delay(left < 0.01 ? left : 0.01);
    }
}

LineWait lineWait(const SessionConfig& c, int port) {
    return LineWait{port, c.timings.portTimeout, c.baudrate, c.abortRequest};
}

const char* deviceFailureCause(int result) {
    switch (result) {
        case kComErrNotOpen: return "the port is not open";
        case kComErrTimeout: return "no answer in time";
        default: return "the device stopped answering (unplugged or closed)";
    }
}

void showOutcomeOnLed(Reporter& r, Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    if (info.ledColor != kColorUnchanged) r.ledColor(info.ledColor);
    r.ledLabel(info.ledLabel);
    r.ledSwitch(info.ledOn);
}

// ---------------------------------------------------------------- connect

// The attempt ends without a session: port closed, controls back to idle.
void backToIdle(Reporter& r, int port, bool portOpen) {
    bootloaderConnected = 0;
    if (portOpen) CloseCom(port);
    openSessionPort = 0;
    r.enable(ControlRule::SessionActions, 0);
    r.enable(ControlRule::ConnectionSettings, 1);
    r.connectButtonLabel(kConnectLabel);
}

// The serial layer names a folder on the way to the device that this user cannot search
// (a private settings folder holding ports/) in these words; the dialout group does not
// help there.
bool folderBarsTheWay(const std::string& cause) { return cause.find("cannot be searched") != std::string::npos; }

constexpr const char kDialoutRemedy[] =
    "add your user to the 'dialout' group (sudo usermod -aG dialout $USER), then log in again";

// The second sentence of the open failure's message box: the cause the system gave, or,
// where it gave none that tells more, the box's old guess.
std::string openFailureReason(int openResult, const std::string& cause) {
    switch (openResult) {
        case kComErrBusy: return "It is busy: held by another program.";
        case kComErrPermission:
            if (folderBarsTheWay(cause)) return "Permission denied: " + cause + ".";
            return std::string("Permission denied: ") + kDialoutRemedy + ".";
        case kComErrNotSerial: return "It is not a serial device: " + cause + ".";
        default: return "Probably used by another application?";
    }
}

Ending openFailure(const SessionConfig& c, Reporter& r, int openResult) {
    std::string device = ComPortDevicePath(c.port);
    std::string cause = ComOpenFailureText(c.port);
    if (cause.empty()) cause = device + ": cannot be opened";
    if (openResult == kComErrPermission && !folderBarsTheWay(cause))
        r.logText("Permission denied for %s: %s.\r\n", device.c_str(), kDialoutRemedy);
    else
        r.logText("Cannot open %s.\r\n", cause.c_str());
    std::string first = "Cannot open Port: COM" + std::to_string(c.port) + "!";
    // A port that is gone needs no guess and no box: it is not there.
    bool missing = openResult == kComErrNoDevice;
    std::string said = missing ? "COM" + std::to_string(c.port) + " is not present (" + cause +
                                     "): plug in its adapter, or pick another port."
                               : first + " " + openFailureReason(openResult, cause);
    std::string text = first + "\n\n" + openFailureReason(openResult, cause);
    r.portOpenFailed(missing, "ventrik GUI Message", text.c_str());
    backToIdle(r, c.port, false);
    r.ledLabel("No Port");
    r.ledColor(kColorRed);
    r.ledSwitch(1);
    connectState = 0;
    return {Outcome::NoPort, said};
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

void sendPreString(const SessionConfig& c, Reporter& r) {
    if (abortAsked(c)) return;
    // The bytes as text, every one that is not printable ASCII as an escape, so the line
    // shows each byte sent and stays one line; then each byte in hex.
    r.logLine("Sending Prestring: '%s'", shownSafely(c.preString).c_str());
    r.logLine("Prestring bytes: %s", c.preString.empty() ? "(none)" : hexBytes(c.preString).c_str());
    if (!c.preString.empty()) ComWrt(c.port, c.preString.data(), static_cast<int>(c.preString.size()));
    r.logLine("Waiting %d milliseconds.", c.waitMilliseconds);
    pause(c, c.waitMilliseconds > 0 ? c.waitMilliseconds / 1000.0 : 0.0);
}

const char* modemLineFailure(int result) {
    if (result == kComErrNoModemLines) return "the port has no modem control lines (a pseudo-terminal or a bare UART)";
    return deviceFailureCause(result);
}

// Boards that wire DTR or RTS to the reset pin start their bootloader on this pulse. A
// port without modem lines cannot do it: the log says why and the attempt goes on. The
// pulse is asked for whole all the same, so whoever watches the serial layer (a
// simulated target) sees the same two calls as a real line would carry.
void pulseReset(const SessionConfig& c, Reporter& r) {
    ModemLine line = c.resetLine == ResetLine::Dtr ? ModemLine::Dtr : ModemLine::Rts;
    const char* name = c.resetLine == ResetLine::Dtr ? "DTR" : "RTS";
    int result = ComSetModemLine(c.port, line, true);
    if (result < 0)
        r.logText("Cannot reset the target through %s: %s; connecting without a reset.\r\n", name,
                  modemLineFailure(result));
    else
        r.logText("Resetting the target through %s (%d ms).\r\n", name, c.resetMilliseconds);
    pause(c, c.resetMilliseconds > 0 ? c.resetMilliseconds / 1000.0 : 0.0);
    ComSetModemLine(c.port, line, false);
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

LoopEnd afterByte(const SessionConfig& c, double start, int written) {
    if (written < 0 && written != kComErrTimeout) return LoopEnd::LineFailed;
    if (abortAsked(c)) return LoopEnd::Aborted;
    if (connectState == 2) return LoopEnd::StopAsked;
    int waiting = GetInQLen(c.port);
    if (waiting < 0) return LoopEnd::LineFailed;
    if (waiting != 0) return LoopEnd::Reply;
    if (Timer() - start >= c.timings.connectTimeout) return LoopEnd::TimedOut;
    return LoopEnd::GoOn;
}

bool loopGoesOn(LoopEnd end) { return end == LoopEnd::GoOn; }

struct AutobaudEnd {
    LoopEnd end;
    int firstByte;  // the reply's first byte, already read; -1: none
};

// Puts the port's time-out back for the writes and reads after the autobaud stream.
class PortTimeoutRestorer {
public:
    explicit PortTimeoutRestorer(const SessionConfig& c) : c_(c) {}
    ~PortTimeoutRestorer() { SetComTime(c_.port, c_.timings.portTimeout); }

private:
    const SessionConfig& c_;
};

// A continuous stream of 'U' until something arrives. Where the driver does not pace the
// output (a pseudo-terminal, USB CDC), the stream is held to the configured rate, one
// batch ahead of the wire; a real UART blocks the writes at about that point anyway, so
// its bytes on the wire stay the same. Between batches the loop waits for the reply
// itself rather than sleeping: a reply ends the wait at once, for the cost of one
// wake-up a batch.
AutobaudEnd autobaudNormal(const SessionConfig& c, double start) {
    PortTimeoutRestorer restore(c);
    const int batch = autobaudBatchBytes(c.baudrate);
    const double byteTime = 10.0 / (c.baudrate > 0 ? c.baudrate : 1);
    const std::string stream(static_cast<size_t>(batch), static_cast<char>(kAutobaudByte));
    double sent = 0;
    for (;;) {
        SetComTime(c.port, c.timings.portTimeout);
        int written = ComWrt(c.port, stream.data(), batch);
        if (written < 0 && written != kComErrTimeout) return {LoopEnd::LineFailed, -1};
        sent += written > 0 ? written : 0;
        if (abortAsked(c)) return {LoopEnd::Aborted, -1};
        if (connectState == 2) return {LoopEnd::StopAsked, -1};
        double now = Timer();
        if (now - start >= c.timings.connectTimeout) return {LoopEnd::TimedOut, -1};
        double wait = start + (sent - batch) * byteTime - now;
        SetComTime(c.port, wait > 0 ? (wait < kStopCheckInterval ? wait : kStopCheckInterval) : 0.0);
        int byte = ComRdByte(c.port);
        if (byte >= 0) return {LoopEnd::Reply, byte};
        if (byte != kComErrTimeout) return {LoopEnd::LineFailed, -1};
    }
}

// Half duplex: bursts of ten 'U' and a space, the line left free for the answer.
LoopEnd autobaudRs485(const SessionConfig& c, double start) {
    for (;;) {
        int failed = 0;
        for (int i = 0; i < 10; ++i) {
            int written = ComWrtByte(c.port, kAutobaudByte);
            if (written < 0 && written != kComErrTimeout) failed = written;
        }
        pause(c, c.timings.rs485Pause);
        FlushInQ(c.port);
        int written = ComWrtByte(c.port, kSpace);
        if (failed < 0) written = failed;
        if (written < 0 && written != kComErrTimeout) return LoopEnd::LineFailed;
        if (abortAsked(c)) return LoopEnd::Aborted;
        if (connectState == 2) return LoopEnd::StopAsked;
        pause(c, c.timings.rs485Pause);
        LoopEnd end = afterByte(c, start, 1);
        if (!loopGoesOn(end)) return end;
    }
}

Ending lineFailedOutcome(const SessionConfig& c, Reporter& r, int result) {
    r.logText("Serial port failed during the connect attempt: %s (%s).\r\n", deviceFailureCause(result),
              ComPortDevicePath(c.port).c_str());
    backToIdle(r, c.port, true);
    showOutcomeOnLed(r, Outcome::PortFailed);
    connectState = 0;
    return {Outcome::PortFailed, portFailureCause(c.port)};
}

Ending abortedOutcome(const SessionConfig& c, Reporter& r) {
    r.logText("Connect attempt stopped; nothing more was sent.\r\n");
    backToIdle(r, c.port, true);
    r.ledLabel("Stopped");
    connectState = 0;
    return {Outcome::Stopped, "Connect attempt stopped; nothing more was sent."};
}

// The log keeps the dialogue's words for a stopped attempt too ("No bootloader found."),
// but beside the status a stop is no failure of the target.
Ending noReplyOutcome(const SessionConfig& c, Reporter& r) {
    r.appendText(outcomeInfo(Outcome::NoBootloader).logText);
    backToIdle(r, c.port, true);
    Outcome outcome = connectState == 2 ? Outcome::Stopped : Outcome::NoBootloader;
    r.ledLabel(outcomeInfo(outcome).ledLabel);
    connectState = 0;
    if (outcome == Outcome::Stopped) return {outcome, "Connect attempt stopped by the user."};
    return {outcome, sentenceOf(outcomeInfo(outcome).logText)};
}

Ending identifiedOutcome(Reporter& r, const char* version) {
    r.logText("Found ventrik bootloader version %s\r\n", shownSafely(version, strlen(version)).c_str());
    r.bootloaderIdentified(version);
    r.ledSwitch(1);
    r.ledLabel("Connected!");
    r.ledColor(kColorGreen);
    r.ledSwitch(1);
    r.connectButtonLabel("Disconnect Bootloader");
    r.enable(ControlRule::SessionActions, 1);
    r.enable(ControlRule::ConnectionSettings, 0);
    connectState = 0;
    return {Outcome::Connected, ""};
}

Ending wrongIdentificationOutcome(const SessionConfig& c, Reporter& r, char* reply) {
    reply[kIdentificationLength] = '\0';
    std::string said = "Wrong bootloader found: " + shownSafely(reply, strlen(reply)) + ".";
    r.appendText(said + "\r\n");
    backToIdle(r, c.port, true);
    r.ledLabel("Failed");
    r.ledColor(kColorRed);
    r.ledSwitch(1);
    connectState = 0;
    return {Outcome::WrongBootloader, said};
}

// Reads the reply up to the prompt (its first byte may have been read already) and judges
// it. The buffer is cleared first and is larger than any position looked at, so a short
// reply identifies nothing. The port's time-out counts from the last byte: a slow
// bootloader is read to its prompt.
Ending judgeReply(const SessionConfig& c, Reporter& r, int firstByte) {
    char reply[kIdentificationReadLimit + 16];
    memset(reply, 0, sizeof reply);
    int n = 0;
    if (firstByte != kPrompt) {
        if (firstByte >= 0) reply[n++] = static_cast<char>(firstByte);
        ReplyRead read = readReplyPaced(lineWait(c, c.port), reply + n, kIdentificationReadLimit - n, kPrompt);
        if (read.end == WaitEnd::LineFailed) return lineFailedOutcome(c, r, kComErrIo);
        if (read.end == WaitEnd::Stopped) return abortedOutcome(c, r);
        n += read.count;
    }
    if (n == 0) return noReplyOutcome(c, r);
    if (n < 2) n = 2;
    reply[n - 2] = '\0';
    int position = 0;
    while (position < n && reply[position] == '\0') ++position;
    if (strncmp(reply + position, kIdentification, kIdentificationLength) == 0)
        return identifiedOutcome(r, reply + position + kIdentificationLength + 1);
    return wrongIdentificationOutcome(c, r, reply + position);
}

Ending connectBranch(const SessionConfig& c, Reporter& r) {
    r.enable(ControlRule::ConnectionSettings, 0);
    r.connectButtonLabel("Stop Connecting");
    r.ledLabel("Status");
    r.ledSwitch(0);
    bootloaderConnected = 1;
    r.logLine("Trying to open port COM%d with %d baud...", c.port, c.baudrate);
    int opened = OpenComConfig(c.port, "", c.baudrate, 0, 8, 1, kInputQueueSize, kOutputQueueSize);
    if (opened < 0) return openFailure(c, r, opened);
    openSessionPort = c.port;
    SetComTime(c.port, c.timings.portTimeout);
    if (c.resetLine != ResetLine::None) pulseReset(c, r);
    if (c.sendPreString) sendPreString(c, r);
    if (abortAsked(c)) return abortedOutcome(c, r);
    r.logLine("Trying to connect to bootloader at COM%d with %d baud...", c.port, c.baudrate);
    FlushInQ(c.port);
    r.connectAttemptStarted(c.timings.connectTimeout);
    double start = Timer();
    AutobaudEnd end = halfDuplex(c) ? AutobaudEnd{autobaudRs485(c, start), -1} : autobaudNormal(c, start);
    if (end.end == LoopEnd::Aborted) return abortedOutcome(c, r);
    if (end.end == LoopEnd::LineFailed) return lineFailedOutcome(c, r, kComErrIo);
    return judgeReply(c, r, end.firstByte);
}

Ending disconnectBranch(Reporter& r) {
    r.progress(0.0);
    r.enable(ControlRule::Connect, 1);
    r.enable(ControlRule::SessionActions, 0);
    r.enable(ControlRule::ConnectionSettings, 1);
    r.ledSwitch(0);
    r.connectButtonLabel(kConnectLabel);
    r.ledLabel("Status");
    CloseCom(openSessionPort.load());
    openSessionPort = 0;
    bootloaderConnected = 0;
    r.appendText(outcomeInfo(Outcome::Disconnected).logText);
    connectState = 0;
    return {Outcome::Disconnected, ""};
}

// ---------------------------------------------------------------- programming

// A stopped run, or one whose device failed, leaves no session behind: the bootloader
// waits for records nobody will send, or the port is gone. The port is closed and the
// controls go back to the idle state, as after a disconnect.
void closeSessionOfRun() {
    CloseCom(openSessionPort.load());
    openSessionPort = 0;
    bootloaderConnected = 0;
}

void showIdleAfterRun(Reporter& r) {
    r.enable(ControlRule::SessionActions, 0);
    r.enable(ControlRule::ConnectionSettings, 1);
    r.enable(ControlRule::Connect, 1);
    r.connectButtonLabel(kConnectLabel);
}

bool endsTheSession(Outcome outcome) { return outcome == Outcome::Stopped || outcome == Outcome::PortFailed; }

Ending endRun(Reporter& r, Outcome outcome, std::string cause) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    bool closing = endsTheSession(outcome);
    if (closing) closeSessionOfRun();
    finishProgrammingRun(r, info.ledColor == kColorUnchanged ? kColorRed : info.ledColor, info.ledLabel);
    if (closing) showIdleAfterRun(r);
    return {outcome, std::move(cause)};
}

// Logs `text` (a sentence without line end) and ends the run with it as the cause.
Ending endRunSaying(Reporter& r, Outcome outcome, const std::string& text) {
    r.appendText(text + "\r\n");
    return endRun(r, outcome, text);
}

Ending stoppedRun(Reporter& r) {
    return endRunSaying(r, Outcome::Stopped, "Programming stopped on request; nothing more was sent.");
}

Ending portFailedRun(Reporter& r, int port, const std::string& logged) {
    r.appendText(logged + "\r\n");
    return endRun(r, Outcome::PortFailed, portFailureCause(port));
}

// A handshake step whose byte did not come: a time-out has the step's own line and
// label, with the stray bytes that came instead beside it; a failed device says so.
Ending missingByte(Reporter& r, int port, const ByteWait& wait, Outcome timeoutOutcome, const char* awaited) {
    if (wait.end == WaitEnd::Stopped) return stoppedRun(r);
    if (wait.end == WaitEnd::TimedOut) {
        r.appendText(outcomeInfo(timeoutOutcome).logText);
        reportStrayBytes(r, wait, awaited);
        return endRun(r, timeoutOutcome, sentenceOf(outcomeInfo(timeoutOutcome).logText));
    }
    return portFailedRun(r, port, std::string("Serial port failed when waiting for ") + awaited + " after command.");
}

Ending readAcknowledgement(const LineWait& w, Reporter& r) {
    char ack[kAcknowledgementReadLimit + 1];
    memset(ack, 0, sizeof ack);
    ReplyRead read = readReply(w, ack, kAcknowledgementReadLimit, kCR);
    if (read.end == WaitEnd::Stopped) return stoppedRun(r);
    if (read.end == WaitEnd::LineFailed)
        return portFailedRun(r, w.port, "Serial port failed when reading the answer to the command.");
    if (read.count == 0) return endRunSaying(r, Outcome::ModeFail, sentenceOf(outcomeInfo(Outcome::ModeFail).logText));
    if (strncmp(ack, "pf+", 3) != 0 && strncmp(ack, "pe+", 3) != 0)
        return endRunSaying(r, Outcome::ModeFail, "Could not enter programming mode: " + shownSafely(ack, strlen(ack)));
    return {Outcome::Connected, ""};
}

// Every step looks at the stop request before it sends: once asked, nothing more goes
// out, not the command and not a record line.
Ending handshake(const SessionConfig& c, int port, int target, Reporter& r) {
    LineWait w = lineWait(c, port);
    FlushInQ(port);
    if (abortAsked(c)) return stoppedRun(r);
    ComWrtByte(port, kLF);
    pause(c, c.timings.commandPause);
    if (abortAsked(c)) return stoppedRun(r);
    char drained[kDrainReadLimit];
    if (readReply(w, drained, kDrainReadLimit, kXON).end == WaitEnd::Stopped) return stoppedRun(r);
    if (abortAsked(c)) return stoppedRun(r);
    ComWrt(port, target == 2 ? "pe\n" : "pf\n", 3);
    if (commandPauseWanted(c)) pause(c, c.timings.rs485Pause);
    ByteWait xoff = awaitByte(w, kXOFF);
    if (xoff.end != WaitEnd::Arrived) return missingByte(r, port, xoff, Outcome::XoffError, "XOFF");
    Ending acknowledged = readAcknowledgement(w, r);
    if (acknowledged.outcome != Outcome::Connected) return acknowledged;
    ByteWait xon = awaitByte(w, kXON);
    if (xon.end != WaitEnd::Arrived) return missingByte(r, port, xon, Outcome::XonError, "XON");
    return {Outcome::Connected, ""};
}

struct HexImageDeleter {
    void operator()(HexImage* image) const { releaseHexImage(image); }
};
using ImageOwner = std::unique_ptr<HexImage, HexImageDeleter>;

struct LoadedFile {
    HexLoadResult result;
    HexLoadReport report;
    std::string path;
    FirmwareFormat chosen;  // as the user asked: Auto unless a format was chosen
    uint32_t offset;        // where a binary file's first byte goes
    bool offsetKnown;       // false: the offset given was no address
    FirmwareFormat marked;  // a format the bytes of a file chosen as binary prove, or Auto
};

// A binary file goes where its offset says; with no readable offset it goes nowhere.
bool offsetRefused(const LoadedFile& f) { return f.chosen == FirmwareFormat::Binary && !f.offsetKnown; }
// A file chosen as binary whose bytes are a text or ELF file would put its characters or
// headers into the target.
bool markRefused(const LoadedFile& f) { return f.chosen == FirmwareFormat::Binary && f.marked != FirmwareFormat::Auto; }

// The file is read completely before anything goes out, so a file that cannot be used
// never leaves the bootloader in programming mode waiting for records.
LoadedFile loadSilently(const SessionConfig& c, int target, HexImage* image) {
    bool eeprom = target == 2;
    LoadedFile loaded{kHexLoadLoaded,
                      HexLoadReport{},
                      eeprom ? c.eepromPath : c.flashPath,
                      eeprom ? c.eepromFormat : c.flashFormat,
                      eeprom ? c.eepromOffset : c.flashOffset,
                      eeprom ? c.eepromOffsetKnown : c.flashOffsetKnown,
                      FirmwareFormat::Auto};
    eraseHexImage(image);
    if (loaded.chosen == FirmwareFormat::Binary) loaded.marked = provenFormatOfFile(loaded.path.c_str());
    if (offsetRefused(loaded) || markRefused(loaded)) {
        loaded.result = kHexLoadCannotOpen;
        return loaded;
    }
    HexLoadOptions options;
    options.format = loaded.chosen;
    options.binaryOffset = loaded.offset;
    options.addressLimit = kUploadAddressLimit;
    // The window's tasks carry no abort flag of their own; the program-wide one stops them.
    options.stopRequest = c.abortRequest != nullptr ? c.abortRequest : &taskAbortRequest;
    loaded.result = loadHexFile(loaded.path.c_str(), image, &loaded.report, options);
    return loaded;
}

// Intel HEX keeps the log line it always had; the other formats name themselves, and a
// binary file says where it goes, the one fact that cannot be seen in its bytes.
void logLoading(Reporter& r, const LoadedFile& f) {
    FirmwareFormat format = f.report.format != FirmwareFormat::Auto ? f.report.format : f.chosen;
    if (format == FirmwareFormat::Auto || format == FirmwareFormat::IntelHex)
        r.logText("Loading hex file %s...\r\n", f.path.c_str());
    else if (format == FirmwareFormat::Binary && !f.offsetKnown)
        r.logText("Loading binary file %s...\r\n", f.path.c_str());
    else if (format == FirmwareFormat::Binary)
        r.logText("Loading binary file %s at 0x%X...\r\n", f.path.c_str(), f.offset);
    else
        r.logText("Loading %s file %s...\r\n", firmwareFormatName(format), f.path.c_str());
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[2048];
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Where in the file loading failed, as one sentence: a line of a text format, a segment
// of an ELF file, or the file as a whole.
std::string fileErrorSentence(const LoadedFile& f) {
    const HexLoadReport& report = f.report;
    const char* path = f.path.c_str();
    if (markRefused(f))
        return formatted(
            "File %s looks like an %s file, not raw bytes: choose Automatic to read it by its content; nothing was "
            "sent.",
            path, firmwareFormatName(f.marked));
    if (offsetRefused(f))
        return formatted(
            "The offset of binary file %s is no address: type it in decimal, or in hex led by 0x; "
            "nothing was sent.",
            path);
    if (f.result == kHexLoadUnknownFormat)
        return formatted(
            "File %s is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes; "
            "nothing was sent.",
            path);
    if (f.result == kHexLoadChecksumMismatch && report.failingLine != 0)
        return formatted("Checksum error in file %s at line %u; nothing was sent.", path, report.failingLine);
    if (report.failingLine != 0)
        return formatted("Error in file %s at line %u: %s; nothing was sent.", path, report.failingLine, report.reason);
    if (report.failingSegment != 0)
        return formatted("Error in file %s at segment %u: %s; nothing was sent.", path, report.failingSegment,
                         report.reason);
    return formatted("Error in file %s: %s; nothing was sent.", path, report.reason);
}

void showLoadingStarted(Reporter& r) {
    r.ledColor(kColorYellow);
    r.ledLabel("Reading...");
    r.ledSwitch(1);
    r.appendText("Parsing hex file...\r\n");
}

// The log a failed file leaves is the one the stages would have written up to the
// failure, with one line that says which line of the file and why.
Ending fileFailure(Reporter& r, const LoadedFile& f) {
    logLoading(r, f);
    const HexLoadReport& report = f.report;
    const char* path = f.path.c_str();
    if (offsetRefused(f) || markRefused(f)) return endRunSaying(r, Outcome::FileError, fileErrorSentence(f));
    switch (f.result) {
        case kHexLoadCannotOpen: {
            std::string said = formatted("Could not open file %s.", path);
            r.appendText(said + "\r\n");
            if (report.reason[0] == '\0') return endRun(r, Outcome::FileError, said);
            return endRunSaying(r, Outcome::FileError, formatted("%s: %s.", path, report.reason));
        }
        case kHexLoadFileTooLarge:
            return endRunSaying(r, Outcome::FileError,
                                formatted("File %s cannot be used: %s; nothing was sent.", path, report.reason));
        default: break;
    }
    showLoadingStarted(r);
    if (f.result == kHexLoadStopped)
        return endRunSaying(r, Outcome::Stopped, "Loading stopped on request; nothing was sent.");
    return endRunSaying(r, Outcome::FileError, fileErrorSentence(f));
}

void announceImage(Reporter& r, const LoadedFile& f, const HexImage& image) {
    uint32_t dataLines = (image.highestAddress + 15u) / 16u;
    ImageSummary summary{f.path.c_str(),       firmwareFormatName(f.report.format),
                         f.report.fileSize,    f.report.lowestAddress,
                         image.highestAddress, image.bytes,
                         dataLines * 16u,      recordLineCount(image.highestAddress)};
    r.imageLoaded(summary);
}

// The connect button stays usable during a run: it reads "Stop" and stops the run.
void dimWorkingControls(Reporter& r) {
    r.connectButtonLabel("Stop");
    r.enable(ControlRule::ProgramFlash, 0);
    r.enable(ControlRule::ProgramEeprom, 0);
    r.enable(ControlRule::StartApplication, 0);
    r.enable(ControlRule::EepromFileSelect, 0);
    r.enable(ControlRule::FlashFileSelect, 0);
}

// The public end of every task: the front ends hear the outcome and its cause last.
Outcome told(Reporter& r, Ending ending) {
    r.taskEnded(ending.outcome, ending.cause);
    return ending.outcome;
}

Ending programRun(const SessionConfig& c, int target, Reporter& r) {
    ImageOwner image(createHexImage());
    dimWorkingControls(r);
    programmingActive = 1;
    if (!image) return endRunSaying(r, Outcome::MemoryError, sentenceOf(outcomeInfo(Outcome::MemoryError).logText));
    LoadedFile file = loadSilently(c, target, image.get());
    if (file.result != kHexLoadLoaded) return fileFailure(r, file);
    announceImage(r, file, *image);
    int port = openSessionPort.load();
    Ending ready = handshake(c, port, target, r);
    if (ready.outcome != Outcome::Connected) return ready;
    logLoading(r, file);
    showLoadingStarted(r);
    if (file.report.dataRecords == 0)
        r.logText("The file %s holds no data records; only the end-of-file record is sent.\r\n", file.path.c_str());
    UploadContext upload{port, c.timings, r, c.abortRequest, c.baudrate};
    std::string cause;
    Outcome uploaded = uploadImage(upload, image.get(), &cause);
    if (uploaded == Outcome::PortFailed) cause = portFailureCause(port);
    return endRun(r, uploaded, cause);
}

// Sends the start command; a device that fails under it has not taken it. Returns the
// failure's log sentence, or empty.
std::string sendStartCommand(const SessionConfig& c, int port) {
    int written = 0;
    if (!abortAsked(c)) written = ComWrtByte(port, kLF);
    pause(c, c.timings.startPause);
    if (abortAsked(c)) return "";
    FlushInQ(port);
    int command = written < 0 && written != kComErrTimeout ? written : ComWrt(port, "g\n", 2);
    if (command < 0 && command != kComErrTimeout) return "Serial port failed when sending the start command.";
    return "";
}

template <typename Run>
int runTask(void* functionData, Run run) {
    std::unique_ptr<LinkTask> task(static_cast<LinkTask*>(functionData));
    if (!task || task->reporter == nullptr) return -1;
    return succeeded(run(*task)) ? 0 : -1;
}

}  // namespace

// ---------------------------------------------------------------- tasks

int sessionComPort() { return openSessionPort.load(); }

Outcome connectBootloader(const SessionConfig& config, Reporter& reporter) {
    if (bootloaderConnected) return told(reporter, disconnectBranch(reporter));
    return told(reporter, connectBranch(config, reporter));
}

Outcome startApplication(const SessionConfig& config, Reporter& r) {
    // A second press queued behind the first finds the session already closed.
    if (!bootloaderConnected) return Outcome::Disconnected;
    int port = openSessionPort.load();
    r.appendText("Starting application...\r\n");
    std::string failed = sendStartCommand(config, port);
    // A stop during the pause keeps the start command back: nothing more is sent.
    bool stopped = abortAsked(config);
    const char* stopText = "Start stopped on request; the start command was not sent.";
    if (stopped) r.appendText(std::string(stopText) + "\r\n");
    if (!failed.empty()) r.appendText(failed + "\r\n");
    (void)disconnectBranch(r);  // always ends the session; the start command is its outcome
    if (!failed.empty()) {
        showOutcomeOnLed(r, Outcome::PortFailed);
        return told(r, {Outcome::PortFailed, portFailureCause(port)});
    }
    if (!stopped) return told(r, {Outcome::Started, ""});
    r.ledLabel(outcomeInfo(Outcome::Stopped).ledLabel);
    return told(r, {Outcome::Stopped, stopText});
}

Outcome enterProgrammingMode(const SessionConfig& config, int target, Reporter& reporter) {
    Ending ending = handshake(config, openSessionPort.load(), target, reporter);
    if (ending.outcome != Outcome::Connected) reporter.taskEnded(ending.outcome, ending.cause);
    return ending.outcome;
}

void finishProgrammingRun(Reporter& r, int color, const char* label) {
    r.ledColor(color);
    r.ledLabel(label);
    r.ledSwitch(1);
    r.enable(ControlRule::Connect, 1);
    r.enable(ControlRule::ProgramFlash, 1);
    r.enable(ControlRule::ProgramEeprom, 1);
    r.enable(ControlRule::StartApplication, 1);
    r.enable(ControlRule::FlashFileSelect, 1);
    r.enable(ControlRule::EepromFileSelect, 1);
    r.connectButtonLabel(bootloaderConnected ? "Disconnect Bootloader" : kConnectLabel);
    programmingActive = 0;
}

Outcome programMemory(const SessionConfig& c, int target, Reporter& r) {
    // A run queued behind one that ended the session finds none: nothing to do.
    if (!bootloaderConnected) return Outcome::Disconnected;
    return told(r, programRun(c, target, r));
}

int connectBootloaderTask(void* functionData) {
    return runTask(functionData, [](LinkTask& t) { return connectBootloader(t.config, *t.reporter); });
}

int programMemoryTask(void* functionData) {
    return runTask(functionData, [](LinkTask& t) { return programMemory(t.config, t.target, *t.reporter); });
}

int startApplicationTask(void* functionData) {
    return runTask(functionData, [](LinkTask& t) { return startApplication(t.config, *t.reporter); });
}
