/*
 * Brings a file into memory as one consistent snapshot and keeps the bookkeeping that the format
 * readers share. readWholeFile looks at the path, opens it, sizes the buffer, has readAll fill it
 * in blocks and then looks at the path again, so a file that moved underneath yields an error
 * instead of mixed bytes. Outcomes travel as return codes, with the wording for the user left in
 * report->reason. Addresses stay 64 bits wide until noteStored narrows them, so fitsBelowLimit has
 * to pass first.
 */
#include "image/load_support.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/system/files.h"

namespace image_loading {

namespace {

// Bytes read, or copied, between two polls of the stop request.
constexpr size_t kCopyBlockSize = 64 * 1024;

bool sameFacts(const PathFacts& a, const PathFacts& b) {
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified;
}

HexLoadResult fileChanged(HexLoadReport* report) {
    setReason(report, "the file changed while it was read");
    return kHexLoadFileChanged;
}

// Reads exactly report->fileSize bytes into bytes, then makes sure the file ends there.
HexLoadResult readAll(File& file, uint8_t* bytes, const std::atomic<int>* stopRequest, HexLoadReport* report) {
    const uint64_t size = report->fileSize;
    FileError error;
    uint64_t done = 0;
    while (done < size) {
        if (stopRequested(stopRequest)) return kHexLoadStopped;
        const uint64_t left = size - done;
        // The last block is cut to what is left: 100000 bytes are asked for as 65536, then 34464.
        const size_t wanted = left < kCopyBlockSize ? static_cast<size_t>(left) : kCopyBlockSize;
        const long long n = file.readAt(done, bytes + done, wanted, &error);
        if (n < 0) {
            // Passed through "%s" so that a percent sign in the system's text is not taken for a
            // format.
            setReason(report, "%s", error.text.c_str());
            return kHexLoadCannotOpen;
        }
        if (n == 0) return fileChanged(report);  // it shrank
        // A read may return fewer bytes than wanted; the next pass continues from where it ended.
        done += static_cast<uint64_t>(n);
    }
    // Probes one byte past the expected end, into a local so the buffer is left alone. Only a
    // result of 0 confirms the size.
    uint8_t more = 0;
    const long long beyond = file.readAt(size, &more, 1, &error);
    if (beyond > 0) return fileChanged(report);  // it grew
    if (beyond < 0) {
        setReason(report, "%s", error.text.c_str());
        return kHexLoadCannotOpen;
    }
    return kHexLoadLoaded;
}

}  // namespace

void setReason(HexLoadReport* report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // A text longer than the reason field is cut to fit and still terminated.
    std::vsnprintf(report->reason, sizeof report->reason, format, args);
    va_end(args);
}

bool fitsBelowLimit(uint64_t base, uint64_t count, uint32_t limit, HexLoadReport* report) {
    // Callers pass 64-bit ELF addresses and sizes: compare without forming base + count.
    if (base <= limit && count <= limit - base) return true;
    // With base 0x1FFF0, count 0x20 and limit 0x20000 only 0x10 bytes fit, so the address named is
    // 0x20000; a base already past the limit is named itself.
    const uint64_t first = base > limit ? base : limit;
    setReason(report, "address 0x%" PRIX64 " is not below 0x%" PRIX32, first, limit);
    return false;
}

uint32_t effectiveLimit(const HexLoadOptions& options) {
    return options.addressLimit < kHexImageSize ? options.addressLimit : kHexImageSize;
}

void noteStored(uint64_t base, uint64_t end, HexImage* image, HexLoadReport* report) {
    if (end > image->highestAddress) image->highestAddress = static_cast<uint32_t>(end);
    // The first record sets the lowest address whatever the field held, so the count must be
    // raised after this test.
    if (report->dataRecords == 0 || base < report->lowestAddress) report->lowestAddress = static_cast<uint32_t>(base);
    ++report->dataRecords;
}

HexLoadResult readWholeFile(const char* path, const std::atomic<int>* stopRequest, HexLoadReport* report,
                            WholeFile& whole) {
    const PathFacts before = examinePath(path, true);
    File file;
    FileError error;
    if (!openRegularFileForReading(path, &file, &report->fileSize, &error)) {
        setReason(report, "%s", error.text.c_str());
        return kHexLoadCannotOpen;
    }
    // Checked before the allocation, so the file's size cannot demand an arbitrarily large buffer.
    if (report->fileSize > kHexMaxFileSize) {
        setReason(report, "file larger than %" PRIu64 " MiB", kHexMaxFileSize >> 20);
        return kHexLoadFileTooLarge;
    }
    whole.size = report->fileSize;
    // One byte more than the file, so that an empty file has a buffer too.
    whole.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(whole.size) + 1]);
    if (!whole.bytes) {
        setReason(report, "not enough memory to read the file");
        return kHexLoadCannotOpen;
    }
    const HexLoadResult read = readAll(file, whole.bytes.get(), stopRequest, report);
    file.close();
    // Returns before the second look, so that a stop or read error keeps its own result and
    // reason.
    if (read != kHexLoadLoaded) return read;
    // A writer that replaced the bytes in place, or the file under the name, moved its
    // time stamp or its size since the look before the open.
    const PathFacts after = examinePath(path, true);
    // The size comparison covers a change between the first look and the open; the facts cover the
    // whole span up to now.
    if (before.size != whole.size || !sameFacts(before, after)) return fileChanged(report);
    return kHexLoadLoaded;
}

uint64_t textEnd(const uint8_t* bytes, uint64_t size) {
    // The bytes "AB", CR, LF, 0x1A, LF give 2; a text of nothing but such bytes gives 0.
    uint64_t end = size;
    while (end > 0 && (isBlank(bytes[end - 1]) || bytes[end - 1] == kDosEndOfFile)) --end;
    return end;
}

// A stop leaves the blocks already copied in destination. A length of 0 returns kHexLoadLoaded
// without polling.
HexLoadResult BlockReader::copy(uint64_t offset, uint8_t* destination, uint64_t length) const {
    while (length > 0) {
        if (stopRequested(stopRequest)) return kHexLoadStopped;
        const size_t block = length < kCopyBlockSize ? static_cast<size_t>(length) : kCopyBlockSize;
        std::memcpy(destination, bytes + offset, block);
        offset += block;
        destination += block;
        length -= block;
    }
    return kHexLoadLoaded;
}

}  // namespace image_loading
