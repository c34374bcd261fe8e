// A TCP connection as the network serial ports need it: a connect bounded by a deadline,
// sends and receives that never wait, and waits that end at a deadline. The file that
// knows the system's sockets (socket_posix.cpp, socket_win32.cpp) is chosen in CMake.
//
// Deadlines are absolute, in the seconds of Timer(), computed once by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime.h"

// Returned by the calls below when the connection is gone: closed by the peer, reset, or
// failed.
constexpr int kSocketGone = -1;

// Why no connection could be made.
enum class ConnectError {
    None,
    HostNotFound,    // the name service does not know the host name
    Refused,         // the host answered, but nothing listens on the port
    Unreachable,     // no route to the host or its network
    TimedOut,        // no answer before the deadline
    LookupTimedOut,  // the name service gave no answer before the deadline
    Stopped,         // the caller's stop check ended the attempt
    Other            // anything else; `detail` says what
};

struct ConnectFailure {
    ConnectError error = ConnectError::None;
    std::string detail;  // the system's own words, lower case; may be empty
};

class TcpConnection {
public:
    // Connects to `port` of `host` (a name, or a numeric IPv4 or IPv6 address), trying each
    // address the name has in turn until one takes the connection or `deadline` passes.
    // The name lookup counts within the deadline too: the system's lookup, which nothing
    // interrupts, runs on a thread of its own and is left behind when the deadline passes
    // or `stop` says so. `stop` (see ComStopCheck) ends the lookup and the connect within
    // kComStopCheckInterval, as ConnectError::Stopped. Small writes leave at once (no Nagle
    // delay). Returns the connection, or null with `failure` filled in; when several
    // addresses fail, the last one's cause is given, unless the deadline or the stop ended
    // the attempt.
    static std::unique_ptr<TcpConnection> open(const std::string& host, int port, double deadline,
                                               const ComStopCheck& stop, ConnectFailure* failure);

    // Closes the connection; bytes already handed to send still go out.
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Hands up to `count` bytes to the system without waiting. Returns the number taken
    // (0 when there is no room now), or kSocketGone.
    int send(const uint8_t* data, int count);

    // Takes up to `maxCount` received bytes without waiting. Returns the number (> 0), 0
    // when nothing has arrived, or kSocketGone when the peer closed the connection (after
    // every byte it sent has been taken) or the connection failed.
    int receive(uint8_t* buffer, int maxCount);

    // Wait until receive, or send, would not return 0, or until `deadline`. Returns 1
    // ready, 0 at the deadline, or kSocketGone. Interrupted waits are resumed.
    int waitReadable(double deadline);
    int waitWritable(double deadline);

    // Bytes taken by send that the system has not put on the network yet; 0 where the
    // system cannot tell.
    int unsentBytes();

private:
    explicit TcpConnection(intptr_t handle) : handle_(handle) {}
    intptr_t handle_;  // the system's socket
};
