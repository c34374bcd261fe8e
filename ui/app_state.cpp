/*
 * Defines the window's shared variables and moves the persisted ones as a block to and from a
 * StoredSettings. Loading takes the present values as a start, lets loadSettings write over them
 * and puts the result back; saving hands such a copy to saveSettings. Text buffers are copied
 * under one lock in storeTextSetting and loadTextSetting, which the block copies and the reset
 * also use. jobLocked, the runtime flags and the handles stay out of the block copies.
 */
#include "ui/app_state.h"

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
std::atomic<int> jobLocked{0};
int resetTargetLine = 0;
int flashFileFormat = 0;
int eepromFileFormat = 0;
// The offsets start from a literal, while the reset writes kDefaultFileOffset; the two must stay
// equal for a reset to bring back the start-up text.
char flashFileOffset[kTextSettingSize] = "0x0";
char eepromFileOffset[kTextSettingSize] = "0x0";
int flagThenStart = 0;
int flagRepeatForNextBoard = 0;
char pathToRecordsFile[kTextSettingSize] = "";
int recordPauseMs = kDefaultRecordPauseMilliseconds;
char uniqueSerial[kTextSettingSize] = "";
char uniqueList[kTextSettingSize] = "";
char uniqueAt[kTextSettingSize] = "";
char uniqueSize[kTextSettingSize] = "";
char uniqueFormat[kTextSettingSize] = "";

// Each flag is atomic by itself only: a change of two of them reaches the other thread as two
// separate steps.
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
// One lock for all text settings, held for a single copy at a time. It is not recursive, so code
// that holds it must not call either of the two copy functions.
std::mutex textSettingLock;
}

// The handles keep their values, since they name open panels and the thread pool, not settings.
// Each text is cleared under its own lock, so a reader on the other thread can meet some settings
// already reset and others not yet.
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
    jobLocked = 0;
    resetTargetLine = 0;
    flashFileFormat = 0;
    eepromFileFormat = 0;
    storeTextSetting(flashFileOffset, kDefaultFileOffset);
    storeTextSetting(eepromFileOffset, kDefaultFileOffset);
    flagThenStart = 0;
    flagRepeatForNextBoard = 0;
    storeTextSetting(pathToRecordsFile, "");
    recordPauseMs = kDefaultRecordPauseMilliseconds;
    for (char* word : {uniqueSerial, uniqueList, uniqueAt, uniqueSize, uniqueFormat}) storeTextSetting(word, "");
    connectState = 0;
    bootloaderConnected = 0;
    programmingActive = 0;
    programTarget = 0;
    boardRunActive = 0;
    windowTaskPending = 0;
    taskAbortRequest = 0;
}

// `setting` must be a buffer of kTextSettingSize bytes, as its size is not passed, and `text` must
// not be null.
void storeTextSetting(char* setting, const char* text) {
    std::lock_guard<std::mutex> guard(textSettingLock);
    // At most 1023 bytes are counted, so the terminator fits: a text of 2000 bytes gives length
    // 1023 and the zero goes to index 1023, the last of the buffer.
    size_t length = strnlen(text, kTextSettingSize - 1);
    // memmove, not memcpy, keeps the copy right when `text` points into the setting itself.
    memmove(setting, text, length);
    setting[length] = '\0';
}

std::string loadTextSetting(const char* setting) {
    std::lock_guard<std::mutex> guard(textSettingLock);
    // The string is built before the guard is released, so the caller owns a complete copy and
    // needs no lock to use it.
    return std::string(setting, strnlen(setting, kTextSettingSize - 1));
}

