// Intel HEX record lines of any type and length, with their checksum, for fixture files
// and benchmark images.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Bytes that look like nothing in particular, the same for the same seed.
inline std::vector<uint8_t> patternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// An Intel HEX file putting `image` at address 0: 16-byte data records (the image's size
// a multiple of 16), then the end-of-file record.
inline std::string hexFileText(const std::vector<uint8_t>& image) {
    std::string text;
    for (size_t a = 0; a < image.size(); a += 16)
        text += hexRecordText(0, static_cast<unsigned>(a), image.data() + a, 16);
    return text + ":00000001FF\n";
}
