/*
 * Loads the firmware file meant for one memory into an image and turns the loader's report or
 * fault into what its callers need: log lines, a failure's sentence or a pass-or-fail check.
 * loadRunFirmware creates the image and hands it to loadFirmwareFile, and the LoadedFile that
 * comes back feeds the line helpers and explainFileFailure. checkFirmwareFile takes the same path,
 * then also demands a complete file and adds the digest and summary.
 */
#include "link/firmware_load.h"

#include "link/upload.h"
#include "records/sha256.h"

namespace {

// Only 2 selects the EEPROM settings; any other target, not just 1, gets the flash ones.
FirmwareRequest requestOf(const SessionConfig& c, int target) {
    bool eeprom = target == 2;
    FirmwareRequest request;
    request.path = eeprom ? c.eepromPath : c.flashPath;
    request.format = eeprom ? c.eepromFormat : c.flashFormat;
    request.offset = eeprom ? c.eepromOffset : c.flashOffset;
    request.offsetKnown = eeprom ? c.eepromOffsetKnown : c.flashOffsetKnown;
    request.addressLimit = kUploadAddressLimit;
    request.stopRequest = c.abortRequest;
    return request;
}

// The format the file was read as, or was to be read as.
FirmwareFormat readAs(const LoadedFile& f) {
    // A file that failed may have no format of its own yet; the requested one then stands in, and
    // that can still be Auto.
    if (f.result == kHexLoadLoaded) return f.report.format;
    return f.fault.code.readAs != FirmwareFormat::Auto ? f.fault.code.readAs : f.request.format;
}

}  // namespace

LoadedFile loadFirmwareFile(const SessionConfig& c, int target, HexImage* image) {
    LoadedFile loaded;
    loaded.request = requestOf(c, target);
    loaded.path = loaded.request.path;
    const std::string& demanded = target == 2 ? c.eepromFileSha256 : c.flashFileSha256;
    std::string found;
    if (!demanded.empty()) {
        // The hook is a plain function without captures, so the digest reaches `found` through the
        // context pointer.
        loaded.request.wholeFile = [](void* context, const uint8_t* bytes, uint64_t size) {
            *static_cast<std::string*>(context) = sha256Hex(bytes, static_cast<size_t>(size));
        };
        loaded.request.wholeFileContext = &found;
    }
    Result<HexLoadReport, FirmwareFault> read = loadFirmware(loaded.request, image);
    // `found` dies with this call while the request travels on in the returned LoadedFile, so a
    // context left set would dangle.
    loaded.request.wholeFile = nullptr;
    loaded.request.wholeFileContext = nullptr;
    // Digests are compared as text, so the demanded one must be spelled as sha256Hex writes it,
    // letter case included. A failed read skips this test and keeps its own fault. On a mismatch
    // the image has already been read into, so callers must go by `result`.
    if (read && !demanded.empty() && found != demanded) {
        FirmwareFault fault;
        fault.problem = FirmwareProblem::Changed;
        fault.loaderResult = kHexLoadFileChanged;
        fault.readAs = read.value().format;
        fault.inFewWords = "its SHA-256 is " + found + ", the job's " + demanded;
        loaded.result = kHexLoadFileChanged;
        loaded.fault =
            failure(fault, "The file " + loaded.path + " is not the one the job was made with: its SHA-256 is " +
                               found + ", the job's " + demanded + "; nothing was sent.");
        return loaded;
    }
    if (read) {
        loaded.result = kHexLoadLoaded;
        loaded.report = read.value();
    } else {
        loaded.result = read.code().loaderResult;
        loaded.fault = read.error();
    }
    return loaded;
}

FirmwareLoad loadRunFirmware(const SessionConfig& c, int target) {
    FirmwareLoad load{ImageOwner(createHexImage()), LoadedFile{}};
    bool eeprom = target == 2;
    // Set before loading, so that a run without memory for an image can still name its file;
    // `result` then keeps its default, which is not loaded.
    load.file.path = eeprom ? c.eepromPath : c.flashPath;
    if (load.image) load.file = loadFirmwareFile(c, target, load.image.get());
    return load;
}

void logLoading(Reporter& r, const LoadedFile& f) { r.appendText(loadingLine(f.request, readAs(f)) + "\r\n"); }

std::string parsingLine(const LoadedFile& f) {
    return std::string("Parsing ") + firmwareFormatRow(readAs(f)).logWord + " file...";
}

const char* uploadWord(const LoadedFile& f) { return firmwareFormatRow(readAs(f)).logWord; }

FileFailure explainFileFailure(const LoadedFile& f) {
    FileFailure told;
    FirmwareProblem problem = f.fault.code.problem;
    told.sentence = f.fault.sentence;
    told.readingBegan = readingBegan(problem);
    if (problem == FirmwareProblem::Stopped) told.outcome = Outcome::Stopped;
    // The line the loader has always logged for a file it cannot open comes first; the
    // cause the system gives follows it, where there is one.
    if (problem == FirmwareProblem::CannotOpen) {
        told.linesBefore.push_back("Could not open file " + f.path + ".");
        // Without a reason from the system the line above already says it all, and the sentence is
        // marked as logged to avoid telling it twice.
        told.sentenceLogged = f.fault.code.reason.empty();
    }
    return told;
}

std::string wholeFileProblem(const HexLoadReport& report) {
    Result<void, FirmwareFault> whole = wholeFirmware("", report);
    return whole ? "" : whole.code().inFewWords;
}

std::string sentBytesSha256(const HexImage& image) {
    // Rounds up to whole 16-byte lines, taking highestAddress as the end just past the data: 1000
    // gives 1015 / 16 = 63 lines, so 1008 bytes; 1008 stays 1008 and 0 stays 0.
    uint32_t sent = (image.highestAddress + 15u) / 16u * 16u;
    return sha256Hex(image.bytes, sent);
}

FirmwareCheck checkFirmwareFile(const SessionConfig& config, int target) {
    FirmwareCheck check;
    FirmwareLoad load = loadRunFirmware(config, target);
    if (!load.image) {
        check.outcome = Outcome::MemoryError;
        check.problem = "not enough memory for the image";
        return check;
    }
    const LoadedFile& f = load.file;
    const HexImage* image = load.image.get();
    // A load fault and an incomplete file become one kind of failure here, so the branch below
    // handles both.
    Result<void, FirmwareFault> whole = f.result == kHexLoadLoaded ? wholeFirmware(f.path, f.report) : f.fault;
    if (!whole) {
        check.outcome = Outcome::FileError;
        check.problem = whole.code().inFewWords;
        check.changing = mayGoAway(whole.code().problem);
        return check;
    }
    check.sha256 = sentBytesSha256(*image);
    check.summary = std::string(firmwareFormatName(f.report.format)) + ", " +
                    std::to_string((image->highestAddress + 15u) / 16u * 16u) + " bytes";
    return check;
}
