// The clock and the delay of a page in the browser. The page has one thread, and its
// event loop must keep running while the dialogue waits: the serial port's bytes, the
// user's Stop and the page's drawing all come through it. So a delay hands the thread
// back to the browser (Asyncify's emscripten_sleep) until its deadline; the C library's
// sleeps would spin on the clock and freeze the page, and its absolute sleep never ends.
#include <emscripten.h>
#include <time.h>

#include "platform/runtime.h"

namespace {

// emscripten_sleep counts whole milliseconds and a browser's timer may fire a little
// early; the last fraction of a millisecond is waited on the clock, so that a delay
// keeps its length as on the other systems (the upload waits 8 ms before every line).
constexpr double kClockWaitSeconds = 0.001;

}  // namespace

void Delay(double seconds) {
    if (!(seconds > 0.0)) return;
    const double deadline = Timer() + seconds;
    for (;;) {
        double left = deadline - Timer();
        if (left <= 0.0) return;
        if (left >= kClockWaitSeconds) emscripten_sleep(static_cast<unsigned>(left * 1000.0));
    }
}

double Timer() { return emscripten_get_now() / 1000.0; }

TimeOfDay LocalTimeOfDay() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000)};
}
