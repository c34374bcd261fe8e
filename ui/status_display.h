// The four places the tool reports what it does: the communication log, the status LED
// with its status word, the connect button's label and the upload progress bar; and,
// in the window only, the notes around them that say what is going on and why.
#pragma once

#include <string>

#include "link/outcome.h"
#include "link/reporter.h"  // the LED colours

// The LED after an attempt that found no bootloader ("Timeout", "Stopped"): a failure,
// though no wrong answer came.
constexpr int kColorOrange = 0xFF8C00;

// Adds `text` to the log as a new last line (the text carries no line end).
void logAppendLine(const char* text);
// Appends `text` unchanged; it carries its own "\r\n".
void logAppendText(const char* text);
void logClear();

void ledSwitch(int on);
void ledSetColor(int color);
void ledSetLabel(const char* label);
void connectButtonSetLabel(const char* label);

// Sets up control 19 as a manual progress bar at 0 %.
void progressBarSetUp();
// Shows `percentage` (0.0..100.0; anything else leaves the bar as it was).
void progressBarSetPercentage(double percentage);

// ---- the window's status area (GUI thread unless said otherwise)

// Start-up of the status area: the log window leads every line with the time it came
// (the log text itself stays as the log functions were given it); nothing is counting.
void statusAreaSetUp(void);

// A click has scheduled a task: the cause of the last one goes from beside the LED, the
// time of the last upload from beside the bar, and the end of the last board run from
// under the buttons.
void statusTaskScheduled(void);

// The task under way has ended, with all it showed: nothing is stopping or counting
// down any more (a station's attempts end unseen).
void statusTaskOver(void);

// A board run's board: its time, beside the bar, runs from `start` (the Timer() of its
// first step) to its end, whatever steps and uploads come between, and then says how
// long the board took: `how` "done in ", "failed after " or "stopped after ", then
// `seconds`. Any thread.
void statusBoardBegan(double start);
void statusBoardEnded(double seconds, const char* how);

// What a station does while it has no board in hand ("Waiting for a board on COM7."),
// beside the LED until the station has ended. Any thread.
void statusStationNote(const std::string& text);

// The user asked the task running to stop: "Stopping..." beside the LED until it ends,
// and no countdown.
void statusStopAsked(void);

// The autobaud of a connection attempt has begun and gives up after `timeoutSeconds`:
// the status note counts the seconds down until the task ends. Any thread.
void statusConnectAttemptStarted(double timeoutSeconds);

// An upload has begun: beside the bar its elapsed time and the time it still needs, until
// its task ends ("done in 0:02", "done in 0.6 s", "stopped after 0:05"). Any thread.
void statusUploadStarted(void);

// A task has ended with `outcome` (the link's typed outcome) and `cause`: the cause goes
// beside the LED (red after a failure); an attempt that found nothing, and a stop, light
// the LED orange; a disconnect clears the upload's time; a start says so beside the LED
// until the next task. Any thread: it is shown by the GUI thread, after what the task showed before.
void statusTaskEnded(Outcome outcome, const std::string& cause);

// Brings the countdown, the upload's time and the status line up to date. Called by the
// window's status timer.
void updateStatusArea(void);

// A note in the main window's status line, saying why a request did nothing (red). It
// goes after some seconds, or when the next note comes.
void statusLineNote(const char* text);
// The same for a confirmation (in the window's text colour).
void statusLineMessage(const char* text);
