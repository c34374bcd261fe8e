// Inside platform/system: how the stop handler (console_*.cpp) wakes a wait of
// readChildren (process_*.cpp), so that a Ctrl+C is acted on at once.
#pragma once

#include <cstdint>
#include <string>

// POSIX: the read end of the handler's pipe, which gets a byte per stop request; Windows:
// the auto-reset event the handler sets. -1 before installStopHandler.
intptr_t stopWakeHandle();

// Empties the handler's pipe after a wake (POSIX); nothing to do on Windows.
void clearStopWake();

// POSIX only: the signal of the last stop request, SIGINT when none came.
int lastStopSignal();

// Windows only: the name of the event a parent sets to ask child `processId` to stop.
std::string stopEventName(unsigned long processId);
