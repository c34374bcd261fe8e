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
constexpr const char* kStartedNote = "Application started; the bootloader is disconnected.";

// All of this lives on the GUI thread. What the area shows follows what the tasks told
// (the attempt's start, the upload's start, each task's typed outcome), never the words
// on the controls.
struct Attempt {
    bool running = false;
    double start = 0.0;
    double timeout = 0.0;
};
Attempt attempt;
bool stopping = false;      // a stop was asked of the task running; its end has not come yet
double uploadStart = -1.0;  // the upload running began then; -1: none runs
double boardStart = -1.0;   // the board run (or the station's board) in progress began then; -1: none
std::string causeNote;      // beside the LED once a task has ended: why, or nothing
std::string stationNote;    // beside the LED while a station runs: what it waits for
int causeColor = -1;
double statusLineSince = -1.0;

// Sets a note's text and colour, touching the control only when they change. The note
// keeps its room when empty, so nothing moves when it fills.
void showNote(int panel, int control, const std::string& text, int color) {
    std::string now;
    GetCtrlValString(panel, control, &now);
    if (now != text) SetCtrlVal(panel, control, text.c_str());
    int shownColor = -1;
    GetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, &shownColor);
    if (shownColor != color) SetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, color);
}

std::string minutesAndSeconds(double seconds) {
    long whole = std::lround(seconds < 0.0 ? 0.0 : seconds);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// How long a finished upload took: tenths of a second under one second, else m:ss.
std::string durationText(double seconds) {
    if (seconds >= 1.0) return minutesAndSeconds(seconds);
    char text[32];
    snprintf(text, sizeof text, "%.1f s", seconds < 0.0 ? 0.0 : seconds);
    return text;
}

std::string countdownText() {
    double left = attempt.timeout - (Timer() - attempt.start);
    char text[96];
    snprintf(text, sizeof text, "Connecting... %d s left \u2014 reset the target now",
             static_cast<int>(std::ceil(left < 0.0 ? 0.0 : left)));
    return text;
}

void showStatusNote() {
    if (stopping)
        showNote(tabPanelHandle, CTRL_STATUS_NOTE, "Stopping...", -1);
    else if (attempt.running)
        showNote(tabPanelHandle, CTRL_STATUS_NOTE, countdownText(), -1);
    else if (!stationNote.empty())
        showNote(tabPanelHandle, CTRL_STATUS_NOTE, stationNote, -1);
    else
        showNote(tabPanelHandle, CTRL_STATUS_NOTE, causeNote, causeColor);
}

void showUploadTime() {
    if (boardStart >= 0.0) {
        // A board's time runs from its first step to its last.
        showNote(tabPanelHandle, CTRL_UPLOAD_TIME, minutesAndSeconds(Timer() - boardStart) + " elapsed", -1);
        return;
    }
    if (uploadStart < 0.0) return;
    double elapsed = Timer() - uploadStart;
    std::string text = minutesAndSeconds(elapsed) + " elapsed";
    double percentage = 0.0;
    GetCtrlVal(tabPanelHandle, CTRL_PROGRESS_BAR, &percentage);
    if (percentage >= 1.0 && percentage < 100.0)
        text += ", about " + minutesAndSeconds(elapsed * (100.0 - percentage) / percentage) + " left";
    showNote(tabPanelHandle, CTRL_UPLOAD_TIME, text, -1);
}

// The upload that ran during the task that ended: how long it took, and how it ended.
void finishUploadTime(Outcome outcome) {
    if (uploadStart < 0.0 || boardStart >= 0.0) {
        uploadStart = -1.0;  // a board's steps end with the board
        return;
    }
    std::string took = durationText(Timer() - uploadStart);
    uploadStart = -1.0;
    const char* how = outcome == Outcome::Done      ? "done in "
                      : outcome == Outcome::Stopped ? "stopped after "
                                                    : "failed after ";
    showNote(tabPanelHandle, CTRL_UPLOAD_TIME, how + took, -1);
}

// An attempt that found nothing (time-out or stop) is lit orange, not left dark: it is
// what needs looking at. Only while the LED still shows that outcome's word: a task
// that followed at once has its own status by now.
void lightOrangeIfStillShown(Outcome outcome) {
    if (outcome != Outcome::NoBootloader && outcome != Outcome::Stopped) return;
    char label[64] = "";
    GetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_LABEL_TEXT, label, sizeof label);
    if (std::string(label) != outcomeInfo(outcome).ledLabel) return;
    ledSetColor(kColorOrange);
    ledSwitch(1);
}

