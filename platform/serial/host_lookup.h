// The name lookup of a network port's connect, shared by the system files of the sockets.
#pragma once

#include <memory>

#include "platform/serial/socket.h"
#include "platform/serial/stop_wait.h"

// A numeric address needs no name service and is taken at once; a name is looked up on a
// thread of its own (runUnlessStopped), which the deadline and the stop leave behind.
// `Lookup` holds its host and service, `numericOnly`, the system's `error` and a `run()`
// that makes the system's call; `noName` is the error that call gives for a name when only
// numeric addresses are asked for. Returns false with *failure filled in when the deadline
// or the stop came first; true once the lookup answered (its `error` may still say that no
// address was found).
template <typename Lookup>
bool lookUpUnlessStopped(const std::shared_ptr<Lookup>& lookup, int noName, double deadline, const ComStopCheck& stop,
                         ConnectFailure* failure) {
    lookup->numericOnly = true;
    lookup->run();
    if (lookup->error != noName) return true;
    lookup->numericOnly = false;
    if (runUnlessStopped([lookup] { lookup->run(); }, deadline, stop)) return true;
    *failure = {stop && stop() ? ConnectError::Stopped : ConnectError::LookupTimedOut, ""};
    return false;
}
