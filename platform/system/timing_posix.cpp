#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cmath>

#include "platform/runtime.h"

namespace {

timespec addSeconds(timespec base, double seconds) {
    double whole = std::floor(seconds);
    base.tv_sec += static_cast<time_t>(whole);
    base.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (base.tv_nsec >= 1000000000L) {
        base.tv_sec += 1;
        base.tv_nsec -= 1000000000L;
    }
    return base;
}

// The kernel may end a sleep up to the thread's timer slack (50 us by default) late, and
// the upload sleeps before every line; a 1 ns slack keeps the pause at what was asked.
void tightenTimerSlackOnce() {
    thread_local bool tightened = false;
    if (tightened) return;
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    tightened = true;
}

}  // namespace

void Delay(double seconds) {
    if (!(seconds > 0.0)) return;
    tightenTimerSlackOnce();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // An absolute deadline: a signal that interrupts the sleep does not re-arm it.
    timespec deadline = addSeconds(now, seconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

double Timer() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TimeOfDay LocalTimeOfDay() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}
