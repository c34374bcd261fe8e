#include "tests/net/ser2net_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/net/scripted_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// True when a socket listens on `port` of 127.0.0.1, as the kernel lists it: no
// connection is made, so ser2net never opens its device to find out.
bool listensOnLoopback(int port) {
    std::ifstream table("/proc/net/tcp");
    char local[32];
    snprintf(local, sizeof local, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;
    }
    return false;
}

}  // namespace

std::string Ser2net::program() {
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (access(path, X_OK) == 0) return path;
    return std::string();
}

Ser2net::Ser2net(const std::string& folder, const std::string& device, const std::string& accepter, bool charDelay)
    : folder_(folder) {
    // The free port is found by binding and releasing it; should another program take it
    // in between, ser2net cannot listen there and the next one is tried.
    for (int attempt = 0; attempt < 3 && !listening_; ++attempt) listening_ = start(device, accepter, charDelay);
}

Ser2net::~Ser2net() { stop(SIGTERM); }

bool Ser2net::start(const std::string& device, const std::string& accepter, bool charDelay) {
    stop(SIGTERM);
    port_ = unusedLoopbackPort();
    std::string config = folder_ + "/ser2net.yaml";
    std::ofstream(config) << "connection: &port\n"
                          << "    accepter: " << accepter << ",tcp,127.0.0.1," << port_ << "\n"
                          << "    connector: serialdev," << device << ",19200n81,local\n"
                          << "    options:\n"
                          << "      kickolduser: true\n"
                          << (charDelay ? "" : "      chardelay: false\n");
    std::string logPath = folder_ + "/ser2net.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = Ser2net::program();
    // -n: stay in the foreground; -d: log to stderr; -P: its pid file in the test folder.
    std::string pidFile = folder_ + "/ser2net.pid";
    const char* argv[] = {program.c_str(), "-n", "-d", "-c", config.c_str(), "-P", pidFile.c_str(), nullptr};
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        return false;
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (listensOnLoopback(port_)) return true;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void Ser2net::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::kill(pid_, SIGCONT);  // a paused server takes its signal only once it runs
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

void Ser2net::kill() { stop(SIGKILL); }

void Ser2net::pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Ser2net::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string Ser2net::log() const {
    std::ifstream in(folder_ + "/ser2net.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
