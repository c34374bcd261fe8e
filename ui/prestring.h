// The pre-string editor: the bytes sent ahead of a connection attempt, edited as plain
// text (ASCII view) or as pairs of hex digits (hex view), the switch that sends them and
// the wait after them.
#pragma once

#include <string>

// The longest pre-string the hex view shows: its digits must fit the 1023 characters of
// the entry field.
constexpr size_t kHexViewMaxBytes = 511;

// Two lower-case hex digits per byte, no separators.
std::string preStringHexText(const std::string& bytes);
// Pairs of digits to bytes, characters taken as they come (see hexDigitWeight); the
// result ends at the first byte 00. `text` holds one byte per character (Latin-1).
std::string preStringFromHexText(const std::string& text);

// The ASCII view: each byte is the character of the same number (Latin-1), written as
// UTF-8 for the entry field, so every byte 0x80..0xFF comes back unchanged. Bytes that
// show nothing are written as escapes that type back the same way: \r, \n, \t, \x01 for
// the other bytes below 0x20 and for 0x7f, and a backslash as \\.
std::string preStringAsciiText(const std::string& bytes);

// The entry field's UTF-8 text taken apart, one byte per character (Latin-1).
struct PreStringField {
    std::string characters;  // the bytes the kept text stands for; in the ASCII view with its escapes undone
    std::string refused;     // what cannot be stored: characters above U+00FF and, in the ASCII view, \x00
    std::string kept;        // the text without them, as typed
};
// In the ASCII view (`asciiView`) a backslash that starts no escape stands for itself;
// in the hex view every character stays one byte, to be decoded by preStringFromHexText.
PreStringField takePreStringField(const std::string& text, bool asciiView);

// Start-up: shows the stored pre-string in the stored view. A hex view that cannot show
// it (longer than kHexViewMaxBytes) gives way to the ASCII view, flags corrected.
void showPreStringAtStartUp(void);

// Callbacks of the pre-string controls.
int stringPreString(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonPreStringAscii(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonPreStringHex(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int preStringWaitMilliseconds(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int toggleSendPreString(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
