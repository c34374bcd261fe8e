/*
 * Holds the program's shared settings and run state as globals, with their start values, and puts
 * them back on reset. Numbers are read and written directly, some of them atomic. Text settings
 * are plain char arrays, so storeTextSetting and loadTextSetting pass them through one mutex; code
 * that touches an array directly bypasses that protection.
 */
#include "settings/app_state.h"

#include <cstring>
#include <mutex>

std::atomic<int> selectedComPort{0};
int flagRS485 = 0;
int selectedBaudrate = 19200;
int flagNonStandardBaudrates = 0;
char pathToFlashHexfile[kTextSettingSize] = "";
char pathToEepromHexfile[kTextSettingSize] = "";
char preString[kTextSettingSize] = "";
int milliseconds = 1000;
int flagPreStringIsAscii = 1;
int flagPreStringIsHex = 0;
std::atomic<int> flagSendPreString{0};
int flagLockElements = 0;
int resetTargetLine = 0;
int flashFileFormat = 0;
int eepromFileFormat = 0;
char flashFileOffset[kTextSettingSize] = "0x0";
char eepromFileOffset[kTextSettingSize] = "0x0";
int flagThenStart = 0;
int flagRepeatForNextBoard = 0;
char pathToRecordsFile[kTextSettingSize] = "";

std::atomic<int> connectState{0};
std::atomic<int> bootloaderConnected{0};
std::atomic<int> programmingActive{0};
std::atomic<int> programTarget{0};
std::atomic<int> boardRunActive{0};
std::atomic<int> windowTaskPending{0};
std::atomic<int> taskAbortRequest{0};

int threadPoolHandle = 0;
int panelHandle = 0;
int logPanelHandle = 0;
int helpPanelHandle = 0;
int tabPanelHandle = 0;

namespace {
// One lock serves all text settings. It is not recursive, so neither text function may be called
// while it is held.
std::mutex textSettingLock;
}

// Each assignment and each text store stands alone, so another thread can see a half-reset state.
// The five handles keep their values.
void resetApplicationState() {
    selectedComPort = 0;
    flagRS485 = 0;
    selectedBaudrate = 19200;
    flagNonStandardBaudrates = 0;
    storeTextSetting(pathToFlashHexfile, "");
    storeTextSetting(pathToEepromHexfile, "");
    storeTextSetting(preString, "");
    milliseconds = 1000;
    flagPreStringIsAscii = 1;
    flagPreStringIsHex = 0;
    flagSendPreString = 0;
    flagLockElements = 0;
    resetTargetLine = 0;
    flashFileFormat = 0;
    eepromFileFormat = 0;
    storeTextSetting(flashFileOffset, kDefaultFileOffset);
    storeTextSetting(eepromFileOffset, kDefaultFileOffset);
    flagThenStart = 0;
    flagRepeatForNextBoard = 0;
    storeTextSetting(pathToRecordsFile, "");
    connectState = 0;
    bootloaderConnected = 0;
    programmingActive = 0;
    programTarget = 0;
    boardRunActive = 0;
    windowTaskPending = 0;
    taskAbortRequest = 0;
}

void storeTextSetting(char* setting, const char* text) {
    std::lock_guard<std::mutex> guard(textSettingLock);
    // Longer text is cut to kTextSettingSize - 1 bytes, leaving room for the terminator; empty
    // text gives length 0 and clears the setting.
    size_t length = strnlen(text, kTextSettingSize - 1);
    // memmove stays correct even when text points into setting itself.
    memmove(setting, text, length);
    setting[length] = '\0';
}

std::string loadTextSetting(const char* setting) {
    std::lock_guard<std::mutex> guard(textSettingLock);
    // The copy is built before the guard releases the lock, so later stores cannot change it.
    return std::string(setting, strnlen(setting, kTextSettingSize - 1));
}
