// The operating system's serial driver on POSIX: a non-blocking file descriptor in raw
// mode. Every wait runs to the caller's deadline; EINTR is retried without re-arming it.
// A device that fails (adapter pulled, far end of a pseudo-terminal closed) makes the
// call return kComErrIo at once.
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

#include "platform/runtime.h"
#include "platform/serial/char_device.h"
#include "platform/serial/poll_time.h"
#include "platform/serial/serial_line.h"
#include "platform/serial/serial_port.h"

namespace {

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
int openAndConfigure(const std::string& device, const LineSettings& line, OpenFailure* failure) {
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
    if (serialConfigureRaw(fd, line.baudRate, line.dataBits, line.stopBits) != 0) {
        *failure = {kComErrOpen, "the driver refuses " + std::to_string(line.baudRate) + " baud with " +
                                     std::to_string(line.dataBits) + " data bits and " + std::to_string(line.stopBits) +
                                     " stop bits"};
        close(fd);
        return -1;
    }
    serialRequestLowLatency(fd);
    serialFlushInput(fd);
    return fd;
}

class TermiosPort : public SerialPort {
public:
    explicit TermiosPort(int fd) : fd_(fd) {}
    ~TermiosPort() override { close(fd_); }

    int read(uint8_t* buffer, int maxCount, double deadline) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, static_cast<size_t>(maxCount));
            if (n > 0) return static_cast<int>(n);
            if (n == 0) return kComErrIo;  // hang-up: the device is gone
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return kComErrIo;
            int ready = waitReady(fd_, POLLIN, deadline);
            if (ready < 0) return kComErrIo;
            if (ready == 0) return 0;
        }
    }

    int write(const uint8_t* data, int count, double deadline) override {
        int written = 0;
        while (written < count) {
            ssize_t n = ::write(fd_, data + written, static_cast<size_t>(count - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kComErrIo;
            int ready = waitReady(fd_, POLLOUT, deadline);
            if (ready < 0) return kComErrIo;
            if (ready == 0) return written;
        }
        return written;
    }

    int pendingOutput() override {
        int pending = serialPendingOutput(fd_);
        return pending < 0 ? kComErrIo : pending;
    }

    int pendingInput() override {
        int pending = serialPendingInput(fd_);
        if (pending != 0) return pending < 0 ? kComErrIo : pending;
        // A hang-up shows only in poll; report it so waiting loops end.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return kComErrIo;
        return 0;
    }

    int flushInput(const ComStopCheck&) override { return serialFlushInput(fd_) == 0 ? 0 : kComErrIo; }

    int setModemLine(ModemLine line, bool asserted, const ComStopCheck&) override {
        if (serialSetModemLine(fd_, line == ModemLine::Rts, asserted) == 0) return 0;
        return (errno == ENOTTY || errno == EINVAL || errno == EOPNOTSUPP) ? kComErrNoModemLines : kComErrIo;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<SerialPort> openSystemPort(const std::string& device, const LineSettings& settings,
                                           OpenFailure* failure) {
    int fd = openAndConfigure(device, settings, failure);
    if (fd < 0) return nullptr;
    return std::make_unique<TermiosPort>(fd);
}
