// Stop requests as signals, and the terminal through its descriptor.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/system/console.h"
#include "platform/system/stop_wake.h"

namespace {

// Turns SIGINT and SIGTERM into a count, an optional callback and a byte in a pipe, and answers
// questions about the standard streams. The handler shares only atomics and the pipe with the rest
// of the program. Code that polls stopWakeHandle wakes on the byte and empties the pipe with
// clearStopWake.
std::atomic<int> requests{0};
std::atomic<int> lastSignal{SIGINT};
std::atomic<StopCallback> callback{nullptr};
// A byte goes down this pipe per request, so that a poll elsewhere wakes at once. It stays
// open for the life of the program: a late signal must never write to a reused descriptor.
int wakePipe[2] = {-1, -1};

void onSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    int saved = errno;
    lastSignal.store(number);
    requests.fetch_add(1);
    StopCallback onStop = callback.load();
    if (onStop != nullptr) onStop();
    // The pipe is non-blocking: when it is full the byte is lost, but those already waiting still
    // wake the poll.
    char byte = 1;
    (void)!write(wakePipe[1], &byte, 1);
    errno = saved;
}

void setStopSignals(void (*handler)(int)) {
    // Zeroed flags leave out SA_RESTART, so a blocking call such as read fails with EINTR.
    struct sigaction action {};
    action.sa_handler = handler;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

bool installStopHandler(StopCallback onStop, std::string* problem) {
    // Made once and reused by later installs.
    if (wakePipe[0] < 0 && pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (problem != nullptr) *problem = strerror(errno);
        return false;
    }
    // Count and callback are set before the handler, and unblocking comes last, so a signal held
    // pending reaches onSignal instead of ending the program.
    requests.store(0);
    callback.store(onStop);
    setStopSignals(onSignal);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
    return true;
}

void removeStopHandler() {
    setStopSignals(SIG_DFL);
    callback.store(nullptr);
}

int stopRequestCount() { return requests.load(); }

void ignoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

bool holdStandardStreams() {
    bool outputClosed = false;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, normally fd itself as the loop climbs from 0;
        // dup2 covers the other case.
        int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
        outputClosed = outputClosed || fd == 1;
    }
    return outputClosed;
}

bool isTerminal(FILE* stream) { return isatty(fileno(stream)) == 1; }

int terminalWidth(FILE* stream) {
    winsize size{};
    // A terminal whose size was never set reports 0 columns, which counts as unknown.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col;
    return 0;
}

bool isSystemHelpSwitch(const std::string&) { return false; }

void prepareConsoleOutput() {}

intptr_t stopWakeHandle() { return wakePipe[0]; }

void clearStopWake() {
    char drained[64];
    // Ends when the empty non-blocking pipe makes read return -1; the request count is untouched.
    while (read(wakePipe[0], drained, sizeof drained) > 0) {
    }
}

int lastStopSignal() { return lastSignal.load(); }
