/*
 * Copies the application state's settings onto the configuration page in one pass; the values
 * written here come from the state's globals, not from the page.
 */
#include "ui/settings_view.h"

#include "platform/toolkit/toolkit.h"
#include "ui/app_state.h"
#include "ui/board_data.h"
#include "ui/board_run.h"
#include "ui/modify_controls.h"
#include "ui/panel_callbacks.h"
#include "ui/port_lists.h"
#include "ui/prestring.h"
#include "ui/ventrik_gui_ids.h"

void showSettingsInControls(void) {
    fillResetLineList();
    // Takes the flag itself, so the list need not wait for its tick box, set further down.
    fillBaudrateList(static_cast<unsigned char>(flagNonStandardBaudrates));
    showFileChoices();
    // 1 asks for usable only where the state allows it.
    enableFlashFileSelect(1);  // the offsets follow the formats just shown
    enableEepromFileSelect(1);
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_NONSTANDARD, flagNonStandardBaudrates);
    SetCtrlVal(tabPanelHandle, CTRL_USE_RS485, flagRS485);
    showPreStringAtStartUp();
    SetCtrlVal(tabPanelHandle, CTRL_TOGGLE_SEND_PRESTRING, flagSendPreString);
    SetCtrlVal(tabPanelHandle, CTRL_PRESTRING_WAIT_MS, milliseconds);
    SetCtrlVal(tabPanelHandle, CTRL_BUTTON_PRESTRING_ASCII, flagPreStringIsAscii);
    SetCtrlVal(tabPanelHandle, CTRL_BUTTON_PRESTRING_HEX, flagPreStringIsHex);
    // Runs once the pre-string's tick box, wait and format buttons show their settings.
    enablePreStringControls(1);
    showBoardOptions();
    showBoardData();
    showHexFileFacts();
}
