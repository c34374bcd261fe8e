#include "ui/session_buttons.h"

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/window_reporter.h"

namespace {

int schedule(ThreadFunctionPtr task, int target) {
    LinkTask* data = newWindowTask(target);
    if (CmtScheduleThreadPoolFunction(threadPoolHandle, task, data, nullptr) < 0) delete data;
    return 0;
}

int scheduleProgramming(int target) {
    programTarget = target;
    return schedule(programMemoryTask, target);
}

}  // namespace

int buttonConnectBootloader(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (connectState != 0) {
        connectState = 2;
        return 0;
    }
    if (bootloaderConnected) return schedule(startApplicationTask, 0);
    connectState = 1;
    return schedule(connectBootloaderTask, 0);
}

int buttonProgramFlash(int, int, int event, void*, int, int) {
    return event == EVENT_COMMIT ? scheduleProgramming(1) : 0;
}

int buttonProgramEeprom(int, int, int event, void*, int, int) {
    return event == EVENT_COMMIT ? scheduleProgramming(2) : 0;
}

int buttonStartApplication(int, int, int event, void*, int, int) {
    return event == EVENT_COMMIT ? schedule(startApplicationTask, 0) : 0;
}

void startApplicationNow(void) { startApplicationTask(newWindowTask(0)); }
