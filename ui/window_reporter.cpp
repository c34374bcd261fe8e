#include "ui/window_reporter.h"

#include <cstdio>
#include <mutex>

#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"

namespace {

class WindowReporter : public Reporter {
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
    void messageBox(const char* title, const char* text) override { MessagePopup(title, text); }
    void connectAttemptStarted(double timeoutSeconds) override { statusConnectAttemptStarted(timeoutSeconds); }
    void standardOutputLine(const char* text) override {
        fputs(text, stdout);
        fflush(stdout);
    }
};

std::mutex timingsLock;
LinkTimings sessionTimings;

}  // namespace

Reporter& windowReporter() {
    static WindowReporter reporter;
    return reporter;
}

void setSessionTimings(const LinkTimings& timings) {
    std::lock_guard<std::mutex> hold(timingsLock);
    sessionTimings = timings;
}

SessionConfig sessionSnapshot() {
    SessionConfig c;
    c.port = selectedComPort;
    c.baudrate = selectedBaudrate;
    c.rs485 = flagRS485 != 0;
    c.sendPreString = flagSendPreString == 1;
    c.preString = loadTextSetting(preString);
    c.waitMilliseconds = milliseconds;
    c.resetLine = resetTargetLine == 1 ? ResetLine::Dtr : resetTargetLine == 2 ? ResetLine::Rts : ResetLine::None;
    c.flashPath = loadTextSetting(pathToFlashHexfile);
    c.eepromPath = loadTextSetting(pathToEepromHexfile);
    std::lock_guard<std::mutex> hold(timingsLock);
    c.timings = sessionTimings;
    return c;
}

LinkTask* newWindowTask(int target) {
    LinkTask* task = new LinkTask;
    task->config = sessionSnapshot();
    task->target = target;
    task->reporter = &windowReporter();
    return task;
}
