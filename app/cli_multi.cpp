#include "app/cli_multi.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/cli_table.h"
#include "platform/runtime.h"

namespace {

constexpr int kChildEventsFd = 3;
constexpr double kRedrawInterval = 0.1;  // at most ten redraws a second

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t lastSignal = 0;

void onSignal(int number) {
    lastSignal = number;
    int saved = errno;
    char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

struct Child {
    PortRecord record;
    std::vector<std::string> arguments;
    pid_t pid = -1;
    int eventsFd = -1;
    int outputFd = -1;
    std::string eventsPending;
    std::string outputPending;
    double startedAt = 0;
    bool ended = false;
};

class PortsRun {
public:
    PortsRun(const Options& o, const std::vector<PortTarget>& ports, FILE* human);
    ~PortsRun();
    int run(std::vector<PortRecord>* records);

private:
    bool setUp();
    void spawn(Child& child);
    void loop();
    void forwardSignal();
    void readFrom(Child& child, int& fd, std::string& pending, bool events);
    void takeLine(Child& child, const std::string& line, bool event);
    void addLogLine(Child& child, const std::string& text);
    void reap(Child& child);
    void redraw(bool force);
    bool allEnded() const;

    FILE* human_;
    bool onTerminal_;
    std::vector<Child> children_;
    LiveTable table_;
    double lastDraw_ = -1;
    bool dirty_ = true;
    int signalsSeen_ = 0;
    std::string executable_ = "/proc/self/exe";
};

PortsRun::PortsRun(const Options& o, const std::vector<PortTarget>& ports, FILE* human)
    : human_(human), onTerminal_(isatty(fileno(human)) == 1), table_(human) {
    for (const PortTarget& p : ports) {
        Child child;
        child.record.number = p.number;
        child.record.device = p.device;
        child.record.description = p.description;
        child.record.serialNumber = p.serialNumber;
        child.arguments =
            childArguments(o, p.named ? p.given : std::to_string(p.number), p.named ? p.number : 0, kChildEventsFd);
        children_.push_back(child);
    }
}

PortsRun::~PortsRun() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    for (int& fd : signalPipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool PortsRun::setUp() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

// Descriptor 3 of the child gets its events, 1 and 2 its other output; all else closes
// on exec. The child starts with SIGINT and SIGTERM blocked and unblocks them once its
// own handlers are in place, so an early Ctrl+C still ends it cleanly with 130.
void PortsRun::spawn(Child& child) {
    int events[2], output[2];
    if (pipe2(events, O_CLOEXEC) != 0) return;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(events[0]);
        close(events[1]);
        return;
    }
    std::vector<char*> argv{const_cast<char*>("ventrik")};
    for (std::string& a : child.arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    sigset_t stopSignals, before;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &before);
    child.startedAt = Timer();
    pid_t pid = fork();
    if (pid == 0) {
        int eventsHigh = fcntl(events[1], F_DUPFD_CLOEXEC, 10);
        int outputHigh = fcntl(output[1], F_DUPFD_CLOEXEC, 10);
        if (eventsHigh < 0 || outputHigh < 0 || dup2(outputHigh, 1) < 0 || dup2(outputHigh, 2) < 0 ||
            dup2(eventsHigh, kChildEventsFd) < 0)
            _exit(127);
        execv(executable_.c_str(), argv.data());
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(events[1]);
    close(output[1]);
    if (pid < 0) {
        close(events[0]);
        close(output[0]);
        addLogLine(child, std::string("Cannot start a process for this port: ") + strerror(errno) + ".");
        child.record.outcome = "Crashed";
        child.record.exitStatus = kExitNoProcess;
        child.ended = true;
        return;
    }
    child.pid = pid;
    child.eventsFd = events[0];
    child.outputFd = output[0];
}

void PortsRun::addLogLine(Child& child, const std::string& text) {
    child.record.log.push_back(LogEntry{Timer() - child.startedAt, text});
    if (onTerminal_) return;
    std::string line = "COM" + std::to_string(child.record.number) + ": " + text + "\n";
    fwrite(line.data(), 1, line.size(), human_);
    fflush(human_);
}

void PortsRun::takeLine(Child& child, const std::string& line, bool event) {
    dirty_ = true;
    if (!event) {
        addLogLine(child, line);
        return;
    }
    size_t logged = child.record.log.size();
    if (!applyEvent(child.record, line) || onTerminal_ || child.record.log.size() == logged) return;
    std::string text = "COM" + std::to_string(child.record.number) + ": " + child.record.log.back().text + "\n";
    fwrite(text.data(), 1, text.size(), human_);
    fflush(human_);
}

void PortsRun::readFrom(Child& child, int& fd, std::string& pending, bool events) {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            takeLine(child, pending.substr(0, end), events);
            pending.erase(0, end + 1);
        }
        return;
    }
    if (!pending.empty()) takeLine(child, pending, events);
    pending.clear();
    close(fd);
    fd = -1;
}

void PortsRun::reap(Child& child) {
    int raw = 0;
    pid_t done = waitpid(child.pid, &raw, 0);
    child.ended = true;
    dirty_ = true;  // its row now shows the result
    child.record.durationSeconds = Timer() - child.startedAt;
    PortRecord& r = child.record;
    if (done == child.pid && WIFEXITED(raw)) {
        r.exitStatus = WEXITSTATUS(raw);
        if (r.finished) return;
        addLogLine(child, "The port's process ended with exit status " + std::to_string(r.exitStatus) +
                              " before it had an outcome.");
        if (r.exitStatus == 0) r.exitStatus = kExitNoOutcome;
    } else {
        int number = done == child.pid && WIFSIGNALED(raw) ? WTERMSIG(raw) : SIGKILL;
        r.exitStatus = 128 + number;
        addLogLine(child, "The port's process was ended by signal " + std::to_string(number) + " (" +
                              strsignal(number) + ").");
    }
    r.outcome = "Crashed";
}

void PortsRun::forwardSignal() {
    char drained[16];
    while (read(signalPipe[0], drained, sizeof drained) > 0) ++signalsSeen_;
    int number = signalsSeen_ > 1 ? SIGKILL : static_cast<int>(lastSignal);
    for (Child& child : children_)
        if (!child.ended && child.pid > 0) kill(child.pid, number);
}

void PortsRun::redraw(bool force) {
    if (!onTerminal_ || !dirty_) return;
    double now = Timer();
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < kRedrawInterval) return;
    std::vector<TableRow> rows;
    for (const Child& child : children_) rows.push_back(tableRow(child.record, child.ended));
    table_.draw(rows);
    lastDraw_ = now;
    dirty_ = false;
}

