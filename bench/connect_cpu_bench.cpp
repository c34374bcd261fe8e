// CPU time of a silent connect attempt: the command line against a simulated target that
// never answers, on a pseudo-terminal (which, like a USB CDC device, does not pace the
// writes at the baud rate). Reports, for each rate, the child's user and system time, the
// share of one core that is, and the bytes the target received against the line's own
// rate.
//
//   connect_cpu_bench VENTRIK [BAUD...]   (default 19200 115200 921600; each attempt lasts
//                                          the full 15 s connect time-out)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/bootloader_sim.h"

namespace {

// One silent attempt at `baud`; false when it did not end as "no bootloader" (3).
bool attempt(const char* ventrik, const std::string& baud) {
    char pattern[] = "/tmp/ventrik-cpu-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    setenv("VENTRIK_HOME", pattern, 1);
    auto sim = ventrik_sim::BootloaderSim::createPty();
    if (!sim || !sim->linkAs(std::string(pattern) + "/ports/com7")) return false;
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    sim->start();

    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execl(ventrik, ventrik, "--port", "7", "--baud", baud.c_str(), static_cast<char*>(nullptr));
        _exit(99);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    double system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    unsigned long long received = sim->receivedCount();
    sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(pattern, ignored);
    printf(
        "baud %s: %.1f s attempt, CPU %.2f s user + %.2f s system (%.2f %% of a core), %llu bytes sent (the line "
        "carries %.0f)\n",
        baud.c_str(), wall, user, system, 100.0 * (user + system) / wall, received,
        wall * std::atof(baud.c_str()) / 10.0);
    fflush(stdout);
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        fprintf(stderr, "usage: connect_cpu_bench VENTRIK [BAUD...]\n");
        return 64;
    }
    std::vector<std::string> rates(argv + 2, argv + argc);
    if (rates.empty()) rates = {"19200", "115200", "921600"};
    bool ok = true;
    for (const std::string& baud : rates) ok = attempt(argv[1], baud) && ok;
    return ok ? 0 : 1;
}
