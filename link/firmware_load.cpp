#include "link/firmware_load.h"

#include <cstdarg>
#include <cstdio>

#include "image/content_mark.h"
#include "link/upload.h"
#include "records/sha256.h"
#include "settings/app_state.h"

namespace {

// A binary file goes where its offset says; with no readable offset it goes nowhere.
bool offsetRefused(const LoadedFile& f) { return f.chosen == FirmwareFormat::Binary && !f.offsetKnown; }
// A file chosen as binary whose bytes are a text or ELF file would put its characters or
// headers into the target.
bool markRefused(const LoadedFile& f) { return f.chosen == FirmwareFormat::Binary && f.marked != FirmwareFormat::Auto; }

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[2048];
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Where in the file loading failed, as one sentence: a line of a text format, a segment
// of an ELF file, or the file as a whole.
std::string fileErrorSentence(const LoadedFile& f) {
    const HexLoadReport& report = f.report;
    const char* path = f.path.c_str();
    if (markRefused(f))
        return formatted(
            "File %s looks like an %s file, not raw bytes: choose Automatic to read it by its content; nothing was "
            "sent.",
            path, firmwareFormatName(f.marked));
    if (offsetRefused(f))
        return formatted(
            "The offset of binary file %s is no address: type it in decimal, or in hex led by 0x; "
            "nothing was sent.",
            path);
    if (f.result == kHexLoadUnknownFormat)
        return formatted(
            "File %s is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes; "
            "nothing was sent.",
            path);
    if (f.result == kHexLoadNoData) return formatted("File %s %s; nothing was sent.", path, report.reason);
    if (f.result == kHexLoadChecksumMismatch && report.failingLine != 0)
        return formatted("Checksum error in file %s at line %u; nothing was sent.", path, report.failingLine);
    if (report.failingLine != 0)
        return formatted("Error in file %s at line %u: %s; nothing was sent.", path, report.failingLine, report.reason);
    if (report.failingSegment != 0)
        return formatted("Error in file %s at segment %u: %s; nothing was sent.", path, report.failingSegment,
                         report.reason);
    return formatted("Error in file %s: %s; nothing was sent.", path, report.reason);
}

// Where and why loading failed, in a few words, for a station's messages.
std::string shortFileProblem(const LoadedFile& f) {
    const HexLoadReport& report = f.report;
    if (offsetRefused(f)) return "the offset of a binary file is no address";
    if (f.result == kHexLoadUnknownFormat)
        return "not ELF, S-record or Intel HEX (choose the binary format to send it as raw bytes)";
    if (f.result == kHexLoadChecksumMismatch && report.failingLine != 0)
        return "checksum error at line " + std::to_string(report.failingLine);
    std::string reason = report.reason[0] != '\0' ? report.reason : "it cannot be read";
    if (report.failingLine != 0) return "line " + std::to_string(report.failingLine) + ": " + reason;
    if (report.failingSegment != 0) return "segment " + std::to_string(report.failingSegment) + ": " + reason;
    return reason;
}

}  // namespace

LoadedFile loadFirmwareFile(const SessionConfig& c, int target, HexImage* image) {
    bool eeprom = target == 2;
    LoadedFile loaded{kHexLoadLoaded,
                      HexLoadReport{},
                      eeprom ? c.eepromPath : c.flashPath,
                      eeprom ? c.eepromFormat : c.flashFormat,
                      eeprom ? c.eepromOffset : c.flashOffset,
                      eeprom ? c.eepromOffsetKnown : c.flashOffsetKnown,
                      FirmwareFormat::Auto};
    eraseHexImage(image);
    if (loaded.chosen == FirmwareFormat::Binary) loaded.marked = provenFormatOfFile(loaded.path.c_str());
    if (offsetRefused(loaded) || markRefused(loaded)) {
        loaded.result = kHexLoadCannotOpen;
        return loaded;
    }
    HexLoadOptions options;
    options.format = loaded.chosen;
    options.binaryOffset = loaded.offset;
    options.addressLimit = kUploadAddressLimit;
    // The window's tasks carry no abort flag of their own; the program-wide one stops them.
    options.stopRequest = c.abortRequest != nullptr ? c.abortRequest : &taskAbortRequest;
    loaded.result = loadHexFile(loaded.path.c_str(), image, &loaded.report, options);
    return loaded;
}

void logLoading(Reporter& r, const LoadedFile& f) {
    FirmwareFormat format = f.report.format != FirmwareFormat::Auto ? f.report.format : f.chosen;
    if (format == FirmwareFormat::Auto || format == FirmwareFormat::IntelHex)
        r.logText("Loading hex file %s...\r\n", f.path.c_str());
    else if (format == FirmwareFormat::Binary && !f.offsetKnown)
        r.logText("Loading binary file %s...\r\n", f.path.c_str());
    else if (format == FirmwareFormat::Binary)
        r.logText("Loading binary file %s at 0x%X...\r\n", f.path.c_str(), f.offset);
    else
        r.logText("Loading %s file %s...\r\n", firmwareFormatName(format), f.path.c_str());
}

FileFailure explainFileFailure(const LoadedFile& f) {
    const HexLoadReport& report = f.report;
    const char* path = f.path.c_str();
    FileFailure told;
    if (offsetRefused(f) || markRefused(f)) {
        told.sentence = fileErrorSentence(f);
        return told;
    }
    switch (f.result) {
        case kHexLoadCannotOpen: {
            std::string said = formatted("Could not open file %s.", path);
            if (report.reason[0] == '\0') {
                told.sentence = said;
                told.sentenceLogged = true;
            } else {
                told.sentence = formatted("%s: %s.", path, report.reason);
            }
            told.linesBefore.push_back(said);
            return told;
        }
        case kHexLoadFileTooLarge:
            told.sentence = formatted("File %s cannot be used: %s; nothing was sent.", path, report.reason);
            return told;
        default: break;
    }
    told.readingBegan = true;
    if (f.result == kHexLoadStopped) {
        told.outcome = Outcome::Stopped;
        told.sentence = "Loading stopped on request; nothing was sent.";
        return told;
    }
    told.sentence = fileErrorSentence(f);
    return told;
}

std::string wholeFileProblem(const HexLoadReport& report) {
    if (report.endRecordMissing) return "no end-of-file record: the file is incomplete or cut short";
    if (report.dataRecords == 0) return "holds no data";
    return "";
}

std::string sentBytesSha256(const HexImage& image) {
    uint32_t sent = (image.highestAddress + 15u) / 16u * 16u;
    return sha256Hex(image.bytes, sent);
}

FirmwareCheck checkFirmwareFile(const SessionConfig& config, int target) {
    FirmwareCheck check;
    ImageOwner image(createHexImage());
    if (!image) {
        check.outcome = Outcome::MemoryError;
        check.problem = "not enough memory for the image";
        return check;
    }
    LoadedFile f = loadFirmwareFile(config, target, image.get());
    std::string whole = f.result == kHexLoadLoaded ? wholeFileProblem(f.report) : "";
    if (f.result != kHexLoadLoaded || !whole.empty()) {
        check.outcome = Outcome::FileError;
        check.problem = whole.empty() ? shortFileProblem(f) : whole;
        check.changing = !whole.empty() || f.result == kHexLoadNoData || f.result == kHexLoadFileChanged;
        return check;
    }
    check.sha256 = sentBytesSha256(*image);
    check.summary = std::string(firmwareFormatName(f.report.format)) + ", " +
                    std::to_string((image->highestAddress + 15u) / 16u * 16u) + " bytes";
    return check;
}
