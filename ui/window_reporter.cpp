#include "ui/window_reporter.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/toolkit/toolkit.h"
#include "ui/app_state.h"
#include "ui/job_window.h"
#include "ui/modify_controls.h"
#include "ui/panel_callbacks.h"
#include "ui/status_display.h"

namespace {

// The window's events and the controls a look is shown on, in one object: the upload's
// progress and the look's bar at 0 are the same bar.
class WindowReporter : public Reporter, public StatusSurface {
public:
    void appendLine(const std::string& text) override { logAppendLine(text.c_str()); }
    void appendText(const std::string& text) override { logAppendText(text.c_str()); }
    void ledSwitch(int on) override { ::ledSwitch(on); }
    void ledColor(int color) override { ledSetColor(color); }
    void ledLabel(const char* label) override { ledSetLabel(label); }
    void connectButtonLabel(const char* label) override { connectButtonSetLabel(label); }
    void progress(double percentage) override { progressBarSetPercentage(percentage); }
    void enable(ControlRule rule, int flag) override {
        switch (rule) {
            case ControlRule::Connect: enableConnect(flag); break;
            case ControlRule::ProgramFlash: enableProgramFlash(flag); break;
            case ControlRule::ProgramEeprom: enableProgramEeprom(flag); break;
            case ControlRule::StartApplication: enableStartApplication(flag); break;
            case ControlRule::FlashFileSelect: enableFlashFileSelect(flag); break;
            case ControlRule::EepromFileSelect: enableEepromFileSelect(flag); break;
            case ControlRule::SessionActions: enableSessionActions(flag); break;
            case ControlRule::ConnectionSettings: enableConnectionSettings(flag); break;
        }
    }
    // A port that is gone is said beside the LED (the task's cause); only the other open
    // failures stop the user with a box.
    void portOpenFailed(bool missing, const char* title, const char* text) override {
        if (!missing) MessagePopup(title, text);
    }
    void connectAttemptStarted(double timeoutSeconds) override { statusConnectAttemptStarted(timeoutSeconds); }
    void uploadStarted(uint32_t) override { statusUploadStarted(); }
    // The flags that mark a task running, whichever click or board run made it: a connect
    // attempt (connectState 1, unless a stop is asked already), a programming run, which
    // holds off the quit rule (programmingActive). Every end of a task clears them, after
    // its look and before its status.
    void taskBegan(Task task, int) override {
        running_ = task;
        int idle = 0;
        if (task == Task::Connect) connectState.compare_exchange_strong(idle, 1);
        if (task == Task::Program) programmingActive = 1;
    }
    void taskEnded(Outcome outcome, const std::string& cause) override {
        if (running_ == Task::Program)
            programmingActive = 0;
        else
            connectState = 0;
        statusTaskEnded(outcome, cause);
    }
    void standardOutputLine(const char* text) override {
        fputs(text, stdout);
        fflush(stdout);
    }

private:
    Task running_ = Task::Connect;
};

WindowReporter window;
LookReporter windowLook(window, window);

std::mutex timingsLock;
LinkTimings sessionTimings;

// The stop flags of the programming runs scheduled and not yet over (GUI thread). A run
// holds its own flag until it ends; one held here alone belongs to a run that is over.
std::vector<std::shared_ptr<std::atomic<int>>> runStops;

void forgetEndedRuns() {
    std::vector<std::shared_ptr<std::atomic<int>>> live;
    for (auto& flag : runStops)
        if (flag.use_count() > 1) live.push_back(flag);
    runStops.swap(live);
}

}  // namespace

Reporter& windowReporter() { return windowLook; }

Reporter& windowEvents() { return window; }

StatusSurface& windowSurface() { return window; }

void setSessionTimings(const LinkTimings& timings) {
    std::lock_guard<std::mutex> hold(timingsLock);
    sessionTimings = timings;
}

void takeFieldsAsShown(void) { CommitPendingEdits(tabPanelHandle); }

SessionConfig taskSettingsFromControls(void) {
    takeFieldsAsShown();
    SessionConfig c;
    c.port = selectedComPort;
    c.baudrate = selectedBaudrate;
    c.rs485 = flagRS485;
    c.sendPreString = flagSendPreString == 1;
    c.preString = loadTextSetting(preString);
    c.waitMilliseconds = milliseconds;
    c.resetMilliseconds = jobResetMilliseconds(c.resetMilliseconds);
    c.resetLine = resetTargetLine == 1 ? ResetLine::Dtr : resetTargetLine == 2 ? ResetLine::Rts : ResetLine::None;
    c.flashPath = loadTextSetting(pathToFlashHexfile);
    c.eepromPath = loadTextSetting(pathToEepromHexfile);
    c.flashFormat = firmwareFormatOfChoice(flashFileFormat);
    c.eepromFormat = firmwareFormatOfChoice(eepromFileFormat);
    c.flashOffsetKnown = fileOffsetOf(flashFileOffset, &c.flashOffset);
    c.eepromOffsetKnown = fileOffsetOf(eepromFileOffset, &c.eepromOffset);
    std::lock_guard<std::mutex> hold(timingsLock);
    c.timings = sessionTimings;
    c.timings.recordPause = recordPauseMs / 1000.0;
    return c;
}

LinkTask* newWindowTask(int target) {
    LinkTask* task = new LinkTask;
    task->config = taskSettingsFromControls();
    task->target = target;
    if (target == 1 || target == 2) {
        forgetEndedRuns();
        task->stopRequest = std::make_shared<std::atomic<int>>(0);
        task->config.abortRequest = task->stopRequest.get();
        runStops.push_back(task->stopRequest);
    }
    return task;
}

LinkTask newBoardRunTask(void) {
    LinkTask task;
    task.config = taskSettingsFromControls();
    forgetEndedRuns();
    task.stopRequest = std::make_shared<std::atomic<int>>(0);
    task.config.abortRequest = task.stopRequest.get();
    runStops.push_back(task.stopRequest);
    return task;
}

bool programmingRunsPending(void) {
    forgetEndedRuns();
    return !runStops.empty();
}

void stopProgrammingRuns(void) {
    forgetEndedRuns();
    for (auto& flag : runStops) *flag = 1;
}
