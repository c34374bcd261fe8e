#pragma once
// The tool's end of the line, played by hand: the pty slave opened raw.

#include <chrono>
#include <string>

namespace ventrik_sim_test {

class ToolPort {
public:
    explicit ToolPort(const std::string& path);
    ~ToolPort();
    ToolPort(const ToolPort&) = delete;
    ToolPort& operator=(const ToolPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void send(const std::string& bytes);
    // Everything up to and including `terminator`, or what came before the deadline.
    std::string readUntil(char terminator, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    std::string readBytes(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    bool waitForHangup(std::chrono::milliseconds timeout);

private:
    bool readOne(char* byte, std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
};

// Sets an arbitrary baud rate and framing through termios2 (no <termios.h> in that unit).
bool setCustomLine(int fd, long baud, int dataBits, char parity, int stopBits);

}  // namespace ventrik_sim_test
