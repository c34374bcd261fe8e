// The settings file ventrik_gui.ini in the program's folder: the twelve persisted
// settings and the ones beyond them, in section "basic_configuration". The settings are
// the window's (ui/app_state.h); this module reads and writes their keys through a plain
// copy of them, which the window fills from its variables and takes back.
#pragma once

#include <string>

#include "platform/system/result.h"

enum class SettingsProblem {
    LeftUnread,  // a file is there but cannot be read: it is left as it is at exit
    NoMemory,    // no document could be made: nothing is read, nothing written at exit
};

constexpr char kDefaultFileOffset[] = "0x0";
// The pause before each record line, in milliseconds: what a bootloader that reads a
// line only some time after its XON needs. A user who knows the target may shorten it.
constexpr int kDefaultRecordPauseMilliseconds = 8;
constexpr int kLongestRecordPauseMilliseconds = 100;

// The settings as the file holds them, each named after its key. Texts are as long as
// the file has them; whoever keeps them in a buffer of its own cuts them there.
struct StoredSettings {
    int selectedComPort = 0;  // COMn; 0: none
    int flagRS485 = 0;
    int selectedBaudrate = 19200;
    int flagNonStandardBaudrates = 0;
    std::string pathToFlashHexfile;
    std::string pathToEepromHexfile;
    std::string preString;  // raw bytes
    int milliseconds = 1000;
    int flagPreStringIsAscii = 1;
    int flagPreStringIsHex = 0;
    int flagSendPreString = 0;
    int flagLockElements = 0;
    // Beyond the twelve: the reset line (0 none, 1 DTR, 2 RTS), written only when it is
    // not 0 or the file has a number for it; the others written only once they differ
    // from their default or the file had them, so that a first run's file stays as it was.
    int resetTargetLine = 0;
    // How each firmware file is read: the value of a FirmwareFormat, Auto (0) by its
    // content (the file holds the format's settings word, image/firmware_formats.h).
    int flashFileFormat = 0;
    int eepromFileFormat = 0;
    std::string flashFileOffset = kDefaultFileOffset;
    std::string eepromFileOffset = kDefaultFileOffset;
    int flagThenStart = 0;
    int flagRepeatForNextBoard = 0;
    std::string pathToRecordsFile;
    // From 0 to kLongestRecordPauseMilliseconds; a value beyond is left unread.
    int recordPauseMs = kDefaultRecordPauseMilliseconds;
    // The unique data of each board, as the words of the command line's --serial,
    // --serial-list, --serial-at, --serial-size and --serial-format; all empty: none.
    std::string uniqueSerial;
    std::string uniqueList;
    std::string uniqueAt;
    std::string uniqueSize;
    std::string uniqueFormat;
};

// Builds the settings path, creates the settings document and loads the file into it.
// When the load succeeds, each key found with a valid value overwrites its field of
// `settings`; any other leaves the field as it was (the caller fills in the defaults
// first). The document stays open until saveSettings, so that keys, sections and comments
// this program does not use are written back. No file (a first run) is no problem. A file
// that is there but cannot be read (too large, not a regular file, not readable) keeps
// the defaults and is marked to be left as it is at exit: LeftUnread, its sentence for
// the front end to show ("The settings file F was not read: it is larger than 16 MiB. It
// is left as it is; this run's settings are not saved.").
Result<void, SettingsProblem> loadSettings(StoredSettings* settings);

// Puts `settings` into the document loaded by loadSettings, writes it to the same path
// (replacing the file atomically; a failure leaves the old file as it was and is not
// reported) and disposes of it. Does nothing when there is no document; writes nothing
// when loadSettings found a file it could not read.
void saveSettings(const StoredSettings& settings);

// The settings file's path as built by the last loadSettings ("" before, or when no
// program folder could be found).
const char* settingsFilePath(void);
