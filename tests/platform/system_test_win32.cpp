#include <windows.h>

#include "platform/system/stop_wake.h"
#include "platform/system/wide_text.h"
#include "tests/platform/system_test_os.h"

namespace {
HANDLE ownStopEvent = nullptr;
}

const char* nullDevicePath() { return "NUL"; }

void prepareStopRequestToSelf() {
    if (ownStopEvent == nullptr)
        ownStopEvent = CreateEventW(nullptr, FALSE, FALSE, widen(stopEventName(GetCurrentProcessId())).c_str());
}

void sendStopRequestToSelf() { SetEvent(ownStopEvent); }
