// Serial sessions addressed by port number, on POSIX file descriptors.
// Every read and write carries one deadline, computed once at its start from the port's
// time-out; EINTR is retried without re-arming it. A device that fails (adapter pulled,
// far end of a pseudo-terminal closed) makes the call return kComErrIo at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial_line.h"

namespace {

struct PortSession {
    int fd = -1;
    double timeoutSeconds = 1.0;
    int outputQueueSize = 0;
    long baudRate = 0;
    std::atomic<int> lastOutcome{kReadTimeout};
};

std::mutex sessionsLock;
std::array<PortSession, kMaxComPort + 1> sessions;

bool validPort(int port) { return port >= 1 && port <= kMaxComPort; }

// The descriptor of an open session, or -1. The session table is only changed by open and
// close, which the tool never runs while another thread uses the same port.
int sessionFd(int port) {
    if (!validPort(port)) return -1;
    std::lock_guard<std::mutex> guard(sessionsLock);
    return sessions[port].fd;
}

double sessionTimeout(int port) {
    std::lock_guard<std::mutex> guard(sessionsLock);
    return sessions[port].timeoutSeconds;
}

timespec secondsToTimespec(double seconds) {
    if (seconds < 0) seconds = 0;
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    return t;
}

// Waits until `fd` is ready for `events` or the deadline passes.
// Returns 1 ready, 0 deadline passed, -1 device failure.
int waitReady(int fd, short events, double deadline) {
    for (;;) {
        double remaining = deadline - Timer();
        if (remaining <= 0) remaining = 0;
        pollfd p{fd, events, 0};
        timespec wait = secondsToTimespec(remaining);
        int n = ppoll(&p, 1, &wait, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        if (p.revents & events) return 1;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    }
}

// Reads one byte before the deadline: 1 read, 0 deadline passed, -1 device failure.
int readOneByte(int fd, unsigned char* byte, double deadline) {
    for (;;) {
        ssize_t n = read(fd, byte, 1);
        if (n == 1) return 1;
        if (n == 0) return -1;  // hang-up: the device is gone
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int ready = waitReady(fd, POLLIN, deadline);
        if (ready <= 0) return ready;
    }
}

// Waits until the driver holds at most `limit` unsent bytes, so that a stream of writes
// is paced by the line instead of piling up in the kernel.
int drainToLimit(int fd, int limit, long baudRate, double deadline) {
    for (;;) {
        int pending = serialPendingOutput(fd);
        if (pending < 0 || pending <= limit) return 0;
        if (Timer() >= deadline) return kComErrTimeout;
        double byteTime = baudRate > 0 ? 10.0 / static_cast<double>(baudRate) : 1e-4;
        double wait = byteTime * (pending - limit);
        if (wait < 1e-4) wait = 1e-4;
        if (wait > 0.01) wait = 0.01;
        Delay(wait);
    }
}

int openErrorCode(int error) {
    if (error == EACCES || error == EPERM) return kComErrPermission;
    if (error == EBUSY) return kComErrBusy;
    return kComErrOpen;
}

int openAndConfigure(const std::string& device, long baudRate, int dataBits, int stopBits) {
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return openErrorCode(errno);
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
        close(fd);
        return kComErrOpen;
    }
    // TIOCEXCL keeps other programs out; root may pass it, so a lock keeps a second
    // copy of this tool out as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kComErrBusy;
    }
    serialClaimExclusive(fd);
    if (serialConfigureRaw(fd, baudRate, dataBits, stopBits) != 0) {
        close(fd);
        return kComErrOpen;
    }
    serialRequestLowLatency(fd);
    serialFlushInput(fd);
    return fd;
}

void setOutcome(int port, ComReadOutcome outcome) {
    sessions[port].lastOutcome.store(outcome);
}

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits,
                  int stopBits, int /*inputQueueSize*/, int outputQueueSize) {
    if (!validPort(port) || baudRate <= 0 || parity != 0 || dataBits < 5 || dataBits > 8 ||
        (stopBits != 1 && stopBits != 2) || outputQueueSize < 0)
        return kComErrBadArg;
    if (sessionFd(port) >= 0) return kComErrBusy;
    std::string device = (deviceName && deviceName[0]) ? deviceName : ComPortDevicePath(port);
    if (device.empty()) return kComErrOpen;
    int fd = openAndConfigure(device, baudRate, dataBits, stopBits);
    if (fd < 0) return fd;
    std::lock_guard<std::mutex> guard(sessionsLock);
    PortSession& s = sessions[port];
    s.fd = fd;
    s.timeoutSeconds = 1.0;
    s.outputQueueSize = outputQueueSize;
    s.baudRate = baudRate;
    s.lastOutcome.store(kReadTimeout);
    return 0;
}

