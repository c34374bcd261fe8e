// Serial sessions addressed by port number, over whichever backend opened the port.
// Every read and write carries one deadline, computed once at its start from the port's
// time-out. Bytes the backend delivers beyond what a read asked for wait in the session's
// inbox for the next read, so whatever follows a terminator stays queued.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_rfc2217.h"

namespace {

struct PortSession {
    std::unique_ptr<SerialPort> port;
    std::atomic<double> timeoutSeconds{1.0};  // SetComTime may come from another thread
    int outputQueueSize = 0;
    long baudRate = 0;
    std::string inbox;  // received, not read yet
};

// The table changes only in open and close. A reader holds its own reference, so a close
// from another thread never pulls the session from under a read in progress.
std::mutex sessionsLock;
std::array<std::shared_ptr<PortSession>, kMaxComPort + 1> sessions;
std::array<std::atomic<int>, kMaxComPort + 1> lastOutcomes{};

bool validPort(int port) { return port >= 1 && port <= kMaxComPort; }

std::shared_ptr<PortSession> sessionOf(int port) {
    if (!validPort(port)) return nullptr;
    std::lock_guard<std::mutex> guard(sessionsLock);
    return sessions[port];
}

void setOutcome(int port, ComReadOutcome outcome) { lastOutcomes[port].store(outcome); }

// Waits until the transport holds at most `limit` unsent bytes, so that a stream of
// writes is paced by the line instead of piling up in a driver.
int drainToLimit(PortSession& s, double deadline) {
    for (;;) {
        int pending = s.port->pendingOutput();
        if (pending < 0) return kComErrIo;
        if (pending <= s.outputQueueSize) return 0;
        if (Timer() >= deadline) return kComErrTimeout;
        double byteTime = s.baudRate > 0 ? 10.0 / static_cast<double>(s.baudRate) : 1e-4;
        double wait = byteTime * (pending - s.outputQueueSize);
        if (wait < 1e-4) wait = 1e-4;
        if (wait > 0.01) wait = 0.01;
        Delay(wait);
    }
}

// Fills the inbox from the transport: 1 something came, 0 the deadline passed, or
// kComErrIo.
int receive(PortSession& s, double deadline) {
    uint8_t chunk[256];
    int n = s.port->read(chunk, sizeof chunk, deadline);
    if (n < 0) return kComErrIo;
    if (n == 0) return 0;
    s.inbox.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    return 1;
}

std::mutex failureTextsLock;
std::array<std::string, kMaxComPort + 1> failureTexts;

void setFailureText(int port, const std::string& text) {
    std::lock_guard<std::mutex> guard(failureTextsLock);
    failureTexts[port] = text;
}

int failOpen(int port, const std::string& device, const OpenFailure& failure) {
    setFailureText(port, device + ": " + failure.cause);
    return failure.code;
}

std::unique_ptr<SerialPort> openBackend(int port, const std::string& device, bool byNumber,
                                        const LineSettings& settings, const ComStopCheck& stop, OpenFailure* failure) {
    std::shared_ptr<LinePeer> peer = byNumber ? ComPortPeer(port) : nullptr;
    if (peer) return openInProcessPort(std::move(peer), settings);
    if (isNetworkPortText(device)) return openNetworkPort(device, settings, stop, failure);
    // A file that means to name a network port but cannot be taken says why, instead of
    // being refused as a file that is no serial port.
    NetworkPortFile named = readNetworkPortFile(device);
    if (named.names && !named.problem.empty()) {
        *failure = {kComErrBadArg, named.problem};
        return nullptr;
    }
    return openSystemPort(device, settings, failure);
}

std::mutex observerLock;
ModemLineObserver modemLineObserver;

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int /*inputQueueSize*/, int outputQueueSize, const ComStopCheck& stop) {
    if (!validPort(port)) return kComErrBadArg;
    std::string name = "COM" + std::to_string(port);
    if (baudRate <= 0 || parity != 0 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
        outputQueueSize < 0)
        return failOpen(port, name, {kComErrBadArg, "line settings out of range"});
    bool byNumber = deviceName == nullptr || deviceName[0] == '\0';
    std::string device = byNumber ? ComPortDevicePath(port) : deviceName;
    if (device.empty())
        return failOpen(port, name,
                        {kComErrNoDevice,
                         "no such device (no ports/com" + std::to_string(port) + " link and no fixed device family)"});
    if (sessionOf(port)) return failOpen(port, device, {kComErrBusy, "busy: already open in this program"});
    OpenFailure failure;
    auto session = std::make_shared<PortSession>();
    session->port = openBackend(port, device, byNumber, LineSettings{baudRate, dataBits, stopBits}, stop, &failure);
    if (!session->port) return failOpen(port, device, failure);
    session->outputQueueSize = outputQueueSize;
    session->baudRate = baudRate;
    setFailureText(port, std::string());
    setOutcome(port, kReadTimeout);
    std::lock_guard<std::mutex> guard(sessionsLock);
    sessions[port] = std::move(session);
    return 0;
}

