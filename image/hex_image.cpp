#include "image/hex_image.h"

#include <cstring>
#include <new>
#include <vector>

#include "image/load_support.h"

static_assert(0xFFFFu * 16u + 0xFFFFu + 255u <= kHexImageSize,
              "every address a segment record can form must land inside the image");

HexImage* createHexImage() { return new (std::nothrow) HexImage; }

void releaseHexImage(HexImage* image) { delete image; }

void eraseHexImage(HexImage* image) {
    std::memset(image->bytes, 0xFF, sizeof image->bytes);
    image->highestAddress = 0;
}

uint8_t hexDigitValue(uint8_t c) {
    if (c >= 'a') return static_cast<uint8_t>(c - 0x61 + 10);
    if (c >= 'A') return static_cast<uint8_t>(c - 0x41 + 10);
    if (c >= '0') return static_cast<uint8_t>(c - 0x30);
    return 0;
}

uint8_t hexByteValue(uint8_t high, uint8_t low) {
    return static_cast<uint8_t>(hexDigitValue(high) * 16 + hexDigitValue(low));
}

namespace image_loading {

namespace {

enum class WordRead { kWord, kEnd, kTooLong };

// Reads the next blank-separated word into word[0..kHexMaxWordLength). Any byte, NUL
// included, may be part of a word. A word longer than that is not read further: no
// record can be that long, so the file is broken there.
WordRead readWord(FileBytes& in, unsigned& line, uint8_t* word, int& length, unsigned& wordLine) {
    int c = in.next();
    while (c >= 0 && isBlank(c)) {
        if (c == '\n') ++line;
        c = in.next();
    }
    if (c < 0) return WordRead::kEnd;

    wordLine = line;
    length = 0;
    while (c >= 0 && !isBlank(c)) {
        if (length == kHexMaxWordLength) return WordRead::kTooLong;
        word[length++] = static_cast<uint8_t>(c);
        c = in.next();
    }
    if (c == '\n') ++line;
    return WordRead::kWord;
}

struct LoaderState {
    uint16_t segment = 0;  // last type-02 record
    uint16_t upper = 0;    // last type-04 record: bits 16 to 31 of the address
};

// Checks the word's length and, for the address records, its byte count. Returns false
// with the reason set when the record cannot be read as its count says.
bool recordTextFits(const uint8_t* word, int length, HexLoadReport* report) {
    // Positions past the word read as digit value 0, so a word of one or two characters
    // still yields a count to judge it by.
    const uint8_t high = length > 1 ? word[1] : 0;
    const uint8_t low = length > 2 ? word[2] : 0;
    const int count = hexByteValue(high, low);
    const int needed = 11 + 2 * count;
    if (length != needed) {
        setReason(report, "record text is %d character%s, its byte count %d needs %d", length, length == 1 ? "" : "s",
                  count, needed);
        return false;
    }
    const uint8_t type = hexByteValue(word[7], word[8]);
    // Type 02 and 04 carry their value at fixed positions: two bytes, nothing else fits.
    if ((type == 0x02 || type == 0x04) && count != 2) {
        setReason(report, "type %02X record has byte count %d, needs 2", type, count);
        return false;
    }
    return true;
}

// Places one data record (checksum already summed by the caller). Returns false with the
// reason set, storing nothing, when any of its bytes would land at or beyond the limit.
bool storeDataRecord(const uint8_t* bytes, const LoaderState& state, uint32_t limit, HexImage* image,
                     HexLoadReport* report) {
    const int count = bytes[0];
    const uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    // 64 bits: upper and segment together can pass 4 GiB, which must not wrap to 0.
    const uint64_t base =
        (static_cast<uint64_t>(state.upper) << 16) + static_cast<uint64_t>(state.segment) * 16u + address;
    // Addresses run on linearly within a record, no wrap at 64 KiB.
    if (!fitsBelowLimit(base, static_cast<uint64_t>(count), limit, report)) return false;
    std::memcpy(image->bytes + base, bytes + 4, static_cast<size_t>(count));
    noteStored(base, base + static_cast<uint64_t>(count), image, report);
    return true;
}

}  // namespace

bool looksLikeIntelHex(const uint8_t* bytes, uint64_t size) {
    uint8_t first = 0;
    uint8_t next = 0;
    return firstNonBlank(bytes, textEnd(bytes, size), first, next) && first == ':';
}

// ":" count address(2) type data checksum: the count says how many data bytes follow.
bool provesIntelHex(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    const uint8_t* line = nullptr;
    size_t length = 0;
    std::vector<uint8_t> values;
    if (!firstLine(bytes, size, fileSize, &line, &length) || length < 11 || line[0] != ':') return false;
    if (!strictHexBytes(line, 1, length, &values)) return false;
    return values.size() == 5u + values[0] && values[3] <= 5 && byteSum(values) == 0;
}

HexLoadResult readIntelHex(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                           const HexLoadOptions& options) {
    return readTextFile(bytes, size, image, report, options, readIntelHexRecords);
}

HexLoadResult readIntelHexRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit) {
    uint8_t word[kHexMaxWordLength];
    // count, address high, address low, type, up to 255 data bytes, checksum
    uint8_t bytes[4 + 255 + 1];
    int length = 0;
    unsigned line = 1;
    unsigned wordLine = 0;
    LoaderState state;

    for (;;) {
        const WordRead read = readWord(in, line, word, length, wordLine);
        // A word cut short by a stop is no record of the file.
        if (in.stopped()) return kHexLoadStopped;
        if (read == WordRead::kEnd) {
            report->endRecordMissing = true;
            return kHexLoadLoaded;
        }
        ++report->recordsRead;
        if (read == WordRead::kTooLong) {
            report->failingLine = wordLine;
            setReason(report, "record longer than 255 data bytes");
            return kHexLoadMalformedRecord;
        }
        if (!recordTextFits(word, length, report)) {
            report->failingLine = wordLine;
            return kHexLoadMalformedRecord;
        }

        const int byteCount = (length - 1) / 2;
        uint8_t sum = 0;
        for (int i = 0; i < byteCount; ++i) {
            bytes[i] = hexByteValue(word[1 + 2 * i], word[2 + 2 * i]);
            sum = static_cast<uint8_t>(sum + bytes[i]);
        }
        const uint8_t type = bytes[3];
        if (type == 0x01) return kHexLoadLoaded;  // end of file: its checksum is not tested

        const bool checksumOk = sum == 0;
        if (type == 0x00) {
            // A failing checksum names the fault even when the address is out of reach
            // too: the address itself may be the corrupted part.
            if (!storeDataRecord(bytes, state, limit, image, report) && checksumOk) {
                report->failingLine = wordLine;
                return kHexLoadAddressOutOfReach;
            }
        } else if (type == 0x02) {
            state.segment = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
        } else if (type == 0x04) {
            state.upper = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
        }

        if (!checksumOk) {
            report->failingLine = wordLine;
            setReason(report, "checksum is %02X, the record's bytes need %02X", bytes[byteCount - 1],
                      static_cast<uint8_t>(bytes[byteCount - 1] - sum));
            return kHexLoadChecksumMismatch;
        }
    }
}

}  // namespace image_loading
