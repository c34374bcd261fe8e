// Runs the real `ventrik` program as a script would and keeps what it printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CliRun {
    int status;          // the exit status, -1 when it did not exit normally
    std::string output;  // standard output; standard error too when asked for
};

// Runs a shell command line and keeps its standard output.
inline CliRun runShell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    CliRun run{-1, ""};
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// `arguments` go through the shell as they are.
inline CliRun runCli(const std::string& arguments, bool withStandardError) {
    return runShell(std::string(VENTRIK_CLI) + " " + arguments + (withStandardError ? " 2>&1" : " 2>/dev/null"));
}

// Runs the program with standard output and error on a terminal `columns` wide, as a
// person at a console runs it, and keeps all the terminal received. The test holds the
// terminal's other side open until the end, so no output is lost when the program ends.
inline CliRun runOnTerminal(std::vector<std::string> arguments, unsigned short columns = 80) {
    CliRun run{-1, ""};
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
    arguments.insert(arguments.begin(), VENTRIK_CLI);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        execv(VENTRIK_CLI, argv.data());
        _exit(99);
    }
    int raw = 0;
    bool ended = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.output.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        if (ended) break;  // ended, and nothing more came for 200 ms
        ended = waitpid(child, &raw, WNOHANG) == child;
    }
    close(slave);
    close(master);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The program as a production line's script starts it, running while the test goes on:
// standard output and error into files, its process id at hand for signals. With
// `ownGroup` it leads a process group of its own, so that a signal to that group reaches
// it and every process it starts, as Ctrl+C at a terminal does. The simulators' threads
// run on while it forks, so the child does nothing but set up its descriptors and exec.
class CliProcess {
public:
    CliProcess(const std::string& outputFile, const std::string& errorFile, const std::vector<std::string>& arguments,
               bool ownGroup = false)
        : out_(outputFile), err_(errorFile), args_{VENTRIK_CLI} {
        args_.insert(args_.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            if ((ownGroup && setpgid(0, 0) != 0) || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(98);
            execv(VENTRIK_CLI, argv.data());
            _exit(99);
        }
        close(out);
        close(err);
    }
    ~CliProcess() {
        if (!waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status; -1 when a signal ended it.
    int wait() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        waited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string out() const { return fileText(out_); }
    std::string err() const { return fileText(err_); }

    static std::string fileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string out_, err_;
    std::vector<std::string> args_;
    pid_t pid_;
    bool waited_ = false;
};
