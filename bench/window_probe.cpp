// Starts a window program on the current X display and watches it from outside:
//   - the time from start until its first window is mapped (a MapNotify on the root for
//     a window whose _NET_WM_PID is the program's);
//   - its peak memory (VmHWM from /proc/PID/status) once it has settled;
//   - the CPU time it uses while idle: utime + stime from /proc/PID/stat (in clock ticks),
//     and the run time of all its threads from their schedstat (in nanoseconds).
// Then it ends the program with SIGTERM.
//
//   window_probe [--settle SECONDS] [--idle SECONDS] -- PROGRAM [ARG...]
// prints one line: map_ms=... vmhwm_kib=... idle_cpu_ms=... idle_run_ms=... idle_s=...
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "window_probe: %s\n", what.c_str());
    exit(1);
}

long windowPid(Display* display, Window window, Atom pidAtom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

long statusKib(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0) return atol(line.c_str() + n);
    return -1;
}

// utime + stime in clock ticks.
long long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = atoll(field.c_str());
        if (i == 15) stime = atoll(field.c_str());
    }
    return utime + stime;
}

// Time on a CPU, in nanoseconds, summed over every thread (/proc/PID/task/*/schedstat).
long long runNanoseconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    double settle = 1.0, idle = 0.0;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--settle") == 0 && i + 1 < argc)
            settle = atof(argv[++i]);
        else if (strcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            idle = atof(argv[++i]);
        else
            fail(std::string("unknown argument ") + argv[i]);
    }
    if (i + 1 >= argc) fail("usage: window_probe [--settle S] [--idle S] -- PROGRAM [ARG...]");
    char** command = argv + i + 1;

    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("cannot open the X display");
    const Window root = DefaultRootWindow(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ) != 0)
        fail(std::string("cannot start ") + command[0]);

    double mapMs = -1;
    const int fd = ConnectionNumber(display);
    while (mapMs < 0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && windowPid(display, event.xmap.window, pidAtom) == pid) {
                mapMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (mapMs >= 0) break;
        if (std::chrono::duration<double>(Clock::now() - start).count() > 60) fail("no window within 60 s");
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) fail(std::string(command[0]) + " ended before showing a window");
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 20000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(settle));
    const long hwm = statusKib(pid, "VmHWM:");
    double idleCpuMs = 0, idleRunMs = 0;
    if (idle > 0) {
        const long long ticksBefore = cpuTicks(pid);
        const long long runBefore = runNanoseconds(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(idle));
        const long long ticksAfter = cpuTicks(pid);
        const long long runAfter = runNanoseconds(pid);
        idleCpuMs = 1000.0 * static_cast<double>(ticksAfter - ticksBefore) / static_cast<double>(sysconf(_SC_CLK_TCK));
        idleRunMs = static_cast<double>(runAfter - runBefore) / 1e6;
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);
    printf("map_ms=%.1f vmhwm_kib=%ld idle_cpu_ms=%.0f idle_run_ms=%.2f idle_s=%.0f\n", mapMs, hwm, idleCpuMs,
           idleRunMs, idle);
    return 0;
}
