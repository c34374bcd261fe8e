#ifndef VENTRIK_IMAGE_LOAD_SUPPORT_H
#define VENTRIK_IMAGE_LOAD_SUPPORT_H

// What the loaders of every file format share: reading only regular files, whole and
// once, in blocks that honour the stop request; the reason texts and the address limit.
// Internal to the image library.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// The record readers, each on a text read by readWholeFile. They fill the report's counts
// and, on failure, its place (line) and reason; the caller sets the reason of a stop.
HexLoadResult readIntelHexRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);
HexLoadResult readSRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);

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

HexLoadResult readBinary(const BlockReader& in, HexImage* image, HexLoadReport* report, uint32_t limit,
                         uint32_t offset);
HexLoadResult readElfSegments(const BlockReader& in, HexImage* image, HexLoadReport* report, uint32_t limit);

}  // namespace image_loading

#endif
