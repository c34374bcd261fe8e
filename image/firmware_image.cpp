/*
 * Loads a firmware file through loadHexFile and turns a failure into a fault with a code, a short
 * text and a log sentence. loadFirmware first erases the image, then refuses a file chosen as raw
 * bytes that proves to be of a marked format or has no usable offset, and only then calls the
 * loader. A failed result goes through problemOf, whereAndWhy and runSentence, the last two
 * wording it from the same loader report. wholeFirmware is a separate, stricter step that needs
 * the report of a successful load.
 */
#include "image/firmware_image.h"

#include <cstdarg>
#include <cstdio>

#include "image/content_mark.h"

namespace {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char text[2048];
    // vsnprintf cuts the text to 2047 characters and a final NUL, so a very long path costs the
    // end of the sentence and does not overrun the buffer.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// Call it only for a result other than kHexLoadLoaded: the default takes in whatever has no case,
// so a loaded file would come out as CannotOpen. A new loader result needs its own case here.
FirmwareProblem problemOf(HexLoadResult result) {
    switch (result) {
        case kHexLoadChecksumMismatch: return FirmwareProblem::Checksum;
        case kHexLoadMalformedRecord: return FirmwareProblem::Malformed;
        case kHexLoadAddressOutOfReach: return FirmwareProblem::OutOfReach;
        case kHexLoadFileTooLarge: return FirmwareProblem::TooLarge;
        case kHexLoadStopped: return FirmwareProblem::Stopped;
        case kHexLoadUnknownFormat: return FirmwareProblem::UnknownFormat;
        case kHexLoadNoData: return FirmwareProblem::NoData;
        case kHexLoadFileChanged: return FirmwareProblem::Changed;
        default: return FirmwareProblem::CannotOpen;
    }
}

// The name of the format read only when chosen ("binary"), for the advice to choose it.
const char* unmarkedName() {
    // Auto has no mark either, so it is left out by value; with the present rows the answer is
    // binary's name.
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (row.format != FirmwareFormat::Auto && row.looksLike == nullptr) return row.name;
    return "";
}

// Where and why, in a few words: a line of a text format, a segment of an ELF file, or the
// file as a whole.
std::string whereAndWhy(FirmwareProblem problem, const HexLoadReport& report) {
    if (problem == FirmwareProblem::UnknownFormat)
        return "not " + markedFormatNames(" or ", true) + " (choose the " + unmarkedName() +
               " format to send it as raw bytes)";
    // Comes before the general line case, so a checksum note gives the line alone, without the
    // details in report.reason.
    if (problem == FirmwareProblem::Checksum && report.failingLine != 0)
        return "checksum error at line " + std::to_string(report.failingLine);
    std::string reason = report.reason[0] != '\0' ? report.reason : "it cannot be read";
    if (report.failingLine != 0) return "line " + std::to_string(report.failingLine) + ": " + reason;
    if (report.failingSegment != 0) return "segment " + std::to_string(report.failingSegment) + ": " + reason;
    return reason;
}

// The run's sentence for a file the loader could not use.
std::string runSentence(FirmwareProblem problem, const std::string& path, const HexLoadReport& report) {
    const char* file = path.c_str();
    switch (problem) {
        case FirmwareProblem::CannotOpen:
            if (report.reason[0] == '\0') return formatted("Could not open file %s.", file);
            return formatted("%s: %s.", file, report.reason);
        case FirmwareProblem::TooLarge:
            return formatted("File %s cannot be used: %s; nothing was sent.", file, report.reason);
        case FirmwareProblem::Stopped: return "Loading stopped on request; nothing was sent.";
        case FirmwareProblem::UnknownFormat:
            return formatted("File %s is not %s; choose the %s format to send it as raw bytes; nothing was sent.", file,
                             markedFormatNames(" or ", true).c_str(), unmarkedName());
        case FirmwareProblem::NoData: return formatted("File %s %s; nothing was sent.", file, report.reason);
        default: break;
    }
    if (problem == FirmwareProblem::Checksum && report.failingLine != 0)
        return formatted("Checksum error in file %s at line %u; nothing was sent.", file, report.failingLine);
    if (report.failingLine != 0)
        return formatted("Error in file %s at line %u: %s; nothing was sent.", file, report.failingLine, report.reason);
    if (report.failingSegment != 0)
        return formatted("Error in file %s at segment %u: %s; nothing was sent.", file, report.failingSegment,
                         report.reason);
    return formatted("Error in file %s: %s; nothing was sent.", file, report.reason);
}

// A file chosen as raw bytes goes where its offset says, and only when its bytes are no
// text or ELF file, whose characters or headers would go into the target.
Result<void, FirmwareFault> refusedAsRaw(const FirmwareRequest& request) {
    const FirmwareFormatRow& chosen = firmwareFormatRow(request.format);
    // Only an unmarked format is checked further. Auto has a null looksLike too, so it needs its
    // own test, or a file to be told by content would be refused for its mark.
    if (chosen.format == FirmwareFormat::Auto || chosen.looksLike != nullptr) return {};
    FirmwareFault fault;
    fault.readAs = request.format;
    fault.marked = provenFormatOfFile(request.path.c_str());
    const char* file = request.path.c_str();
    // The mark is tested before the offset, so an Intel HEX file chosen as binary with an unusable
    // offset is reported as MarkedNotRaw. The "an" in both texts suits the present marked names:
    // Intel HEX, S-record and ELF.
    if (fault.marked != FirmwareFormat::Auto) {
        fault.problem = FirmwareProblem::MarkedNotRaw;
        fault.inFewWords = formatted("looks like an %s file, not raw bytes", firmwareFormatName(fault.marked));
        return failure(fault, formatted("File %s looks like an %s file, not raw bytes: choose Automatic to read it by "
                                        "its content; nothing was sent.",
                                        file, firmwareFormatName(fault.marked)));
    }
    if (chosen.placedByOffset && !request.offsetKnown) {
        fault.problem = FirmwareProblem::OffsetNotAddress;
        fault.inFewWords = formatted("the offset of a %s file is no address", chosen.name);
        return failure(fault, formatted("The offset of %s file %s is no address: type it in decimal, or in hex led by "
                                        "0x; nothing was sent.",
                                        chosen.name, file));
    }
    return {};
}

}  // namespace

