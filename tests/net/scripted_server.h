// A device server of the tests' own on 127.0.0.1: it takes one connection and plays a
// script, each step waiting for the exact bytes the client must send next and then
// answering, so a test sees every byte of every command and can play any server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Bytes written as numbers: bytes({0xFF, 0xFB, 44}).
std::string bytes(std::initializer_list<int> values);
// "ff fb 2c" for messages.
std::string hex(const std::string& data);

class ScriptedServer {
public:
    struct Step {
        std::string expect;       // the client's next bytes, exactly ("" for none)
        std::string answer;       // then sent to the client
        bool byteByByte = false;  // the answer one byte per segment, with a pause between
        bool closeAfter = false;  // then the connection is closed
    };

    explicit ScriptedServer(std::vector<Step> script);
    ~ScriptedServer();

    int port() const { return port_; }
    std::string address() const;  // rfc2217://127.0.0.1:PORT

    // Waits until every step has run, at most `seconds`. Returns "" or what went wrong:
    // the step, the bytes it waited for and the bytes that came.
    std::string finish(double seconds = 10.0);
    // What the client sent after the last step, waiting up to `seconds` for `count` bytes.
    std::string receivedAfterScript(size_t count, double seconds = 5.0);
    // Closes the connection now (the script must have run).
    void closeConnection();

private:
    void run();
    bool readUntil(size_t count, double seconds);
    void sendAnswer(const Step& step);

    std::vector<Step> script_;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable changed_;
    std::string received_;  // not matched against a step yet
    bool scriptDone_ = false;
    std::string problem_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port of 127.0.0.1 nothing listens on (bound, then released).
int unusedLoopbackPort();

// A listener on 127.0.0.1 whose queue of connections is full: it accepts none, and drops
// further connection requests unanswered, as a host behind a firewall that drops them
// does (a connect to it waits until its time runs out).
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    bool ready() const { return filler_ >= 0; }
    std::string address() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int filler_ = -1;  // the connection that fills the queue
    int port_ = 0;
};
