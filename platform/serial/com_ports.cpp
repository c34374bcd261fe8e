// The serial operations by port number: a thin table of open ports (platform/serial/port.h)
// with the time-out of each kept as SetComTime set it, for the callers that address a
// port by its number alone.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "platform/serial/port_registry.h"

namespace {

struct PortSession {
    std::unique_ptr<Port> port;
    std::atomic<double> timeoutSeconds{1.0};  // SetComTime may come from another thread
};

// The table changes only in open and close. A reader holds its own reference, so a close
// from another thread never pulls the session from under a read in progress.
std::mutex sessionsLock;
// Indexed by the port number itself, hence the extra element and the unused slot 0; a null entry
// means the port is closed.
std::array<std::shared_ptr<PortSession>, kMaxComPort + 1> sessions;
// Kept outside the session, so the outcome of the last read can still be asked for after CloseCom.
std::array<std::atomic<int>, kMaxComPort + 1> lastOutcomes{};

bool validPort(int port) { return port >= 1 && port <= kMaxComPort; }

// Copies the reference under the lock and lets the caller use the port without it, so a long read
// on one port does not hold up calls on another. Null stands for both a closed port and a number
// out of range, so callers that do not check the range first answer kComErrNotOpen for port 0 or
// 256.
std::shared_ptr<PortSession> sessionOf(int port) {
    if (!validPort(port)) return nullptr;
    std::lock_guard<std::mutex> guard(sessionsLock);
    return sessions[port];
}

// An absolute time on the Timer clock: with a reading of 20.0 and a time-out of 1.5 the call must
// end by 21.5. It is computed once per call, so a SetComTime during a read takes effect from the
// next call.
double deadlineOf(const PortSession& s) { return Timer() + s.timeoutSeconds.load(); }

std::mutex failureTextsLock;
std::array<std::string, kMaxComPort + 1> failureTexts;

// Indexes without a range check, so the caller must have validated the port.
void setFailureText(int port, const std::string& text) {
    std::lock_guard<std::mutex> guard(failureTextsLock);
    failureTexts[port] = text;
}

int codeOf(PortError error) {
    switch (error) {
        case PortError::BadArgument: return kComErrBadArg;
        case PortError::NoDevice: return kComErrNoDevice;
        case PortError::NotSerial: return kComErrNotSerial;
        case PortError::Permission: return kComErrPermission;
        case PortError::Busy: return kComErrBusy;
        case PortError::Refused: return kComErrOpen;
        case PortError::Stopped: return kComErrStopped;
        case PortError::NoModemLines: return kComErrNoModemLines;
        case PortError::Failed: return kComErrIo;
    }
    // Reached only by a value outside the enumerators; the switch has no default, which lets a
    // compiler warn when a new PortError is not mapped.
    return kComErrIo;
}

ComReadOutcome outcomeOf(ReadEnd end) {
    switch (end) {
        case ReadEnd::Terminator: return kReadTerminator;
        case ReadEnd::CountReached: return kReadCountReached;
        case ReadEnd::TimedOut: return kReadTimeout;
        case ReadEnd::Failed: return kReadDeviceError;
    }
    return kReadDeviceError;
}

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int /*inputQueueSize*/, int outputQueueSize, const ComStopCheck& stop) {
    // An invalid number has no slot in the text table, so this failure leaves no text behind.
    if (!validPort(port)) return kComErrBadArg;
    if (parity != 0) {
        setFailureText(port, "COM" + std::to_string(port) + ": line settings out of range");
        return kComErrBadArg;
    }
    auto opened = openPort(port, deviceName != nullptr ? deviceName : "", LineSettings{baudRate, dataBits, stopBits},
                           outputQueueSize, stop);
    if (!opened) {
        std::string text = opened.sentence();
        setFailureText(port, text.substr(0, text.size() - 1));  // without its full stop
        return codeOf(opened.code());
    }
    // The session is complete before it enters the table, so another thread finds either no new
    // session or a usable one. A failed open has returned by now without touching the table.
    auto session = std::make_shared<PortSession>();
    session->port = std::move(opened.value());
    setFailureText(port, std::string());
    // Clears what a read in an earlier session of this number left; until the first read, the port
    // reports a time-out.
    lastOutcomes[port].store(kReadTimeout);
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
    if (!validPort(port)) return kComErrBadArg;
    std::shared_ptr<PortSession> s = sessionOf(port);
    // A request on a closed port is still passed to modemLineRequested before the error is
    // returned.
    if (!s) {
        modemLineRequested(port, line, asserted);
        return kComErrNotOpen;
    }
    Result<void, PortError> set = s->port->setModemLine(line, asserted, stop);
    return set ? 0 : codeOf(set.code());
}