bool mayGoAway(FirmwareProblem problem) {
    return problem == FirmwareProblem::CutShort || problem == FirmwareProblem::NoDataRecords ||
           problem == FirmwareProblem::NoData || problem == FirmwareProblem::Changed;
}

// A problem not listed counts as begun, so a new one that shows before reading needs its own case.
bool readingBegan(FirmwareProblem problem) {
    switch (problem) {
        case FirmwareProblem::MarkedNotRaw:
        case FirmwareProblem::OffsetNotAddress:
        case FirmwareProblem::CannotOpen:
        case FirmwareProblem::TooLarge: return false;
        default: return true;
    }
}

Result<HexLoadReport, FirmwareFault> loadFirmware(const FirmwareRequest& request, HexImage* image) {
    // Erased before the checks, so a refused request leaves a blank image and not an earlier
    // file's bytes. A load that fails later may leave the records stored up to then, so use the
    // image only after success.
    eraseHexImage(image);
    Result<void, FirmwareFault> raw = refusedAsRaw(request);
    if (!raw) return raw.error();
    HexLoadOptions options;
    // HexLoadOptions defaults to Intel HEX but a request to Auto; without this line every file
    // would be read as Intel HEX.
    options.format = request.format;
    options.binaryOffset = request.offset;
    options.addressLimit = request.addressLimit;
    options.stopRequest = request.stopRequest;
    options.wholeFile = request.wholeFile;
    options.wholeFileContext = request.wholeFileContext;
    HexLoadReport report{};
    HexLoadResult result = loadHexFile(request.path.c_str(), image, &report, options);
    if (result == kHexLoadLoaded) return report;
    FirmwareFault fault;
    fault.problem = problemOf(result);
    fault.loaderResult = result;
    // The report's format is Auto when the file matched no format or could not be examined; the
    // requested format then stands in.
    fault.readAs = report.format != FirmwareFormat::Auto ? report.format : request.format;
    fault.inFewWords = whereAndWhy(fault.problem, report);
    fault.reason = report.reason;
    return failure(fault, runSentence(fault.problem, request.path, report));
}

Result<void, FirmwareFault> wholeFirmware(const std::string& path, const HexLoadReport& found) {
    FirmwareFault fault;
    fault.loaderResult = kHexLoadLoaded;
    fault.readAs = found.format;
    // Tested before the data count, so a text with neither data nor end record is reported as cut
    // short.
    if (found.endRecordMissing) {
        fault.problem = FirmwareProblem::CutShort;
        fault.inFewWords = "no end-of-file record: the file is incomplete or cut short";
        return failure(fault, "Error in file " + path + ": " + fault.inFewWords + "; nothing was sent.");
    }
    if (found.dataRecords == 0) {
        fault.problem = FirmwareProblem::NoDataRecords;
        fault.inFewWords = "holds no data";
        return failure(fault, "File " + path + " holds no data; nothing was sent.");
    }
    return {};
}

std::string loadingLine(const FirmwareRequest& request, FirmwareFormat readAs) {
    const FirmwareFormatRow& row = firmwareFormatRow(readAs);
    std::string line = std::string("Loading ") + row.logWord + " file " + request.path;
    // An offset of 32768 adds " at 0x8000". Formats that carry their own addresses get no such
    // part, even when the request holds an offset.
    if (row.placedByOffset && request.offsetKnown) line += formatted(" at 0x%X", request.offset);
    return line + "...";
}
