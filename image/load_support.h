#ifndef VENTRIK_IMAGE_LOAD_SUPPORT_H
#define VENTRIK_IMAGE_LOAD_SUPPORT_H

// What the loaders of every file format share: opening only regular files, reading them
// in blocks that honour the stop request, the reason texts and the address limit.
// Internal to the image library.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "image/hex_image.h"
#include "platform/system/files.h"

namespace image_loading {

// Bytes read per system call; the stop request is polled once per block, so a stop
// takes effect within microseconds even in the middle of a large file.
constexpr size_t kReadBlockSize = 4096;

__attribute__((format(printf, 2, 3))) void setReason(HexLoadReport* report, const char* format, ...);
// The system's words for the error code of a failed file call (files.h's FileError::code),
// or "the file shrank while it was read" for -1.
void setFileErrorReason(HexLoadReport* report, int code);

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

// Opens path for reading if it is a regular file no larger than kHexMaxFileSize and sets
// report->fileSize. Returns kHexLoadLoaded with file open, or the failure with the reason
// set and nothing left open. The type is checked before opening, since opening a serial
// device toggles its lines and opening a FIFO would wait for a writer.
HexLoadResult openRegularFile(const char* path, HexLoadReport* report, File& file);

// Reads exactly length bytes at offset into buffer, going on after short reads. Returns
// 0, the error code of a failed call, or -1 when the file ends first.
int readAt(File& file, uint64_t offset, uint8_t* buffer, size_t length);

// The blanks fscanf's %s skips in the C locale.
inline bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

constexpr int kDosEndOfFile = 0x1A;

// The first four bytes of every ELF file.
constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};

// Where the text of a file of size bytes ends: after its last byte that is neither blank
// nor a DOS end-of-file byte, so that an 0x1A old tools wrote at the end (with or without
// line ends around it) ends the file. Sets *end to size - the trailing run. Returns 0, or
// as readAt the error of a failed read.
int textEnd(File& file, uint64_t size, uint64_t* end);

// The file's bytes through a block buffer, from its start up to a given length, so a
// file that grows while it is read cannot keep the loader busy.
class FileBytes {
public:
    FileBytes(File& file, uint64_t length, const std::atomic<int>* stopRequest)
        : file_(file), remaining_(length), stopRequest_(stopRequest) {}

    // The next byte, or -1 at the end, after a read error or once a stop was requested.
    int next() {
        if (position_ == length_ && !refill()) return -1;
        return buffer_[position_++];
    }

    bool stopped() const { return stopped_; }
    int readError() const { return readError_; }

private:
    bool refill();

    File& file_;
    uint64_t offset_ = 0;
    uint64_t remaining_;
    const std::atomic<int>* stopRequest_;
    uint8_t buffer_[kReadBlockSize];
    size_t position_ = 0;
    size_t length_ = 0;
    bool stopped_ = false;
    int readError_ = 0;
};

inline bool stopRequested(const std::atomic<int>* stopRequest) {
    return stopRequest != nullptr && stopRequest->load(std::memory_order_relaxed) != 0;
}

// The record readers, each on a file opened by openRegularFile. They fill the report's
// counts and, on failure, its place (line or segment) and reason; the caller sets the
// reason of a stop or a read error.
HexLoadResult readIntelHexRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);
HexLoadResult readSRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit);

// Binary and ELF read the file themselves, in blocks, polling stopRequest between them.
// A failed read returns kHexLoadCannotOpen with readError set.
struct BlockReader {
    File& file;
    uint64_t fileSize;
    const std::atomic<int>* stopRequest;
    int readError = 0;

    // Reads length bytes at offset into destination in blocks of up to 64 KiB; returns
    // kHexLoadLoaded, kHexLoadStopped or kHexLoadCannotOpen (readError set, -1 when the
    // file shrank under the reader).
    HexLoadResult copy(uint64_t offset, uint8_t* destination, uint64_t length);
};

HexLoadResult readBinary(BlockReader& in, HexImage* image, HexLoadReport* report, uint32_t limit, uint32_t offset);
HexLoadResult readElfSegments(BlockReader& in, HexImage* image, HexLoadReport* report, uint32_t limit);

}  // namespace image_loading

#endif
