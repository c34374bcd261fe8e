#include "ui/status_display.h"

#include "settings/app_state.h"
#include "platform/toolkit.h"
#include "ui/ventrik_gui_ids.h"

void logAppendLine(const char* text) { InsertTextBoxLine(logPanelHandle, LOG_TEXT, -1, text); }
void logAppendText(const char* text) { SetCtrlVal(logPanelHandle, LOG_TEXT, text); }
void logClear() { ResetTextBox(logPanelHandle, LOG_TEXT, ""); }

void ledSwitch(int on) { SetCtrlVal(tabPanelHandle, CTRL_LED_STATUS, on); }
void ledSetColor(int color) { SetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_ON_COLOR, color); }
void ledSetLabel(const char* label) {
    SetCtrlAttribute(tabPanelHandle, CTRL_LED_STATUS, ATTR_LABEL_TEXT, label);
}
void connectButtonSetLabel(const char* label) {
    SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_CONNECT, ATTR_LABEL_TEXT, label);
}

void progressBarSetUp() {
    ProgressBar_ConvertFromSlide(tabPanelHandle, CTRL_PROGRESS_BAR);
    ProgressBar_Start(tabPanelHandle, CTRL_PROGRESS_BAR, "");
    ProgressBar_SetAttribute(tabPanelHandle, CTRL_PROGRESS_BAR, ATTR_PROGRESSBAR_UPDATE_MODE,
                             VAL_PROGRESSBAR_MANUAL_MODE);
    ProgressBar_SetPercentage(tabPanelHandle, CTRL_PROGRESS_BAR, 0.0, "");
}

void progressBarSetPercentage(double percentage) {
    ProgressBar_SetPercentage(tabPanelHandle, CTRL_PROGRESS_BAR, percentage, "");
}