namespace {

// A new persisted setting has to be added here, in stateFromStored and in the reset; left out
// here, it would never reach the file.
StoredSettings storedFromState() {
    StoredSettings s;
    s.selectedComPort = selectedComPort;
    s.flagRS485 = flagRS485;
    s.selectedBaudrate = selectedBaudrate;
    s.flagNonStandardBaudrates = flagNonStandardBaudrates;
    s.pathToFlashHexfile = loadTextSetting(pathToFlashHexfile);
    s.pathToEepromHexfile = loadTextSetting(pathToEepromHexfile);
    s.preString = loadTextSetting(preString);
    s.milliseconds = milliseconds;
    s.flagPreStringIsAscii = flagPreStringIsAscii;
    s.flagPreStringIsHex = flagPreStringIsHex;
    s.flagSendPreString = flagSendPreString;
    s.flagLockElements = flagLockElements;
    s.resetTargetLine = resetTargetLine;
    s.flashFileFormat = flashFileFormat;
    s.eepromFileFormat = eepromFileFormat;
    s.flashFileOffset = loadTextSetting(flashFileOffset);
    s.eepromFileOffset = loadTextSetting(eepromFileOffset);
    s.flagThenStart = flagThenStart;
    s.flagRepeatForNextBoard = flagRepeatForNextBoard;
    s.pathToRecordsFile = loadTextSetting(pathToRecordsFile);
    s.recordPauseMs = recordPauseMs;
    s.uniqueSerial = loadTextSetting(uniqueSerial);
    s.uniqueList = loadTextSetting(uniqueList);
    s.uniqueAt = loadTextSetting(uniqueAt);
    s.uniqueSize = loadTextSetting(uniqueSize);
    s.uniqueFormat = loadTextSetting(uniqueFormat);
    return s;
}

// Values are taken as they come, with no range check. Texts pass through c_str(), so one with a
// zero byte inside ends there, and one over 1023 bytes is cut.
void stateFromStored(const StoredSettings& s) {
    selectedComPort = s.selectedComPort;
    flagRS485 = s.flagRS485;
    selectedBaudrate = s.selectedBaudrate;
    flagNonStandardBaudrates = s.flagNonStandardBaudrates;
    storeTextSetting(pathToFlashHexfile, s.pathToFlashHexfile.c_str());
    storeTextSetting(pathToEepromHexfile, s.pathToEepromHexfile.c_str());
    storeTextSetting(preString, s.preString.c_str());
    milliseconds = s.milliseconds;
    flagPreStringIsAscii = s.flagPreStringIsAscii;
    flagPreStringIsHex = s.flagPreStringIsHex;
    flagSendPreString = s.flagSendPreString;
    flagLockElements = s.flagLockElements;
    resetTargetLine = s.resetTargetLine;
    flashFileFormat = s.flashFileFormat;
    eepromFileFormat = s.eepromFileFormat;
    storeTextSetting(flashFileOffset, s.flashFileOffset.c_str());
    storeTextSetting(eepromFileOffset, s.eepromFileOffset.c_str());
    flagThenStart = s.flagThenStart;
    flagRepeatForNextBoard = s.flagRepeatForNextBoard;
    storeTextSetting(pathToRecordsFile, s.pathToRecordsFile.c_str());
    recordPauseMs = s.recordPauseMs;
    storeTextSetting(uniqueSerial, s.uniqueSerial.c_str());
    storeTextSetting(uniqueList, s.uniqueList.c_str());
    storeTextSetting(uniqueAt, s.uniqueAt.c_str());
    storeTextSetting(uniqueSize, s.uniqueSize.c_str());
    storeTextSetting(uniqueFormat, s.uniqueFormat.c_str());
}

}  // namespace

Result<void, SettingsProblem> loadWindowSettings(void) {
    // Starting from the present values is what lets a key that the file lacks leave its variable
    // unchanged; a fresh StoredSettings would put its own defaults there.
    StoredSettings settings = storedFromState();
    Result<void, SettingsProblem> loaded = loadSettings(&settings);
    // Done whether or not the load succeeded; the caller learns of a failure only from the
    // returned result.
    stateFromStored(settings);
    return loaded;
}

void saveWindowSettings(void) { saveSettings(storedFromState()); }

// The copy is detached: later edits in the window do not change it, so a job can keep the settings
// it began with.
StoredSettings windowSettings(void) { return storedFromState(); }

void takeWindowSettings(const StoredSettings& settings) { stateFromStored(settings); }
