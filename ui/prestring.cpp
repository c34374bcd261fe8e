#include "ui/prestring.h"

#include <cstdio>

#include "settings/app_state.h"
#include "platform/toolkit.h"
#include "ui/modify_controls.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// Digit weight of a character. Nothing is rejected: 'g' weighs 16, ':' 10, and anything
// below '0' (a blank, the terminator) 0; the excess over 15 carries into the byte.
int hexDigitWeight(unsigned char c) {
    if (c >= 'a') return c - 'a' + 10;
    if (c >= 'A') return c - 'A' + 10;
    if (c >= '0') return c - '0';
    return 0;
}

void setFlagsAndButtons(int ascii, int hex) {
    flagPreStringIsAscii = ascii;
    flagPreStringIsHex = hex;
    SetCtrlVal(tabPanelHandle, CTRL_BUTTON_PRESTRING_ASCII, ascii);
    SetCtrlVal(tabPanelHandle, CTRL_BUTTON_PRESTRING_HEX, hex);
}

void reportTooLongForHexView(size_t length, const char* outcome) {
    char line[200];
    snprintf(line, sizeof line, "The pre-string has %zu bytes; the hex view shows at most %zu, so %s.\r\n", length,
             kHexViewMaxBytes, outcome);
    logAppendText(line);
}

}  // namespace

std::string preStringHexText(const std::string& bytes) {
    std::string text;
    char pair[3];
    for (unsigned char byte : bytes) {
        snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string preStringFromHexText(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigitWeight(static_cast<unsigned char>(text[i]));
        int low = i + 1 < text.size() ? hexDigitWeight(static_cast<unsigned char>(text[i + 1])) : 0;
        char byte = static_cast<char>((16 * high + low) % 256);
        if (byte == '\0') break;  // a zero byte cannot be part of the pre-string
        bytes += byte;
    }
    return bytes;
}

void showPreStringAtStartUp(void) {
    std::string bytes = loadTextSetting(preString);
    if (flagPreStringIsHex == 1 && bytes.size() > kHexViewMaxBytes) {
        // Its hex digits would not fit the field: cutting them would lose bytes at the
        // next commit, so the text view takes over.
        flagPreStringIsHex = 0;
        flagPreStringIsAscii = 1;
        reportTooLongForHexView(bytes.size(), "it is shown as text");
    }
    std::string shown = flagPreStringIsHex == 1 ? preStringHexText(bytes) : bytes;
    SetCtrlVal(tabPanelHandle, CTRL_STRING_PRESTRING, shown.c_str());
}

int stringPreString(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    char text[kTextSettingSize];
    GetCtrlVal(panel, control, text, sizeof text);
    storeTextSetting(preString, text);
    if (flagPreStringIsHex == 1) storeTextSetting(preString, preStringFromHexText(text).c_str());
    return 0;
}

int buttonPreStringAscii(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    setFlagsAndButtons(1, 0);
    SetCtrlVal(tabPanelHandle, CTRL_STRING_PRESTRING, loadTextSetting(preString).c_str());
    return 0;
}

int buttonPreStringHex(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    std::string bytes = loadTextSetting(preString);
    if (bytes.size() > kHexViewMaxBytes) {
        // Refused rather than cut: the view and its flags stay as they were.
        setFlagsAndButtons(flagPreStringIsAscii, flagPreStringIsHex);
        reportTooLongForHexView(bytes.size(), "the view stays as it is");
        return 0;
    }
    setFlagsAndButtons(0, 1);
    SetCtrlVal(tabPanelHandle, CTRL_STRING_PRESTRING, preStringHexText(bytes).c_str());
    return 0;
}

int preStringWaitMilliseconds(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    GetCtrlVal(panel, control, &milliseconds);
    return 0;
}

int toggleSendPreString(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    flagSendPreString = flagSendPreString == 0 ? 1 : 0;
    enablePreStringControls(1);
    return 0;
}
