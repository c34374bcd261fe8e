#ifndef VENTRIK_IMAGE_LOAD_SUPPORT_H
#define VENTRIK_IMAGE_LOAD_SUPPORT_H

// What the loaders of every file format share: reading only regular files, whole and
// once, in blocks that honour the stop request; the reason texts and the address limit.
// Internal to the image library.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/hex_image.h"

namespace image_loading {

// Text bytes taken apart between two polls of the stop request, so a stop takes effect
// within microseconds even in the middle of a large file.
constexpr size_t kTextPollBlock = 4096;

__attribute__((format(printf, 2, 3))) void setReason(HexLoadReport* report, const char* format, ...);

// Sets "address 0x... is not below 0x..." and returns false when bytes [base, base + count)
// reach the limit; the address named is the first one at or beyond it. A count of 0 is
// judged by base alone (base must not pass the limit), as an empty Intel HEX record
// still raises the image's end.
bool fitsBelowLimit(uint64_t base, uint64_t count, uint32_t limit, HexLoadReport* report);

// The caller's limit, no higher than the image's cells.
uint32_t effectiveLimit(const HexLoadOptions& options);

// Records bytes [base, end) as stored: raises the image's end, lowers the report's lowest
// address and counts one data record.
void noteStored(uint64_t base, uint64_t end, HexImage* image, HexLoadReport* report);

// A file's bytes as one read took them.
struct WholeFile {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
};

// Reads the regular file at path (no larger than kHexMaxFileSize) whole into `file` and
// sets report->fileSize. Returns kHexLoadLoaded; kHexLoadCannotOpen, kHexLoadFileTooLarge
// or kHexLoadStopped with the reason set; or kHexLoadFileChanged when the file's size or
// time stamp moved while it was read, or it ended early or went on past its size. The
// type is checked before opening, since opening a serial device toggles its lines and
// opening a FIFO would wait for a writer.
HexLoadResult readWholeFile(const char* path, const std::atomic<int>* stopRequest, HexLoadReport* report,
                            WholeFile& file);

// The blanks fscanf's %s skips in the C locale.
inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr int kDosEndOfFile = 0x1A;

// The first four bytes of every ELF file.
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Where the text of `size` bytes ends: after its last byte that is neither blank nor a
// DOS end-of-file byte, so that an 0x1A old tools wrote at the end (with or without line
// ends around it) ends the file.
uint64_t textEnd(const uint8_t* bytes, uint64_t size);

inline bool stopRequested(const std::atomic<int>* stopRequest) {
    return stopRequest != nullptr && stopRequest->load(std::memory_order_relaxed) != 0;
}

// A text's bytes one at a time, looking at the stop request once per block.
class FileBytes {
public:
    FileBytes(const uint8_t* bytes, uint64_t length, const std::atomic<int>* stopRequest)
        : bytes_(bytes), length_(length), stopRequest_(stopRequest) {}

    // The next byte, or -1 at the end or once a stop was requested.
    int next() {
        if (position_ == length_) return -1;
        if (position_ % kTextPollBlock == 0 && stopRequested(stopRequest_)) {
            stopped_ = true;
            position_ = length_;
            return -1;
        }
        return bytes_[position_++];
    }

    bool stopped() const { return stopped_; }

private:
    const uint8_t* bytes_;
    uint64_t length_;
    const std::atomic<int>* stopRequest_;
    uint64_t position_ = 0;
    bool stopped_ = false;
};

// The first byte of the text that is not blank, and the byte after it (0 at the text's
// end); false when the text holds nothing but blanks.
bool firstNonBlank(const uint8_t* text, uint64_t length, uint8_t& first, uint8_t& next);

// The first line of the first bytes of a file, after leading blanks, without its line
// end: false when there is none, or when it may be cut off by the bytes read (`size` of
// a file of `fileSize`).
bool firstLine(const uint8_t* bytes, size_t size, uint64_t fileSize, const uint8_t** line, size_t* length);
// The bytes the hex digits of text[from, to) stand for; false when one is no hex digit or
// their number is odd.
bool strictHexBytes(const uint8_t* text, size_t from, size_t to, std::vector<uint8_t>* bytes);
unsigned byteSum(const std::vector<uint8_t>& bytes);

// A file with nothing to load: "holds no data: it is empty" or "... nothing but blanks";
// told by content, it is none of the formats either, and the reason says so.
HexLoadResult noData(uint64_t size, bool toldByContent, HexLoadReport* report);

// The record readers, each on a text read by readWholeFile. They fill the report's counts
// and, on failure, its place (line) and reason; the caller sets the reason of a stop.
using RecordReader = HexLoadResult (*)(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);
HexLoadResult readIntelHexRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);
HexLoadResult readSRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);
// A text format's file through its record reader: up to a DOS end-of-file byte, with no
// record at all counting as no data.
HexLoadResult readTextFile(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                           const HexLoadOptions& options, RecordReader records);

// Binary and ELF take the file's bytes as they are, in blocks, polling stopRequest
// between them.
struct BlockReader {
    const uint8_t* bytes;
    uint64_t fileSize;
    const std::atomic<int>* stopRequest;

    // Copies length bytes at offset into destination in blocks of up to 64 KiB; returns
    // kHexLoadLoaded or kHexLoadStopped. The caller has checked that they are in the file.
    HexLoadResult copy(uint64_t offset, uint8_t* destination, uint64_t length) const;
};

// The formats' rows in firmware_formats.cpp point to these, each defined in its format's
// loader file: the content marks (see FirmwareFormatRow) and the reader of a whole file.
bool looksLikeIntelHex(const uint8_t* bytes, uint64_t size);
bool provesIntelHex(const uint8_t* bytes, size_t size, uint64_t fileSize);
HexLoadResult readIntelHex(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                           const HexLoadOptions& options);
bool looksLikeSRecord(const uint8_t* bytes, uint64_t size);
bool provesSRecord(const uint8_t* bytes, size_t size, uint64_t fileSize);
HexLoadResult readSRecord(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                          const HexLoadOptions& options);
bool looksLikeElf(const uint8_t* bytes, uint64_t size);
bool provesElf(const uint8_t* bytes, size_t size, uint64_t fileSize);
HexLoadResult readElf(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                      const HexLoadOptions& options);
HexLoadResult readRawBinary(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                            const HexLoadOptions& options);

}  // namespace image_loading

#endif
