// Which controls of the configuration page can be used. Each rule combines the
// caller's wish (flag 0: make unusable; non-zero: make usable if the state allows) with
// the application state, then applies the element lock, so that a configuration locked
// in the settings file stays locked whatever the rule just did.
#pragma once

void applyElementLock(void);
void enableComPortSelection(int flag);
void enableBaudrateSelection(int flag);
void enableSendPreStringToggle(int flag);
void enablePreStringControls(int flag);
void enableFlashFileSelect(int flag);
void enableEepromFileSelect(int flag);
void enableConnect(int flag);
void enableProgramFlash(int flag);
void enableProgramEeprom(int flag);
void enableStartApplication(int flag);

// The offset field beside a file: usable only while the file's format is binary (and the
// flag allows), dimmed otherwise. enableFlashFileSelect and enableEepromFileSelect apply
// them with their own flag.
void enableFlashOffset(int flag);
void enableEepromOffset(int flag);
// "Program board": flag 0 dims it; non-zero makes it usable when a port is chosen, a flash
// or an EEPROM file is set, "then start" is ticked if "Repeat for the next board" is, and no
// task is scheduled or runs (windowTaskPending, a connect attempt, a programming run, a
// board run); otherwise it is dimmed, with a hint that says which of the first three it
// lacks. enableProgramFlash, enableProgramEeprom and enableStartApplication, too, make
// nothing usable while a task is scheduled or runs.
void enableProgramBoard(int flag);
// The tick boxes "then start" and "Repeat for the next board", and the records file.
void enableBoardOptions(int flag);

// A job closed (the window idle): the controls it held dimmed are usable again as the
// rules and the element lock make them.
void releaseJobLock(void);

// enableProgramFlash, enableProgramEeprom, enableStartApplication.
void enableSessionActions(int flag);
// enableComPortSelection, enableBaudrateSelection, enableSendPreStringToggle,
// enablePreStringControls.
void enableConnectionSettings(int flag);

// The start-up composite: the baud list, then the rules for the state read from the
// settings file.
void setInitialControlStates(void);
