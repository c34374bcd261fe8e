#include "ui/modify_controls.h"

#include "image/firmware_formats.h"
#include "platform/toolkit/toolkit.h"
#include "ui/app_state.h"
#include "ui/panel_callbacks.h"
#include "ui/port_lists.h"
#include "ui/ventrik_gui_ids.h"

namespace {

const int kLockedControls[] = {
    CTRL_SELECT_COM_PORT,       CTRL_SELECT_BAUDRATE,     CTRL_TOGGLE_NONSTANDARD,    CTRL_USE_RS485,
    CTRL_STRING_FLASH_HEXFILE,  CTRL_BUTTON_SELECT_FLASH, CTRL_STRING_EEPROM_HEXFILE, CTRL_BUTTON_SELECT_EEPROM,
    CTRL_TOGGLE_SEND_PRESTRING, CTRL_SELECT_RESET_LINE,   CTRL_SELECT_FLASH_FORMAT,   CTRL_STRING_FLASH_OFFSET,
    CTRL_SELECT_EEPROM_FORMAT,  CTRL_STRING_EEPROM_OFFSET};

// What a job fixes: everything of a run but the port, and whether boards repeat.
const int kJobLockedControls[] = {CTRL_SELECT_BAUDRATE,       CTRL_TOGGLE_NONSTANDARD,    CTRL_USE_RS485,
                                  CTRL_SELECT_RESET_LINE,     CTRL_STRING_FLASH_HEXFILE,  CTRL_BUTTON_SELECT_FLASH,
                                  CTRL_SELECT_FLASH_FORMAT,   CTRL_STRING_FLASH_OFFSET,   CTRL_STRING_EEPROM_HEXFILE,
                                  CTRL_BUTTON_SELECT_EEPROM,  CTRL_SELECT_EEPROM_FORMAT,  CTRL_STRING_EEPROM_OFFSET,
                                  CTRL_TOGGLE_SEND_PRESTRING, CTRL_STRING_PRESTRING,      CTRL_BUTTON_PRESTRING_ASCII,
                                  CTRL_BUTTON_PRESTRING_HEX,  CTRL_PRESTRING_WAIT_MS,     CTRL_TOGGLE_THEN_START,
                                  CTRL_STRING_RECORDS_FILE,   CTRL_BUTTON_SELECT_RECORDS, CTRL_STRING_UNIQUE_SERIAL,
                                  CTRL_STRING_UNIQUE_LIST,    CTRL_STRING_UNIQUE_AT,      CTRL_STRING_UNIQUE_SIZE,
                                  CTRL_STRING_UNIQUE_FORMAT,  CTRL_RECORD_PAUSE_MS};

void dim(int control, int dimmed) { SetCtrlAttribute(tabPanelHandle, control, ATTR_DIMMED, dimmed); }

bool pathIsSet(const char* path) { return !loadTextSetting(path).empty(); }

// A format list's value whose format takes the offset beside it (binary).
bool placedByOffset(int choice) { return firmwareFormatRow(firmwareFormatOfChoice(choice)).placedByOffset; }

// One task at a time: while one is scheduled or runs, nothing that starts another is
// made usable; the task's end gives the buttons back (windowTaskEnded).
bool taskPending() { return windowTaskPending.load() != 0; }

constexpr const char* kNoPortHint = "No serial port is chosen: pick the port of your adapter in the Serial port list.";
constexpr const char* kNoFileHint = "No file is set: choose a flash file, an EEPROM file or both.";
constexpr const char* kRepeatNeedsStartHint =
    "\"Repeat for the next board\" needs \"then start\": a board left waiting in its bootloader would answer again at "
    "once and be programmed a second time.";

// Why "Program board" cannot be used, as far as the settings tell; empty: nothing lacks.
const char* programBoardLacks() {
    if (selectedComPort <= 0) return kNoPortHint;
    if (!pathIsSet(pathToFlashHexfile) && !pathIsSet(pathToEepromHexfile)) return kNoFileHint;
    if (flagRepeatForNextBoard != 0 && flagThenStart == 0) return kRepeatNeedsStartHint;
    return "";
}

}  // namespace

void applyElementLock(void) {
    if (jobLocked) {
        for (int control : kJobLockedControls) dim(control, 1);
    }
    if (flagLockElements != 1) return;
    for (int control : kLockedControls) dim(control, 1);
}

void enableComPortSelection(int flag) {
    dim(CTRL_SELECT_COM_PORT, flag ? 0 : 1);
    dim(CTRL_SELECT_RESET_LINE, flag ? 0 : 1);  // how the port reaches the board goes with it
    applyElementLock();
}

void enableBaudrateSelection(int flag) {
    if (!flag) {
        dim(CTRL_SELECT_BAUDRATE, 1);
        dim(CTRL_TOGGLE_NONSTANDARD, 1);
    } else if (selectedComPort > 0) {
        dim(CTRL_SELECT_BAUDRATE, 0);
        dim(CTRL_TOGGLE_NONSTANDARD, 0);
    }
    applyElementLock();
}

void enableSendPreStringToggle(int flag) {
    dim(CTRL_TOGGLE_SEND_PRESTRING, flag ? 0 : 1);
    applyElementLock();
}

