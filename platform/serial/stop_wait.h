// Waits that the caller's stop check (ComStopCheck) ends, for the calls of the network
// ports that wait on a server: the name lookup, the connect, the negotiation, the close.
#pragma once

#include <algorithm>
#include <functional>

#include "platform/runtime.h"

// What the waits below return when the stop check ended them.
constexpr int kWaitStopped = -2;

// Runs `wait(until)`, a wait that returns non-zero once what it waits for has happened (or
// failed) and 0 at `until`, in slices of at most kComStopCheckInterval while there is a stop
// check, until it returns non-zero or `deadline` passes. Returns what the wait returned, 0
// at the deadline, or kWaitStopped once `stop` says so (it is asked before the first slice).
template <typename Wait>
int waitUnlessStopped(Wait wait, double deadline, const ComStopCheck& stop) {
    if (!stop) return wait(deadline);
    for (;;) {
        if (stop()) return kWaitStopped;
        double until = std::min(deadline, Timer() + kComStopCheckInterval);
        int ready = wait(until);
        if (ready != 0) return ready;
        if (until >= deadline) return 0;
    }
}

// Runs `work` on a thread of its own and waits until it has finished, `deadline` has passed
// or `stop` says so: for a call that no deadline reaches (the system's name lookup). True
// when it finished, its effects seen by the caller. False otherwise: the thread is left to
// finish alone, so `work` must own everything it touches (by value, or by shared pointer).
// Where no thread can be made, `work` runs on the caller's thread, to its end.
bool runUnlessStopped(const std::function<void()>& work, double deadline, const ComStopCheck& stop);
