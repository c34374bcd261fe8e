/*
 * Moves the program's settings between an INI document held in memory and a plain StoredSettings
 * copy. loadSettings builds the path, makes the document and fills the fields from it;
 * saveSettings puts the fields back into that same document, writes it out and disposes of it. The
 * two share the path, the document pointer and the mark for an unread file, so a save without a
 * load before it does nothing. Nothing here locks that shared state, so calls must not overlap.
 */
#include "settings/settings.h"

#include <cstdlib>
#include <string>

#include "image/firmware_formats.h"
#include "platform/runtime.h"
#include "settings/ini_document.h"

namespace {

const char kSettingsFileName[] = "ventrik_gui.ini";
const char kSection[] = "basic_configuration";

// Stays empty when no program folder is found; saveSettings does not clear it, so the path can
// still be asked for after a save.
char settingsPath[4096] = "";
// Not null only between a loadSettings that could make a document and the saveSettings that ends
// it.
IniDocument* settingsDocument = nullptr;
// A file was at the path but could not be read: it is left as it is at exit.
bool fileLeftUnread = false;

void buildSettingsPath() {
    char folder[sizeof settingsPath];
    // Cleared first, so that a failed folder lookup leaves "" and not the path of an earlier load.
    settingsPath[0] = '\0';
    if (GetProjectDir(folder, sizeof folder) == 0)
        MakePathname(folder, kSettingsFileName, settingsPath, sizeof settingsPath);
}

// An invalid or missing value leaves the setting untouched.
void getInteger(const char* key, int* setting) { Ini_GetInt(settingsDocument, kSection, key, setting); }

// Reads into a local first, so a number out of range never reaches the setting. Both ends count as
// valid: with 0 to 100, a stored 100 is taken, while 101 leaves the setting as it was.
void getIntegerInRange(const char* key, int* setting, int lowest, int highest) {
    int value = *setting;
    if (Ini_GetInt(settingsDocument, kSection, key, &value) == 1 && value >= lowest && value <= highest)
        *setting = value;
}

// A text is taken whenever its key exists, even empty.
void getText(const char* key, std::string* setting) {
    // Null from the start, so the free below is harmless when no copy was made.
    char* text = nullptr;
    // The std::string takes its own copy here, before the C copy is freed.
    if (Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0) *setting = text;
    free(text);
}

void putText(const char* key, const std::string& setting) {
    Ini_PutString(settingsDocument, kSection, key, setting.c_str());
}

// A format named in the file by its settings word (image/firmware_formats.h); a word it
// does not know leaves the setting as it was.
void getFormat(const char* key, int* setting) {
    char* text = nullptr;
    if (Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0) {
        // The row is null for an unknown word, so it is tested before its format is read.
        if (const FirmwareFormatRow* row = firmwareFormatOfSettingsWord(text)) *setting = static_cast<int>(row->format);
    }
    free(text);
}

// The settings beyond the twelve are written only when they differ from their default or
// the file had them, so that files without them (a first run's) stay byte for byte.
bool keyInFile(const char* key) {
    // This asks the document, not the disk, so it must run before the key is put: afterwards it
    // would find the new entry. Any text counts, even one the load refused: a stored recordPauseMs
    // of 500 leaves the field at 8, and the save then replaces the 500 with 8.
    char* text = nullptr;
    bool found = Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0;
    free(text);
    return found;
}

void putIntegerOnceChanged(const char* key, int value, int defaultValue) {
    // The second test matters when a setting returns to its default: if the file holds
    // flagThenStart as 1 and the user turns it off, the 0 must be written, or the next load would
    // bring back the 1.
    if (value != defaultValue || keyInFile(key)) Ini_PutInt(settingsDocument, kSection, key, value);
}

void putFormatOnceChanged(const char* key, int value) {
    // The setting is a plain int; it becomes a FirmwareFormat before it is compared or used to
    // find the row with its word.
    FirmwareFormat format = firmwareFormatOfChoice(value);
    if (format != FirmwareFormat::Auto || keyInFile(key))
        Ini_PutString(settingsDocument, kSection, key, firmwareFormatRow(format).settingsWord);
}

void putTextOnceChanged(const char* key, const std::string& setting, const char* defaultValue) {
    if (setting != defaultValue || keyInFile(key)) putText(key, setting);
}

const char* whyUnread(int result) {
    switch (result) {
        case kIniErrTooLarge: return "it is larger than 16 MiB";
        case kIniErrNotFile: return "it is not a regular file";
        case kIniErrNoMemory: return "there is not enough memory";
        default: return "it cannot be opened or read";
    }
}

// Writing the settings over a file that was never read would lose whatever it holds.
Error<SettingsProblem> keepUnreadFile(int result) {
    // Makes saveSettings drop the document without writing it.
    fileLeftUnread = true;
    return failure(SettingsProblem::LeftUnread, std::string("The settings file ") + settingsPath +
                                                    " was not read: " + whyUnread(result) +
                                                    ". It is left as it is; this run's settings are not saved.");
}

}  // namespace

