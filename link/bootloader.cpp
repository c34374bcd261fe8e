#include "link/bootloader.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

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

Outcome openFailure(const SessionConfig& c, Reporter& r, int openResult) {
    std::string device = ComPortDevicePath(c.port);
    // The message box below keeps its words for every cause; the log says which.
    std::string cause = ComOpenFailureText(c.port);
    if (cause.empty()) cause = device + ": cannot be opened";
    if (openResult == kComErrPermission && !folderBarsTheWay(cause)) {
        r.logText(
            "Permission denied for %s: add your user to the 'dialout' group "
            "(sudo usermod -aG dialout $USER), then log in again.\r\n",
            device.c_str());
    } else {
        r.logText("Cannot open %s.\r\n", cause.c_str());
    }
    std::string text = "Cannot open Port: COM" + std::to_string(c.port) + "!\n\nProbably used by another application?";
    r.messageBox("ventrik GUI Message", text.c_str());
    backToIdle(r, c.port, false);
    r.ledLabel("No Port");
    r.ledColor(kColorRed);
    r.ledSwitch(1);
    connectState = 0;
    return Outcome::NoPort;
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
    r.logLine("Sending Prestring: '%s'", c.preString.c_str());
    // The line above shows the bytes as text, which hides control and non-ASCII bytes.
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

Outcome lineFailedOutcome(const SessionConfig& c, Reporter& r, int result) {
    r.logText("Serial port failed during the connect attempt: %s (%s).\r\n", deviceFailureCause(result),
              ComPortDevicePath(c.port).c_str());
    backToIdle(r, c.port, true);
    showOutcomeOnLed(r, Outcome::PortFailed);
    connectState = 0;
    return Outcome::PortFailed;
}

Outcome abortedOutcome(const SessionConfig& c, Reporter& r) {
    r.logText("Connect attempt stopped; nothing more was sent.\r\n");
    backToIdle(r, c.port, true);
    r.ledLabel("Stopped");
    connectState = 0;
    return Outcome::Stopped;
}

Outcome noReplyOutcome(const SessionConfig& c, Reporter& r) {
    r.appendText(outcomeInfo(Outcome::NoBootloader).logText);
    backToIdle(r, c.port, true);
    Outcome outcome = connectState == 2 ? Outcome::Stopped : Outcome::NoBootloader;
    r.ledLabel(outcomeInfo(outcome).ledLabel);
    connectState = 0;
    return outcome;
}

Outcome identifiedOutcome(Reporter& r, const char* version) {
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
    return Outcome::Connected;
}

Outcome wrongIdentificationOutcome(const SessionConfig& c, Reporter& r, char* reply) {
    reply[kIdentificationLength] = '\0';
    r.logText("Wrong bootloader found: %s.\r\n", shownSafely(reply, strlen(reply)).c_str());
    backToIdle(r, c.port, true);
    r.ledLabel("Failed");
    r.ledColor(kColorRed);
    r.ledSwitch(1);
    connectState = 0;
    return Outcome::WrongBootloader;
}

// Reads the reply up to the prompt (its first byte may have been read already) and judges
// it. The buffer is cleared first and is larger than any position looked at, so a short
// reply identifies nothing. The port's time-out counts from the last byte: a slow
// bootloader is read to its prompt.
Outcome judgeReply(const SessionConfig& c, Reporter& r, int firstByte) {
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

Outcome connectBranch(const SessionConfig& c, Reporter& r) {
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
    AutobaudEnd end = c.rs485 ? AutobaudEnd{autobaudRs485(c, start), -1} : autobaudNormal(c, start);
    if (end.end == LoopEnd::Aborted) return abortedOutcome(c, r);
    if (end.end == LoopEnd::LineFailed) return lineFailedOutcome(c, r, kComErrIo);
    return judgeReply(c, r, end.firstByte);
}

Outcome disconnectBranch(Reporter& r) {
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
    return Outcome::Disconnected;
}

// ---------------------------------------------------------------- programming

Outcome endRun(Reporter& r, Outcome outcome) {
    const OutcomeInfo& info = outcomeInfo(outcome);
    finishProgrammingRun(r, info.ledColor == kColorUnchanged ? kColorRed : info.ledColor, info.ledLabel);
    return outcome;
}

Outcome stoppedRun(Reporter& r) {
    r.appendText("Programming stopped on request; nothing more was sent.\r\n");
    return endRun(r, Outcome::Stopped);
}

// A handshake step whose byte did not come: a time-out has the step's own line and
// label, with the stray bytes that came instead beside it; a failed device says so.
Outcome missingByte(Reporter& r, const ByteWait& wait, Outcome timeoutOutcome, const char* awaited) {
    if (wait.end == WaitEnd::Stopped) return stoppedRun(r);
    if (wait.end == WaitEnd::TimedOut) {
        r.appendText(outcomeInfo(timeoutOutcome).logText);
        reportStrayBytes(r, wait, awaited);
        return endRun(r, timeoutOutcome);
    }
    r.logText("Serial port failed when waiting for %s after command.\r\n", awaited);
    return endRun(r, Outcome::PortFailed);
}

Outcome readAcknowledgement(const LineWait& w, Reporter& r) {
    char ack[kAcknowledgementReadLimit + 1];
    memset(ack, 0, sizeof ack);
    ReplyRead read = readReply(w, ack, kAcknowledgementReadLimit, kCR);
    if (read.end == WaitEnd::Stopped) return stoppedRun(r);
    if (read.end == WaitEnd::LineFailed) {
        r.logText("Serial port failed when reading the answer to the command.\r\n");
        return endRun(r, Outcome::PortFailed);
    }
    if (read.count == 0) {
        r.appendText(outcomeInfo(Outcome::ModeFail).logText);
        return endRun(r, Outcome::ModeFail);
    }
    if (strncmp(ack, "pf+", 3) != 0 && strncmp(ack, "pe+", 3) != 0) {
        r.logText("Could not enter programming mode: %s\r\n", shownSafely(ack, strlen(ack)).c_str());
        return endRun(r, Outcome::ModeFail);
    }
    return Outcome::Connected;
}

// Every step looks at the stop request before it sends: once asked, nothing more goes
// out, not the command and not a record line.
Outcome handshake(const SessionConfig& c, int port, int target, Reporter& r) {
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
    if (c.rs485) pause(c, c.timings.rs485Pause);
    ByteWait xoff = awaitByte(w, kXOFF);
    if (xoff.end != WaitEnd::Arrived) return missingByte(r, xoff, Outcome::XoffError, "XOFF");
    Outcome acknowledged = readAcknowledgement(w, r);
    if (acknowledged != Outcome::Connected) return acknowledged;
    ByteWait xon = awaitByte(w, kXON);
    if (xon.end != WaitEnd::Arrived) return missingByte(r, xon, Outcome::XonError, "XON");
    return Outcome::Connected;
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
};

// The file is read completely before anything goes out, so a file that cannot be used
// never leaves the bootloader in programming mode waiting for records.
LoadedFile loadSilently(const SessionConfig& c, int target, HexImage* image) {
    bool eeprom = target == 2;
    LoadedFile loaded{kHexLoadLoaded, HexLoadReport{}, eeprom ? c.eepromPath : c.flashPath,
                      eeprom ? c.eepromFormat : c.flashFormat, eeprom ? c.eepromOffset : c.flashOffset};
    eraseHexImage(image);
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
    else if (format == FirmwareFormat::Binary)
        r.logText("Loading binary file %s at 0x%X...\r\n", f.path.c_str(), f.offset);
    else
        r.logText("Loading %s file %s...\r\n", firmwareFormatName(format), f.path.c_str());
}

// Where in the file loading failed: a line of a text format, a segment of an ELF file,
// or the file as a whole.
void logFileError(Reporter& r, const LoadedFile& f) {
    const HexLoadReport& report = f.report;
    if (f.result == kHexLoadUnknownFormat)
        r.logText(
            "File %s is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes; "
            "nothing was sent.\r\n",
            f.path.c_str());
    else if (f.result == kHexLoadChecksumMismatch && report.failingLine != 0)
        r.logText("Checksum error in file %s at line %u; nothing was sent.\r\n", f.path.c_str(), report.failingLine);
    else if (report.failingLine != 0)
        r.logText("Error in file %s at line %u: %s; nothing was sent.\r\n", f.path.c_str(), report.failingLine,
                  report.reason);
    else if (report.failingSegment != 0)
        r.logText("Error in file %s at segment %u: %s; nothing was sent.\r\n", f.path.c_str(), report.failingSegment,
                  report.reason);
    else
        r.logText("Error in file %s: %s; nothing was sent.\r\n", f.path.c_str(), report.reason);
}

void showLoadingStarted(Reporter& r) {
    r.ledColor(kColorYellow);
    r.ledLabel("Reading...");
    r.ledSwitch(1);
    r.appendText("Parsing hex file...\r\n");
}

// The log a failed file leaves is the one the stages would have written up to the
// failure, with one line that says which line of the file and why.
Outcome fileFailure(Reporter& r, const LoadedFile& f) {
    logLoading(r, f);
    const HexLoadReport& report = f.report;
    switch (f.result) {
        case kHexLoadCannotOpen:
            r.logText("Could not open file %s.\r\n", f.path.c_str());
            if (report.reason[0] != '\0') r.logText("%s: %s.\r\n", f.path.c_str(), report.reason);
            return endRun(r, Outcome::FileError);
        case kHexLoadFileTooLarge:
            r.logText("File %s cannot be used: %s; nothing was sent.\r\n", f.path.c_str(), report.reason);
            return endRun(r, Outcome::FileError);
        default: break;
    }
    showLoadingStarted(r);
    if (f.result == kHexLoadStopped) {
        r.appendText("Loading stopped on request; nothing was sent.\r\n");
        return endRun(r, Outcome::Stopped);
    }
    logFileError(r, f);
    return endRun(r, Outcome::FileError);
}

void announceImage(Reporter& r, const LoadedFile& f, const HexImage& image) {
    uint32_t dataLines = (image.highestAddress + 15u) / 16u;
    ImageSummary summary{f.path.c_str(),       firmwareFormatName(f.report.format),
                         f.report.fileSize,    f.report.lowestAddress,
                         image.highestAddress, image.bytes,
                         dataLines * 16u,      recordLineCount(image.highestAddress)};
    r.imageLoaded(summary);
}

void dimWorkingControls(Reporter& r) {
    r.enable(ControlRule::Connect, 0);
    r.enable(ControlRule::ProgramFlash, 0);
    r.enable(ControlRule::ProgramEeprom, 0);
    r.enable(ControlRule::StartApplication, 0);
    r.enable(ControlRule::EepromFileSelect, 0);
    r.enable(ControlRule::FlashFileSelect, 0);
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
    if (bootloaderConnected) return disconnectBranch(reporter);
    return connectBranch(config, reporter);
}

Outcome startApplication(const SessionConfig& config, Reporter& r) {
    // A second press queued behind the first finds the session already closed.
    if (!bootloaderConnected) return Outcome::Disconnected;
    int port = openSessionPort.load();
    r.appendText("Starting application...\r\n");
    if (!abortAsked(config)) ComWrtByte(port, kLF);
    pause(config, config.timings.startPause);
    // A stop during the pause keeps the start command back: nothing more is sent.
    bool stopped = abortAsked(config);
    if (stopped) {
        r.appendText("Start stopped on request; the start command was not sent.\r\n");
    } else {
        FlushInQ(port);
        ComWrt(port, "g\n", 2);
    }
    (void)disconnectBranch(r);  // always ends the session; the start command is its outcome
    if (!stopped) return Outcome::Started;
    r.ledLabel(outcomeInfo(Outcome::Stopped).ledLabel);
    return Outcome::Stopped;
}

Outcome enterProgrammingMode(const SessionConfig& config, int target, Reporter& reporter) {
    return handshake(config, openSessionPort.load(), target, reporter);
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
    programmingActive = 0;
}

Outcome programMemory(const SessionConfig& c, int target, Reporter& r) {
    ImageOwner image(createHexImage());
    dimWorkingControls(r);
    programmingActive = 1;
    if (!image) {
        r.appendText(outcomeInfo(Outcome::MemoryError).logText);
        return endRun(r, Outcome::MemoryError);
    }
    LoadedFile file = loadSilently(c, target, image.get());
    if (file.result != kHexLoadLoaded) return fileFailure(r, file);
    announceImage(r, file, *image);
    int port = openSessionPort.load();
    Outcome ready = handshake(c, port, target, r);
    if (ready != Outcome::Connected) return ready;
    logLoading(r, file);
    showLoadingStarted(r);
    if (file.report.dataRecords == 0)
        r.logText("The file %s holds no data records; only the end-of-file record is sent.\r\n", file.path.c_str());
    UploadContext upload{port, c.timings, r, c.abortRequest, c.baudrate};
    return endRun(r, uploadImage(upload, image.get()));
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
