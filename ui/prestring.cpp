#include "ui/prestring.h"

#include <cstdio>

#include "platform/toolkit/toolkit.h"
#include "settings/app_state.h"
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

bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What the hex view makes of characters that are no hex digits, said at once: they are
// taken by the formulas all the same, so the bytes would differ from what was meant.
std::string hexTextRemark(const std::string& characters) {
    std::string listed;
    int count = 0;
    for (size_t i = 0; i < characters.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(characters[i]);
        if (isHexDigit(c)) continue;
        if (++count > 6) continue;
        listed += (listed.empty() ? "" : ", ") + std::string("'") + preStringAsciiText(std::string(1, c)) + "' at " +
                  std::to_string(i + 1);
    }
    std::string remark;
    if (count > 0) {
        remark = std::to_string(count) + (count == 1 ? " character is" : " characters are") +
                 " not a hex digit: " + listed + (count > 6 ? ", ..." : "") + ".";
    }
    if (characters.size() % 2 == 1) {
        remark += std::string(remark.empty() ? "" : " ") +
                  "An odd number of characters: the last byte gets 0 as its second digit.";
    }
    return remark;
}

std::string refusedRemark(const std::string& refused, bool taken) {
    return "'" + refused +
           "' cannot be stored: the pre-string holds bytes, one per character up to U+00FF "
           "(Latin-1), and no byte 00; it " +
           (taken ? "was left out." : "is left out when the text is taken.");
}

// Where the first pair of hex digits makes the byte 00, or npos: the pre-string ends
// before that byte, as the decoding does.
size_t zeroPairAt(const std::string& characters) {
    for (size_t i = 0; i < characters.size(); i += 2) {
        int high = hexDigitWeight(static_cast<unsigned char>(characters[i]));
        int low = i + 1 < characters.size() ? hexDigitWeight(static_cast<unsigned char>(characters[i + 1])) : 0;
        if ((16 * high + low) % 256 == 0) return i;
    }
    return std::string::npos;
}

std::string zeroPairRemark(const std::string& characters, size_t at, bool taken) {
    std::string pair = characters.substr(at, 2);
    return "The pair '" + pair + "' at " + std::to_string(at + 1) +
           " is the byte 00, which ends the pre-string: it and what follows it " +
           (taken ? "were left out." : "are left out when the text is taken.");
}

void showRemark(const std::string& remark) { SetCtrlVal(tabPanelHandle, CTRL_PRESTRING_NOTE, remark.c_str()); }

bool asciiView() { return flagPreStringIsHex != 1; }

// The remark on the field's text as it stands while it is typed.
std::string remarkOn(const std::string& fieldText) {
    PreStringField taken = takePreStringField(fieldText, asciiView());
    if (!taken.refused.empty()) return refusedRemark(taken.refused, false);
    if (asciiView()) return "";
    size_t zero = zeroPairAt(taken.characters);
    if (zero != std::string::npos) return zeroPairRemark(taken.characters, zero, false);
    return hexTextRemark(taken.characters);
}

void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One escape of the ASCII view at text[i] (a backslash): its byte and length, or length
// 0 when the backslash starts none and stands for itself.
struct Escape {
    int byte;
    size_t length;
};

Escape escapeAt(const std::string& text, size_t i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
        case 'r': return {'\r', 2};
        case 'n': return {'\n', 2};
        case 't': return {'\t', 2};
        case '\\': return {'\\', 2};
        case 'x':
            if (i + 3 < text.size() && hexValue(text[i + 2]) >= 0 && hexValue(text[i + 3]) >= 0)
                return {hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]), 4};
            return {'\\', 0};
        default: return {'\\', 0};
    }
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

std::string preStringAsciiText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte == '\\') {
            text += "\\\\";
        } else if (byte == '\r' || byte == '\n' || byte == '\t') {
            text += byte == '\r' ? "\\r" : byte == '\n' ? "\\n" : "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        } else {
            appendUtf8(text, byte);
        }
    }
    return text;
}

PreStringField takePreStringField(const std::string& text, bool asciiView) {
    PreStringField taken;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (i + length > text.size()) length = 1;
        unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        Escape escape{0, 0};
        if (asciiView && code == '\\') escape = escapeAt(text, i);
        if (code > 0xFF || (asciiView && code == 0) || (escape.length > 0 && escape.byte == 0)) {
            size_t refusedLength = code > 0xFF ? length : escape.length;
            taken.refused += text.substr(i, refusedLength);
            i += refusedLength;
            continue;
        }
        if (escape.length > 0) {
            taken.characters += static_cast<char>(escape.byte);
            taken.kept += text.substr(i, escape.length);
            i += escape.length;
            continue;
        }
        taken.characters += static_cast<char>(code);
        taken.kept += text.substr(i, length);
        i += length;
    }
    return taken;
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
    std::string shown = flagPreStringIsHex == 1 ? preStringHexText(bytes) : preStringAsciiText(bytes);
    SetCtrlVal(tabPanelHandle, CTRL_STRING_PRESTRING, shown.c_str());
    showRemark("");
}

int stringPreString(int panel, int control, int event, void*, int, int) {
    if (event != EVENT_COMMIT && event != EVENT_VAL_CHANGED) return 0;
    std::string text;
    GetCtrlValString(panel, control, &text);
    if (event != EVENT_COMMIT) {
        showRemark(remarkOn(text));
        return 0;
    }
    // What cannot be stored leaves the field when the text is taken, and the remark says
    // what was left out: the field then shows what is stored and sent. In the hex view a
    // pair that makes the byte 00 ends the pre-string there.
    PreStringField taken = takePreStringField(text, asciiView());
    std::string leftOut = taken.refused.empty() ? "" : refusedRemark(taken.refused, true);
    size_t zero = asciiView() ? std::string::npos : zeroPairAt(taken.characters);
    if (zero != std::string::npos) {
        leftOut = zeroPairRemark(taken.characters, zero, true);
        taken.characters.resize(zero);
        taken.kept.clear();
        for (unsigned char c : taken.characters) appendUtf8(taken.kept, c);
    }
    if (taken.kept != text) SetCtrlVal(panel, control, taken.kept.c_str());
    std::string remark = remarkOn(taken.kept);
    showRemark(leftOut.empty() ? remark : remark.empty() ? leftOut : leftOut + " " + remark);
    std::string bytes = asciiView() ? taken.characters : preStringFromHexText(taken.characters);
    storeTextSetting(preString, bytes.c_str());
    return 0;
}

int buttonPreStringAscii(int, int, int event, void*, int, int) {
    if (event != EVENT_COMMIT) return 0;
    setFlagsAndButtons(1, 0);
    SetCtrlVal(tabPanelHandle, CTRL_STRING_PRESTRING, preStringAsciiText(loadTextSetting(preString)).c_str());
    showRemark("");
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
    showRemark("");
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