Result<void, SettingsProblem> loadSettings(StoredSettings* v) {
    // A second load without a save between them would otherwise leak the earlier document.
    Ini_Dispose(settingsDocument);
    // An unread file in an earlier load must not stop the save that follows this one.
    fileLeftUnread = false;
    buildSettingsPath();
    settingsDocument = Ini_New(1);
    if (settingsDocument == nullptr)
        return failure(SettingsProblem::NoMemory, "There is not enough memory for the settings; they are not saved.");
    int loaded = Ini_ReadFromFile(settingsDocument, settingsPath);
    if (loaded == kIniErrNoFile) return {};  // a first run: the file is made at exit
    // Returns before any field is touched, so the caller's defaults stand.
    if (loaded < 0) return keepUnreadFile(loaded);
    // The key names here and in saveSettings must match exactly; otherwise a setting would be
    // written under one name and looked up under another.
    getInteger("selectedComPort", &v->selectedComPort);
    getInteger("flagRS485", &v->flagRS485);
    getInteger("selectedBaudrate", &v->selectedBaudrate);
    getInteger("flagNonStandardBaudrates", &v->flagNonStandardBaudrates);
    getText("pathToFlashHexfile", &v->pathToFlashHexfile);
    getText("pathToEepromHexfile", &v->pathToEepromHexfile);
    getText("preString", &v->preString);
    getInteger("milliseconds", &v->milliseconds);
    getInteger("flagPreStringIsAscii", &v->flagPreStringIsAscii);
    getInteger("flagPreStringIsHex", &v->flagPreStringIsHex);
    getInteger("flagSendPreString", &v->flagSendPreString);
    getInteger("flagLockElements", &v->flagLockElements);
    getInteger("resetTargetLine", &v->resetTargetLine);
    getFormat("flashFileFormat", &v->flashFileFormat);
    getFormat("eepromFileFormat", &v->eepromFileFormat);
    getText("flashFileOffset", &v->flashFileOffset);
    getText("eepromFileOffset", &v->eepromFileOffset);
    getInteger("flagThenStart", &v->flagThenStart);
    getInteger("flagRepeatForNextBoard", &v->flagRepeatForNextBoard);
    getText("pathToRecordsFile", &v->pathToRecordsFile);
    getIntegerInRange("recordPauseMs", &v->recordPauseMs, 0, kLongestRecordPauseMilliseconds);
    getText("uniqueSerial", &v->uniqueSerial);
    getText("uniqueList", &v->uniqueList);
    getText("uniqueAt", &v->uniqueAt);
    getText("uniqueSize", &v->uniqueSize);
    getText("uniqueFormat", &v->uniqueFormat);
    return {};
}

void saveSettings(const StoredSettings& v) {
    if (settingsDocument == nullptr) return;
    if (fileLeftUnread) {
        // The document holds nothing worth writing here, but it still has to be released.
        Ini_Dispose(settingsDocument);
        settingsDocument = nullptr;
        return;
    }
    // The twelve basic settings are put without any condition, even at their defaults.
    Ini_PutInt(settingsDocument, kSection, "selectedComPort", v.selectedComPort);
    Ini_PutInt(settingsDocument, kSection, "flagRS485", v.flagRS485);
    Ini_PutInt(settingsDocument, kSection, "selectedBaudrate", v.selectedBaudrate);
    Ini_PutInt(settingsDocument, kSection, "flagNonStandardBaudrates", v.flagNonStandardBaudrates);
    putText("pathToFlashHexfile", v.pathToFlashHexfile);
    putText("pathToEepromHexfile", v.pathToEepromHexfile);
    putText("preString", v.preString);
    Ini_PutInt(settingsDocument, kSection, "milliseconds", v.milliseconds);
    Ini_PutInt(settingsDocument, kSection, "flagPreStringIsAscii", v.flagPreStringIsAscii);
    Ini_PutInt(settingsDocument, kSection, "flagPreStringIsHex", v.flagPreStringIsHex);
    Ini_PutInt(settingsDocument, kSection, "flagSendPreString", v.flagSendPreString);
    Ini_PutInt(settingsDocument, kSection, "flagLockElements", v.flagLockElements);
    int stored = 0;
    // Unlike putIntegerOnceChanged, this asks for a number and not just for the key: with the
    // setting at 0, a key whose value is no number is left as it is.
    if (v.resetTargetLine != 0 || Ini_GetInt(settingsDocument, kSection, "resetTargetLine", &stored) == 1)
        Ini_PutInt(settingsDocument, kSection, "resetTargetLine", v.resetTargetLine);
    putFormatOnceChanged("flashFileFormat", v.flashFileFormat);
    putFormatOnceChanged("eepromFileFormat", v.eepromFileFormat);
    putTextOnceChanged("flashFileOffset", v.flashFileOffset, kDefaultFileOffset);
    putTextOnceChanged("eepromFileOffset", v.eepromFileOffset, kDefaultFileOffset);
    putIntegerOnceChanged("flagThenStart", v.flagThenStart, 0);
    putIntegerOnceChanged("flagRepeatForNextBoard", v.flagRepeatForNextBoard, 0);
    putTextOnceChanged("pathToRecordsFile", v.pathToRecordsFile, "");
    putIntegerOnceChanged("recordPauseMs", v.recordPauseMs, kDefaultRecordPauseMilliseconds);
    putTextOnceChanged("uniqueSerial", v.uniqueSerial, "");
    putTextOnceChanged("uniqueList", v.uniqueList, "");
    putTextOnceChanged("uniqueAt", v.uniqueAt, "");
    putTextOnceChanged("uniqueSize", v.uniqueSize, "");
    putTextOnceChanged("uniqueFormat", v.uniqueFormat, "");
    Ini_WriteToFile(settingsDocument, settingsPath);
    Ini_Dispose(settingsDocument);
    // Null makes a second save return at once instead of using the disposed document.
    settingsDocument = nullptr;
}

// Hands out the static buffer itself: the next loadSettings rewrites the text behind the pointer,
// so a caller that needs the old path must copy it.
const char* settingsFilePath(void) { return settingsPath; }
