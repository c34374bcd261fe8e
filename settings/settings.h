// The settings file ventrik_gui.ini in the program's folder: the twelve persisted
// settings of the application state, in section "basic_configuration".
#pragma once

// Builds the settings path, creates the settings document and loads the file into it.
// When the load succeeds, each of the twelve keys found with a valid value overwrites its
// setting; any other leaves the setting as it was (the caller sets the defaults first).
// The document stays open until saveSettings, so that keys, sections and comments this
// program does not use are written back. A file that is there but cannot be read (too
// large, not a regular file, not readable) keeps the defaults and is marked to be left
// as it is at exit; one line on standard error says so.
void loadSettings(void);

// Puts the twelve settings into the document loaded by loadSettings, writes it to the
// same path (replacing the file atomically; a failure leaves the old file as it was and
// is not reported) and disposes of it. Does nothing when there is no document; writes
// nothing when loadSettings found a file it could not read.
void saveSettings(void);

// The settings file's path as built by the last loadSettings ("" before, or when no
// program folder could be found).
const char* settingsFilePath(void);
