#include "image/content_mark.h"

#include <vector>

#include "image/load_support.h"

using namespace image_loading;

namespace {

// A first record is at most 1 + 2 * 260 characters; blanks before it and its line end fit
// in the bytes read beyond that.
constexpr size_t kMarkReadLimit = 2048;

int digitOf(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

namespace image_loading {

bool firstLine(const uint8_t* bytes, size_t size, uint64_t fileSize, const uint8_t** line, size_t* length) {
    size_t start = 0;
    while (start < size && isBlank(bytes[start])) ++start;
    size_t end = start;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    // A record cut off by the bytes read proves nothing.
    if (start == size || (end == size && fileSize > size)) return false;
    *line = bytes + start;
    *length = end - start;
    return true;
}

bool strictHexBytes(const uint8_t* text, size_t from, size_t to, std::vector<uint8_t>* bytes) {
    if ((to - from) % 2 != 0) return false;
    for (size_t i = from; i < to; i += 2) {
        int high = digitOf(text[i]);
        int low = digitOf(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

unsigned byteSum(const std::vector<uint8_t>& bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum & 0xFF;
}

}  // namespace image_loading

FirmwareFormat provenFormatOf(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    for (const FirmwareFormatRow& row : firmwareFormats())
        if (row.proves != nullptr && row.proves(bytes, size, fileSize)) return row.format;
    return FirmwareFormat::Auto;
}

FirmwareFormat provenFormatOfFile(const char* path) {
    HexLoadReport report{};
    WholeFile file;
    if (readWholeFile(path, nullptr, &report, file) != kHexLoadLoaded) return FirmwareFormat::Auto;
    size_t length = file.size < kMarkReadLimit ? static_cast<size_t>(file.size) : kMarkReadLimit;
    return provenFormatOf(file.bytes.get(), length, file.size);
}
