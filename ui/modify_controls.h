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

// enableProgramFlash, enableProgramEeprom, enableStartApplication.
void enableSessionActions(int flag);
// enableComPortSelection, enableBaudrateSelection, enableSendPreStringToggle,
// enablePreStringControls.
void enableConnectionSettings(int flag);

// The start-up composite: the baud list, then the rules for the state read from the
// settings file.
void setInitialControlStates(void);
