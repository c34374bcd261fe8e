// Callbacks of the connect, program and start buttons: each click copies the settings
// into the task it schedules on the worker.
#pragma once

int buttonConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonProgramFlash(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonProgramEeprom(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonStartApplication(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Runs the start-and-disconnect sequence on the calling thread (the quit rule), with the
// window's reporter.
void startApplicationNow(void);
