// fuzz-link: ventrik_image
// Feeds arbitrary bytes to the Intel HEX loader through a real file, once with the image
// as the limit and once with the upload's 1 MiB limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "image/hex_image.h"

namespace {

constexpr uint32_t kUploadLimit = 0x100000;
constexpr uint8_t kGuard = 0xA5;

const std::string& fuzzPath() {
    // One file per process, so parallel jobs do not share it.
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("ventrik_hex_fuzz_" + std::to_string(std::random_device{}()) + ".hex"))
                                        .string();
    static const bool cleanup = std::atexit([] { std::remove(fuzzPath().c_str()); }) == 0;
    (void)cleanup;
    return path;
}

void checkReport(HexLoadResult result, const HexLoadReport& report, const HexImage* image, uint32_t limit,
                 size_t size) {
    if (image->highestAddress > limit) std::abort();
    // The file was just written, is small, nobody changes it and nobody asked to stop.
    if (result == kHexLoadCannotOpen || result == kHexLoadFileTooLarge || result == kHexLoadStopped ||
        result == kHexLoadFileChanged)
        std::abort();
    if (report.fileSize != size) std::abort();
    const bool failed = result != kHexLoadLoaded;
    // A text with nothing in it names no line; every other failure names its line.
    const bool noData = result == kHexLoadNoData;
    if (noData && (report.recordsRead != 0 || image->highestAddress != 0)) std::abort();
    if (failed != (report.failingLine != 0 || noData) || failed != (report.reason[0] != '\0')) std::abort();
    if (report.endRecordMissing && failed) std::abort();
    if (std::memchr(report.reason, '\0', sizeof report.reason) == nullptr) std::abort();
    if (report.dataRecords > report.recordsRead) std::abort();
    if (report.dataRecords > 0 && report.lowestAddress > image->highestAddress) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HexImage* image = createHexImage();
    if (image == nullptr) std::abort();

    FILE* f = std::fopen(fuzzPath().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    image->highestAddress = 0;
    HexLoadReport report;
    HexLoadResult result = loadHexFile(fuzzPath().c_str(), image, &report);
    checkReport(result, report, image, kHexImageSize, size);

    // Nothing may land at or beyond a lower limit. A guard over the cells just above it
    // catches a record stored partly past the limit; one stored wholly beyond it would
    // also raise highestAddress past the limit, which checkReport catches.
    static uint8_t guard[0x11000];
    static const bool guardFilled = (std::memset(guard, kGuard, sizeof guard), true);
    (void)guardFilled;
    image->highestAddress = 0;
    std::memcpy(image->bytes + kUploadLimit, guard, sizeof guard);
    HexLoadOptions options;
    options.addressLimit = kUploadLimit;
    result = loadHexFile(fuzzPath().c_str(), image, &report, options);
    checkReport(result, report, image, kUploadLimit, size);
    if (std::memcmp(image->bytes + kUploadLimit, guard, sizeof guard) != 0) std::abort();
    return 0;
}
