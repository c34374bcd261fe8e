/*
 * Gives tests a raw, nonblocking serial port with bounded reads. Both read functions fix one
 * deadline for the whole call and fetch bytes through readOne, so a short result means that time
 * ran out. send has no deadline and retries until everything is written. Callers check isOpen
 * before using the port.
 */
#include "tests/sim/tool_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace ventrik_sim_test {

ToolPort::ToolPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    termios tio{};
    ::tcgetattr(fd_, &tio);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcsetattr(fd_, TCSANOW, &tio);
}

ToolPort::~ToolPort() {
    if (fd_ >= 0) ::close(fd_);
}

void ToolPort::send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            // The terminal's buffer is full; waits up to 100 ms for room, then tries again.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

bool ToolPort::readOne(char* byte, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Reads before looking at the clock, so a byte already waiting is returned even after the
        // deadline.
        if (::read(fd_, byte, 1) == 1) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}

std::string ToolPort::readUntil(char terminator, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    char c;
    while (readOne(&c, deadline)) {
        got.push_back(c);
        if (c == terminator) break;
    }
    return got;
}

std::string ToolPort::readBytes(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    char c;
    while (got.size() < count && readOne(&c, deadline)) got.push_back(c);
    return got;
}

bool ToolPort::waitForHangup(std::chrono::milliseconds timeout) {
    // Unread input also ends this poll, so pending replies should be read before waiting for a
    // hangup.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLHUP);
}

}  // namespace ventrik_sim_test
