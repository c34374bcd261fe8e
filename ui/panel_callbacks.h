// Callbacks that show and hide the log and help windows, take the two hex file paths
// (typed in, chosen in a file dialogue or dropped on the window), and the ones that have
// nothing to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_image.h"

// The address an offset setting holds ("0x8000") into `address`. False, with `address`
// 0, when the setting holds no address (mistyped, or a settings file edited by hand).
bool fileOffsetOf(const char* setting, uint32_t* address);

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
// The dialogues open in the folder of the file chosen so far. A path typed, chosen or
// dropped that differs from the one before sets the field's format list back to Automatic:
// a format chosen belongs to the file it was chosen for.
int buttonSelectFlashHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonSelectEepromHexfile(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

// Files dropped on the main window: a job file (*.job) opens as the window's job;
// otherwise the first dropped on a file field or its button
// replaces that field's path; dropped elsewhere, one named *.eep becomes the EEPROM file and
// any other the flash file. `targetPanel` and `targetControl` name the control under the
// drop (0: none).
void takeDroppedFiles(const std::vector<std::string>& paths, int targetPanel, int targetControl);

// Under each file field: its format (unless Intel HEX), size, address range, the record
// lines an upload sends and their time at the chosen baud rate; or, in red, why the file
// will not load (also a file chosen as binary whose bytes are a text or ELF file), and then
// the program button's hint says it too. The file is read as a run would read it, with the
// format and offset chosen beside it; a path typed and not yet taken by its content, as it
// will be once taken. Worked out again only when the path, the file, its format or offset,
// or the rate changed, so it may be called often.
void showHexFileFacts(void);

// The paths, format lists and offset fields at start-up, from the settings. The format
// lists hold a row of the firmware formats each (image/firmware_formats.h), its value the
// row's format, as the settings flashFileFormat and eepromFileFormat keep it.
void showFileChoices(void);
// A format picked: the offset beside it follows, and so do the file's facts.
int selectFlashFormat(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int selectEepromFormat(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
// An offset confirmed: an address (decimal, or hex led by 0x) is taken and shown in hex;
// anything else stays as typed, in red, and the note under the file says it is no
// address (a binary file is then sent nowhere).
int stringFlashOffset(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int stringEepromOffset(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);

int tabs(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int textCommunicationLog(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int ledConnectBootloader(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonReadEeprom(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