std::string ComOpenFailureText(int port) {
    if (!validPort(port)) return std::string();
    std::lock_guard<std::mutex> guard(failureTextsLock);
    return failureTexts[port];
}

int ComSetModemLine(int port, ModemLine line, bool asserted, const ComStopCheck& stop) {
    ModemLineObserver observer;
    {
        std::lock_guard<std::mutex> guard(observerLock);
        observer = modemLineObserver;
    }
    if (observer) observer(port, line, asserted);
    if (!validPort(port)) return kComErrBadArg;
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    return s->port->setModemLine(line, asserted, stop);
}

void SetModemLineObserver(ModemLineObserver observer) {
    std::lock_guard<std::mutex> guard(observerLock);
    modemLineObserver = std::move(observer);
}

int SetComTime(int port, double timeoutSeconds) {
    if (!validPort(port)) return kComErrBadArg;
    if (!(timeoutSeconds >= 0.0)) return kComErrBadArg;
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    s->timeoutSeconds.store(timeoutSeconds);
    return 0;
}

int ComWrt(int port, const void* data, int count) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    if (count < 0) return kComErrBadArg;
    double deadline = Timer() + s->timeoutSeconds.load();
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int written = 0;
    while (written < count) {
        // Never hand the transport more than the queue size at once.
        int chunk = count - written;
        if (s->outputQueueSize > 0 && chunk > s->outputQueueSize) chunk = s->outputQueueSize;
        int n = s->port->write(bytes + written, chunk, deadline);
        if (n < 0) return kComErrIo;
        written += n;
        if (n < chunk) return written;
        if (s->outputQueueSize > 0) {
            int drained = drainToLimit(*s, deadline);
            if (drained == kComErrIo) return kComErrIo;
            if (drained != 0) return written;
        }
    }
    return written;
}

int ComWrtByte(int port, int byte) {
    uint8_t b = static_cast<uint8_t>(byte & 0xFF);
    int n = ComWrt(port, &b, 1);
    if (n < 0) return n;
    return n == 1 ? 1 : kComErrTimeout;
}

int ComRdByte(int port) {
    uint8_t byte = 0;
    int n = ComRdTerm(port, &byte, 1, -1);
    if (n < 0) return n;
    return n == 1 ? static_cast<int>(byte) : static_cast<int>(kComErrTimeout);
}

int ComRdTerm(int port, void* buffer, int maxCount, int terminator) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    if (maxCount < 0 || (maxCount > 0 && buffer == nullptr)) return kComErrBadArg;
    double deadline = Timer() + s->timeoutSeconds.load();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int stored = 0;
    size_t used = 0;
    while (stored < maxCount) {
        if (used == s->inbox.size()) {
            s->inbox.clear();
            used = 0;
            int r = receive(*s, deadline);
            if (r < 0) {
                setOutcome(port, kReadDeviceError);
                return kComErrIo;
            }
            if (r == 0) {
                setOutcome(port, kReadTimeout);
                return stored;
            }
        }
        uint8_t byte = static_cast<uint8_t>(s->inbox[used++]);
        if (terminator >= 0 && byte == static_cast<uint8_t>(terminator)) {
            s->inbox.erase(0, used);
            setOutcome(port, kReadTerminator);
            return stored;
        }
        out[stored++] = byte;
    }
    s->inbox.erase(0, used);
    setOutcome(port, kReadCountReached);
    return stored;
}

ComReadOutcome ComLastReadOutcome(int port) {
    if (!validPort(port)) return kReadDeviceError;
    return static_cast<ComReadOutcome>(lastOutcomes[port].load());
}

int FlushInQ(int port, const ComStopCheck& stop) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    s->inbox.clear();
    return s->port->flushInput(stop) == 0 ? 0 : kComErrIo;
}

int GetInQLen(int port) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    int pending = s->port->pendingInput();
    if (pending < 0) return s->inbox.empty() ? kComErrIo : static_cast<int>(s->inbox.size());
    return pending + static_cast<int>(s->inbox.size());
}

int CloseCom(int port, const ComStopCheck& stop) {
    if (!validPort(port)) return kComErrBadArg;
    std::shared_ptr<PortSession> s;
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        s.swap(sessions[port]);
    }
    if (!s) return kComErrNotOpen;
    // Out of the table, the session gains no user: when no read or write holds it, the
    // port may wait for its far end; else the last of them closes it at once.
    if (s.use_count() == 1) s->port->closing(stop);
    return 0;
}
