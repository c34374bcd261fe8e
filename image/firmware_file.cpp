// Opening a firmware file, telling its format by content and handing it to the reader of
// that format.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "image/hex_image.h"
#include "image/load_support.h"

using namespace image_loading;

const char* firmwareFormatName(FirmwareFormat format) {
    switch (format) {
        case FirmwareFormat::Auto: return "automatic";
        case FirmwareFormat::IntelHex: return "Intel HEX";
        case FirmwareFormat::SRecord: return "S-record";
        case FirmwareFormat::Binary: return "binary";
        case FirmwareFormat::Elf: return "ELF";
    }
    return "unknown";
}

namespace {

// The first byte of the file's text that is not blank, and the byte after it (0 at the
// text's end). found is false when the text holds nothing but blanks. Returns the errno
// of a failed read, else 0.
int firstNonBlank(int fd, uint64_t textLength, bool& found, uint8_t& first, uint8_t& next) {
    uint8_t block[kReadBlockSize + 1];
    found = false;
    for (uint64_t offset = 0; offset < textLength; offset += kReadBlockSize) {
        const uint64_t left = textLength - offset;
        // One byte more than the block, for the byte after a last non-blank.
        const size_t length = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
        const int error = readAt(fd, offset, block, length);
        if (error != 0) return error;
        for (size_t i = 0; i < length && i < kReadBlockSize; ++i) {
            if (isBlank(block[i])) continue;
            found = true;
            first = block[i];
            next = i + 1 < length ? block[i + 1] : 0;
            return 0;
        }
    }
    return 0;
}

// The format the file's first bytes show, Auto when none; a file of nothing but blanks
// reads as an empty Intel HEX file. Returns the errno of a failed read, else 0.
int sniffFormat(int fd, uint64_t fileSize, FirmwareFormat& format) {
    uint8_t magic[4];
    if (fileSize >= sizeof magic) {
        const int error = readAt(fd, 0, magic, sizeof magic);
        if (error != 0) return error;
        if (std::memcmp(magic, kElfMagic, sizeof magic) == 0) {
            format = FirmwareFormat::Elf;
            return 0;
        }
    }
    const int64_t textLength = textEnd(fd, fileSize);
    if (textLength < 0) return static_cast<int>(-textLength);
    bool found = false;
    uint8_t first = 0;
    uint8_t next = 0;
    const int error = firstNonBlank(fd, static_cast<uint64_t>(textLength), found, first, next);
    if (error != 0) return error;
    if (!found || first == ':')
        format = FirmwareFormat::IntelHex;
    else if (first == 'S' && next >= '0' && next <= '9')
        format = FirmwareFormat::SRecord;
    else
        format = FirmwareFormat::Auto;
    return 0;
}

HexLoadResult readText(int fd, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    const int64_t textLength = textEnd(fd, report->fileSize);
    if (textLength < 0) {
        setErrnoReason(report, static_cast<int>(-textLength));
        return kHexLoadCannotOpen;
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        setErrnoReason(report, errno);
        return kHexLoadCannotOpen;
    }
    FileBytes in(fd, static_cast<uint64_t>(textLength), options.stopRequest);
    const uint32_t limit = effectiveLimit(options);
    const HexLoadResult result = report->format == FirmwareFormat::SRecord
                                     ? readSRecords(in, image, report, limit)
                                     : readIntelHexRecords(in, image, report, limit);
    // A read error must not pass for the end of the file, or the upload would report
    // success for an image never fully read.
    if (result == kHexLoadCannotOpen) setErrnoReason(report, in.readError());
    return result;
}

HexLoadResult readBlocks(int fd, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    BlockReader in{fd, report->fileSize, options.stopRequest};
    const uint32_t limit = effectiveLimit(options);
    const HexLoadResult result = report->format == FirmwareFormat::Elf
                                     ? readElfSegments(in, image, report, limit)
                                     : readBinary(in, image, report, limit, options.binaryOffset);
    if (result == kHexLoadCannotOpen) setErrnoReason(report, in.readError);
    return result;
}

HexLoadResult readOpenFile(int fd, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    FirmwareFormat format = options.format;
    if (format == FirmwareFormat::Auto) {
        const int error = sniffFormat(fd, report->fileSize, format);
        if (error != 0) {
            setErrnoReason(report, error);
            return kHexLoadCannotOpen;
        }
        if (format == FirmwareFormat::Auto) {
            setReason(report, "not ELF, S-record or Intel HEX; raw binary is read only when chosen");
            return kHexLoadUnknownFormat;
        }
    }
    report->format = format;
    if (format == FirmwareFormat::IntelHex || format == FirmwareFormat::SRecord)
        return readText(fd, image, report, options);
    return readBlocks(fd, image, report, options);
}

}  // namespace

HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    HexLoadReport local;
    if (report == nullptr) report = &local;
    *report = HexLoadReport{};
    report->format = FirmwareFormat::Auto;

    if (path == nullptr || image == nullptr) {
        setReason(report, "no file or no image given");
        return kHexLoadCannotOpen;
    }
    int fd = -1;
    const HexLoadResult opened = openRegularFile(path, report, fd);
    if (opened != kHexLoadLoaded) return opened;
    const HexLoadResult result = readOpenFile(fd, image, report, options);
    ::close(fd);
    if (result == kHexLoadStopped) setReason(report, "stopped");
    return result;
}
