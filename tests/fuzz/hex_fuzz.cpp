// fuzz-link: ventrik_image
// Feeds arbitrary bytes to the Intel HEX loader through a real file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "image/hex_image.h"

namespace {

const std::string& fuzzPath()
{
    // One file per process, so parallel jobs do not share it.
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("ventrik_hex_fuzz_" + std::to_string(std::random_device{}()) + ".hex"))
            .string();
    static const bool cleanup = std::atexit([] { std::remove(fuzzPath().c_str()); }) == 0;
    (void)cleanup;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static HexImage* image = createHexImage();
    if (image == nullptr)
        std::abort();

    FILE* f = std::fopen(fuzzPath().c_str(), "wb");
    if (f == nullptr)
        return 0;
    if (size > 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    image->highestAddress = 0;
    HexLoadReport report;
    const HexLoadResult result = loadHexFile(fuzzPath().c_str(), image, &report);

    if (image->highestAddress > kHexImageSize || image->highestAddress > 0x1100EEu)
        std::abort();
    if (result == kHexLoadCannotOpen)
        std::abort();  // the file was just written
    if (result == kHexLoadChecksumMismatch && report.failingLine == 0)
        std::abort();
    return 0;
}
