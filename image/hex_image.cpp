#include "image/hex_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

static_assert(0xFFFFu * 16u + 0xFFFFu + 255u <= kHexImageSize,
              "every address a segment record can form must land inside the image");

HexImage* createHexImage() { return new (std::nothrow) HexImage; }

void releaseHexImage(HexImage* image) { delete image; }

void eraseHexImage(HexImage* image) {
    std::memset(image->bytes, 0xFF, sizeof image->bytes);
    image->highestAddress = 0;
}

uint8_t hexDigitValue(uint8_t c) {
    if (c >= 'a') return static_cast<uint8_t>(c - 0x61 + 10);
    if (c >= 'A') return static_cast<uint8_t>(c - 0x41 + 10);
    if (c >= '0') return static_cast<uint8_t>(c - 0x30);
    return 0;
}

uint8_t hexByteValue(uint8_t high, uint8_t low) {
    return static_cast<uint8_t>(hexDigitValue(high) * 16 + hexDigitValue(low));
}

namespace {

// Bytes read per system call; the stop request is polled once per block, so a stop
// takes effect within microseconds even in the middle of a large file.
constexpr size_t kReadBlockSize = 4096;

// glibc offers the GNU strerror_r (returns the text), others the XSI one (fills buf).
[[maybe_unused]] const char* pickErrorText(int, const char* buffer) { return buffer; }

[[maybe_unused]] const char* pickErrorText(const char* text, const char*) { return text; }

__attribute__((format(printf, 2, 3))) void setReason(HexLoadReport* report, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(report->reason, sizeof report->reason, format, args);
    va_end(args);
}

void setErrnoReason(HexLoadReport* report, int code) {
    char buffer[kHexLoadReasonSize] = "";
    setReason(report, "%s", pickErrorText(strerror_r(code, buffer, sizeof buffer), buffer));
}

// The file's bytes through a block buffer, up to the size it had when it was opened, so
// a file that grows while it is read cannot keep the loader busy.
class FileBytes {
public:
    FileBytes(int fd, uint64_t size, const std::atomic<int>* stopRequest)
        : fd_(fd), remaining_(size), stopRequest_(stopRequest) {}

    // The next byte, or -1 at the end, after a read error or once a stop was requested.
    int next() {
        if (position_ == length_ && !refill()) return -1;
        return buffer_[position_++];
    }

