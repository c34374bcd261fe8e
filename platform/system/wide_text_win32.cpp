/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and turns a Windows error code
 * into UTF-8 text. Each conversion calls the system twice, first for the length and then to fill a
 * string of that length. The error text is fetched as UTF-16, trimmed, and passed through narrow
 * at the end.
 */
#include <windows.h>

#include <string>

#include "platform/system/wide_text.h"

std::wstring widen(const std::string& utf8) {
    // The system call fails on a length of 0, so empty text returns before it is made.
    if (utf8.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], length);
    return out;
}

std::string narrow(const wchar_t* utf16, size_t length) {
    if (length == 0) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(length), &out[0], size, nullptr, nullptr);
    return out;
}

std::string narrow(const std::wstring& utf16) { return narrow(utf16.data(), utf16.size()); }

namespace {

std::wstring messageIn(DWORD code, DWORD language) {
    wchar_t* text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    // The system allocated this buffer, so it is freed here once its text has been copied.
    LocalFree(text);
    return message;
}

}  // namespace

std::string windowsErrorText(unsigned long code) {
    // The log reads the same on every system where it can; a system without English
    // messages gives its own.
    std::wstring message = messageIn(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    if (message.empty()) message = messageIn(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied".
    while (!message.empty() &&
           (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(code);
    return narrow(message);
}
