#ifndef VENTRIK_IMAGE_RECORD_LINES_H
#define VENTRIK_IMAGE_RECORD_LINES_H

#include <cstdint>

// Lengths of the lines sent to the bootloader, LF included, terminator excluded.
constexpr int kDataRecordLineLength = 44;
constexpr int kSegmentRecordLineLength = 16;

// ":10AAAA00" + 16 data bytes + checksum + "\n", upper-case hex. Returns the length (44).
int formatDataRecordLine(char out[45], uint16_t recordAddress, const uint8_t data[16]);
// ":02000002SSSS" + checksum + "\n". Returns the length (16).
int formatSegmentRecordLine(char out[17], uint16_t segment);

extern const char kEndOfFileRecordLine[];  // ":00000001FF\n"

// Lines the upload sends for an image ending at highestAddress (one past its last byte):
// a data line per started 16-byte block, a segment line after every block at record
// address 0xFFF0 (the last block included), and the end-of-file line. 0 gives 1.
uint32_t recordLineCount(uint32_t highestAddress);

#endif
