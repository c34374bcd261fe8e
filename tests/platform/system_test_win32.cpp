/*
 * Stands in for a stopping parent through a named event, and asks process handles whether a
 * process has ended.
 */
#include <windows.h>

#include "platform/system/stop_wake.h"
#include "platform/system/wide_text.h"
#include "tests/platform/system_test_os.h"

namespace {
HANDLE ownStopEvent = nullptr;
}

const char* nullDevicePath() { return "NUL"; }

void prepareStopRequestToSelf() {
    // Made once, auto-reset and unset, so one SetEvent releases one wait.
    if (ownStopEvent == nullptr)
        ownStopEvent = CreateEventW(nullptr, FALSE, FALSE, widen(stopEventName(GetCurrentProcessId())).c_str());
}

void sendStopRequestToSelf() { SetEvent(ownStopEvent); }

bool processRunning(long id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return false;
    // A process handle is signalled once its process ends, so a zero wait that times out means it
    // still runs.
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
