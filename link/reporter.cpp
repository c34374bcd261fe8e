/*
 * Log text is formatted in full, whatever its length, before one virtual append call receives it;
 * device bytes are escaped one by one.
 */
#include "link/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

std::string formatArguments(const char* format, va_list arguments) {
    // Measuring uses up the list it reads, so it gets a copy and `arguments` stays valid for the
    // writing pass.
    va_list copy;
    va_copy(copy, arguments);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error (negative) ends like an empty text: the callers still append an empty
    // string.
    if (length <= 0) return std::string();
    std::vector<char> text(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, arguments);
    return std::string(text.data(), static_cast<size_t>(length));
}

}  // namespace

void Reporter::logLine(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatArguments(format, arguments);
    va_end(arguments);
    appendLine(text);
}

void Reporter::logText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatArguments(format, arguments);
    va_end(arguments);
    appendText(text);
}

std::string shownSafely(const char* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, since a negative char would index before `digits`; 0xE9 gives 14 and 9, shown
        // as \xe9.
        unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown += static_cast<char>(byte);
        } else {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        }
    }
    return shown;
}
