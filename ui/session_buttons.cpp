#include "ui/session_buttons.h"

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

// The session button whose click scheduled the last task: the keyboard focus goes back
// to it when a task ends (GUI thread).
int focusOwner = 0;

int schedule(ThreadFunctionPtr task, int target, int button) {
    LinkTask* data = newWindowTask(target);
    statusTaskScheduled();
    focusOwner = button;
    if (CmtScheduleThreadPoolFunction(threadPoolHandle, task, data, nullptr) < 0) {
        delete data;
        return -1;
    }
    return 0;
}

int scheduleProgramming(int target, int button) {
    programTarget = target;
    return schedule(programMemoryTask, target, button);
}

bool usable(int control) {
    int dimmed = 1;
    return GetCtrlAttribute(tabPanelHandle, control, ATTR_DIMMED, &dimmed) >= 0 && !dimmed;
}

// Whether the focus sits in a field the user may be typing into.
bool focusInEntry() {
    int panel = 0;
    int control = 0;
    GetActiveCtrl(&panel, &control);
    if (panel != tabPanelHandle) return false;
    for (int entry :
         {CTRL_STRING_FLASH_HEXFILE, CTRL_STRING_EEPROM_HEXFILE, CTRL_STRING_PRESTRING, CTRL_PRESTRING_WAIT_MS})
        if (control == entry) return true;
    return false;
}

}  // namespace

bool askConnectAttemptToStop(void) {
    int running = 1;
    return connectState.compare_exchange_strong(running, 2);
}

ConnectClick decideConnectClick(void) {
    int state = 1;
    if (connectState.compare_exchange_strong(state, 2)) return ConnectClick::StopAttempt;
    if (state == 2) return ConnectClick::StopAskedAlready;
    if (bootloaderConnected) return ConnectClick::Disconnect;
    int idle = 0;
    return connectState.compare_exchange_strong(idle, 1) ? ConnectClick::Connect : ConnectClick::StopAskedAlready;
}

int buttonConnectBootloader(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    if (programmingRunsPending()) {
        stopProgrammingRuns();  // the button reads "Stop" while a run goes on
        statusStopAsked();
        return 0;
    }
    switch (decideConnectClick()) {
        case ConnectClick::StopAttempt: statusStopAsked(); break;
        case ConnectClick::StopAskedAlready: break;
        case ConnectClick::Disconnect: schedule(startApplicationTask, 0, CTRL_BUTTON_CONNECT); break;
        case ConnectClick::Connect:
            if (schedule(connectBootloaderTask, 0, CTRL_BUTTON_CONNECT) < 0) connectState = 0;
            break;
    }
    return 0;
}

int buttonProgramFlash(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleProgramming(1, CTRL_BUTTON_PROGRAM_FLASH);
    return 0;
}

int buttonProgramEeprom(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleProgramming(2, CTRL_BUTTON_PROGRAM_EEPROM);
    return 0;
}

int buttonStartApplication(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) schedule(startApplicationTask, 0, CTRL_BUTTON_START_APPLICATION);
    return 0;
}

void sessionTaskEnded(void) {
    if (tabPanelHandle <= 0 || focusOwner == 0 || focusInEntry()) return;
    // The button that ran the task takes the focus back (a dimmed button loses it to the
    // next in the chain); when it cannot be used now, the connect button, the next step.
    int target = usable(focusOwner) ? focusOwner : usable(CTRL_BUTTON_CONNECT) ? CTRL_BUTTON_CONNECT : 0;
    if (target != 0) SetActiveCtrl(tabPanelHandle, target);
}

void startApplicationNow(void) { startApplicationTask(newWindowTask(0)); }
