#include "ui/status_display.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
#include "ui/ventrik_gui_ids.h"

void logAppendLine(const char* text) { InsertTextBoxLine(logPanelHandle, LOG_TEXT, -1, text); }
void logAppendText(const char* text) { SetCtrlVal(logPanelHandle, LOG_TEXT, text); }
void logClear() { ResetTextBox(logPanelHandle, LOG_TEXT, ""); }

void ledSwitch(int on) { SetCtrlVal(tabPanelHandle, CTRL_LED_STATUS, on); }
void ledSetColor(int color) { SetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_ON_COLOR, color); }
void ledSetLabel(const char* label) { SetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_LABEL_TEXT, label); }
void connectButtonSetLabel(const char* label) {
    SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_CONNECT, ATTR_LABEL_TEXT, label);
}

void progressBarSetUp() {
    ProgressBar_ConvertFromSlide(tabPanelHandle, CTRL_PROGRESS_BAR);
    ProgressBar_Start(tabPanelHandle, CTRL_PROGRESS_BAR, "");
    ProgressBar_SetAttribute(tabPanelHandle, CTRL_PROGRESS_BAR, ATTR_PROGRESSBAR_UPDATE_MODE,
                             VAL_PROGRESSBAR_MANUAL_MODE);
    ProgressBar_SetPercentage(tabPanelHandle, CTRL_PROGRESS_BAR, 0.0, "");
}

void progressBarSetPercentage(double percentage) {
    ProgressBar_SetPercentage(tabPanelHandle, CTRL_PROGRESS_BAR, percentage, "");
}

// ---------------------------------------------------------------- status area

namespace {

constexpr int kNoteRed = 0xC00000;
constexpr double kStatusLineSeconds = 8.0;

// All of this lives on the GUI thread.
struct Attempt {
    bool running = false;
    double start = 0.0;
    double timeout = 0.0;
    std::string label;  // the LED label while the attempt runs
};
Attempt attempt;
std::string failureSeen;  // the LED state whose cause the note shows
std::string failureCause;
double uploadStart = -1.0;
double statusLineSince = -1.0;

std::string ledLabel() {
    char label[64] = "";
    GetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_LABEL_TEXT, label, sizeof label);
    return label;
}

// Sets a note's text and colour, touching the control only when they change; an empty
// note takes no room.
void showNote(int panel, int control, const std::string& text, int color) {
    std::string now;
    GetCtrlValString(panel, control, &now);
    if (now != text) {
        SetCtrlVal(panel, control, text.c_str());
        SetCtrlAttribute(panel, control, ATTR_VISIBLE, text.empty() ? 0 : 1);
    }
    int shownColor = -1;
    GetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, &shownColor);
    if (shownColor != color) SetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, color);
}

std::string lastLogLine() {
    std::string log;
    GetCtrlValString(logPanelHandle, LOG_TEXT, &log);
    while (!log.empty() && (log.back() == '\n' || log.back() == '\r' || log.back() == ' ')) log.pop_back();
    size_t start = log.find_last_of('\n');
    return start == std::string::npos ? log : log.substr(start + 1);
}

std::string causeOf(const std::string& label) {
    if (label == "No Port") {
        // The message box said it; the log's last line only tells what was tried.
        char text[64];
        snprintf(text, sizeof text, "Cannot open Port: COM%d!", selectedComPort.load());
        return text;
    }
    return lastLogLine();
}

std::string minutesAndSeconds(double seconds) {
    long whole = std::lround(seconds < 0.0 ? 0.0 : seconds);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string countdownText() {
    double left = attempt.timeout - (Timer() - attempt.start);
    char text[96];
    snprintf(text, sizeof text, "Connecting... %d s left \u2014 reset the target now",
             static_cast<int>(std::ceil(left < 0.0 ? 0.0 : left)));
    return text;
}

void updateUploadTime(const std::string& label) {
    bool uploading = programmingActive && label == "Uploading";
    if (programmingActive && !uploading && uploadStart < 0.0) {
        showNote(tabPanelHandle, CTRL_UPLOAD_TIME, "", -1);  // a new run: the last one's time goes
        return;
    }
    if (uploading && uploadStart < 0.0) uploadStart = Timer();
    if (uploadStart < 0.0) return;
    double elapsed = Timer() - uploadStart;
    std::string text = minutesAndSeconds(elapsed) + (uploading ? " elapsed" : " in all");
    double percentage = 0.0;
    GetCtrlVal(tabPanelHandle, CTRL_PROGRESS_BAR, &percentage);
    if (uploading && percentage >= 1.0)
        text += ", about " + minutesAndSeconds(elapsed * (100.0 - percentage) / percentage) + " left";
    showNote(tabPanelHandle, CTRL_UPLOAD_TIME, text, -1);
    if (!uploading) uploadStart = -1.0;
}

}  // namespace

void statusAreaSetUp(void) {
    attempt = Attempt{};
    failureSeen.clear();
    uploadStart = -1.0;
    statusLineSince = -1.0;
    SetCtrlAttribute(logPanelHandle, LOG_TEXT, ATTR_LINE_TIMES, 1);
    for (int control : {CTRL_STATUS_NOTE, CTRL_UPLOAD_TIME}) {
        SetCtrlVal(tabPanelHandle, control, "");
        SetCtrlAttribute(tabPanelHandle, control, ATTR_VISIBLE, 0);
    }
    SetCtrlVal(panelHandle, MAIN_STATUS_NOTE, "");
    SetCtrlAttribute(panelHandle, MAIN_STATUS_NOTE, ATTR_VISIBLE, 0);
}

void statusConnectAttemptStarted(double timeoutSeconds) {
    // The label is read now, on the caller's thread: an attempt that has ended before the
    // GUI thread gets here has changed it already, and no countdown starts.
    std::string label = ledLabel();
    double start = Timer();
    PostToUserInterface([label, start, timeoutSeconds] {
        attempt = Attempt{true, start, timeoutSeconds, label};
        updateStatusArea();
    });
}

void updateStatusArea(void) {
    if (tabPanelHandle <= 0) return;
    std::string label = ledLabel();
    if (attempt.running && (label != attempt.label || Timer() - attempt.start > attempt.timeout + 5.0))
        attempt.running = false;

    int on = 0;
    int color = 0;
    GetCtrlVal(tabPanelHandle, CTRL_LED_STATUS, &on);
    GetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_ON_COLOR, &color);
    bool foundNothing = label == "Timeout" || label == "Stopped";
    if (foundNothing && !on) {
        ledSetColor(kColorOrange);
        ledSwitch(1);
        on = 1;
        color = kColorOrange;
    }

    std::string note;
    int noteColor = -1;
    if (attempt.running) {
        note = countdownText();
    } else if (foundNothing || (on && color == kColorRed)) {
        std::string seen = label + "/" + std::to_string(color);
        if (seen != failureSeen) {
            failureSeen = seen;
            failureCause = causeOf(label);
        }
        note = failureCause;
        noteColor = kNoteRed;
    } else {
        failureSeen.clear();
    }
    showNote(tabPanelHandle, CTRL_STATUS_NOTE, note, noteColor);
    updateUploadTime(label);

    if (statusLineSince >= 0.0 && Timer() - statusLineSince > kStatusLineSeconds) {
        statusLineSince = -1.0;
        showNote(panelHandle, MAIN_STATUS_NOTE, "", -1);
    }
}

void statusLineNote(const char* text) {
    statusLineSince = Timer();
    showNote(panelHandle, MAIN_STATUS_NOTE, text, kNoteRed);
}
