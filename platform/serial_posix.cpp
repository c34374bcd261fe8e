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
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/char_device.h"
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

// Why an open failed: a ComError and the words for ComOpenFailureText.
struct OpenFailure {
    int code;
    std::string cause;
};

std::string lowerFirst(const char* text) {
    std::string out = text;
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

std::string fileKind(mode_t mode) {
    if (S_ISREG(mode)) return "regular file";
    if (S_ISDIR(mode)) return "folder";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISBLK(mode)) return "block device";
    return "character device that is not a terminal";
}

OpenFailure notSerial(mode_t mode) { return {kComErrNotSerial, "not a serial port (" + fileKind(mode) + ")"}; }

// The first folder on the way to `path` that this user may not search, or "". Tells a
// refused device apart from a settings folder nobody but its owner may enter.
std::string unsearchableFolder(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string folder = slash == 0 ? "/" : path.substr(0, slash);
        if (faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) return folder;
    }
    return std::string();
}

std::string danglingLinkNote(const std::string& path) {
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) return std::string();
    return " (the link points at " + std::string(target, static_cast<size_t>(length)) + ")";
}

OpenFailure failureOfErrno(int error, const std::string& path) {
    switch (error) {
        case EACCES:
        case EPERM: {
            std::string folder = unsearchableFolder(path);
            if (folder.empty()) return {kComErrPermission, "permission denied"};
            return {kComErrPermission, "permission denied (the folder " + folder + " cannot be searched)"};
        }
        case EBUSY: return {kComErrBusy, "busy: held by another program"};
        case ENOENT:
        case ENOTDIR: return {kComErrNoDevice, "no such device" + danglingLinkNote(path)};
        case ENXIO:
        case ENODEV:
        case EIO: return {kComErrNoDevice, "no such device (" + lowerFirst(strerror(error)) + ")"};
        case EISDIR: return notSerial(S_IFDIR);
        default: return {kComErrOpen, "cannot open: " + lowerFirst(strerror(error))};
    }
}

// Looks before opening: a FIFO, a file or a device that is no terminal is never opened,
// since opening may block (a FIFO) or act (a watchdog starts counting when opened).
bool checkBeforeOpen(const std::string& device, OpenFailure* failure) {
    struct stat info;
    if (stat(device.c_str(), &info) != 0) {
        *failure = failureOfErrno(errno, device);
        return false;
    }
    if (!mayBeTerminal(info.st_mode, info.st_rdev)) {
        *failure = notSerial(info.st_mode);
        return false;
    }
    return true;
}

// The open, configured descriptor, or -1 with *failure filled in.
int openAndConfigure(const std::string& device, long baudRate, int dataBits, int stopBits, OpenFailure* failure) {
    if (!checkBeforeOpen(device, failure)) return -1;
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *failure = failureOfErrno(errno, device);
        return -1;
    }
    // The path may have been swapped since it was looked at.
    struct stat info;
    bool known = fstat(fd, &info) == 0;
    if (!known || !S_ISCHR(info.st_mode) || !isatty(fd)) {
        *failure = notSerial(known ? info.st_mode : S_IFCHR);
        close(fd);
        return -1;
    }
    // TIOCEXCL keeps other programs out; root may pass it, so a lock keeps a second
    // copy of this tool out as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *failure = {kComErrBusy, "busy: held by another program"};
        close(fd);
        return -1;
    }
    serialClaimExclusive(fd);
    if (serialConfigureRaw(fd, baudRate, dataBits, stopBits) != 0) {
        *failure = {kComErrOpen, "the driver refuses " + std::to_string(baudRate) + " baud with " +
                                     std::to_string(dataBits) + " data bits and " + std::to_string(stopBits) +
                                     " stop bits"};
        close(fd);
        return -1;
    }
    serialRequestLowLatency(fd);
    serialFlushInput(fd);
    return fd;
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

std::mutex observerLock;
ModemLineObserver modemLineObserver;

void setOutcome(int port, ComReadOutcome outcome) { sessions[port].lastOutcome.store(outcome); }

}  // namespace

int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int /*inputQueueSize*/, int outputQueueSize) {
    if (!validPort(port)) return kComErrBadArg;
    std::string name = "COM" + std::to_string(port);
    if (baudRate <= 0 || parity != 0 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
        outputQueueSize < 0)
        return failOpen(port, name, {kComErrBadArg, "line settings out of range"});
    std::string device = (deviceName && deviceName[0]) ? deviceName : ComPortDevicePath(port);
    if (device.empty())
        return failOpen(port, name,
                        {kComErrNoDevice,
                         "no such device (no ports/com" + std::to_string(port) + " link and no fixed device family)"});
    if (sessionFd(port) >= 0) return failOpen(port, device, {kComErrBusy, "busy: already open in this program"});
    OpenFailure failure{0, std::string()};
    int fd = openAndConfigure(device, baudRate, dataBits, stopBits, &failure);
    if (fd < 0) return failOpen(port, device, failure);
    setFailureText(port, std::string());
    std::lock_guard<std::mutex> guard(sessionsLock);
    PortSession& s = sessions[port];
    s.fd = fd;
    s.timeoutSeconds = 1.0;
    s.outputQueueSize = outputQueueSize;
    s.baudRate = baudRate;
    s.lastOutcome.store(kReadTimeout);
    return 0;
}

std::string ComOpenFailureText(int port) {
    if (!validPort(port)) return std::string();
    std::lock_guard<std::mutex> guard(failureTextsLock);
    return failureTexts[port];
}

int ComSetModemLine(int port, ModemLine line, bool asserted) {
    ModemLineObserver observer;
    {
        std::lock_guard<std::mutex> guard(observerLock);
        observer = modemLineObserver;
    }
    if (observer) observer(port, line, asserted);
    if (!validPort(port)) return kComErrBadArg;
    int fd = sessionFd(port);
    if (fd < 0) return kComErrNotOpen;
    if (serialSetModemLine(fd, line == ModemLine::Rts, asserted) == 0) return 0;
    return (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) ? kComErrNoModemLines : kComErrIo;
}

void SetModemLineObserver(ModemLineObserver observer) {
    std::lock_guard<std::mutex> guard(observerLock);
    modemLineObserver = std::move(observer);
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
