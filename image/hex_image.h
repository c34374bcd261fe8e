#ifndef VENTRIK_IMAGE_HEX_IMAGE_H
#define VENTRIK_IMAGE_HEX_IMAGE_H

#include <atomic>
#include <cstdint>

// Cells of the flat image: enough for every address a segment record can form
// (0xFFFF * 16 + 0xFFFF + 254 = 0x1100ED).
constexpr uint32_t kHexImageSize = 0x170000;

// Longest record word: ':' + count + address + type + 255 data bytes + checksum.
constexpr int kHexMaxWordLength = 1 + 2 + 4 + 2 + 2 * 255 + 2;

// Largest file the loader reads; a hex file for any image that fits is far smaller.
constexpr uint64_t kHexMaxFileSize = 64ull * 1024 * 1024;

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
    kHexLoadLoaded = 0,              // end of file or end-of-file record reached
    kHexLoadCannotOpen = -1,         // cannot be opened, not a regular file, or a read failed
    kHexLoadChecksumMismatch = -2,   // stopped at a record whose checksum failed
    kHexLoadMalformedRecord = -3,    // a record's text does not fit its byte count or type
    kHexLoadAddressOutOfReach = -4,  // a data record reaches the address limit or beyond
    kHexLoadFileTooLarge = -5,       // larger than kHexMaxFileSize; nothing was read
    kHexLoadStopped = -6,            // the caller's stop request ended loading
};

constexpr int kHexLoadReasonSize = 128;

struct HexLoadReport {
    // 1-based line where the failing record's word starts; 0 when no record failed
    // (also for a file that cannot be opened, is too large, or a stopped load).
    unsigned failingLine;
    // Words taken as records, counting the end-of-file record and a failing one.
    unsigned recordsRead;
    // Data records whose bytes went into the image; a record that failed its checksum
    // counts (its bytes are stored), one refused for its text or address does not.
    unsigned dataRecords;
    // Lowest start address of those data records; 0 when dataRecords is 0. With the
    // image's highestAddress it gives the file's address range.
    uint32_t lowestAddress;
    // Size in bytes of the file as found before reading; 0 when it could not be examined.
    uint64_t fileSize;
    // Why loading failed, in English without a trailing newline ("record text is 13
    // characters, its byte count 16 needs 43", "not a regular file", strerror's text);
    // empty after kHexLoadLoaded.
    char reason[kHexLoadReasonSize];
};

struct HexLoadOptions {
    // One past the highest address a data byte may land at. Values above kHexImageSize
    // are taken as kHexImageSize, the cells there do not exist.
    uint32_t addressLimit = kHexImageSize;
    // Polled while reading (every 4 KiB of the file); non-zero ends loading with
    // kHexLoadStopped. May be nullptr.
    const std::atomic<int>* stopRequest = nullptr;
};

// Reads the Intel HEX file at path into image, which the caller erased first. Data
// records are placed at upper * 65536 + segment * 16 + record address, upper and segment
// being the values of the last type-04 and type-02 records (both 0 at the start).
// Only regular files up to kHexMaxFileSize are read; devices and FIFOs are refused
// without blocking. On any result but kHexLoadLoaded the image holds what was stored
// before loading stopped: every earlier record, plus the bytes of a data record that
// failed its checksum (when within the limit); never a byte at or beyond the limit.
// report may be nullptr.
HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report, const HexLoadOptions& options = {});

#endif
