/*
 * Plays a fixed dialogue with one TCP client on loopback, for tests. A thread accepts one
 * connection, then for each step waits for the expected bytes and sends the answer; the first
 * mismatch ends the script with a description. The test's thread waits on changed_ for the
 * outcome, and lock_ guards the received bytes and the result they share. A byte in the wake_ pipe
 * gets the thread out of poll at shutdown. FullListener is separate: it holds a port whose accept
 * queue is already occupied.
 */
#include "tests/net/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// The port is left at zero, so the kernel picks a free one at bind; getsockname then reads back
// which.
int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// Bytes are taken as unsigned char because a negative char would widen to eight digits: 255 must
// give "ff", not "ffffffff". So bytes({255, 0}) becomes "ff 00".
std::string hex(const std::string& data) {
    std::string out;
    char text[4];
    for (unsigned char c : data) {
        snprintf(text, sizeof text, "%02x", c);
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// The listener is closed again at once, so the port has no listener when the caller gets its
// number. Nothing reserves it afterwards.
int unusedLoopbackPort() {
    int port = 0;
    close(listenOnLoopback(&port));
    return port;
}

ScriptedServer::ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = listenOnLoopback(&port_);
    if (pipe(wake_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    // stop_ is set before the wake byte, so the woken thread finds it true. The descriptors are
    // closed only after the join, since the thread polls them until then.
    stop_ = true;
    if (write(wake_[1], "x", 1) != 1) perror("wake");
    thread_.join();
    if (connection_ >= 0) close(connection_);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string ScriptedServer::address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

// Reads until `count` bytes wait in received_, the time runs out, the client closes or
// the server stops. True when they are there.
bool ScriptedServer::readUntil(size_t count, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Bytes left over from earlier reads count too, and a count of zero succeeds without
            // reading.
            if (received_.size() >= count) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || stop_) return false;
        pollfd p[2] = {{connection_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A timeout, an interrupted poll or a wake byte all go back to the top, where the deadline
        // and stop_ decide.
        if (poll(p, 2, static_cast<int>(left)) <= 0 || p[1].revents) continue;
        char buffer[4096];
        ssize_t n = read(connection_, buffer, sizeof buffer);
        if (n <= 0) return false;
        std::lock_guard<std::mutex> guard(lock_);
        received_.append(buffer, static_cast<size_t>(n));
        changed_.notify_all();
    }
}

void ScriptedServer::sendAnswer(const Step& step) {
    // An empty answer gives a piece of 0, but the loop then never starts. A 3-byte answer sent
    // byte by byte takes three sends with a pause after each.
    size_t piece = step.byteByByte ? 1 : step.answer.size();
    for (size_t at = 0; at < step.answer.size(); at += piece) {
        if (send(connection_, step.answer.data() + at, std::min(piece, step.answer.size() - at), MSG_NOSIGNAL) < 0)
            return;
        if (step.byteByByte) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ScriptedServer::run() {
    pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (poll(p, 2, -1) <= 0) {
    }
    if (stop_) return;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    // Without this, the kernel could hold back small sends and join the single bytes of a
    // byteByByte answer.
    setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    for (size_t i = 0; i < script_.size(); ++i) {
        const Step& step = script_[i];
        // readUntil takes lock_ itself, so it must run before the guard below.
        bool came = readUntil(step.expect.size(), 10.0);
        std::lock_guard<std::mutex> guard(lock_);
        std::string got = received_.substr(0, step.expect.size());
        if (!came || got != step.expect) {
            problem_ = "step " + std::to_string(i) + " waited for [" + hex(step.expect) + "] and got [" +
                       hex(received_) + "]" + (came ? "" : " before the time ran out or the client closed");
            scriptDone_ = true;
            changed_.notify_all();
            return;
        }
        // Only the expected bytes go; any surplus stays for the next step or for
        // receivedAfterScript.
        received_.erase(0, step.expect.size());
        sendAnswer(step);
        if (step.closeAfter) {
            close(connection_);
            connection_ = -1;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        scriptDone_ = true;
        changed_.notify_all();
    }
    // Keeps collecting what the client sends after the script, until it closes, the server stops
    // or an hour passes.
    if (connection_ >= 0) readUntil(SIZE_MAX, 3600.0);
}

// A failed step also sets scriptDone_, so a mismatch is reported at once instead of after the full
// wait.
std::string ScriptedServer::finish(double seconds) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return scriptDone_; }))
        return "the script did not run to its end; waiting for more bytes, got [" + hex(received_) + "]";
    return problem_;
}

std::string ScriptedServer::receivedAfterScript(size_t count, double seconds) {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait's result is ignored: on a timeout the caller gets whatever has arrived, perhaps
    // fewer than count bytes.
    changed_.wait_for(guard, std::chrono::duration<double>(seconds),
                      [&] { return scriptDone_ && received_.size() >= count; });
    return received_;
}

void ScriptedServer::closeConnection() {
    std::lock_guard<std::mutex> guard(lock_);
    // shutdown ends the connection but keeps the descriptor valid for the thread that may be
    // polling it; the destructor closes it.
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
}

FullListener::FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    // With a backlog of 0, Linux still queues one connection. The filler below takes that place
    // and is never accepted, so a later connect gets no answer and hangs.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return;
    port_ = ntohs(a.sin_port);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        filler_ = filler;
    else
        close(filler);
}

FullListener::~FullListener() {
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
}
