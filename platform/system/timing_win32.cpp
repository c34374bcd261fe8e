// Clock and delay on Windows. The clock is the performance counter. A plain Sleep ends on
// the system's timer tick, 15.6 ms by default, so an 8 ms pause would take 15.6: where the
// system has it (Windows 10 1803 on) a high-resolution waitable timer does the wait;
// elsewhere the tick is raised to 1 ms for the life of the program (timeBeginPeriod) and
// the last stretch of the wait spins on the counter.
#include <windows.h>
// Needs the types windows.h defines:
#include <mmsystem.h>

#include <cmath>

#include "platform/runtime.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// What a sleep may overshoot on a 1 ms tick: the wait sleeps until this much is left, then
// spins.
constexpr double kSpinSeconds = 0.002;

double counterSeconds() {
    static const double period = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * period;
}

// One timer per thread, made on its first delay; null where the system has none.
HANDLE threadTimer() {
    struct Timer {
        HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                               TIMER_MODIFY_STATE | SYNCHRONIZE);
        ~Timer() {
            if (handle != nullptr) CloseHandle(handle);
        }
    };
    thread_local Timer timer;
    return timer.handle;
}

void raiseTickOnce() {
    static const bool raised = timeBeginPeriod(1) == TIMERR_NOERROR;
    (void)raised;
}

// Waits `seconds` on the high-resolution timer. False when the timer cannot be armed.
bool timerWait(HANDLE timer, double seconds) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(std::ceil(seconds * 1e7));  // relative, in 100 ns
    if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
    return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

void tickWait(double seconds, double deadline) {
    raiseTickOnce();
    if (seconds > kSpinSeconds) Sleep(static_cast<DWORD>((seconds - kSpinSeconds) * 1000));
    while (counterSeconds() < deadline) YieldProcessor();
}

}  // namespace

void Delay(double seconds) {
    if (!(seconds > 0.0)) return;
    // A deadline on the counter: whatever the wait does, it never ends early.
    double deadline = counterSeconds() + seconds;
    HANDLE timer = threadTimer();
    for (double left = seconds; left > 0; left = deadline - counterSeconds()) {
        if (timer == nullptr || !timerWait(timer, left)) tickWait(left, deadline);
    }
}

double Timer() { return counterSeconds(); }

TimeOfDay LocalTimeOfDay() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}
