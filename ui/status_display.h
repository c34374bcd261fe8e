// The four places the tool reports what it does: the communication log, the status LED
// with its status word, the connect button's label and the upload progress bar; and,
// in the window only, the notes around them that say what is going on and why.
#pragma once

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

// The autobaud of a connection attempt has begun and gives up after `timeoutSeconds`:
// the status note counts the seconds down, once a second, until the LED label changes
// away from the one it shows now. Any thread: the note is updated on the GUI thread.
void statusConnectAttemptStarted(double timeoutSeconds);

// Brings the status area up to date with the LED, the log and the progress bar: the
// countdown of an attempt; after a failure (LED red, "Timeout", "Stopped") its cause from
// the log beside the LED, and the LED lit orange for an attempt that found nothing; the
// elapsed and remaining time of an upload. Called by the window's status timer.
void updateStatusArea(void);

// A note in the main window's status line, saying why a request did nothing. It goes
// after some seconds, or when the next note comes.
void statusLineNote(const char* text);
