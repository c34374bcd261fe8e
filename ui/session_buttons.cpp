#include "ui/session_buttons.h"

#include <memory>
#include <string>

#include "platform/toolkit/toolkit.h"
#include "ui/app_state.h"
#include "ui/job_window.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"
#include "ui/window_session.h"

namespace {

constexpr const char* kOneTaskNote = "Another task is under way: wait until it has ended; this click started nothing.";

// The button whose click scheduled the task under way: the keyboard focus goes back to
// it when the task has ended (GUI thread).
int focusOwner = 0;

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

// A click on a button that the fields just taken made unusable: its hint says why where
// it has one of the program's own.
void refuseUnusable(int button) {
    char hint[512] = "";
    GetCtrlAttribute(tabPanelHandle, button, ATTR_TOOLTIP, hint, sizeof hint);
    if (hint[0] != '\0') {
        statusLineNote(hint);
        return;
    }
    char label[128] = "";
    GetCtrlAttribute(tabPanelHandle, button, ATTR_LABEL_TEXT, label, sizeof label);
    std::string said = labelWithoutAccessKey(label) + " cannot be used with what the fields show; nothing was started.";
    statusLineNote(said.c_str());
}

// The task under way has ended (GUI thread, after everything it showed): the buttons
// come back as the state now allows, and the focus goes back to the button that ran it.
void windowTaskEnded() {
    windowTaskPending = 0;
    statusTaskOver();
    enableConnect(1);
    enableSessionActions(1);
    enableProgramBoard(1);
    if (tabPanelHandle <= 0 || focusOwner == 0 || focusInEntry()) return;
    // The button that ran the task takes the focus back (a dimmed button loses it to the
    // next in the chain); when it cannot be used now, the connect button, the next step.
    int target = usable(focusOwner) ? focusOwner : usable(CTRL_BUTTON_CONNECT) ? CTRL_BUTTON_CONNECT : 0;
    if (target != 0) SetActiveCtrl(tabPanelHandle, target);
}

struct WindowTask {
    ThreadFunctionPtr task;
    void* data;
};

// On the worker: the task, then its end, posted after everything the task posted.
int runWindowTask(void* functionData) {
    std::unique_ptr<WindowTask> windowTask(static_cast<WindowTask*>(functionData));
    int result = windowTask->task(windowTask->data);
    PostToUserInterface(windowTaskEnded);
    return result;
}

// A programming run works on the memory its click chose (target 1 flash, 2 EEPROM).
bool scheduleLinkTask(ThreadFunctionPtr task, int target, int button, bool stoppable) {
    if (!mayStartTask(button)) return false;
    if (task == programMemoryTask) programTarget = target;
    LinkTask* data = newWindowTask(target);
    if (scheduleWindowTask(task, data, button, stoppable)) return true;
    delete data;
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

bool mayStartTask(int button) {
    if (windowTaskPending.load() != 0) {
        statusLineNote(kOneTaskNote);
        return false;
    }
    takeFieldsAsShown();
    if (!jobFilesAsFixed()) return false;
    if (usable(button)) return true;
    refuseUnusable(button);
    return false;
}

bool scheduleWindowTask(ThreadFunctionPtr task, void* data, int button, bool stoppable) {
    windowTaskPending = 1;
    enableSessionActions(0);
    enableProgramBoard(0);
    if (!stoppable) enableConnect(0);
    statusTaskScheduled();
    focusOwner = button;
    auto* windowTask = new WindowTask{task, data};
    if (CmtScheduleThreadPoolFunction(threadPoolHandle, runWindowTask, windowTask, nullptr) >= 0) return true;
    delete windowTask;
    windowTaskEnded();
    return false;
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
        case ConnectClick::Disconnect: scheduleLinkTask(startApplicationTask, 0, CTRL_BUTTON_CONNECT, false); break;
        case ConnectClick::Connect:
            if (!scheduleLinkTask(connectBootloaderTask, 0, CTRL_BUTTON_CONNECT, true)) connectState = 0;
            break;
    }
    return 0;
}

int buttonProgramFlash(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleLinkTask(programMemoryTask, 1, CTRL_BUTTON_PROGRAM_FLASH, true);
    return 0;
}

int buttonProgramEeprom(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleLinkTask(programMemoryTask, 2, CTRL_BUTTON_PROGRAM_EEPROM, true);
    return 0;
}

int buttonStartApplication(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) scheduleLinkTask(startApplicationTask, 0, CTRL_BUTTON_START_APPLICATION, false);
    return 0;
}

void startApplicationNow(void) { startApplicationTask(newWindowTask(0)); }
