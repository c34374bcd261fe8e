// Callbacks of the connect, program and start buttons: each click copies the settings
// into the task it schedules on the worker. While a programming run goes on, the connect
// button (it reads "Stop" then) stops it.
#pragma once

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

// A task has ended (GUI thread): the keyboard focus goes back to the button that ran it,
// unless the user is typing in a field.
void sessionTaskEnded(void);

// Runs the start-and-disconnect sequence on the calling thread (the quit rule), with the
// window's reporter.
void startApplicationNow(void);
