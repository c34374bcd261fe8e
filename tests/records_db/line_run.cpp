#include "tests/records_db/line_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The writers that share the second settings folder; the killed one is A2, the held one B1.
const char* const kStations[] = {"A1", "A2", "A3", "B1", "B2", "B3"};

// A guard against a run that hangs, far beyond what a loaded machine takes.
constexpr int kEventTimeoutMs = 60000;

}  // namespace

LineRun::LineRun(std::string writerProgram, std::string target, std::vector<std::string> extraArguments)
    : program_(std::move(writerProgram)), target_(std::move(target)), extra_(std::move(extraArguments)) {}

LineRun::~LineRun() {
    for (LineWriter& w : writers_) {
        if (w.pid > 0) {
            kill(w.pid, SIGKILL);
            waitpid(w.pid, nullptr, 0);
        }
        if (w.input >= 0) close(w.input);
        if (w.output >= 0) close(w.output);
    }
}

void LineRun::start(LineWriter& w) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    std::vector<std::string> arguments = {program_, target_, w.spoolFolder, w.station, std::to_string(w.quota)};
    // A run that ends before it comes to its board (a database busy for longer than the
    // writer waits, on a loaded machine) is followed by one that waits there again.
    if (!w.held && w.holdAt > 0) arguments.insert(arguments.end(), {"--hold-at", std::to_string(w.holdAt)});
    arguments.insert(arguments.end(), {"--fail-every", "6"});
    arguments.insert(arguments.end(), extra_.begin(), extra_.end());
    pid_t child = fork();
    if (child == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    w.pid = child;
    w.input = in[1];
    w.output = out[0];
    w.pending.clear();
    ++w.runs;
}

// The next line of any running writer, or the end of one (its output closed, then waited
// for). Returns false when nothing came within the guard's time.
bool LineRun::nextEvent(size_t* which, std::string* line, bool* ended) {
    while (true) {
        for (size_t i = 0; i < writers_.size(); ++i) {
            LineWriter& w = writers_[i];
            size_t end = w.pending.find('\n');
            if (end == std::string::npos) continue;
            *which = i;
            *line = w.pending.substr(0, end);
            *ended = false;
            w.pending.erase(0, end + 1);
            return true;
        }
        std::vector<pollfd> fds;
        std::vector<size_t> owners;
        for (size_t i = 0; i < writers_.size(); ++i)
            if (writers_[i].output >= 0) {
                fds.push_back(pollfd{writers_[i].output, POLLIN, 0});
                owners.push_back(i);
            }
        if (fds.empty()) return false;
        int ready = poll(fds.data(), fds.size(), kEventTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0) continue;
            LineWriter& w = writers_[owners[k]];
            char buffer[4096];
            ssize_t got = read(w.output, buffer, sizeof buffer);
            if (got > 0) {
                w.pending.append(buffer, static_cast<size_t>(got));
                continue;
            }
            close(w.output);
            close(w.input);
            w.output = w.input = -1;
            waitpid(w.pid, nullptr, 0);
            w.pid = -1;
            *which = owners[k];
            *ended = true;
            return true;
        }
    }
}

void LineRun::take(LineWriter& w, const std::string& line, LineRunResult& result) {
    w.lines.push_back(line);
    if (startsWith(line, "opened ")) result.spoolWrittenIn += strtoull(line.c_str() + 7, nullptr, 10);
    if (startsWith(line, "passed ") || startsWith(line, "spooled passed ")) --w.quota;
    if (startsWith(line, "failed ") || startsWith(line, "spooled failed ")) ++result.failed;
    if (startsWith(line, "spooled ")) result.spooledIds.push_back(line.substr(line.rfind(' ') + 1));
    if (startsWith(line, "lost ")) result.problems.push_back(w.station + ": " + line);
}

LineRunResult LineRun::run(const std::string& folder, int boards, const std::function<void()>& disturb,
                           const std::function<void()>& restore) {
    LineRunResult result;
    for (const char* station : kStations) {
        LineWriter w;
        w.station = station;
        w.spoolFolder = folder + "/" + station[0];
        mkdir(w.spoolFolder.c_str(), 0755);
        w.quota = boards / 6;
        if (w.station == "A2") w.holdAt = 4;
        if (w.station == "B1") w.holdAt = 8;
        writers_.push_back(w);
    }
    writers_[0].quota += boards % 6;
    for (LineWriter& w : writers_) start(w);
    LineWriter& killed = writers_[1];
    LineWriter& held = writers_[3];
    bool killedAgain = false, killedBack = false, heldWaiting = false, away = false, restored = false;
    int restarts = 0;
    while (true) {
        bool anyRunning = false;
        for (LineWriter& w : writers_) anyRunning = anyRunning || w.pid > 0;
        if (away && !restored && result.spooledWhileAway && !anyRunning) {
            restore();
            restored = true;
        }
        if (!away || restored)
            for (LineWriter& w : writers_)
                if (w.pid <= 0 && w.quota > 0 && restarts++ < 60) start(w);
        anyRunning = false;
        for (LineWriter& w : writers_) anyRunning = anyRunning || w.pid > 0;
        if (!anyRunning) break;
        size_t which = 0;
        std::string line;
        bool ended = false;
        if (!nextEvent(&which, &line, &ended)) {
            result.problems.push_back("the writers said nothing for a minute");
            for (const LineWriter& silent : writers_)
                if (silent.pid > 0)
                    result.problems.push_back(
                        silent.station + " said last: " + (silent.lines.empty() ? "nothing" : silent.lines.back()));
            break;
        }
        LineWriter& w = writers_[which];
        if (ended) continue;
        take(w, line, result);
        if (line == "holding") w.held = true;
        if (&w == &killed && line == "holding" && !killedAgain) {
            kill(w.pid, SIGKILL);
            killedAgain = true;
        }
        if (&w == &killed && killedAgain && !killedBack && startsWith(line, "recovered ")) {
            result.recoveredByKilled = strtoull(line.c_str() + 10, nullptr, 10);
            killedBack = true;
        }
        if (&w == &held && line == "holding") heldWaiting = true;
        if (&w == &held && away && startsWith(line, "spooled ")) result.spooledWhileAway = true;
        // The target goes away only once the killed writer runs again, so that the kill
        // and the going away are each seen on their own.
        if (heldWaiting && !away && killedBack) {
            disturb();
            away = true;
            if (write(held.input, "\n", 1) != 1) result.problems.push_back("the held writer cannot be woken");
        }
    }
    for (LineWriter& w : writers_)
        if (w.quota > 0) result.problems.push_back(w.station + " still had " + std::to_string(w.quota) + " boards");
    if (!away) result.problems.push_back("the target was never taken away");
    return result;
}
