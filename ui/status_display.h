// The four places the tool reports what it does: the communication log, the status LED
// with its status word, the connect button's label and the upload progress bar.
#pragma once

#include "link/reporter.h"  // the LED colours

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
