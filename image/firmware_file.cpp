// Opening a firmware file, telling its format by content and handing it to the reader of
// that format.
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

bool parseFirmwareAddress(const std::string& text, uint32_t* address) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return false;
    uint64_t value = 0;
    for (char c : digits) {
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return false;
    }
    *address = static_cast<uint32_t>(value);
    return true;
}

namespace {

// The first byte of the file's text that is not blank, and the byte after it (0 at the
// text's end). found is false when the text holds nothing but blanks. Returns the error
// of a failed read as readAt does, else 0.
int firstNonBlank(File& file, uint64_t textLength, bool& found, uint8_t& first, uint8_t& next) {
    uint8_t block[kReadBlockSize + 1];
    found = false;
    for (uint64_t offset = 0; offset < textLength; offset += kReadBlockSize) {
        const uint64_t left = textLength - offset;
        // One byte more than the block, for the byte after a last non-blank.
        const size_t length = left < sizeof block ? static_cast<size_t>(left) : sizeof block;
        const int error = readAt(file, offset, block, length);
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
// reads as an empty Intel HEX file. Returns the error of a failed read as readAt does,
// else 0.
int sniffFormat(File& file, uint64_t fileSize, FirmwareFormat& format) {
    uint8_t magic[4];
    if (fileSize >= sizeof magic) {
        const int error = readAt(file, 0, magic, sizeof magic);
        if (error != 0) return error;
        if (std::memcmp(magic, kElfMagic, sizeof magic) == 0) {
            format = FirmwareFormat::Elf;
            return 0;
        }
    }
    uint64_t textLength = 0;
    int error = textEnd(file, fileSize, &textLength);
    if (error != 0) return error;
    bool found = false;
    uint8_t first = 0;
    uint8_t next = 0;
    error = firstNonBlank(file, textLength, found, first, next);
    if (error != 0) return error;
    if (!found || first == ':')
        format = FirmwareFormat::IntelHex;
    else if (first == 'S' && next >= '0' && next <= '9')
        format = FirmwareFormat::SRecord;
    else
        format = FirmwareFormat::Auto;
    return 0;
}

HexLoadResult readText(File& file, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    uint64_t textLength = 0;
    const int error = textEnd(file, report->fileSize, &textLength);
    if (error != 0) {
        setFileErrorReason(report, error);
        return kHexLoadCannotOpen;
    }
    FileBytes in(file, textLength, options.stopRequest);
    const uint32_t limit = effectiveLimit(options);
    const HexLoadResult result = report->format == FirmwareFormat::SRecord
                                     ? readSRecords(in, image, report, limit)
                                     : readIntelHexRecords(in, image, report, limit);
    // A read error must not pass for the end of the file, or the upload would report
    // success for an image never fully read.
    if (result == kHexLoadCannotOpen) setFileErrorReason(report, in.readError());
    return result;
}

HexLoadResult readBlocks(File& file, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    BlockReader in{file, report->fileSize, options.stopRequest};
    const uint32_t limit = effectiveLimit(options);
    const HexLoadResult result = report->format == FirmwareFormat::Elf
                                     ? readElfSegments(in, image, report, limit)
                                     : readBinary(in, image, report, limit, options.binaryOffset);
    if (result == kHexLoadCannotOpen) setFileErrorReason(report, in.readError);
    return result;
}

HexLoadResult readOpenFile(File& file, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    FirmwareFormat format = options.format;
    if (format == FirmwareFormat::Auto) {
        const int error = sniffFormat(file, report->fileSize, format);
        if (error != 0) {
            setFileErrorReason(report, error);
            return kHexLoadCannotOpen;
        }
        if (format == FirmwareFormat::Auto) {
            setReason(report, "not ELF, S-record or Intel HEX; raw binary is read only when chosen");
            return kHexLoadUnknownFormat;
        }
    }
    report->format = format;
    if (format == FirmwareFormat::IntelHex || format == FirmwareFormat::SRecord)
        return readText(file, image, report, options);
    return readBlocks(file, image, report, options);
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
    File file;
    const HexLoadResult opened = openRegularFile(path, report, file);
    if (opened != kHexLoadLoaded) return opened;
    const HexLoadResult result = readOpenFile(file, image, report, options);
    file.close();
    if (result == kHexLoadStopped) setReason(report, "stopped");
    return result;
}
