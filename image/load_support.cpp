#include "image/load_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace image_loading {

namespace {

// glibc offers the GNU strerror_r (returns the text), others the XSI one (fills buf).
[[maybe_unused]] const char* pickErrorText(int, const char* buffer) { return buffer; }

[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }

// Blocks copied between two polls of the stop request in BlockReader::copy.
constexpr size_t kCopyBlockSize = 64 * 1024;

}  // namespace

void setReason(HexLoadReport* report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(report->reason, sizeof report->reason, format, args);
    va_end(args);
}

void setErrnoReason(HexLoadReport* report, int code) {
    if (code < 0) {
        setReason(report, "the file shrank while it was read");
        return;
    }
    char buffer[kHexLoadReasonSize] = "";
    setReason(report, "%s", pickErrorText(strerror_r(code, buffer, sizeof buffer), buffer));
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

HexLoadResult openRegularFile(const char* path, HexLoadReport* report, int& fd) {
    struct stat status;
    if (::stat(path, &status) != 0) {
        setErrnoReason(report, errno);
        return kHexLoadCannotOpen;
    }
    if (!S_ISREG(status.st_mode)) {
        setReason(report, "not a regular file");
        return kHexLoadCannotOpen;
    }
    // O_NONBLOCK covers a swap for a device or FIFO between the check and the open.
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        setErrnoReason(report, errno);
        return kHexLoadCannotOpen;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        setReason(report, "not a regular file");
        return kHexLoadCannotOpen;
    }
    report->fileSize = static_cast<uint64_t>(status.st_size);
    if (report->fileSize > kHexMaxFileSize) {
        ::close(fd);
        setReason(report, "file larger than %" PRIu64 " MiB", kHexMaxFileSize >> 20);
        return kHexLoadFileTooLarge;
    }
    return kHexLoadLoaded;
}

int readAt(int fd, uint64_t offset, uint8_t* buffer, size_t length) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return errno;
    while (length > 0) {
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return -1;
        buffer += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int64_t textEnd(int fd, uint64_t size) {
    uint8_t block[kReadBlockSize];
    uint64_t end = size;
    while (end > 0) {
        const size_t length = end < sizeof block ? static_cast<size_t>(end) : sizeof block;
        const int error = readAt(fd, end - length, block, length);
        if (error != 0) return error < 0 ? -EIO : -error;
        for (size_t i = length; i > 0; --i) {
            const int c = block[i - 1];
            if (!isBlank(c) && c != kDosEndOfFile) return static_cast<int64_t>(end - length + i);
        }
        end -= length;
    }
    return 0;
}

bool FileBytes::refill() {
    if (stopRequested(stopRequest_)) {
        stopped_ = true;
        return false;
    }
    if (remaining_ == 0 || readError_ != 0) return false;
    const size_t wanted = remaining_ < kReadBlockSize ? static_cast<size_t>(remaining_) : kReadBlockSize;
    ssize_t n;
    do {
        n = ::read(fd_, buffer_, wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        readError_ = errno;
        return false;
    }
    if (n == 0) return false;  // the file shrank meanwhile
    remaining_ -= static_cast<uint64_t>(n);
    position_ = 0;
    length_ = static_cast<size_t>(n);
    return true;
}

HexLoadResult BlockReader::copy(uint64_t offset, uint8_t* destination, uint64_t length) {
    while (length > 0) {
        if (stopRequested(stopRequest)) return kHexLoadStopped;
        const size_t block = length < kCopyBlockSize ? static_cast<size_t>(length) : kCopyBlockSize;
        readError = readAt(fd, offset, destination, block);
        if (readError != 0) return kHexLoadCannotOpen;
        offset += block;
        destination += block;
        length -= block;
    }
    return kHexLoadLoaded;
}

}  // namespace image_loading