void taskEndedHere(Outcome outcome, const std::string& cause) {
    attempt.running = false;
    stopping = false;
    finishUploadTime(outcome);
    bool failed = !succeeded(outcome) && outcome != Outcome::Stopped;
    causeNote = cause;
    causeColor = failed ? kNoteRed : -1;
    lightOrangeIfStillShown(outcome);
    if ((outcome == Outcome::Disconnected || outcome == Outcome::Started) && boardStart < 0.0)
        showNote(tabPanelHandle, CTRL_UPLOAD_TIME, "", -1);  // a new session starts with no old upload
    // The LED is off after a start as after a disconnect: the note says what happened, until
    // the next task.
    if (outcome == Outcome::Started) causeNote = kStartedNote;
    showStatusNote();
}

}  // namespace

void statusAreaSetUp(void) {
    attempt = Attempt{};
    stopping = false;
    uploadStart = -1.0;
    boardStart = -1.0;
    causeNote.clear();
    stationNote.clear();
    causeColor = -1;
    statusLineSince = -1.0;
    SetCtrlAttribute(logPanelHandle, LOG_TEXT, ATTR_LINE_TIMES, 1);
    for (int control : {CTRL_STATUS_NOTE, CTRL_UPLOAD_TIME}) SetCtrlVal(tabPanelHandle, control, "");
    SetCtrlVal(panelHandle, MAIN_STATUS_NOTE, "");
}

void statusTaskScheduled(void) {
    causeNote.clear();
    causeColor = -1;
    if (uploadStart < 0.0) showNote(tabPanelHandle, CTRL_UPLOAD_TIME, "", -1);
    showNote(tabPanelHandle, CTRL_BOARD_COUNTS, "", -1);  // the last board run's end is the past now
    showStatusNote();
}

void statusTaskOver(void) {
    stopping = false;
    attempt.running = false;
    stationNote.clear();
    showStatusNote();
}

void statusStationNote(const std::string& text) {
    PostToUserInterface([text] {
        stationNote = text;
        showStatusNote();
    });
}

void statusBoardBegan(double start) {
    PostToUserInterface([start] {
        boardStart = start;
        showUploadTime();
    });
}

void statusBoardEnded(double seconds, const char* how) {
    std::string said = how + durationText(seconds);
    PostToUserInterface([said] {
        boardStart = -1.0;
        showNote(tabPanelHandle, CTRL_UPLOAD_TIME, said, -1);
    });
}

void statusStopAsked(void) {
    stopping = true;
    attempt.running = false;
    showStatusNote();
}

void statusConnectAttemptStarted(double timeoutSeconds) {
    double start = Timer();
    PostToUserInterface([start, timeoutSeconds] {
        // A stop asked before the stream began ends it after its first batch: no countdown.
        if (!stopping) attempt = Attempt{true, start, timeoutSeconds};
        showStatusNote();
    });
}

void statusUploadStarted(void) {
    double start = Timer();
    PostToUserInterface([start] {
        uploadStart = start;
        showUploadTime();
    });
}

void statusTaskEnded(Outcome outcome, const std::string& cause) {
    PostToUserInterface([outcome, cause] { taskEndedHere(outcome, cause); });
}

void updateStatusArea(void) {
    if (tabPanelHandle <= 0) return;
    // A countdown the task never ended (it cannot be: every task tells its end) stops
    // on its own a little after the attempt's time-out.
    if (attempt.running && Timer() - attempt.start > attempt.timeout + 5.0) attempt.running = false;
    showStatusNote();
    showUploadTime();
    if (statusLineSince >= 0.0 && Timer() - statusLineSince > kStatusLineSeconds) {
        statusLineSince = -1.0;
        showNote(panelHandle, MAIN_STATUS_NOTE, "", -1);
    }
}

void statusLineNote(const char* text) {
    statusLineSince = Timer();
    showNote(panelHandle, MAIN_STATUS_NOTE, text, kNoteRed);
}

void statusLineMessage(const char* text) {
    statusLineSince = Timer();
    showNote(panelHandle, MAIN_STATUS_NOTE, text, -1);
}
