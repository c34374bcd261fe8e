#ifndef VENTRIK_IMAGE_HEX_IMAGE_H
#define VENTRIK_IMAGE_HEX_IMAGE_H

#include <cstdint>

// Cells of the flat image: enough for every address a record can form
// (0xFFFF * 16 + 0xFFFF + 254 = 0x1100ED).
constexpr uint32_t kHexImageSize = 0x170000;

// Longest record word the loader keeps: ':' + count + address + type +
// 255 data bytes + checksum. Longer words are cut to this length.
constexpr int kHexMaxWordLength = 1 + 2 + 4 + 2 + 2 * 255 + 2;

struct HexImage {
    uint8_t bytes[kHexImageSize];
    // One past the highest address written by a data record; 0 while none.
    uint32_t highestAddress;
};

// Heap-allocated (1.5 MB); nullptr when memory runs out. Contents are not erased.
HexImage* createHexImage();
void releaseHexImage(HexImage* image);
// Every cell 0xFF, highestAddress 0.
void eraseHexImage(HexImage* image);

// Digit value by the loader's lenient table; no character is rejected.
uint8_t hexDigitValue(uint8_t c);
// (hexDigitValue(high) * 16 + hexDigitValue(low)) modulo 256.
uint8_t hexByteValue(uint8_t high, uint8_t low);

enum HexLoadResult {
    kHexLoadLoaded = 0,             // end of file or end-of-file record reached
    kHexLoadCannotOpen = -1,        // the file could not be opened or read
    kHexLoadChecksumMismatch = -2,  // stopped at a record whose checksum failed
};

struct HexLoadReport {
    // 1-based line where the failing record's word starts; 0 when no record failed.
    unsigned failingLine;
    // Words taken as records, counting the end-of-file record and a failing one.
    unsigned recordsRead;
};

// Reads the Intel HEX file at path into image (which the caller erased first).
// report may be nullptr.
HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report);

#endif
