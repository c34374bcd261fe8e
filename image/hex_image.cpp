#include "image/hex_image.h"

#include <cstdio>
#include <cstring>
#include <new>

static_assert(0xFFFFu * 16u + 0xFFFFu + 255u <= kHexImageSize,
              "every address a record can form must land inside the image");

HexImage* createHexImage()
{
    return new (std::nothrow) HexImage;
}

void releaseHexImage(HexImage* image)
{
    delete image;
}

void eraseHexImage(HexImage* image)
{
    std::memset(image->bytes, 0xFF, sizeof image->bytes);
    image->highestAddress = 0;
}

uint8_t hexDigitValue(uint8_t c)
{
    if (c >= 'a')
        return static_cast<uint8_t>(c - 0x61 + 10);
    if (c >= 'A')
        return static_cast<uint8_t>(c - 0x41 + 10);
    if (c >= '0')
        return static_cast<uint8_t>(c - 0x30);
    return 0;
}

uint8_t hexByteValue(uint8_t high, uint8_t low)
{
    return static_cast<uint8_t>(hexDigitValue(high) * 16 + hexDigitValue(low));
}

namespace {

// The separators fscanf's %s skips in the C locale.
bool isWordSeparator(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next blank-separated word into word[0..kHexMaxWordLength). Characters
// past that length are consumed but dropped, so an over-long word stays one word.
// Any byte, NUL included, may be part of a word. Returns false at end of input.
bool readWord(FILE* file, unsigned& line, uint8_t* word, int& length, unsigned& wordLine)
{
    int c = std::getc(file);
    while (c != EOF && isWordSeparator(c)) {
        if (c == '\n')
            ++line;
        c = std::getc(file);
    }
    if (c == EOF)
        return false;

    wordLine = line;
    length = 0;
    while (c != EOF && !isWordSeparator(c)) {
        if (length < kHexMaxWordLength)
            word[length++] = static_cast<uint8_t>(c);
        c = std::getc(file);
    }
    if (c == '\n')
        ++line;
    return true;
}

}  // namespace

HexLoadResult loadHexFile(const char* path, HexImage* image, HexLoadReport* report)
{
    HexLoadReport local = {0, 0};
    if (report == nullptr)
        report = &local;
    *report = HexLoadReport{0, 0};

    if (path == nullptr || image == nullptr)
        return kHexLoadCannotOpen;
    // Binary mode: the bytes reach the word reader as they are on disk.
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return kHexLoadCannotOpen;

    uint8_t word[kHexMaxWordLength];
    int length = 0;
    unsigned line = 1;
    unsigned wordLine = 0;
    uint16_t segment = 0;
    HexLoadResult result = kHexLoadLoaded;

    while (readWord(file, line, word, length, wordLine)) {
        ++report->recordsRead;

        // A word shorter than its fields demand reads as terminators (digit value 0).
        auto field = [&](int pos) -> uint8_t {
            uint8_t high = pos < length ? word[pos] : 0;
            uint8_t low = pos + 1 < length ? word[pos + 1] : 0;
            return hexByteValue(high, low);
        };

        const uint8_t count = field(1);
        const uint8_t addressHigh = field(3);
        const uint8_t addressLow = field(5);
        const uint8_t type = field(7);
        const uint16_t address = static_cast<uint16_t>(addressHigh << 8 | addressLow);
        const uint8_t checksum = field(9 + 2 * count);
        uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);

        if (type == 0x01)
            break;  // end of file: its checksum is not tested

        if (type == 0x02) {
            // The segment sits at fixed positions whatever the count says.
            const uint8_t high = field(9);
            const uint8_t low = field(11);
            segment = static_cast<uint16_t>(high << 8 | low);
            sum = static_cast<uint8_t>(sum + high + low);
        } else if (type == 0x00) {
            // Addresses run on linearly within a record, no wrap at 64 KiB.
            const uint32_t base = static_cast<uint32_t>(segment) * 16u + address;
            for (int j = 0; j < count; ++j) {
                const uint8_t value = field(9 + 2 * j);
                sum = static_cast<uint8_t>(sum + value);
                image->bytes[base + j] = value;
            }
            const uint32_t end = base + count;
            if (end > image->highestAddress)
                image->highestAddress = end;
        } else {
            for (int j = 0; j < count; ++j)
                sum = static_cast<uint8_t>(sum + field(9 + 2 * j));
        }

        if (static_cast<uint8_t>(sum + checksum) != 0) {
            report->failingLine = wordLine;
            result = kHexLoadChecksumMismatch;
            break;
        }
    }

    // A read error (a directory, a failing device) must not pass for a complete
    // file: the upload would then report success for an image never read.
    if (result == kHexLoadLoaded && std::ferror(file))
        result = kHexLoadCannotOpen;
    std::fclose(file);
    return result;
}
