// TCP connections over POSIX sockets: non-blocking descriptors, waits by ppoll on the
// caller's deadline (EINTR resumes the same wait), sends that never raise SIGPIPE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/host_lookup.h"
#include "platform/serial/poll_time.h"
#include "platform/serial/socket.h"
#include "platform/serial/stop_wait.h"

namespace {

// Waits until `fd` is ready for `events`. Returns 1 ready, 0 deadline passed, -1 failed;
// a hang-up or error counts as ready, so that the call that follows finds out what it is.
int waitFor(int fd, short events, double deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        timespec wait = secondsToTimespec(deadline - Timer());
        int n = ppoll(&p, 1, &wait, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        if (p.revents & POLLNVAL) return -1;
        return 1;
    }
}

std::string lowerFirst(const char* text) {
    std::string out = text;
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

ConnectFailure failureOfErrno(int error) {
    switch (error) {
        case ECONNREFUSED: return {ConnectError::Refused, ""};
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN: return {ConnectError::Unreachable, lowerFirst(strerror(error))};
        case ETIMEDOUT: return {ConnectError::TimedOut, ""};
        default: return {ConnectError::Other, lowerFirst(strerror(error))};
    }
}

ConnectFailure failureOfLookup(int error, int systemError) {
    switch (error) {
        case EAI_NONAME:
        case EAI_NODATA: return {ConnectError::HostNotFound, ""};
        case EAI_AGAIN:
        case EAI_FAIL: return {ConnectError::HostNotFound, lowerFirst(gai_strerror(error))};
        case EAI_SYSTEM: return failureOfErrno(systemError);
        default: return {ConnectError::Other, lowerFirst(gai_strerror(error))};
    }
}

// A name lookup, owned jointly by the caller and the thread that makes it, which may
// outlive the caller's wait.
struct HostLookup {
    std::string host;
    std::string service;
    bool numericOnly = false;  // an address written in digits: no name service asked
    addrinfo* addresses = nullptr;
    int error = 0;
    int systemError = 0;

    void run() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
        error = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
        systemError = errno;
    }
    ~HostLookup() {
        if (addresses != nullptr) freeaddrinfo(addresses);
    }
};

// The addresses of `host`, or null with *failure filled in.
std::shared_ptr<HostLookup> lookUp(const std::string& host, int port, double deadline, const ComStopCheck& stop,
                                   ConnectFailure* failure) {
    auto lookup = std::make_shared<HostLookup>();
    lookup->host = host;
    lookup->service = std::to_string(port);
    if (!lookUpUnlessStopped(lookup, EAI_NONAME, deadline, stop, failure)) return nullptr;
    if (lookup->error != 0) {
        *failure = failureOfLookup(lookup->error, lookup->systemError);
        return nullptr;
    }
    return lookup;
}

// One address: the connected descriptor, or -1 with *failure filled in.
int connectTo(const addrinfo& address, double deadline, const ComStopCheck& stop, ConnectFailure* failure) {
    int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) {
        *failure = failureOfErrno(errno);
        return -1;
    }
    int result = connect(fd, address.ai_addr, address.ai_addrlen);
    int error = result == 0 ? 0 : errno;
    if (error == EINPROGRESS || error == EINTR) {
        int ready = waitUnlessStopped([fd](double until) { return waitFor(fd, POLLOUT, until); }, deadline, stop);
        socklen_t length = sizeof error;
        if (ready == kWaitStopped) {
            *failure = {ConnectError::Stopped, ""};
            close(fd);
            return -1;
        }
        if (ready == 0)
            error = ETIMEDOUT;
        else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
    }
    if (error != 0) {
        *failure = failureOfErrno(error);
        close(fd);
        return -1;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

std::unique_ptr<TcpConnection> TcpConnection::open(const std::string& host, int port, double deadline,
                                                   const ComStopCheck& stop, ConnectFailure* failure) {
    std::shared_ptr<HostLookup> lookup = lookUp(host, port, deadline, stop, failure);
    if (!lookup) return nullptr;
    int fd = -1;
    for (addrinfo* a = lookup->addresses; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connectTo(*a, deadline, stop, failure);
        if (fd < 0 && (failure->error == ConnectError::TimedOut || failure->error == ConnectError::Stopped)) break;
    }
    if (fd < 0) return nullptr;
    return std::unique_ptr<TcpConnection>(new TcpConnection(fd));
}

// Bytes that arrived unread would make the system reset the connection on close and drop
// what is still queued for sending (the last command to the target); taken first, the
// close is an orderly one.
TcpConnection::~TcpConnection() {
    uint8_t unread[512];
    while (receive(unread, sizeof unread) > 0) {
    }
    close(static_cast<int>(handle_));
}

int TcpConnection::send(const uint8_t* data, int count) {
    for (;;) {
        ssize_t n = ::send(static_cast<int>(handle_), data, static_cast<size_t>(count), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : kSocketGone;
    }
}

int TcpConnection::receive(uint8_t* buffer, int maxCount) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(handle_), buffer, static_cast<size_t>(maxCount), 0);
        if (n > 0) return static_cast<int>(n);
        if (n == 0) return kSocketGone;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : kSocketGone;
    }
}

int TcpConnection::waitReadable(double deadline) {
    int ready = waitFor(static_cast<int>(handle_), POLLIN, deadline);
    return ready < 0 ? kSocketGone : ready;
}

int TcpConnection::waitWritable(double deadline) {
    int ready = waitFor(static_cast<int>(handle_), POLLOUT, deadline);
    return ready < 0 ? kSocketGone : ready;
}

int TcpConnection::unsentBytes() {
    int unsent = 0;
    if (ioctl(static_cast<int>(handle_), SIOCOUTQNSD, &unsent) != 0) return 0;
    return unsent;
}
