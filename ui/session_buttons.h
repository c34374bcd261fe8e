// Callbacks of the connect, program and start buttons: each click copies the settings
// into the task it schedules on the worker. While a programming run goes on, the connect
// button (it reads "Stop" then) stops it.
//
// One task at a time: every click that would start a task while another is scheduled or
// runs is refused, never queued, and the buttons that start tasks are dimmed until that
// task has ended.
#pragma once

#include "platform/runtime.h"

int buttonConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonProgramFlash(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonProgramEeprom(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonStartApplication(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// What a click on the connect button does while no programming run goes on, decided in
// one atomic step on connectState, so that a click that meets the attempt's end is its
// stop (the attempt still ran) or a click on an idle button, never a stop request left
// behind with no attempt to see it. Connect has set connectState to 1 already.
enum class ConnectClick { StopAttempt, StopAskedAlready, Disconnect, Connect };
ConnectClick decideConnectClick(void);

// Asks a running connect attempt to stop (connectState 1 -> 2 in one step); false when
// none runs. Any thread.
bool askConnectAttemptToStop(void);

// Whether a click on `button` may start a task now (GUI thread): no task is scheduled or
// runs, and, once every field's text has been taken as shown, the button can still be
// used. A refused click says why in the status line and starts nothing.
bool mayStartTask(int button);

// Schedules `task` with `data` (the task owns it) for a click on `button`, which mayStartTask
// allowed: the buttons that start tasks are dimmed (the connect button too unless
// `stoppable`: then it stops the task) until the task has ended; the keyboard focus then
// goes back to `button`, unless the user is typing in a field. False when it cannot be
// scheduled (the caller deletes `data`).
bool scheduleWindowTask(ThreadFunctionPtr task, void* data, int button, bool stoppable);

// Runs the start-and-disconnect sequence on the calling thread (the quit rule), with the
// window's reporter.
void startApplicationNow(void);
