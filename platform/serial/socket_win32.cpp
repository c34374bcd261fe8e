// TCP connections over Winsock: non-blocking sockets, waits by select on the caller's
// deadline. select, not WSAPoll: WSAPoll on older Windows never reports a refused connect.
// Winsock is started once, on the first connection, and left running until the end.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/host_lookup.h"
#include "platform/serial/socket.h"
#include "platform/serial/stop_wait.h"

namespace {

std::once_flag winsockStarted;
int winsockStartError = 0;

void startWinsock() {
    WSADATA data;
    winsockStartError = WSAStartup(MAKEWORD(2, 2), &data);
}

SOCKET socketOf(intptr_t handle) { return static_cast<SOCKET>(handle); }

timeval secondsToTimeval(double seconds) {
    if (seconds < 0) seconds = 0;
    timeval t;
    t.tv_sec = static_cast<long>(seconds);
    t.tv_usec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e6);
    return t;
}

// Waits until `s` is readable or writable (a failed connect shows in the exception set).
// Returns 1 ready, 0 deadline passed, -1 failed.
int waitFor(SOCKET s, bool forWriting, double deadline) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval wait = secondsToTimeval(deadline - Timer());
    int n = select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, &failed, &wait);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

std::string systemText(int error) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
    return out;
}

ConnectFailure failureOfError(int error) {
    switch (error) {
        case WSAECONNREFUSED: return {ConnectError::Refused, ""};
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETDOWN: return {ConnectError::Unreachable, systemText(error)};
        case WSAETIMEDOUT: return {ConnectError::TimedOut, ""};
        default: return {ConnectError::Other, systemText(error)};
    }
}

ConnectFailure failureOfLookup(int error) {
    switch (error) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA: return {ConnectError::HostNotFound, ""};
        case WSATRY_AGAIN:
        case WSANO_RECOVERY: return {ConnectError::HostNotFound, systemText(error)};
        default: return {ConnectError::Other, systemText(error)};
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

    void run() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        // No AI_ADDRCONFIG: Windows does not count the loopback address as configured, so it
        // would refuse 127.0.0.1 on a machine without a network.
        hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
        error = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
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
        *failure = failureOfLookup(lookup->error);
        return nullptr;
    }
    return lookup;
}

// One address: the connected socket, or INVALID_SOCKET with *failure filled in.
SOCKET connectTo(const addrinfo& address, double deadline, const ComStopCheck& stop, ConnectFailure* failure) {
    SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        *failure = failureOfError(WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            int ready = waitUnlessStopped([s](double until) { return waitFor(s, true, until); }, deadline, stop);
            int length = sizeof error;
            if (ready == kWaitStopped) {
                *failure = {ConnectError::Stopped, ""};
                closesocket(s);
                return INVALID_SOCKET;
            }
            if (ready == 0)
                error = WSAETIMEDOUT;
            else if (ready < 0 || getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
                error = WSAGetLastError();
        }
    }
    if (error != 0) {
        *failure = failureOfError(error);
        closesocket(s);
        return INVALID_SOCKET;
    }
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

std::unique_ptr<TcpConnection> TcpConnection::open(const std::string& host, int port, double deadline,
                                                   const ComStopCheck& stop, ConnectFailure* failure) {
    std::call_once(winsockStarted, startWinsock);
    if (winsockStartError != 0) {
        *failure = failureOfError(winsockStartError);
        return nullptr;
    }
    std::shared_ptr<HostLookup> lookup = lookUp(host, port, deadline, stop, failure);
    if (!lookup) return nullptr;
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = lookup->addresses; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
        s = connectTo(*a, deadline, stop, failure);
        if (s == INVALID_SOCKET &&
            (failure->error == ConnectError::TimedOut || failure->error == ConnectError::Stopped))
            break;
    }
    if (s == INVALID_SOCKET) return nullptr;
    return std::unique_ptr<TcpConnection>(new TcpConnection(static_cast<intptr_t>(s)));
}

// Bytes that arrived unread would make the system reset the connection on close and drop
// what is still queued for sending (the last command to the target); taken first, the
// close is an orderly one.
TcpConnection::~TcpConnection() {
    uint8_t unread[512];
    while (receive(unread, sizeof unread) > 0) {
    }
    closesocket(socketOf(handle_));
}

int TcpConnection::send(const uint8_t* data, int count) {
    int n = ::send(socketOf(handle_), reinterpret_cast<const char*>(data), count, 0);
    if (n != SOCKET_ERROR) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSocketGone;
}

int TcpConnection::receive(uint8_t* buffer, int maxCount) {
    int n = ::recv(socketOf(handle_), reinterpret_cast<char*>(buffer), maxCount, 0);
    if (n > 0) return n;
    if (n == 0) return kSocketGone;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSocketGone;
}

int TcpConnection::waitReadable(double deadline) {
    int ready = waitFor(socketOf(handle_), false, deadline);
    return ready < 0 ? kSocketGone : ready;
}

int TcpConnection::waitWritable(double deadline) {
    int ready = waitFor(socketOf(handle_), true, deadline);
    return ready < 0 ? kSocketGone : ready;
}

int TcpConnection::unsentBytes() { return 0; }
