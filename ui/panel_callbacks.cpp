#include "ui/panel_callbacks.h"

#include "settings/app_state.h"
#include "platform/toolkit.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// A confirmed path: stored even when empty; the program button follows it.
void takePathText(int panel, int control, char* setting, void (*enableProgram)(int)) {
    char text[kTextSettingSize];
    GetCtrlVal(panel, control, text, sizeof text);
    storeTextSetting(setting, text);
    enableProgram(text[0] != '\0' ? 1 : 0);
}

// The dialogue writes into a buffer of its own: a cancelled dialogue leaves the path as
// it was, and the worker never sees a half-written path.
void choosePath(const char* title, const char* defaultPattern, const char* patterns, char* setting, int control,
                void (*enableProgram)(int)) {
    char chosen[kTextSettingSize] = "";
    int result = FileSelectPopup("", defaultPattern, patterns, title, 3, 0, 0, 1, 1, chosen, sizeof chosen);
    if (result != VAL_NO_FILE_SELECTED) storeTextSetting(setting, chosen);
    SetCtrlVal(tabPanelHandle, control, loadTextSetting(setting).c_str());
    enableProgram(1);
}

}  // namespace

int panelLogCB(int, int event, void*, int, int) {
    if (event == EVENT_CLOSE) HidePanel(logPanelHandle);
    return 0;
}

int panelHelpCB(int, int event, void*, int, int) {
    if (event == EVENT_CLOSE) HidePanel(helpPanelHandle);
    return 0;
}

int buttonShowCommunicationLog(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DisplayPanel(logPanelHandle);
    return 0;
}

int buttonCloseCommunicationLog(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) HidePanel(logPanelHandle);
    return 0;
}

int buttonClearCommunicationLog(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) logClear();
    return 0;
}

int buttonHelp(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) DisplayPanel(helpPanelHandle);
    return 0;
}

int stringFlashHexfile(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) takePathText(panel, control, pathToFlashHexfile, enableProgramFlash);
    return 0;
}

int stringEepromHexfile(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT) takePathText(panel, control, pathToEepromHexfile, enableProgramEeprom);
    return 0;
}

int buttonSelectFlashHexfile(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        choosePath("Select Flash Hexfile", "*.hex", "*.hex;*.a43", pathToFlashHexfile, CTRL_STRING_FLASH_HEXFILE,
                   enableProgramFlash);
    return 0;
}

int buttonSelectEepromHexfile(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT)
        choosePath("Select Eeprom Hexfile", "*.hex;*.eep", "*.hex;*.a43;*.eep", pathToEepromHexfile,
                   CTRL_STRING_EEPROM_HEXFILE, enableProgramEeprom);
    return 0;
}

int tabs(int, int, int, void*, int, int) { return 0; }
int textCommunicationLog(int, int, int, void*, int, int) { return 0; }
int ledConnectBootloader(int, int, int, void*, int, int) { return 0; }
int buttonReadEeprom(int, int, int, void*, int, int) { return 0; }
