/*
 * Builds the Intel HEX lines of an upload in buffers the caller owns, and works out how many there
 * will be from the end address alone. Both formatters sum the record's bytes and close with the
 * checksum that brings the total to 0 modulo 256.
 */
#include "image/record_lines.h"

#include <cstdio>

const char kEndOfFileRecordLine[] = ":00000001FF\n";

namespace {

// A sum of 0x14 gives 0xEC; when the low byte is 0, the cast turns 0x100 into 0.
uint8_t twosComplement(unsigned sum) { return static_cast<uint8_t>(0x100 - (sum & 0xFF)); }

}  // namespace

int formatDataRecordLine(char out[45], uint16_t recordAddress, const uint8_t data[16]) {
    const unsigned high = recordAddress >> 8;
    const unsigned low = recordAddress & 0xFF;
    unsigned sum = 0x10 + high + low + 0x00;
    int n = std::snprintf(out, 45, ":%02X%04X%02X", 0x10u, static_cast<unsigned>(recordAddress), 0u);
    for (int i = 0; i < 16; ++i) {
        sum += data[i];
        // The buffer fits exactly: 9 characters of header, 32 of data, 2 of checksum, LF and the
        // terminator make 45.
        n += std::snprintf(out + n, 45 - n, "%02X", static_cast<unsigned>(data[i]));
    }
    n += std::snprintf(out + n, 45 - n, "%02X\n", static_cast<unsigned>(twosComplement(sum)));
    return n;
}

int formatSegmentRecordLine(char out[17], uint16_t segment) {
    const unsigned sum = 0x02 + 0x00 + 0x00 + 0x02 + (segment >> 8) + (segment & 0xFF);
    return std::snprintf(out, 17, ":02000002%04X%02X\n", static_cast<unsigned>(segment),
                         static_cast<unsigned>(twosComplement(sum)));
}

uint32_t recordLineCount(uint32_t highestAddress) {
    // 64 bits: rounding up the last addresses of the range would pass 2^32.
    const uint64_t dataLines = (static_cast<uint64_t>(highestAddress) + 15) / 16;
    // Block k sits at record address 0xFFF0 when k % 4096 == 4095.
    const uint64_t segmentLines = dataLines / 4096;
    // An end of 0x10000 gives 4096 + 1 + 1 = 4098 lines; 0x10001 starts another block and gives
    // 4099.
    return static_cast<uint32_t>(dataLines + segmentLines + 1);
}