int SetComTime(int port, double timeoutSeconds) {
    if (!validPort(port)) return kComErrBadArg;
    if (!(timeoutSeconds >= 0.0)) return kComErrBadArg;
    std::lock_guard<std::mutex> guard(sessionsLock);
    if (sessions[port].fd < 0) return kComErrNotOpen;
    sessions[port].timeoutSeconds = timeoutSeconds;
    return 0;
}

int ComWrt(int port, const void* data, int count) {
    int fd = sessionFd(port);
    if (fd < 0) return kComErrNotOpen;
    if (count < 0) return kComErrBadArg;
    double deadline = Timer() + sessionTimeout(port);
    int limit;
    long baud;
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        limit = sessions[port].outputQueueSize;
        baud = sessions[port].baudRate;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int written = 0;
    while (written < count) {
        // Never hand the driver more than the queue size at once.
        int chunk = count - written;
        if (limit > 0 && chunk > limit) chunk = limit;
        ssize_t n = write(fd, bytes + written, static_cast<size_t>(chunk));
        if (n > 0) {
            written += static_cast<int>(n);
            if (limit > 0 && drainToLimit(fd, limit, baud, deadline) != 0) return written;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kComErrIo;
        int ready = waitReady(fd, POLLOUT, deadline);
        if (ready < 0) return kComErrIo;
        if (ready == 0) return written;
    }
    return written;
}

int ComWrtByte(int port, int byte) {
    unsigned char b = static_cast<unsigned char>(byte & 0xFF);
    int n = ComWrt(port, &b, 1);
    if (n < 0) return n;
    return n == 1 ? 1 : kComErrTimeout;
}

int ComRdByte(int port) {
    unsigned char byte = 0;
    int n = ComRdTerm(port, &byte, 1, -1);
    if (n < 0) return n;
    return n == 1 ? static_cast<int>(byte) : static_cast<int>(kComErrTimeout);
}

int ComRdTerm(int port, void* buffer, int maxCount, int terminator) {
    int fd = sessionFd(port);
    if (fd < 0) return kComErrNotOpen;
    if (maxCount < 0 || (maxCount > 0 && buffer == nullptr)) return kComErrBadArg;
    double deadline = Timer() + sessionTimeout(port);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    int stored = 0;
    // Byte by byte, so that whatever follows the terminator stays in the queue.
    while (stored < maxCount) {
        unsigned char byte = 0;
        int r = readOneByte(fd, &byte, deadline);
        if (r < 0) {
            setOutcome(port, kReadDeviceError);
            return kComErrIo;
        }
        if (r == 0) {
            setOutcome(port, kReadTimeout);
            return stored;
        }
        if (terminator >= 0 && byte == static_cast<unsigned char>(terminator)) {
            setOutcome(port, kReadTerminator);
            return stored;
        }
        out[stored++] = byte;
    }
    setOutcome(port, kReadCountReached);
    return stored;
}

ComReadOutcome ComLastReadOutcome(int port) {
    if (!validPort(port)) return kReadDeviceError;
    return static_cast<ComReadOutcome>(sessions[port].lastOutcome.load());
}

int FlushInQ(int port) {
    int fd = sessionFd(port);
    if (fd < 0) return kComErrNotOpen;
    return serialFlushInput(fd) == 0 ? 0 : kComErrIo;
}

int GetInQLen(int port) {
    int fd = sessionFd(port);
    if (fd < 0) return kComErrNotOpen;
    // A hang-up shows only in poll; report it so waiting loops end.
    int pending = serialPendingInput(fd);
    if (pending != 0) return pending < 0 ? kComErrIo : pending;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return kComErrIo;
    return 0;
}

int CloseCom(int port) {
    if (!validPort(port)) return kComErrBadArg;
    int fd;
    {
        std::lock_guard<std::mutex> guard(sessionsLock);
        fd = sessions[port].fd;
        sessions[port].fd = -1;
    }
    if (fd < 0) return kComErrNotOpen;
    close(fd);
    return 0;
}
