// The window's side of the dialogue: the Reporter that shows the tasks' reports on the
// window's controls, and the copy of the settings a task takes when a click schedules it.
#pragma once

#include "link/reporter.h"
#include "link/session.h"

// Shows every report with the functions of status_display.h and modify_controls.h, in
// the order the task makes them. The toolkit hands calls made on the worker to the GUI
// thread, so the reporter may be used from either thread.
Reporter& windowReporter();

// Takes the text every field shows (both paths, both offsets, the pre-string, the wait)
// as if each had been confirmed, so that a click never starts a task with an older text
// than the one in view. GUI thread.
void takeFieldsAsShown(void);

// The settings a task needs, as the window shows them now: the fields are taken first
// (takeFieldsAsShown), then the settings are copied. The one place a task's settings come
// from. GUI thread (or a thread that owns the settings).
SessionConfig taskSettingsFromControls(void);

// The timings every later snapshot carries; tests shorten them here. Default: the
// line's own timing.
void setSessionTimings(const LinkTimings& timings);

// A task for the thread pool with the settings as the window shows them and the window's reporter; the task
// deletes it. A programming run (target 1 or 2) gets a stop flag of its own. GUI thread.
LinkTask* newWindowTask(int target);

// The task of a "Program board" run: the settings as the window shows them, the window's reporter and a stop
// flag of its own, which the connect button's Stop and the quit rule set as they do a
// programming run's (programmingRunsPending counts it). GUI thread.
LinkTask newBoardRunTask(void);

// True while a programming run made by newWindowTask is queued or running. GUI thread.
bool programmingRunsPending(void);
// Asks every such run to stop: the one running sends nothing after its line in flight
// and ends its session; one still queued finds the session gone. GUI thread.
void stopProgrammingRuns(void);
