// Intel HEX record lines of any type and length, with their checksum, for fixture files
// and benchmark images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string hexRecordText(unsigned type, unsigned address, const uint8_t* data, unsigned count) {
    char text[16 + 2 * 255];
    unsigned sum = count + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
    int n = snprintf(text, sizeof text, ":%02X%04X%02X", count, address & 0xFFFF, type);
    for (unsigned i = 0; i < count; ++i) {
        n += snprintf(text + n, sizeof text - n, "%02X", data[i]);
        sum += data[i];
    }
    snprintf(text + n, sizeof text - n, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return text;
}