    bool stopped() const { return stopped_; }
    int readError() const { return readError_; }

private:
    bool refill() {
        if (stopRequest_ != nullptr && stopRequest_->load(std::memory_order_relaxed) != 0) {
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

    int fd_;
    uint64_t remaining_;
    const std::atomic<int>* stopRequest_;
    uint8_t buffer_[kReadBlockSize];
    size_t position_ = 0;
    size_t length_ = 0;
    bool stopped_ = false;
    int readError_ = 0;
};

// The separators fscanf's %s skips in the C locale.
bool isWordSeparator(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

enum class WordRead { kWord, kEnd, kTooLong };

// Reads the next blank-separated word into word[0..kHexMaxWordLength). Any byte, NUL
// included, may be part of a word. A word longer than that is not read further: no
// record can be that long, so the file is broken there.
WordRead readWord(FileBytes& in, unsigned& line, uint8_t* word, int& length, unsigned& wordLine) {
    int c = in.next();
    while (c >= 0 && isWordSeparator(c)) {
        if (c == '\n') ++line;
        c = in.next();
    }
    if (c < 0) return WordRead::kEnd;

    wordLine = line;
    length = 0;
    while (c >= 0 && !isWordSeparator(c)) {
        if (length == kHexMaxWordLength) return WordRead::kTooLong;
        word[length++] = static_cast<uint8_t>(c);
        c = in.next();
    }
    if (c == '\n') ++line;
    return WordRead::kWord;
}

// Opens path for reading if it is a regular file no larger than kHexMaxFileSize. The
// type is checked before opening, since opening a serial device toggles its lines and
// opening a FIFO would wait for a writer; O_NONBLOCK covers a swap in between.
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

struct LoaderState {
    uint16_t segment = 0;  // last type-02 record
    uint16_t upper = 0;    // last type-04 record: bits 16 to 31 of the address
};

// Checks the word's length and, for the address records, its byte count. Returns false
// with the reason set when the record cannot be read as its count says.
bool recordTextFits(const uint8_t* word, int length, HexLoadReport* report) {
    // Positions past the word read as digit value 0, so a word of one or two characters
    // still yields a count to judge it by.
    const uint8_t high = length > 1 ? word[1] : 0;
    const uint8_t low = length > 2 ? word[2] : 0;
    const int count = hexByteValue(high, low);
    const int needed = 11 + 2 * count;
    if (length != needed) {
        setReason(report, "record text is %d character%s, its byte count %d needs %d", length, length == 1 ? "" : "s",
                  count, needed);
        return false;
    }
    const uint8_t type = hexByteValue(word[7], word[8]);
    // Type 02 and 04 carry their value at fixed positions: two bytes, nothing else fits.
    if ((type == 0x02 || type == 0x04) && count != 2) {
        setReason(report, "type %02X record has byte count %d, needs 2", type, count);
        return false;
    }
    return true;
}

// Places one data record (checksum already summed by the caller). Returns false with the
// reason set, storing nothing, when any of its bytes would land at or beyond the limit.
bool storeDataRecord(const uint8_t* bytes, const LoaderState& state, uint32_t limit, HexImage* image,
                     HexLoadReport* report) {
    const int count = bytes[0];
    const uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    // 64 bits: upper and segment together can pass 4 GiB, which must not wrap to 0.
    const uint64_t base =
        (static_cast<uint64_t>(state.upper) << 16) + static_cast<uint64_t>(state.segment) * 16u + address;
    // Addresses run on linearly within a record, no wrap at 64 KiB.
    const uint64_t end = base + static_cast<uint64_t>(count);
    if (end > limit) {
        const uint64_t first = base > limit ? base : limit;
        setReason(report, "address 0x%" PRIX64 " is not below 0x%" PRIX32, first, limit);
        return false;
    }
    std::memcpy(image->bytes + base, bytes + 4, static_cast<size_t>(count));
    if (end > image->highestAddress) image->highestAddress = static_cast<uint32_t>(end);
    if (report->dataRecords == 0 || base < report->lowestAddress) report->lowestAddress = static_cast<uint32_t>(base);
    ++report->dataRecords;
    return true;
}

HexLoadResult readRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit) {
    uint8_t word[kHexMaxWordLength];
    // count, address high, address low, type, up to 255 data bytes, checksum
    uint8_t bytes[4 + 255 + 1];
    int length = 0;
    unsigned line = 1;
    unsigned wordLine = 0;
    LoaderState state;

    for (;;) {
        const WordRead read = readWord(in, line, word, length, wordLine);
        // A word cut short by a stop or a read error is no record of the file.
        if (in.stopped()) return kHexLoadStopped;
        if (in.readError() != 0) return kHexLoadCannotOpen;
        if (read == WordRead::kEnd) return kHexLoadLoaded;
        ++report->recordsRead;
        if (read == WordRead::kTooLong) {
            report->failingLine = wordLine;
            setReason(report, "record longer than 255 data bytes");
            return kHexLoadMalformedRecord;
        }
        if (!recordTextFits(word, length, report)) {
            report->failingLine = wordLine;
            return kHexLoadMalformedRecord;
        }

        const int byteCount = (length - 1) / 2;
        uint8_t sum = 0;
        for (int i = 0; i < byteCount; ++i) {
            bytes[i] = hexByteValue(word[1 + 2 * i], word[2 + 2 * i]);
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        const uint8_t type = bytes[3];
        if (type == 0x01) return kHexLoadLoaded;  // end of file: its checksum is not tested

        const bool checksumOk = sum == 0;
        if (type == 0x00) {
            // A failing checksum names the fault even when the address is out of reach
            // too: the address itself may be the corrupted part.
            if (!storeDataRecord(bytes, state, limit, image, report) && checksumOk) {
                report->failingLine = wordLine;
                return kHexLoadAddressOutOfReach;
            }
        } else if (type == 0x02) {
            state.segment = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
        } else if (type == 0x04) {
            state.upper = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
        }

        if (!checksumOk) {
            report->failingLine = wordLine;
            setReason(report, "checksum is %02X, the record's bytes need %02X", bytes[byteCount - 1],
                      static_cast<uint8_t>(bytes[byteCount - 1] - sum));
            return kHexLoadChecksumMismatch;
        }
    }
}

}  // namespace

HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    HexLoadReport local;
    if (report == nullptr) report = &local;
    *report = HexLoadReport{};

    if (path == nullptr || image == nullptr) {
        setReason(report, "no file or no image given");
        return kHexLoadCannotOpen;
    }
    int fd = -1;
    const HexLoadResult opened = openRegularFile(path, report, fd);
    if (opened != kHexLoadLoaded) return opened;

    const uint32_t limit = options.addressLimit < kHexImageSize ? options.addressLimit : kHexImageSize;
    FileBytes in(fd, report->fileSize, options.stopRequest);
    const HexLoadResult result = readRecords(in, image, report, limit);
    ::close(fd);

    // A read error must not pass for the end of the file, or the upload would report
    // success for an image never fully read.
    if (result == kHexLoadStopped)
        setReason(report, "stopped");
    else if (result == kHexLoadCannotOpen)
        setErrnoReason(report, in.readError());
    return result;
}
