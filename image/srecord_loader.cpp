// Motorola S-record text: one record per line, "S", a type digit, then hex digit pairs for
// the byte count, the address (2, 3 or 4 bytes by type), the data and the checksum, the
// ones' complement of the sum of every byte from the count on.
#include <cstring>
#include <vector>

#include "image/load_support.h"

namespace image_loading {

namespace {

// "S" + type + count + 255 bytes counted (address, data, checksum).
constexpr int kSRecordMaxLength = 4 + 2 * 255;

enum class LineRead { kLine, kEnd, kTooLong };

// Reads the next line that holds more than blanks into text, without its line end and
// trailing blanks. line counts the lines read so far; textLine is the 1-based line of
// the text returned.
LineRead readLine(FileBytes& in, unsigned& line, char* text, int& length, unsigned& textLine) {
    int c = in.next();
    while (c >= 0 && isBlank(c)) {
        if (c == '\n') ++line;
        c = in.next();
    }
    if (c < 0) return LineRead::kEnd;

    textLine = line;
    int stored = 0;
    length = 0;
    while (c >= 0 && c != '\n') {
        // Blanks past the longest record are dropped: trailing ones do no harm, and any
        // other character after them makes the line too long anyway.
        if (stored == kSRecordMaxLength) {
            if (!isBlank(c)) return LineRead::kTooLong;
        } else {
            text[stored++] = static_cast<char>(c);
            if (!isBlank(c)) length = stored;
        }
        c = in.next();
    }
    if (c == '\n') ++line;
    return LineRead::kLine;
}

// Digit values, 0xFF for anything that is not a hex digit.
struct DigitTable {
    uint8_t value[256];
    DigitTable() {
        std::memset(value, 0xFF, sizeof value);
        for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<uint8_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['A' + i] = static_cast<uint8_t>(10 + i);
            value['a' + i] = static_cast<uint8_t>(10 + i);
        }
    }
};

const DigitTable kDigits;

// Address bytes by record type; 0 for the reserved S4.
constexpr int kAddressLength[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

bool isDataType(int type) { return type >= 1 && type <= 3; }
bool isCountType(int type) { return type == 5 || type == 6; }
bool isEndType(int type) { return type >= 7; }

struct Record {
    int type = 0;
    int count = 0;             // bytes after the count: address, data, checksum
    uint8_t bytes[1 + 255]{};  // count, then the bytes it counts
    uint64_t address = 0;
    const uint8_t* data = nullptr;
    int dataLength = 0;
};

// Sets the reason for the first character of text[from, length) that is no hex digit.
bool hexDigitsOnly(const char* text, int from, int length, HexLoadReport* report) {
    for (int i = from; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (kDigits.value[c] != 0xFF) continue;
        if (c > 0x20 && c < 0x7F)
            setReason(report, "'%c' at column %d is not a hex digit", c, i + 1);
        else
            setReason(report, "byte 0x%02X at column %d is not a hex digit", c, i + 1);
        return false;
    }
    return true;
}

// Checks a line's shape and decodes it; returns false with the reason set.
bool decodeRecord(const char* text, int length, Record& r, HexLoadReport* report) {
    if (length < 2 || text[0] != 'S' || text[1] < '0' || text[1] > '9') {
        setReason(report, "line does not start with S0 to S9");
        return false;
    }
    r.type = text[1] - '0';
    if (r.type == 4) {
        setReason(report, "record type S4 is reserved");
        return false;
    }
    if (!hexDigitsOnly(text, 2, length, report)) return false;
    if (length < 4) {
        setReason(report, "record text is %d characters, too short for a byte count", length);
        return false;
    }
    r.count = kDigits.value[static_cast<uint8_t>(text[2])] << 4 | kDigits.value[static_cast<uint8_t>(text[3])];
    const int needed = 4 + 2 * r.count;
    if (length != needed) {
        setReason(report, "record text is %d characters, its byte count %d needs %d", length, r.count, needed);
        return false;
    }
    const int addressLength = kAddressLength[r.type];
    const bool carriesData = isDataType(r.type) || r.type == 0;
    if (r.count < addressLength + 1 || (!carriesData && r.count != addressLength + 1)) {
        setReason(report, "S%d record has byte count %d, needs %s%d", r.type, r.count, carriesData ? "at least " : "",
                  addressLength + 1);
        return false;
    }
    r.bytes[0] = static_cast<uint8_t>(r.count);
    for (int i = 1; i <= r.count; ++i) {
        const uint8_t high = kDigits.value[static_cast<uint8_t>(text[2 * i + 2])];
        const uint8_t low = kDigits.value[static_cast<uint8_t>(text[2 * i + 3])];
        r.bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    r.address = 0;
    for (int i = 1; i <= addressLength; ++i) r.address = r.address << 8 | r.bytes[i];
    r.data = r.bytes + 1 + addressLength;
    r.dataLength = r.count - addressLength - 1;
    return true;
}

bool checksumMatches(const Record& r, HexLoadReport* report) {
    unsigned sum = 0;
    for (int i = 0; i < r.count; ++i) sum += r.bytes[i];  // count, address, data
    const uint8_t needed = static_cast<uint8_t>(~sum);
    const uint8_t checksum = r.bytes[r.count];
    if (checksum == needed) return true;
    setReason(report, "checksum is %02X, the record's bytes need %02X", checksum, needed);
    return false;
}

// An S5/S6 record holds the number of data records before it, in 16 or 24 bits.
bool countMatches(const Record& r, unsigned dataRecordsSeen, HexLoadReport* report) {
    const uint64_t mask = r.type == 5 ? 0xFFFF : 0xFFFFFF;
    if (r.address == (dataRecordsSeen & mask)) return true;
    setReason(report, "record count is %u, the file has %u data record%s before it", static_cast<unsigned>(r.address),
              dataRecordsSeen, dataRecordsSeen == 1 ? "" : "s");
    return false;
}

}  // namespace

bool looksLikeSRecord(const uint8_t* bytes, uint64_t size) {
    uint8_t first = 0;
    uint8_t next = 0;
    return firstNonBlank(bytes, textEnd(bytes, size), first, next) && first == 'S' && next >= '0' && next <= '9';
}

// "S" type count address data checksum: the count covers the address, data and checksum.
bool provesSRecord(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    const uint8_t* line = nullptr;
    size_t length = 0;
    if (!firstLine(bytes, size, fileSize, &line, &length) || length < 4 || line[0] != 'S') return false;
    int type = line[1] - '0';
    std::vector<uint8_t> values;
    if (type < 0 || type > 9 || type == 4 || !strictHexBytes(line, 2, length, &values)) return false;
    return values.size() == 1u + values[0] && values[0] >= kAddressLength[type] + 1 && byteSum(values) == 0xFF;
}

HexLoadResult readSRecord(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                          const HexLoadOptions& options) {
    return readTextFile(bytes, size, image, report, options, readSRecords);
}

HexLoadResult readSRecords(FileBytes& in, HexImage* image, HexLoadReport* report, uint32_t limit) {
    char text[kSRecordMaxLength];
    int length = 0;
    unsigned line = 1;
    unsigned textLine = 0;
    unsigned dataRecordsSeen = 0;  // every S1/S2/S3, for the count records
    Record r;

    for (;;) {
        const LineRead read = readLine(in, line, text, length, textLine);
        if (in.stopped()) return kHexLoadStopped;
        if (read == LineRead::kEnd) {
            report->endRecordMissing = true;
            return kHexLoadLoaded;
        }
        ++report->recordsRead;
        report->failingLine = textLine;  // cleared again when the record passes
        if (read == LineRead::kTooLong) {
            setReason(report, "line longer than any record");
            return kHexLoadMalformedRecord;
        }
        if (!decodeRecord(text, length, r, report)) return kHexLoadMalformedRecord;
        if (!checksumMatches(r, report)) return kHexLoadChecksumMismatch;
        if (isDataType(r.type)) {
            ++dataRecordsSeen;
            if (r.dataLength > 0) {
                if (!fitsBelowLimit(r.address, static_cast<uint64_t>(r.dataLength), limit, report))
                    return kHexLoadAddressOutOfReach;
                std::memcpy(image->bytes + r.address, r.data, static_cast<size_t>(r.dataLength));
                noteStored(r.address, r.address + static_cast<uint64_t>(r.dataLength), image, report);
            }
        } else if (isCountType(r.type) && !countMatches(r, dataRecordsSeen, report)) {
            return kHexLoadMalformedRecord;
        }
        report->failingLine = 0;
        if (isEndType(r.type)) return kHexLoadLoaded;
    }
}

}  // namespace image_loading
