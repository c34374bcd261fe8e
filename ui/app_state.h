// The window's application state: the twelve persisted settings and the runtime flags
// that the callbacks (GUI thread) and the tasks (worker thread) share. Plain module-level
// variables of the window, read and written directly; the settings file reads and writes
// them through loadWindowSettings and saveWindowSettings.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "settings/settings.h"

constexpr size_t kTextSettingSize = 1024;  // text settings hold at most 1023 bytes

// ---- persisted settings (section basic_configuration of ventrik_gui.ini)
// selectedComPort and flagSendPreString are read by the control rules that a running
// task triggers on the worker, while the GUI thread may write them.
extern std::atomic<int> selectedComPort;  // COMn; 0: none
extern int flagRS485;                     // half-duplex RS485 pacing
extern int selectedBaudrate;              // bits per second
extern int flagNonStandardBaudrates;      // offer the non-standard rates too
extern char pathToFlashHexfile[kTextSettingSize];
extern char pathToEepromHexfile[kTextSettingSize];
extern char preString[kTextSettingSize];  // raw bytes sent before connecting
extern int milliseconds;                  // wait after the pre-string
extern int flagPreStringIsAscii;
extern int flagPreStringIsHex;
extern std::atomic<int> flagSendPreString;
extern int flagLockElements;  // set only by editing the settings file
// A job is open: every control it fixes stays dimmed (never persisted).
extern std::atomic<int> jobLocked;
// Beyond the twelve: the modem line pulsed to reset the target before connecting (0 none,
// 1 DTR, 2 RTS). Written to the file only when it is not 0, so files without it stay as
// they were.
extern int resetTargetLine;
// Beyond the twelve as well, each written to the file only once it differs from its
// default (or the file had it), so that a first run's file stays as it was:
// how each firmware file is read: the value of a FirmwareFormat, Auto (0) by its content
// (the file holds the format's settings word, image/firmware_formats.h);
extern int flashFileFormat;
extern int eepromFileFormat;
// where a binary file's first byte goes, as the offset field shows it ("0x8000");
extern char flashFileOffset[kTextSettingSize];
extern char eepromFileOffset[kTextSettingSize];
// "Program board": start the application after programming ("then start"), and take one
// board after another on the chosen port ("Repeat for the next board").
extern int flagThenStart;
extern int flagRepeatForNextBoard;
// The file the window's station appends each board's record to (empty: none).
extern char pathToRecordsFile[kTextSettingSize];
// The pause before each record line of every upload, 0 to 100 ms.
extern int recordPauseMs;
// The unique data each board of "Program board" gets: the words of the command line's
// --serial, --serial-list, --serial-at, --serial-size and --serial-format (all empty: none).
extern char uniqueSerial[kTextSettingSize];
extern char uniqueList[kTextSettingSize];
extern char uniqueAt[kTextSettingSize];
extern char uniqueSize[kTextSettingSize];
extern char uniqueFormat[kTextSettingSize];

// ---- runtime state, never persisted. These cross threads.
extern std::atomic<int> connectState;         // 0 idle, 1 connect scheduled/running, 2 stop asked
extern std::atomic<int> bootloaderConnected;  // a session is open or being opened
extern std::atomic<int> programmingActive;    // a programming run is going on
extern std::atomic<int> programTarget;        // 1 flash, 2 EEPROM
extern std::atomic<int> boardRunActive;       // "Program board" was clicked and its run has not ended
// The window's one task at a time: set by the click that schedules a task, cleared once
// that task has ended; while it is set no other click starts one.
extern std::atomic<int> windowTaskPending;
// Set when the program must end while a task runs (the window on a termination signal):
// every wait of the dialogue ends within 0.1 s and nothing more is sent to the target.
// Only resetApplicationState clears it.
extern std::atomic<int> taskAbortRequest;

extern int threadPoolHandle;
extern int panelHandle;
extern int logPanelHandle;
extern int helpPanelHandle;
extern int tabPanelHandle;

// Sets every variable above to its start-up default (the runtime flags to 0).
void resetApplicationState();

// The text settings are written on the GUI thread and read by the worker; these two
// copy one under a lock, so a reader never sees a half-written text. A text longer than
// the setting's 1023 bytes is cut to its first 1023.
void storeTextSetting(char* setting, const char* text);
std::string loadTextSetting(const char* setting);

// The settings file (settings/settings.h) for the variables above: loadWindowSettings
// reads it into them (a key missing or invalid leaves its variable as it was; a file
// left unread says so, for the window to show), saveWindowSettings writes them back.
// GUI thread.
Result<void, SettingsProblem> loadWindowSettings(void);
void saveWindowSettings(void);
// The persisted settings as a plain copy, and back: a job's settings come and go so.
StoredSettings windowSettings(void);
void takeWindowSettings(const StoredSettings& settings);
