// Opening a firmware file, telling its format by content and handing it to the reader of
// that format's row.
#include <cstring>

#include "image/hex_image.h"
#include "image/load_support.h"

using namespace image_loading;

// Takes a firmware file from its path to the reader of its format, and parses addresses given as
// text. loadHexFile resets the report, reads the whole file and hands it to readContent, which
// uses the chosen format or asks sniffFormat, then calls the read function of that format's row.
// readTextFile is the shared frame around a record reader, and noData words the result for files
// that are empty or blank. All of them pass their outcome through one HexLoadReport.
bool parseFirmwareAddress(const std::string& text, uint32_t* address) {
    // A bare "0x" is too short to count as hex and then fails as decimal because of its x.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return false;
    uint64_t value = 0;
    for (char c : digits) {
        // Setting bit 0x20 turns upper case into lower: 'B' becomes 'b', which gives 1 + 10 = 11.
        int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Tested after each digit, so value stays within 32 bits before the next step and the
        // 64-bit arithmetic cannot wrap, however long the text.
        if (value > 0xFFFFFFFFull) return false;
    }
    *address = static_cast<uint32_t>(value);
    return true;
}

namespace image_loading {

// next is the byte directly after first, blank or not, and 0 when first is the last one. Both stay
// untouched when the result is false.
bool firstNonBlank(const uint8_t* text, uint64_t length, uint8_t& first, uint8_t& next) {
    for (uint64_t i = 0; i < length; ++i) {
        if (isBlank(text[i])) continue;
        first = text[i];
        next = i + 1 < length ? text[i + 1] : 0;
        return true;
    }
    return false;
}

HexLoadResult noData(uint64_t size, bool toldByContent, HexLoadReport* report) {
    const char* what = size == 0 ? "it is empty" : "it holds nothing but blanks";
    const std::string formats = toldByContent ? ", so it is not " + markedFormatNames(" or ", true) : "";
    setReason(report, "holds no data: %s%s", what, formats.c_str());
    report->endRecordMissing = false;
    return kHexLoadNoData;
}

HexLoadResult readTextFile(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                           const HexLoadOptions& options, RecordReader records) {
    FileBytes in(bytes, textEnd(bytes, size), options.stopRequest);
    const HexLoadResult result = records(in, image, report, effectiveLimit(options));
    // A reader that met no record reports success, which is turned into noData here. It gets the
    // untrimmed size, so that an empty file and a blank one get different messages.
    if (result == kHexLoadLoaded && report->recordsRead == 0)
        return noData(size, options.format == FirmwareFormat::Auto, report);
    if (result != kHexLoadLoaded) report->endRecordMissing = false;
    return result;
}

}  // namespace image_loading

namespace {

// The format the file's first bytes show, Auto when none: also for a text of nothing but
// blanks, which carries no mark at all.
FirmwareFormat sniffFormat(const WholeFile& file) {
    // The first matching row wins, so the order of the rows matters; a row without looksLike can
    // only be chosen by the caller.
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (row.looksLike != nullptr && row.looksLike(file.bytes.get(), file.size)) return row.format;
    return FirmwareFormat::Auto;
}

HexLoadResult readContent(const WholeFile& file, HexImage* image, HexLoadReport* report,
                          const HexLoadOptions& options) {
    FirmwareFormat format = options.format;
    if (format == FirmwareFormat::Auto) {
        format = sniffFormat(file);
        if (format == FirmwareFormat::Auto) {
            // Blank text is told apart from unknown content, so it is reported as holding no data.
            if (textEnd(file.bytes.get(), file.size) == 0) return noData(file.size, true, report);
            setReason(report, "not %s; raw binary is read only when chosen", markedFormatNames(" or ", true).c_str());
            return kHexLoadUnknownFormat;
        }
    }
    // Set only once a format is settled; after an unknown one the report still says Auto.
    report->format = format;
    return firmwareFormatRow(format).read(file.bytes.get(), file.size, image, report, options);
}

}  // namespace

HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report, const HexLoadOptions& options) {
    HexLoadReport local;
    // From here on report is never null, so the helpers need no test of their own.
    if (report == nullptr) report = &local;
    *report = HexLoadReport{};
    report->format = FirmwareFormat::Auto;

    if (path == nullptr || image == nullptr) {
        setReason(report, "no file or no image given");
        return kHexLoadCannotOpen;
    }
    WholeFile file;
    HexLoadResult result = readWholeFile(path, options.stopRequest, report, file);
    if (result == kHexLoadLoaded && options.wholeFile != nullptr)
        options.wholeFile(options.wholeFileContext, file.bytes.get(), file.size);
    if (result == kHexLoadLoaded) result = readContent(file, image, report, options);
    // Readers return kHexLoadStopped without a reason, so the text is set here for every path.
    if (result == kHexLoadStopped) setReason(report, "stopped");
    return result;
}
