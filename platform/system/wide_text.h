// Windows only: text is UTF-8 inside the program and UTF-16 at the Win32 calls; these
// turn one into the other, and give the system's own words for an error code.
#pragma once

#include <string>

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring widen(const std::string& utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(const std::wstring& utf16);
std::string narrow(const wchar_t* utf16, size_t length);

// The message Windows has for a Win32 error code, in English where the system carries
// English messages, else in its own language; without the closing full stop and line end.
// "error N" when the system has no message for it.
std::string windowsErrorText(unsigned long code);
