// Child processes by fork and exec of /proc/self/exe, read with one poll.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/process.h"
#include "platform/system/stop_wake.h"

namespace {

constexpr int kChildEventsFd = 3;

void closeBoth(int pair[2]) {
    close(pair[0]);
    close(pair[1]);
}

int streamIndex(ChildStream stream) { return stream == ChildStream::Output ? 0 : 1; }

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    int fds[2] = {-1, -1};  // read ends: output, events
    bool waited = false;
    ChildEnd end;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
    if (!state_->waited) {
        kill();
        wait();
    }
    for (int fd : state_->fds)
        if (fd >= 0) close(fd);
}

bool ChildProcess::streamOpen(ChildStream stream) const { return state_->fds[streamIndex(stream)] >= 0; }

ChildEnd ChildProcess::wait() {
    State& s = *state_;
    if (s.waited) return s.end;
    int raw = 0;
    pid_t done;
    do {
        done = waitpid(s.pid, &raw, 0);
    } while (done < 0 && errno == EINTR);
    s.waited = true;
    if (done == s.pid && WIFEXITED(raw)) {
        s.end.exited = true;
        s.end.exitStatus = WEXITSTATUS(raw);
    } else {
        // A child that cannot be waited for is gone without a trace: counted as killed.
        s.end.signal = done == s.pid && WIFSIGNALED(raw) ? WTERMSIG(raw) : SIGKILL;
        s.end.cause = strsignal(s.end.signal);
    }
    return s.end;
}

bool ChildProcess::requestStop() { return !state_->waited && ::kill(state_->pid, lastStopSignal()) == 0; }

bool ChildProcess::kill() { return !state_->waited && ::kill(state_->pid, SIGKILL) == 0; }

long ChildProcess::processId() const { return static_cast<long>(state_->pid); }

// Descriptor 3 of the child gets its events, 1 and 2 its other output; all else closes on
// exec. The child starts with SIGINT and SIGTERM blocked and unblocks them once its own
// handlers are in place (installStopHandler), so an early Ctrl+C still ends it cleanly.
std::unique_ptr<ChildProcess> startSelf(const std::vector<std::string>& arguments, const std::string& eventsOption,
                                        std::string* problem) {
    int events[2], output[2];
    if (pipe2(events, O_CLOEXEC) != 0) {
        *problem = strerror(errno);
        return nullptr;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *problem = strerror(errno);
        closeBoth(events);
        return nullptr;
    }
    std::vector<std::string> all{program_invocation_name};
    all.insert(all.end(), arguments.begin(), arguments.end());
    all.push_back(eventsOption);
    all.push_back(std::to_string(kChildEventsFd));
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    sigset_t stopSignals, before;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &before);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A child whose parent was killed would go on with a board that no one records,
        // holding a serial number its parent's next run gives out again: it ends with it.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // Moved up first, so that no dup2 below overwrites a pipe end it still needs.
        int eventsHigh = fcntl(events[1], F_DUPFD_CLOEXEC, 10);
        int outputHigh = fcntl(output[1], F_DUPFD_CLOEXEC, 10);
        if (eventsHigh < 0 || outputHigh < 0 || dup2(outputHigh, 1) < 0 || dup2(outputHigh, 2) < 0 ||
            dup2(eventsHigh, kChildEventsFd) < 0)
            _exit(127);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int forkError = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(events[1]);
    close(output[1]);
    if (pid < 0) {
        close(events[0]);
        close(output[0]);
        *problem = strerror(forkError);
        return nullptr;
    }
    auto state = std::make_unique<ChildProcess::State>();
    state->pid = pid;
    state->fds[0] = output[0];
    state->fds[1] = events[0];
    return std::make_unique<ChildProcess>(std::move(state));
}

std::vector<ChildChunk> readChildren(const std::vector<ChildProcess*>& children, double timeoutSeconds) {
    std::vector<pollfd> fds;
    std::vector<std::pair<ChildProcess*, ChildStream>> owners;
    int wake = static_cast<int>(stopWakeHandle());
    if (wake >= 0) {
        fds.push_back({wake, POLLIN, 0});
        owners.push_back({nullptr, ChildStream::Output});
    }
    for (ChildProcess* child : children) {
        for (ChildStream stream : {ChildStream::Output, ChildStream::Events}) {
            int fd = child->state_->fds[streamIndex(stream)];
            if (fd < 0) continue;
            fds.push_back({fd, POLLIN, 0});
            owners.push_back({child, stream});
        }
    }
    std::vector<ChildChunk> chunks;
    int timeout = timeoutSeconds > 0 ? static_cast<int>(std::ceil(timeoutSeconds * 1000)) : 0;
    if (poll(fds.data(), fds.size(), timeout) <= 0) return chunks;  // time-out, or a signal came
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        ChildProcess* child = owners[i].first;
        if (child == nullptr) {
            clearStopWake();
            continue;
        }
        char buffer[4096];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n > 0) {
            chunks.push_back(ChildChunk{child, owners[i].second, std::string(buffer, static_cast<size_t>(n)), false});
            continue;
        }
        close(fds[i].fd);
        child->state_->fds[streamIndex(owners[i].second)] = -1;
        chunks.push_back(ChildChunk{child, owners[i].second, std::string(), true});
    }
    return chunks;
}

bool writeEventsChannel(long long channel, const std::string& text) {
    int fd = static_cast<int>(channel);
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<std::string> programArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string hostName() {
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}
