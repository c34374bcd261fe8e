#include "settings/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"
#include "settings/app_state.h"
#include "settings/ini_document.h"

namespace {

const char kSettingsFileName[] = "ventrik_gui.ini";
const char kSection[] = "basic_configuration";

bool sameWordAnyCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

char settingsPath[4096] = "";
IniDocument* settingsDocument = nullptr;
// A file was at the path but could not be read: it is left as it is at exit.
bool fileLeftUnread = false;

void buildSettingsPath() {
    char folder[sizeof settingsPath];
    settingsPath[0] = '\0';
    if (GetProjectDir(folder, sizeof folder) == 0)
        MakePathname(folder, kSettingsFileName, settingsPath, sizeof settingsPath);
}

// An invalid or missing value leaves the setting untouched.
void getInteger(const char* key, int* setting) { Ini_GetInt(settingsDocument, kSection, key, setting); }

// A text is taken whenever its key exists, even empty. A value longer than the setting's
// 1023 bytes (only a hand-edited file has one) is cut to its first 1023 bytes.
void getText(const char* key, char* setting) {
    char* text = nullptr;
    if (Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0) storeTextSetting(setting, text);
    free(text);
}

void putText(const char* key, const char* setting) {
    Ini_PutString(settingsDocument, kSection, key, loadTextSetting(setting).c_str());
}

// The names the file gives the firmware formats, in the order of their values (as the
// command line's --format takes them).
const char* const kFormatNames[] = {"auto", "hex", "srec", "elf", "bin"};
constexpr int kFormatCount = sizeof kFormatNames / sizeof kFormatNames[0];

// A format named in the file; a name it does not know leaves the setting as it was.
void getFormat(const char* key, int* setting) {
    char* text = nullptr;
    if (Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0) {
        for (int value = 0; value < kFormatCount; ++value)
            if (sameWordAnyCase(text, kFormatNames[value])) *setting = value;
    }
    free(text);
}

// The settings beyond the twelve are written only when they differ from their default or
// the file had them, so that files without them (a first run's) stay byte for byte.
bool keyInFile(const char* key) {
    char* text = nullptr;
    bool found = Ini_GetStringCopy(settingsDocument, kSection, key, &text) > 0;
    free(text);
    return found;
}

void putIntegerOnceChanged(const char* key, int value, int defaultValue) {
    if (value != defaultValue || keyInFile(key)) Ini_PutInt(settingsDocument, kSection, key, value);
}

void putFormatOnceChanged(const char* key, int value) {
    if (value < 0 || value >= kFormatCount) value = 0;
    if (value != 0 || keyInFile(key)) Ini_PutString(settingsDocument, kSection, key, kFormatNames[value]);
}

void putTextOnceChanged(const char* key, const char* setting, const char* defaultValue) {
    if (loadTextSetting(setting) != defaultValue || keyInFile(key)) putText(key, setting);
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
void keepUnreadFile(int result) {
    fileLeftUnread = true;
    fprintf(stderr, "The settings file %s was not read: %s. It is left as it is; this run's settings are not saved.\n",
            settingsPath, whyUnread(result));
}

}  // namespace

void loadSettings(void) {
    Ini_Dispose(settingsDocument);
    fileLeftUnread = false;
    buildSettingsPath();
    settingsDocument = Ini_New(1);
    if (settingsDocument == nullptr) return;
    int loaded = Ini_ReadFromFile(settingsDocument, settingsPath);
    if (loaded == kIniErrNoFile) return;  // a first run: the file is made at exit
    if (loaded < 0) return keepUnreadFile(loaded);
    int port = selectedComPort;
    getInteger("selectedComPort", &port);
    selectedComPort = port;
    getInteger("flagRS485", &flagRS485);
    getInteger("selectedBaudrate", &selectedBaudrate);
    getInteger("flagNonStandardBaudrates", &flagNonStandardBaudrates);
    getText("pathToFlashHexfile", pathToFlashHexfile);
    getText("pathToEepromHexfile", pathToEepromHexfile);
    getText("preString", preString);
    getInteger("milliseconds", &milliseconds);
    getInteger("flagPreStringIsAscii", &flagPreStringIsAscii);
    getInteger("flagPreStringIsHex", &flagPreStringIsHex);
    int send = flagSendPreString;
    getInteger("flagSendPreString", &send);
    flagSendPreString = send;
    getInteger("flagLockElements", &flagLockElements);
    getInteger("resetTargetLine", &resetTargetLine);
    getFormat("flashFileFormat", &flashFileFormat);
    getFormat("eepromFileFormat", &eepromFileFormat);
    getText("flashFileOffset", flashFileOffset);
    getText("eepromFileOffset", eepromFileOffset);
    getInteger("flagThenStart", &flagThenStart);
    getInteger("flagRepeatForNextBoard", &flagRepeatForNextBoard);
    getText("pathToRecordsFile", pathToRecordsFile);
}

void saveSettings(void) {
    if (settingsDocument == nullptr) return;
    if (fileLeftUnread) {
        Ini_Dispose(settingsDocument);
        settingsDocument = nullptr;
        return;
    }
    Ini_PutInt(settingsDocument, kSection, "selectedComPort", selectedComPort);
    Ini_PutInt(settingsDocument, kSection, "flagRS485", flagRS485);
    Ini_PutInt(settingsDocument, kSection, "selectedBaudrate", selectedBaudrate);
    Ini_PutInt(settingsDocument, kSection, "flagNonStandardBaudrates", flagNonStandardBaudrates);
    putText("pathToFlashHexfile", pathToFlashHexfile);
    putText("pathToEepromHexfile", pathToEepromHexfile);
    putText("preString", preString);
    Ini_PutInt(settingsDocument, kSection, "milliseconds", milliseconds);
    Ini_PutInt(settingsDocument, kSection, "flagPreStringIsAscii", flagPreStringIsAscii);
    Ini_PutInt(settingsDocument, kSection, "flagPreStringIsHex", flagPreStringIsHex);
    Ini_PutInt(settingsDocument, kSection, "flagSendPreString", flagSendPreString);
    Ini_PutInt(settingsDocument, kSection, "flagLockElements", flagLockElements);
    int stored = 0;
    if (resetTargetLine != 0 || Ini_GetInt(settingsDocument, kSection, "resetTargetLine", &stored) == 1)
        Ini_PutInt(settingsDocument, kSection, "resetTargetLine", resetTargetLine);
    putFormatOnceChanged("flashFileFormat", flashFileFormat);
    putFormatOnceChanged("eepromFileFormat", eepromFileFormat);
    putTextOnceChanged("flashFileOffset", flashFileOffset, kDefaultFileOffset);
    putTextOnceChanged("eepromFileOffset", eepromFileOffset, kDefaultFileOffset);
    putIntegerOnceChanged("flagThenStart", flagThenStart, 0);
    putIntegerOnceChanged("flagRepeatForNextBoard", flagRepeatForNextBoard, 0);
    putTextOnceChanged("pathToRecordsFile", pathToRecordsFile, "");
    Ini_WriteToFile(settingsDocument, settingsPath);
    Ini_Dispose(settingsDocument);
    settingsDocument = nullptr;
}

const char* settingsFilePath(void) { return settingsPath; }
