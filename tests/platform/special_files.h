// Helpers for tests of what the program does with special files and as another user: a
// child process run as an unprivileged user, and a guard that frees a reader stuck on a
// FIFO so that a test of "never blocks" fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

// What a check run by runAsNobody returns when the machine cannot show what it tests
// (the folders above the test folder are closed to ordinary users, as in a chroot whose
// root was made with mode 0700).
constexpr int kCannotShow = 99;

// True when the calling user may search `folder` and every folder above it.
inline bool folderOpenToMe(const std::string& folder) {
    return faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) == 0;
}

// Runs `check` in a child that first drops to uid/gid 65534 and returns its exit status
// (0: every check in it held), or -1 when the child did not exit. Call as root only.
inline int runAsNobody(const std::function<int()>& check) {
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(check());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// While alive, opens and closes the FIFO's writing end after `seconds`, which ends any
// open or read of it that waits for a writer.
class FifoUnblocker {
public:
    FifoUnblocker(std::string path, double seconds)
        : path_(std::move(path)), thread_([this, seconds] { run(seconds); }) {}
    ~FifoUnblocker() {
        done_ = true;
        thread_.join();
    }

private:
    void run(double seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done_) return;
        int fd = open(path_.c_str(), O_RDWR | O_NONBLOCK);  // never waits, counts as a writer
        if (fd >= 0) close(fd);
    }

    std::string path_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};
