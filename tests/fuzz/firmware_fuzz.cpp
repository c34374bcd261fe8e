// fuzz-link: ventrik_image
// Feeds arbitrary bytes to the S-record and ELF loaders and to the choice by content,
// through a real file, with the upload's 1 MiB limit; and to the binary loader at an
// offset that puts the file's end on either side of that limit.
//
// Seeds (tests/image/firmware_fuzz_corpus) are files the image tests build, made by:
//   srec_cat examples/settings-eeprom.hex -Intel -o eeprom.s19 -Motorola
//   srec_cat examples/blink-flash.hex -Intel -o blink-data-only.s37 -Motorola -address-length=4 -data-only
//   powerpc64-linux-gnu-as -a32 / -ld -m elf32ppc, and as / ld (x86-64), with
//     tests/image/elf/firmware.s and firmware.ld -> elf32be.elf, elf64le.elf
//   avr-gcc -mmcu=atmega328p -Os tests/image/elf/avr_firmware.c, then avr-strip -> avr.elf
// and counts.s28, written by hand: S0, S2 records, an S6 count and an S8 end.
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
                                     ("ventrik_firmware_fuzz_" + std::to_string(std::random_device{}()) + ".fw"))
                                        .string();
    static const bool cleanup = std::atexit([] { std::remove(fuzzPath().c_str()); }) == 0;
    (void)cleanup;
    return path;
}

bool isTextFormat(FirmwareFormat format) {
    return format == FirmwareFormat::IntelHex || format == FirmwareFormat::SRecord;
}

// Loads the fuzz file with the guard over the cells at and above the limit, and checks
// what every load must keep to.
HexLoadResult loadChecked(HexImage* image, const HexLoadOptions& options, size_t size, HexLoadReport& report) {
    static uint8_t guard[0x11000];
    static const bool guardFilled = (std::memset(guard, kGuard, sizeof guard), true);
    (void)guardFilled;
    image->highestAddress = 0;
    std::memcpy(image->bytes + kUploadLimit, guard, sizeof guard);

    const HexLoadResult result = loadHexFile(fuzzPath().c_str(), image, &report, options);

    if (std::memcmp(image->bytes + kUploadLimit, guard, sizeof guard) != 0) std::abort();
    if (image->highestAddress > options.addressLimit) std::abort();
    // The file was just written, is small, nobody changes it and nobody asked to stop.
    if (result == kHexLoadCannotOpen || result == kHexLoadFileTooLarge || result == kHexLoadStopped ||
        result == kHexLoadFileChanged)
        std::abort();
    if (report.fileSize != size) std::abort();
    if (std::memchr(report.reason, '\0', sizeof report.reason) == nullptr) std::abort();
    const bool failed = result != kHexLoadLoaded;
    if (failed != (report.reason[0] != '\0')) std::abort();
    // Nothing to load stores nothing; only a text that loaded can miss its end record.
    if (result == kHexLoadNoData && (report.dataRecords != 0 || image->highestAddress != 0)) std::abort();
    if (report.endRecordMissing && (failed || !isTextFormat(report.format))) std::abort();
    if (report.dataRecords > report.recordsRead) std::abort();
    if (report.dataRecords > 0 && report.lowestAddress > image->highestAddress) std::abort();
    if (options.format != FirmwareFormat::Auto && result != kHexLoadUnknownFormat && report.format != options.format)
        std::abort();
    if (result == kHexLoadUnknownFormat &&
        (options.format != FirmwareFormat::Auto || report.format != FirmwareFormat::Auto || report.recordsRead != 0))
        std::abort();
    if (isTextFormat(report.format)) {
        // A text file's failure names its line, never a segment; a text without any
        // record has no line to name.
        const bool named = report.failingLine != 0 || result == kHexLoadNoData;
        if (failed != named || report.failingSegment != 0) std::abort();
    } else {
        if (report.failingLine != 0) std::abort();
        // ELF segments are all judged before any is stored.
        if (failed && image->highestAddress != 0) std::abort();
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static HexImage* image = createHexImage();
    if (image == nullptr) std::abort();

    FILE* f = std::fopen(fuzzPath().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    HexLoadReport report;
    HexLoadOptions options;
    options.addressLimit = kUploadLimit;
    for (FirmwareFormat format : {FirmwareFormat::Auto, FirmwareFormat::SRecord, FirmwareFormat::Elf}) {
        options.format = format;
        loadChecked(image, options, size, report);
    }

    // A binary file is loaded whole or not at all, by where its end falls.
    options.format = FirmwareFormat::Binary;
    options.binaryOffset = kUploadLimit - static_cast<uint32_t>(size % 64) * 16;
    const HexLoadResult result = loadChecked(image, options, size, report);
    // An empty one is no firmware.
    const bool fits = uint64_t{options.binaryOffset} + size <= kUploadLimit && size > 0;
    if ((result == kHexLoadLoaded) != fits) std::abort();
    if (fits && size > 0 && std::memcmp(image->bytes + options.binaryOffset, data, size) != 0) std::abort();
    return 0;
}
