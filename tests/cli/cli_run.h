// Runs the real `ventrik` program as a script would and keeps what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CliRun {
    int status;          // the exit status, -1 when it did not exit normally
    std::string output;  // standard output; standard error too when asked for
};

// `arguments` go through the shell as they are.
inline CliRun runCli(const std::string& arguments, bool withStandardError) {
    std::string command = std::string(VENTRIK_CLI) + " " + arguments + (withStandardError ? " 2>&1" : " 2>/dev/null");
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