void enablePreStringControls(int flag) {
    int dimmed = (flag && flagSendPreString) ? 0 : 1;
    for (int control :
         {CTRL_STRING_PRESTRING, CTRL_BUTTON_PRESTRING_ASCII, CTRL_BUTTON_PRESTRING_HEX, CTRL_PRESTRING_WAIT_MS})
        dim(control, dimmed);
    applyElementLock();
}

// How a file is read goes with the choice of the file.
void enableFlashFileSelect(int flag) {
    dim(CTRL_BUTTON_SELECT_FLASH, flag ? 0 : 1);
    dim(CTRL_SELECT_FLASH_FORMAT, flag ? 0 : 1);
    enableFlashOffset(flag);
}

void enableEepromFileSelect(int flag) {
    dim(CTRL_BUTTON_SELECT_EEPROM, flag ? 0 : 1);
    dim(CTRL_SELECT_EEPROM_FORMAT, flag ? 0 : 1);
    enableEepromOffset(flag);
}

void enableFlashOffset(int flag) {
    dim(CTRL_STRING_FLASH_OFFSET, flag && placedByOffset(flashFileFormat) ? 0 : 1);
    applyElementLock();
}

void enableEepromOffset(int flag) {
    dim(CTRL_STRING_EEPROM_OFFSET, flag && placedByOffset(eepromFileFormat) ? 0 : 1);
    applyElementLock();
}

void enableProgramBoard(int flag) {
    const char* lacks = programBoardLacks();
    bool idle = connectState == 0 && !programmingActive && !boardRunActive && !taskPending();
    dim(CTRL_BUTTON_PROGRAM_BOARD, flag && lacks[0] == '\0' && idle ? 0 : 1);
    SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_PROGRAM_BOARD, ATTR_TOOLTIP, lacks);
    applyElementLock();
}

void enableBoardOptions(int flag) {
    // A board run keeps what it was given: the counter and the values go with the records.
    for (int control :
         {CTRL_TOGGLE_THEN_START, CTRL_TOGGLE_REPEAT, CTRL_STRING_RECORDS_FILE, CTRL_BUTTON_SELECT_RECORDS,
          CTRL_STRING_UNIQUE_SERIAL, CTRL_STRING_UNIQUE_LIST, CTRL_STRING_UNIQUE_AT, CTRL_STRING_UNIQUE_SIZE,
          CTRL_STRING_UNIQUE_FORMAT, CTRL_RECORD_PAUSE_MS})
        dim(control, flag ? 0 : 1);
    applyElementLock();
}

void enableConnect(int flag) {
    if (!flag)
        dim(CTRL_BUTTON_CONNECT, 1);
    else if (selectedComPort > 0)
        dim(CTRL_BUTTON_CONNECT, 0);
    // A button dimmed for want of a port says so; the panel file's hint serves otherwise.
    SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_CONNECT, ATTR_TOOLTIP, selectedComPort > 0 ? "" : kNoPortHint);
    enableProgramBoard(1);  // it needs the port the connect button needs
}

void enableProgramFlash(int flag) {
    if (!flag)
        dim(CTRL_BUTTON_PROGRAM_FLASH, 1);
    else if (pathIsSet(pathToFlashHexfile) && selectedComPort != 0 && bootloaderConnected && !taskPending())
        dim(CTRL_BUTTON_PROGRAM_FLASH, 0);
    applyElementLock();
}

void enableProgramEeprom(int flag) {
    if (!flag)
        dim(CTRL_BUTTON_PROGRAM_EEPROM, 1);
    else if (pathIsSet(pathToEepromHexfile) && selectedComPort != 0 && bootloaderConnected && !taskPending())
        dim(CTRL_BUTTON_PROGRAM_EEPROM, 0);
    applyElementLock();
}

void enableStartApplication(int flag) {
    if (!flag)
        dim(CTRL_BUTTON_START_APPLICATION, 1);
    else if (bootloaderConnected && !taskPending())
        dim(CTRL_BUTTON_START_APPLICATION, 0);
    applyElementLock();
}

void enableSessionActions(int flag) {
    enableProgramFlash(flag);
    enableProgramEeprom(flag);
    enableStartApplication(flag);
}

void enableConnectionSettings(int flag) {
    enableComPortSelection(flag);
    enableBaudrateSelection(flag);
    enableSendPreStringToggle(flag);
    enablePreStringControls(flag);
}

void releaseJobLock(void) {
    // No rule undims these three: they are usable in every state the lock leaves alone.
    for (int control : {CTRL_USE_RS485, CTRL_STRING_FLASH_HEXFILE, CTRL_STRING_EEPROM_HEXFILE}) dim(control, 0);
    enableConnectionSettings(1);
    enableFlashFileSelect(1);
    enableEepromFileSelect(1);
    enableBoardOptions(1);
    enableProgramBoard(1);
}

void setInitialControlStates(void) {
    fillBaudrateList(static_cast<unsigned char>(flagNonStandardBaudrates));
    int c = selectedComPort >= 1 ? 1 : 0;
    enableConnect(c);
    enableBaudrateSelection(c);
    enableProgramFlash(0);
    enableProgramEeprom(0);
    enableStartApplication(0);
    enableFlashFileSelect(1);
    enableEepromFileSelect(1);
    enableProgramBoard(1);
    enableBoardOptions(1);
    applyElementLock();
}
