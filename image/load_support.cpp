#include "image/load_support.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace image_loading {

namespace {

// Blocks copied between two polls of the stop request in BlockReader::copy.
constexpr size_t kCopyBlockSize = 64 * 1024;

}  // namespace

void setReason(HexLoadReport* report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(report->reason, sizeof report->reason, format, args);
    va_end(args);
}

void setFileErrorReason(HexLoadReport* report, int code) {
    if (code < 0) {
        setReason(report, "the file shrank while it was read");
        return;
    }
    setReason(report, "%s", systemErrorText(code).c_str());
}

bool fitsBelowLimit(uint64_t base, uint64_t count, uint32_t limit, HexLoadReport* report) {
    // Callers pass 64-bit ELF addresses and sizes: compare without forming base + count.
    if (base <= limit && count <= limit - base) return true;
    const uint64_t first = base > limit ? base : limit;
    setReason(report, "address 0x%" PRIX64 " is not below 0x%" PRIX32, first, limit);
    return false;
}

uint32_t effectiveLimit(const HexLoadOptions& options) {
    return options.addressLimit < kHexImageSize ? options.addressLimit : kHexImageSize;
}

void noteStored(uint64_t base, uint64_t end, HexImage* image, HexLoadReport* report) {
    if (end > image->highestAddress) image->highestAddress = static_cast<uint32_t>(end);
    if (report->dataRecords == 0 || base < report->lowestAddress) report->lowestAddress = static_cast<uint32_t>(base);
    ++report->dataRecords;
}

HexLoadResult openRegularFile(const char* path, HexLoadReport* report, File& file) {
    FileError error;
    if (!openRegularFileForReading(path, &file, &report->fileSize, &error)) {
        setReason(report, "%s", error.text.c_str());
        return kHexLoadCannotOpen;
    }
    if (report->fileSize > kHexMaxFileSize) {
        file.close();
        setReason(report, "file larger than %" PRIu64 " MiB", kHexMaxFileSize >> 20);
        return kHexLoadFileTooLarge;
    }
    return kHexLoadLoaded;
}

int readAt(File& file, uint64_t offset, uint8_t* buffer, size_t length) {
    FileError error;
    while (length > 0) {
        const long long n = file.readAt(offset, buffer, length, &error);
        if (n < 0) return error.code;
        if (n == 0) return -1;
        offset += static_cast<uint64_t>(n);
        buffer += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int textEnd(File& file, uint64_t size, uint64_t* textLength) {
    uint8_t block[kReadBlockSize];
    uint64_t end = size;
    while (end > 0) {
        const size_t length = end < sizeof block ? static_cast<size_t>(end) : sizeof block;
        const int error = readAt(file, end - length, block, length);
        if (error != 0) return error;
        for (size_t i = length; i > 0; --i) {
            const int c = block[i - 1];
            if (!isBlank(c) && c != kDosEndOfFile) {
                *textLength = end - length + i;
                return 0;
            }
        }
        end -= length;
    }
    *textLength = 0;
    return 0;
}

bool FileBytes::refill() {
    if (stopRequested(stopRequest_)) {
        stopped_ = true;
        return false;
    }
    if (remaining_ == 0 || readError_ != 0) return false;
    const size_t wanted = remaining_ < kReadBlockSize ? static_cast<size_t>(remaining_) : kReadBlockSize;
    FileError error;
    const long long n = file_.readAt(offset_, buffer_, wanted, &error);
    if (n < 0) {
        readError_ = error.code;
        return false;
    }
    if (n == 0) return false;  // the file shrank meanwhile
    offset_ += static_cast<uint64_t>(n);
    remaining_ -= static_cast<uint64_t>(n);
    position_ = 0;
    length_ = static_cast<size_t>(n);
    return true;
}

HexLoadResult BlockReader::copy(uint64_t offset, uint8_t* destination, uint64_t length) {
    while (length > 0) {
        if (stopRequested(stopRequest)) return kHexLoadStopped;
        const size_t block = length < kCopyBlockSize ? static_cast<size_t>(length) : kCopyBlockSize;
        readError = readAt(file, offset, destination, block);
        if (readError != 0) return kHexLoadCannotOpen;
        offset += block;
        destination += block;
        length -= block;
    }
    return kHexLoadLoaded;
}

}  // namespace image_loading