bool PortsRun::allEnded() const {
    for (const Child& child : children_)
        if (!child.ended) return false;
    return true;
}

void PortsRun::loop() {
    while (!allEnded()) {
        std::vector<pollfd> fds{{signalPipe[0], POLLIN, 0}};
        std::vector<std::pair<Child*, bool>> owners{{nullptr, false}};
        for (Child& child : children_) {
            if (child.eventsFd >= 0) {
                fds.push_back({child.eventsFd, POLLIN, 0});
                owners.push_back({&child, true});
            }
            if (child.outputFd >= 0) {
                fds.push_back({child.outputFd, POLLIN, 0});
                owners.push_back({&child, false});
            }
        }
        int timeout = onTerminal_ && dirty_ ? static_cast<int>(kRedrawInterval * 1000) : 1000;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) forwardSignal();
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Child& child = *owners[i].first;
            if (owners[i].second)
                readFrom(child, child.eventsFd, child.eventsPending, true);
            else
                readFrom(child, child.outputFd, child.outputPending, false);
        }
        // Both pipes closed: the child has ended or is ending now.
        for (Child& child : children_)
            if (!child.ended && child.eventsFd < 0 && child.outputFd < 0) reap(child);
        redraw(false);
    }
}

int PortsRun::run(std::vector<PortRecord>* records) {
    if (!setUp()) {
        fprintf(stderr, "ventrik: cannot watch for Ctrl+C (%s)\n", strerror(errno));
        return kExitNoProcess;
    }
    for (Child& child : children_) spawn(child);
    loop();
    redraw(true);
    records->clear();
    int status = kExitOk;
    for (const Child& child : children_) {
        records->push_back(child.record);
        if (status == kExitOk) status = child.record.exitStatus;
    }
    printSummary(human_, *records);
    return status;
}

}  // namespace

int runPortsConcurrently(const Options& o, const std::vector<PortTarget>& ports, FILE* human,
                         std::vector<PortRecord>* records) {
    PortsRun run(o, ports, human);
    return run.run(records);
}
