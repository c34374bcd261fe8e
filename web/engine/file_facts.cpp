/*
 * Loads a firmware file and turns the outcome into one line of JSON. fileFacts settles the options
 * first, loads into a freshly erased image, writes that image out if asked, and builds the text
 * last from both the report and the image. A refused offset, a missing image or an unwritten one
 * returns a short object with only "result"; a failed load still gives the full line.
 */
#include "web/engine/file_facts.h"

#include <cstdio>
#include <memory>

#include "image/record_lines.h"
#include "link/upload.h"

namespace {

struct ImageDeleter {
    // Lets unique_ptr hand the image back through releaseHexImage on every return path.
    void operator()(HexImage* image) const { releaseHexImage(image); }
};

const char* resultName(HexLoadResult result) {
    switch (result) {
        case kHexLoadLoaded: return "loaded";
        case kHexLoadCannotOpen: return "cannotOpen";
        case kHexLoadChecksumMismatch: return "checksumMismatch";
        case kHexLoadMalformedRecord: return "malformedRecord";
        case kHexLoadAddressOutOfReach: return "addressOutOfReach";
        case kHexLoadFileTooLarge: return "fileTooLarge";
        case kHexLoadStopped: return "stopped";
        case kHexLoadUnknownFormat: return "unknownFormat";
        case kHexLoadNoData: return "noData";
        case kHexLoadFileChanged: return "fileChanged";
    }
    // Reached only by a value the switch does not list.
    return "unknown";
}

bool writeImage(const HexImage& image, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // highestAddress serves as the byte count, so it lies one past the last byte written; at 0 the
    // file is left empty and counts as written.
    bool written = std::fwrite(image.bytes, 1, image.highestAddress, file) == image.highestAddress;
    // fclose stands first so that the file is closed even after a short write; it can also report
    // a failure of bytes still buffered.
    return std::fclose(file) == 0 && written;
}

}  // namespace

std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string fileFacts(const std::string& path, const FileReading& reading, const std::string& imagePath) {
    HexLoadOptions options;
    options.format = reading.format;
    options.addressLimit = kUploadAddressLimit;
    // Offset text is parsed only for formats that use it, so leftover text cannot refuse another
    // format.
    if (firmwareFormatRow(reading.format).placedByOffset &&
        !parseFirmwareAddress(reading.offsetText, &options.binaryOffset))
        return "{\"result\": \"offsetRefused\"}";
    std::unique_ptr<HexImage, ImageDeleter> image(createHexImage());
    if (!image) return "{\"result\": \"noMemory\"}";
    eraseHexImage(image.get());
    HexLoadReport report{};
    HexLoadResult result = loadHexFile(path.c_str(), image.get(), &report, options);
    // Done whatever the load's result, so after a failed load the file holds what the image then
    // contains.
    if (!imagePath.empty() && !writeImage(*image, imagePath)) return "{\"result\": \"imageNotWritten\"}";
    // The labels and the widest values (20 digits for fileSize, 10 for each %u) stay under 300
    // characters; check the size again when adding a field.
    char numbers[320];
    snprintf(numbers, sizeof numbers,
             "\"code\": %d, \"fileSize\": %llu, \"lowestAddress\": %u, \"highestAddress\": %u, \"dataRecords\": %u, "
             "\"recordsRead\": %u, \"recordLines\": %u, \"failingLine\": %u, \"failingSegment\": %u, "
             "\"binaryOffset\": %u",
             static_cast<int>(result), static_cast<unsigned long long>(report.fileSize), report.lowestAddress,
             image->highestAddress, report.dataRecords, report.recordsRead, recordLineCount(image->highestAddress),
             report.failingLine, report.failingSegment, options.binaryOffset);
    return "{\"result\": " + jsonQuoted(resultName(result)) +
           ", \"format\": " + jsonQuoted(firmwareFormatName(report.format)) + ", " + numbers +
           ", \"reason\": " + jsonQuoted(report.reason) + "}";
}
