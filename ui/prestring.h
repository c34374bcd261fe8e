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
// UTF-8 for the entry field, so every byte 0x80..0xFF comes back unchanged.
std::string preStringAsciiText(const std::string& bytes);
// Back from the field's UTF-8 text to one byte per character. A character above U+00FF
// has no byte: false, with those characters in *refused and *bytes unchanged.
bool latin1FromFieldText(const std::string& text, std::string* bytes, std::string* refused);

// Start-up: shows the stored pre-string in the stored view. A hex view that cannot show
// it (longer than kHexViewMaxBytes) gives way to the ASCII view, flags corrected.
void showPreStringAtStartUp(void);

// Callbacks of the pre-string controls.
int stringPreString(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonPreStringAscii(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int buttonPreStringHex(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int preStringWaitMilliseconds(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
int toggleSendPreString(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
