/*
 * Writes bytes as a quoted JSON string in one pass. appendJsonString sends ASCII to appendAscii,
 * copies well-formed longer sequences unchanged and replaces a byte that starts none with an
 * escape, so the result is valid whatever comes in.
 */
#include "app/cli_json.h"

#include <cstdio>

namespace {

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence of two or more bytes at `at`, or 0. Overlong
// forms, surrogates and code points beyond U+10FFFF are not well-formed.
size_t multiByteLength(const std::string& s, size_t at) {
    // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the
    // end fails without a length check.
    auto byte = [&](size_t i) { return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0; };
    unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(byte(1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // E0 80..9F would be overlong and ED A0..BF a surrogate, so the second byte's range is
        // narrowed.
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(byte(1), low, high) && continuation(byte(2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // F0 80..8F would be overlong; F4 8F BF BF is U+10FFFF, the last code point.
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(byte(1), low, high) && continuation(byte(2)) && continuation(byte(3)) ? 4 : 0;
    }
    return 0;
}

void appendAscii(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (c < 0x20 || c == 0x7F) {
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
        return;
    }
    out += static_cast<char>(c);
}

}  // namespace

void appendJsonString(std::string& out, const std::string& bytes) {
    out += '"';
    size_t i = 0;
    while (i < bytes.size()) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            appendAscii(out, c);
            ++i;
            continue;
        }
        size_t length = multiByteLength(bytes, i);
        if (length == 0) {
            out += "\\ufffd";
            // Moves one byte on, so nothing readable is swallowed: the bytes E2 28 A1 give an
            // escape, "(" and another escape.
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    out += '"';
}

std::string jsonString(const std::string& bytes) {
    std::string out;
    appendJsonString(out, bytes);
    return out;
}
