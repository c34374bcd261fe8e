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

// The first byte of the text that is not blank, and the byte after it (0 at the text's
// end); found is false when the text holds nothing but blanks.
bool firstNonBlank(const uint8_t* text, uint64_t length, uint8_t& first, uint8_t& next) {
    for (uint64_t i = 0; i < length; ++i) {
        if (isBlank(text[i])) continue;
        first = text[i];
        next = i + 1 < length ? text[i + 1] : 0;
        return true;
    }
    return false;
}

// The format the file's first bytes show, Auto when none: also for a text of nothing but
// blanks, which carries no mark at all.
FirmwareFormat sniffFormat(const WholeFile& file) {
    if (file.size >= sizeof kElfMagic && std::memcmp(file.bytes.get(), kElfMagic, sizeof kElfMagic) == 0)
        return FirmwareFormat::Elf;
    uint8_t first = 0;
    uint8_t next = 0;
    if (!firstNonBlank(file.bytes.get(), textEnd(file.bytes.get(), file.size), first, next))
        return FirmwareFormat::Auto;
    if (first == ':') return FirmwareFormat::IntelHex;
    if (first == 'S' && next >= '0' && next <= '9') return FirmwareFormat::SRecord;
    return FirmwareFormat::Auto;
}

// A file with nothing in it to load. Told by content, it is none of the formats either.
HexLoadResult noData(const WholeFile& file, bool toldByContent, HexLoadReport* report) {
    const char* what = file.size == 0 ? "it is empty" : "it holds nothing but blanks";
    setReason(report, "holds no data: %s%s", what, toldByContent ? ", so it is not ELF, S-record or Intel HEX" : "");
    report->endRecordMissing = false;
    return kHexLoadNoData;
}

HexLoadResult readText(const WholeFile& file, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    FileBytes in(file.bytes.get(), textEnd(file.bytes.get(), file.size), options.stopRequest);
    const uint32_t limit = effectiveLimit(options);
    const HexLoadResult result = report->format == FirmwareFormat::SRecord
                                     ? readSRecords(in, image, report, limit)
                                     : readIntelHexRecords(in, image, report, limit);
    if (result == kHexLoadLoaded && report->recordsRead == 0)
        return noData(file, options.format == FirmwareFormat::Auto, report);
    if (result != kHexLoadLoaded) report->endRecordMissing = false;
    return result;
}

HexLoadResult readBlocks(const WholeFile& file, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    const BlockReader in{file.bytes.get(), file.size, options.stopRequest};
    const uint32_t limit = effectiveLimit(options);
    if (report->format == FirmwareFormat::Elf) return readElfSegments(in, image, report, limit);
    if (file.size == 0) return noData(file, false, report);
    return readBinary(in, image, report, limit, options.binaryOffset);
}

HexLoadResult readContent(const WholeFile& file, HexImage* image, HexLoadReport* report,
                          const HexLoadOptions& options) {
    FirmwareFormat format = options.format;
    if (format == FirmwareFormat::Auto) {
        format = sniffFormat(file);
        if (format == FirmwareFormat::Auto) {
            if (textEnd(file.bytes.get(), file.size) == 0) return noData(file, true, report);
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
    WholeFile file;
    HexLoadResult result = readWholeFile(path, options.stopRequest, report, file);
    if (result == kHexLoadLoaded) result = readContent(file, image, report, options);
    if (result == kHexLoadStopped) setReason(report, "stopped");
    return result;
}
