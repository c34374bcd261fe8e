// Callbacks that show and hide the log and help windows, take the two hex file paths
// (typed in, chosen in a file dialogue or dropped on the window), and the ones that have
// nothing to do.
#pragma once

#include <string>
#include <vector>

int panelLogCB(int panel, int event, void* callbackData, int eventData1, int eventData2);
int panelHelpCB(int panel, int event, void* callbackData, int eventData1, int eventData2);

int buttonShowCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonCloseCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonClearCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// Writes the log, as its window shows it (each line led by its time), to a text file
// chosen in a save dialogue.
int buttonSaveCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonHelp(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

int stringFlashHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringEepromHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// The dialogues open in the folder of the file chosen so far.
int buttonSelectFlashHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonSelectEepromHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Files dropped on the main window: one dropped on the EEPROM field or its button, or
// named *.eep, becomes the EEPROM file; any other the flash file. `targetPanel` and
// `targetControl` name the control under the drop (0: none).
void takeDroppedFiles(const std::vector<std::string>& paths, int targetPanel, int targetControl);

// Under each hex file field: its size, address range, the record lines an upload sends
// and their time at the chosen baud rate; or, in red, why the file will not load. Worked
// out again only when the path, the file or the rate changed, so it may be called often.
void showHexFileFacts(void);

int tabs(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int textCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ledConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonReadEeprom(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