int SetComTime(int port, double timeoutSeconds) {
    if (!validPort(port)) return kComErrBadArg;
    // Written as a negation so that NaN, which fails every comparison, is refused along with
    // negative values. Zero is accepted and makes the deadline the moment of the call.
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
    Result<int, PortError> written = s->port->write(data, count, deadlineOf(*s));
    // A short count is passed on as it is, since it means the time-out ran out; every error
    // becomes kComErrIo.
    return written ? written.value() : kComErrIo;
}

int ComWrtByte(int port, int byte) {
    // Only the low eight bits go out: 0x141 is sent as 0x41.
    uint8_t b = static_cast<uint8_t>(byte & 0xFF);
    int n = ComWrt(port, &b, 1);
    if (n < 0) return n;
    return n == 1 ? 1 : kComErrTimeout;
}

int ComRdByte(int port) {
    uint8_t byte = 0;
    // Terminator -1 matches no byte, so all 256 values can be received. A received 0 is told from
    // a time-out by the count, not by the byte.
    int n = ComRdTerm(port, &byte, 1, -1);
    if (n < 0) return n;
    return n == 1 ? static_cast<int>(byte) : static_cast<int>(kComErrTimeout);
}

int ComRdTerm(int port, void* buffer, int maxCount, int terminator) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    // A null buffer is accepted only with a count of 0.
    if (maxCount < 0 || (maxCount > 0 && buffer == nullptr)) return kComErrBadArg;
    PortRead read = s->port->read(buffer, maxCount, terminator, deadlineOf(*s));
    // Stored for failed reads too; the early returns above leave the previous outcome in place.
    lastOutcomes[port].store(outcomeOf(read.end));
    return read.end == ReadEnd::Failed ? kComErrIo : read.count;
}

ComReadOutcome ComLastReadOutcome(int port) {
    if (!validPort(port)) return kReadDeviceError;
    return static_cast<ComReadOutcome>(lastOutcomes[port].load());
}

int FlushInQ(int port, const ComStopCheck& stop) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    return s->port->flushInput(stop) ? 0 : kComErrIo;
}

int GetInQLen(int port) {
    std::shared_ptr<PortSession> s = sessionOf(port);
    if (!s) return kComErrNotOpen;
    Result<int, PortError> pending = s->port->pendingInput();
    return pending ? pending.value() : kComErrIo;
}

int CloseCom(int port, const ComStopCheck& stop) {
    if (!validPort(port)) return kComErrBadArg;
    std::shared_ptr<PortSession> s;
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        // Taking the session out under the lock means that of two closes at once one gets it and
        // the other finds null and returns kComErrNotOpen. The lock is released before the port is
        // closed, because that may wait for the far end and would block the calls on all other
        // ports.
        s.swap(sessions[port]);
    }
    if (!s) return kComErrNotOpen;
    // Out of the table, the session gains no user: when no read or write holds it, the
    // port may wait for its far end; else the last of them closes it at once.
    if (s.use_count() == 1) Port::close(std::move(s->port), stop);
    return 0;
}
