// The settings file ventrik_gui.ini in the program's folder: the twelve persisted
// settings of the application state, in section "basic_configuration".
#pragma once

#include "platform/system/result.h"

enum class SettingsProblem {
    LeftUnread,  // a file is there but cannot be read: it is left as it is at exit
    NoMemory,    // no document could be made: nothing is read, nothing written at exit
};

// Builds the settings path, creates the settings document and loads the file into it.
// When the load succeeds, each of the twelve keys found with a valid value overwrites its
// setting; any other leaves the setting as it was (the caller sets the defaults first).
// The document stays open until saveSettings, so that keys, sections and comments this
// program does not use are written back. No file (a first run) is no problem. A file that
// is there but cannot be read (too large, not a regular file, not readable) keeps the
// defaults and is marked to be left as it is at exit: LeftUnread, its sentence for the
// front end to show ("The settings file F was not read: it is larger than 16 MiB. It is
// left as it is; this run's settings are not saved.").
Result<void, SettingsProblem> loadSettings(void);

// Puts the twelve settings into the document loaded by loadSettings, writes it to the
// same path (replacing the file atomically; a failure leaves the old file as it was and
// is not reported) and disposes of it. Does nothing when there is no document; writes
// nothing when loadSettings found a file it could not read.
void saveSettings(void);

// The settings file's path as built by the last loadSettings ("" before, or when no
// program folder could be found).
const char* settingsFilePath(void);
