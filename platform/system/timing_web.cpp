// The clock and the delay of a page in the browser. The page has one thread, and its
// event loop must keep running while the dialogue waits: the serial port's bytes, the
// user's Stop and the page's drawing all come through it. So a delay hands the thread
// back to the browser (Asyncify's emscripten_sleep) until its deadline; the C library's
// sleeps would spin on the clock and freeze the page, and its absolute sleep never ends.
#include <emscripten.h>

#include <cmath>

#include "platform/runtime.h"

namespace {

// A browser's timer fires a few tenths of a millisecond late, and emscripten_sleep counts
// whole milliseconds: a delay sleeps until a millisecond before its deadline and waits
// the rest on the clock, so that it keeps its length as on the other systems (the upload
// waits 8 ms before every line); the thread is held for at most about a millisecond.
constexpr double kClockWaitSeconds = 0.001;

}  // namespace

void Delay(double seconds) {
    if (!(seconds > 0.0)) return;
    const double deadline = Timer() + seconds;
    for (;;) {
        double left = deadline - Timer();
        if (left <= 0.0) return;
        double sleep = std::floor((left - kClockWaitSeconds) * 1000.0);
        if (sleep >= 1.0) emscripten_sleep(static_cast<unsigned>(sleep));
    }
}

double Timer() { return emscripten_get_now() / 1000.0; }

// The browser's own clock and time zone.
// clang-format off
EM_JS(void, webTimeOfDay, (int* parts), {
    const now = new Date();
    HEAP32.set([now.getHours(), now.getMinutes(), now.getSeconds(), now.getMilliseconds()], parts >> 2);
});
// clang-format on

TimeOfDay LocalTimeOfDay() {
    int parts[4] = {0, 0, 0, 0};
    webTimeOfDay(parts);
    return TimeOfDay{parts[0], parts[1], parts[2], parts[3]};
}
