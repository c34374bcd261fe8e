// Callbacks that show and hide the log and help windows, take the two hex file paths
// (typed in or chosen in a file dialogue), and the ones that have nothing to do.
#pragma once

int panelLogCB(int panel, int event, void* callbackData, int eventData1, int eventData2);
int panelHelpCB(int panel, int event, void* callbackData, int eventData1, int eventData2);

int buttonShowCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1,
                               int eventData2);
int buttonCloseCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
int buttonClearCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1,
                                int eventData2);
int buttonHelp(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

int stringFlashHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringEepromHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonSelectFlashHexfile(int panel, int control, int event, void* callbackData, int eventData1,
                             int eventData2);
int buttonSelectEepromHexfile(int panel, int control, int event, void* callbackData, int eventData1,
                              int eventData2);

int tabs(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int textCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ledConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonReadEeprom(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
