#ifndef VENTRIK_IMAGE_HEX_IMAGE_H
#define VENTRIK_IMAGE_HEX_IMAGE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image/firmware_formats.h"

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
struct HexImageRelease {
    void operator()(HexImage* image) const { releaseHexImage(image); }
};
using HexImageOwner = std::unique_ptr<HexImage, HexImageRelease>;
// Every cell 0xFF, highestAddress 0.
void eraseHexImage(HexImage* image);

// Digit value by the loader's lenient table; no character is rejected.
uint8_t hexDigitValue(uint8_t c);
// (hexDigitValue(high) * 16 + hexDigitValue(low)) modulo 256.
uint8_t hexByteValue(uint8_t high, uint8_t low);

enum HexLoadResult : int {
    kHexLoadLoaded = 0,              // end of file or end-of-file record reached
    kHexLoadCannotOpen = -1,         // cannot be opened, not a regular file, or a read failed
    kHexLoadChecksumMismatch = -2,   // stopped at a record whose checksum failed
    kHexLoadMalformedRecord = -3,    // a record's text does not fit its count or type, an S5/S6 count
                                     // is wrong, or an ELF header or segment is broken
    kHexLoadAddressOutOfReach = -4,  // a data record reaches the address limit or beyond
    kHexLoadFileTooLarge = -5,       // larger than kHexMaxFileSize; nothing was read
    kHexLoadStopped = -6,            // the caller's stop request ended loading
    kHexLoadUnknownFormat = -7,      // automatic choice: not ELF, S-record or Intel HEX; nothing loaded
    kHexLoadNoData = -8,             // nothing to load: an empty or blank text, an empty binary file, an
                                     // ELF file without loadable file bytes; nothing loaded
    kHexLoadFileChanged = -9,        // the file shrank, grew or was rewritten while it was read
};

// An address as a user writes one, for a binary file's first byte: decimal digits, or hex
// digits led by 0x (or 0X), and nothing else (no sign, no blanks, no suffix). True with
// `address` set when the text is one below 4 GiB; false, `address` untouched, otherwise.
bool parseFirmwareAddress(const std::string& text, uint32_t* address);

constexpr int kHexLoadReasonSize = 128;

// What loading found. For ELF and binary files "record" means: ELF, a program header
// (recordsRead counts the table's entries, dataRecords the segments stored); binary, the
// whole file (1 when it has bytes, else 0).
struct HexLoadReport {
    // 1-based line where the failing record starts in Intel HEX or S-record text; 0 when
    // no record failed (also for a file that cannot be opened, is too large, or a stopped
    // load), and always for ELF and binary files.
    unsigned failingLine;
    // Intel HEX: words taken as records, counting the end-of-file record and a failing one.
    // S-record: lines taken as records, the same way.
    unsigned recordsRead;
    // Data records whose bytes went into the image. Intel HEX: a record that failed its
    // checksum counts (its bytes are stored), one refused for its text or address does
    // not. S-record: S1/S2/S3 records with at least one data byte; a failing one is
    // never stored.
    unsigned dataRecords;
    // Lowest start address of those data records; 0 when dataRecords is 0. With the
    // image's highestAddress it gives the file's address range.
    uint32_t lowestAddress;
    // Size in bytes of the file as found before reading; 0 when it could not be examined.
    uint64_t fileSize;
    // Why loading failed, in English without a trailing newline ("record text is 13
    // characters, its byte count 16 needs 43", "not a regular file", the system's words
    // for a failed call); empty after kHexLoadLoaded.
    char reason[kHexLoadReasonSize];
    // The format the file was read as: the one chosen, or under Auto the one found; Auto
    // when the file could not be examined or matched no format.
    FirmwareFormat format;
    // ELF: 1-based place in the program header table of the segment that failed; 0 when
    // none did (also when the ELF header itself is broken), and for the text formats.
    unsigned failingSegment;
    // Intel HEX and S-record: the text ended without its end record (type 01; S7, S8 or
    // S9), as a file cut short or still being written does. False for ELF and binary
    // files, which have no such record, and whenever loading failed.
    bool endRecordMissing;
};

struct HexLoadOptions {
    // One past the highest address a data byte may land at. Values above kHexImageSize
    // are taken as kHexImageSize, the cells there do not exist.
    uint32_t addressLimit = kHexImageSize;
    // Polled while reading (every 64 KiB read from the file, every 4 KiB of text taken
    // apart, every 64 KiB of binary or ELF bytes stored); non-zero ends loading with
    // kHexLoadStopped. May be nullptr.
    const std::atomic<int>* stopRequest = nullptr;
    // How to read the file. Intel HEX by default, so existing callers read what they read.
    FirmwareFormat format = FirmwareFormat::IntelHex;
    // Address of a binary file's first byte; used only with FirmwareFormat::Binary.
    uint32_t binaryOffset = 0;
    // Shown the file's bytes once, as read, before they are taken apart: what is checked
    // of them (a job's SHA-256) is then what is loaded, with no second read between.
    void (*wholeFile)(void* context, const uint8_t* bytes, uint64_t size) = nullptr;
    void* wholeFileContext = nullptr;
};

// Reads the firmware file at path into image, which the caller erased first, in the
// format options.format names (Intel HEX unless told otherwise).
// - Intel HEX: data records are placed at upper * 65536 + segment * 16 + record address,
//   upper and segment being the values of the last type-04 and type-02 records (both 0
//   at the start). Loading ends at the end-of-file record or the file's end.
// - S-record: S1/S2/S3 data at their 16/24/32-bit addresses; S0 is skipped; an S5/S6
//   count must match the data records before it; S7/S8/S9 ends loading. Every record's
//   checksum is tested, the end record's too.
// - Binary: the file's bytes from options.binaryOffset on.
// - ELF (32 or 64-bit, either byte order): the file bytes of every PT_LOAD segment at its
//   physical address p_paddr; memory beyond a segment's file bytes (.bss) adds nothing,
//   and segments without file bytes are passed over. Every segment is checked before
//   the first byte is stored.
// In the text formats a DOS end-of-file byte 0x1A with nothing but blanks, line ends or
// more 0x1A after it ends the file, as old tools wrote it.
// A file with nothing to load is kHexLoadNoData, whatever the format: a text with no
// record at all (empty, or only blanks: under Auto it carries no format mark either), an
// empty binary file, an ELF file whose loadable segments carry no file bytes. ELF load
// segments whose addresses overlap are kHexLoadMalformedRecord, naming the later one.
// Only regular files up to kHexMaxFileSize are read; devices and FIFOs are refused
// without blocking. The file is read once, whole, into memory, and its size and time
// stamp are compared before and after: a file that shrinks, grows or is rewritten
// meanwhile is kHexLoadFileChanged with nothing loaded, never a mix of two contents.
// On any result but kHexLoadLoaded the image holds what was stored before loading
// stopped: every earlier record, plus (Intel HEX only) the bytes of a data record that
// failed its checksum (when within the limit); never a byte at or beyond the limit.
// report may be nullptr.
HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report, const HexLoadOptions& options = {});

#endif
