#include "image/content_mark.h"

#include <algorithm>
#include <vector>

#include "image/load_support.h"

using namespace image_loading;

namespace {

// A first record is at most 1 + 2 * 260 characters; blanks before it and its line end fit
// in the bytes read beyond that.
constexpr size_t kMarkReadLimit = 2048;

uint32_t fieldOf(const uint8_t* bytes, size_t offset, size_t width, bool bigEndian) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i) {
        size_t at = bigEndian ? offset + i : offset + width - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

bool wholeElfHeader(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    if (size < 52 || !std::equal(kElfMagic, kElfMagic + 4, bytes)) return false;
    const uint8_t elfClass = bytes[4];
    const uint8_t order = bytes[5];
    if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2) || bytes[6] != 1) return false;
    const bool big = order == 2;
    const size_t headerSize = elfClass == 1 ? 52 : 64;
    const size_t headerSizeField = elfClass == 1 ? 40 : 52;
    if (size < headerSize || fileSize < headerSize) return false;
    return fieldOf(bytes, 20, 4, big) == 1 && fieldOf(bytes, headerSizeField, 2, big) == headerSize;
}

int digitOf(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes the hex digits of text[from, to) stand for; false when one is no hex digit
// or their number is odd.
bool hexBytes(const uint8_t* text, size_t from, size_t to, std::vector<uint8_t>* bytes) {
    if ((to - from) % 2 != 0) return false;
    for (size_t i = from; i < to; i += 2) {
        int high = digitOf(text[i]);
        int low = digitOf(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

unsigned sumOf(const std::vector<uint8_t>& bytes) {
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    return sum & 0xFF;
}

// ":" count address(2) type data checksum: the count says how many data bytes follow.
bool validIntelHexRecord(const uint8_t* line, size_t length) {
    std::vector<uint8_t> bytes;
    if (length < 11 || !hexBytes(line, 1, length, &bytes)) return false;
    return bytes.size() == 5u + bytes[0] && bytes[3] <= 5 && sumOf(bytes) == 0;
}

// "S" type count address data checksum: the count covers the address, data and checksum.
bool validSRecord(const uint8_t* line, size_t length) {
    static const int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    if (length < 4) return false;
    int type = line[1] - '0';
    std::vector<uint8_t> bytes;
    if (type < 0 || type > 9 || type == 4 || !hexBytes(line, 2, length, &bytes)) return false;
    return bytes.size() == 1u + bytes[0] && bytes[0] >= kAddressBytes[type] + 1 && sumOf(bytes) == 0xFF;
}

FirmwareFormat markedText(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    size_t start = 0;
    while (start < size && isBlank(bytes[start])) ++start;
    size_t end = start;
    while (end < size && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    // A record cut off by the bytes read proves nothing.
    if (start == size || (end == size && fileSize > size)) return FirmwareFormat::Auto;
    if (bytes[start] == ':' && validIntelHexRecord(bytes + start, end - start)) return FirmwareFormat::IntelHex;
    if (bytes[start] == 'S' && validSRecord(bytes + start, end - start)) return FirmwareFormat::SRecord;
    return FirmwareFormat::Auto;
}

}  // namespace

FirmwareFormat provenFormatOf(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    if (wholeElfHeader(bytes, size, fileSize)) return FirmwareFormat::Elf;
    return markedText(bytes, size, fileSize);
}

FirmwareFormat provenFormatOfFile(const char* path) {
    HexLoadReport report{};
    File file;
    if (openRegularFile(path, &report, file) != kHexLoadLoaded) return FirmwareFormat::Auto;
    size_t length = report.fileSize < kMarkReadLimit ? static_cast<size_t>(report.fileSize) : kMarkReadLimit;
    std::vector<uint8_t> bytes(length);
    if (length > 0 && readAt(file, 0, bytes.data(), length) != 0) return FirmwareFormat::Auto;
    return provenFormatOf(bytes.data(), length, report.fileSize);
}
