/*
 * Loads a firmware file into a fresh image, keeps the digest and size of the bytes to be sent, and
 * tells later when the file must be loaded again. CheckedFile carries the state between the two:
 * checkFirmwareFile stores how the file looked and clears the change mark, and readyForRecheck
 * compares every later look with the one before it.
 */
#include "app/cli_station_files.h"

#include <memory>

#include "records/sha256.h"
#include "image/hex_image.h"
#include "link/upload.h"

namespace {

struct ImageDeleter {
    void operator()(HexImage* image) const { releaseHexImage(image); }
};

// Where and why loading failed, in the words the log of a session uses.
std::string loadProblem(HexLoadResult result, const HexLoadReport& report) {
    if (result == kHexLoadUnknownFormat)
        return "not ELF, S-record or Intel HEX (choose the binary format to send it as raw bytes)";
    // A mismatch without a line number falls through to the general reason below.
    if (result == kHexLoadChecksumMismatch && report.failingLine != 0)
        return "checksum error at line " + std::to_string(report.failingLine);
    std::string reason = report.reason[0] != '\0' ? report.reason : "it cannot be read";
    if (report.failingLine != 0) return "line " + std::to_string(report.failingLine) + ": " + reason;
    if (report.failingSegment != 0) return "segment " + std::to_string(report.failingSegment) + ": " + reason;
    return reason;
}

bool sameFacts(const PathFacts& a, const PathFacts& b) {
    return a.kind == b.kind && a.size == b.size && a.modified == b.modified;
}

}  // namespace

Outcome checkFirmwareFile(CheckedFile* f, std::string* problem) {
    // Taken before the load, so that a write during the load shows as a difference at the next
    // look.
    f->seen = examinePath(f->path, true);
    f->changed = false;
    std::unique_ptr<HexImage, ImageDeleter> image(createHexImage());
    if (!image) {
        *problem = "not enough memory for the image";
        return Outcome::MemoryError;
    }
    // The digest also covers bytes the file leaves unset, so they need a defined value first.
    eraseHexImage(image.get());
    HexLoadOptions options;
    options.format = f->choice.format;
    options.binaryOffset = f->choice.offset;
    options.addressLimit = kUploadAddressLimit;
    HexLoadReport report{};
    HexLoadResult result = loadHexFile(f->path.c_str(), image.get(), &report, options);
    if (result != kHexLoadLoaded) {
        *problem = loadProblem(result, report);
        return Outcome::FileError;
    }
    // The data lines carry 16 bytes each, from address 0 on: what the session sends.
    uint32_t sent = (image->highestAddress + 15u) / 16u * 16u;
    // A highestAddress of 1000 gives 1015 / 16 * 16 = 1008 bytes. After a failed load the old
    // digest and summary stay.
    f->sha256 = sha256Hex(image->bytes, sent);
    f->summary = std::string(firmwareFormatName(report.format)) + ", " + std::to_string(sent) + " bytes";
    return Outcome::Done;
}

// The look that finds a difference returns false; the next one that finds the same facts returns
// true, as do those after it until checkFirmwareFile clears the mark.
bool readyForRecheck(CheckedFile* f) {
    PathFacts now = examinePath(f->path, true);
    bool still = sameFacts(now, f->seen);
    f->seen = now;
    if (!still) f->changed = true;
    return still && f->changed;
}
