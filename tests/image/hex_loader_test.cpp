/*
 * Checks how Intel HEX text becomes bytes in a HexImage, and what the loader reports when it
 * refuses a file. Small inputs are rows of LoadCase: expectLoad erases the shared image, writes
 * the row's text to a file, loads it and compares the result, the report and the cells. The later
 * tests call loadHexFile directly for what a table cannot show, such as stop requests, pipes, huge
 * files and files that change during the read. Loading adds to what the image already holds, so a
 * test that loads several files into image_ must erase it in between unless nothing was stored.
 * record() computes its own checksums, so a mistake in the loader's arithmetic is not repeated in
 * the test data.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/hex_image.h"
#include "image_fixture.h"
#include "tests/support/test_os.h"

namespace {

// Builds a record word with a correct checksum, independent of the loader.
std::string record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    // The longest text put here is the nine-character head, so 16 is enough as long as data has at
    // most 255 bytes and its count fits two digits.
    char buf[16];
    // The checksum runs over bytes, so the 16-bit address goes in as two separate ones.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), static_cast<unsigned>(address),
                  static_cast<unsigned>(type));
    std::string s = buf;
    for (uint8_t b : data) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
        s += buf;
    }
    // The two's complement of the sum's low byte: for AA BB at address 0 the sum is 0x167, and
    // 0x100 - 0x67 gives 99. The outer mask turns 0x100 into 00 when the low byte is already zero.
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + buf;
}

// ---------------------------------------------------------------- digit table

TEST(HexDigitValue, FollowsTheLenientTable) {
    // The values follow from three runs. From '0' to '@' it is the distance from '0', so ':' is
    // 10; from 'A' to '`' it is the distance from 'A' plus 10, so '[' is 36; from 'a' upwards it
    // is the distance from 'a' plus 10, so 0xFF is 255 - 97 + 10 = 168. Anything below '0' counts
    // as 0.
    const std::pair<int, int> cases[] = {
        {'0', 0},   {'9', 9},    {':', 10}, {'@', 16}, {'A', 10}, {'F', 15}, {'G', 16},
        {'Z', 35},  {'[', 36},   {'`', 41}, {'a', 10}, {'f', 15}, {'g', 16}, {'z', 35},
        {0x7B, 36}, {0xFF, 168}, {0x00, 0}, {' ', 0},  {'!', 0},  {'/', 0},  {0x1F, 0},
    };
    for (const auto& [c, value] : cases)
        EXPECT_EQ(hexDigitValue(static_cast<uint8_t>(c)), value) << "character 0x" << std::hex << c;
}

TEST(HexByteValue, CombinesDigitsModulo256) {
    struct Case {
        char high, low;
        int value;
    };
    // The value is 16 * high + low, cut to a byte. 'z' is 35, so "zz" is 595, which leaves 83. A
    // NUL is digit 0 in either place.
    const Case cases[] = {
        {'A', 'B', 0xAB},
        {'a', 'b', 0xAB},
        {'F', 'f', 0xFF},
        {'0', '0', 0x00},
        {'g', '0', 0x00},
        {'g', '1', 0x01},  // 16 * 16 is lost in the modulo
        {'z', 'z', (35 * 16 + 35) % 256},
        {'\0', '7', 0x07},
        {'1', '\0', 0x10},
    };
    for (const Case& c : cases) EXPECT_EQ(hexByteValue(c.high, c.low), c.value) << c.high << c.low;
}

// ---------------------------------------------------------------- image

TEST(HexImageLifecycle, EraseSetsEveryCellAndClearsHighestAddress) {
    HexImage* image = createHexImage();
    ASSERT_NE(image, nullptr);
    // Dirties the first and last cell and the end address, so the checks below pass only if
    // erasing really reaches both ends.
    image->bytes[0] = 0;
    image->bytes[kHexImageSize - 1] = 0x12;
    image->highestAddress = 1234;
    eraseHexImage(image);
    EXPECT_EQ(image->highestAddress, 0u);
    // ASSERT stops at the first wrong cell; EXPECT could print a failure for each cell of the
    // image.
    for (uint32_t a = 0; a < kHexImageSize; ++a) ASSERT_EQ(image->bytes[a], 0xFF) << "cell " << a;
    releaseHexImage(image);
}

// ---------------------------------------------------------------- loader

using Cells = std::vector<std::pair<uint32_t, uint8_t>>;

// Cells start..start+count-1 all holding value.
std::vector<std::pair<uint32_t, uint8_t>> span(uint32_t start, uint32_t count, uint8_t value) {
    std::vector<std::pair<uint32_t, uint8_t>> cells;
    // The end is exclusive: span(0xFFFE0, 16, 0x11) runs to 0xFFFEF. start + count must fit in 32
    // bits.
    for (uint32_t a = start; a < start + count; ++a) cells.emplace_back(a, value);
    return cells;
}

// One file and the full outcome expected of it. The rows are filled by position, so the order of
// the members matters.
struct LoadCase {
    const char* name;
    // A std::string rather than a C string, so that a row can carry a NUL byte inside a record.
    std::string content;
    HexLoadResult result;
    // One past the last byte, not the last byte itself: two bytes at address 0 give 2, and an
    // erased image has 0.
    uint32_t highestAddress;
    // Counts the end-of-file record and also the record that made the load fail.
    unsigned recordsRead;
    // Counted from 1 with blank lines included; 0 when no single line is to blame.
    unsigned failingLine;
    const char* reason;
    std::vector<std::pair<uint32_t, uint8_t>> cells;  // every cell the file changes
    // Last and with a default, so that only the rows about the limit need to name it.
    uint32_t addressLimit = kHexImageSize;
};

class HexLoadTable : public ImageFixture {
protected:
    // Loads one row's file into a freshly erased image and compares everything the loader hands
    // back, including that no other cell changed.
    void expectLoad(const LoadCase& c) {
        SCOPED_TRACE(c.name);
        // The loader keeps what is already in the image, so without this a row would see the cells
        // and end address of the row before.
        eraseHexImage(image_);
        const std::string path = writeFile("case.hex", c.content);
        // Stale numbers that no row expects: a loader that left these fields alone would be
        // caught.
        HexLoadReport report = {99, 99};
        HexLoadOptions options;
        options.addressLimit = c.addressLimit;
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report, options), c.result);
        EXPECT_EQ(image_->highestAddress, c.highestAddress);
        EXPECT_EQ(report.recordsRead, c.recordsRead);
        EXPECT_EQ(report.failingLine, c.failingLine);
        EXPECT_STREQ(report.reason, c.reason);
        // The size is that of the whole file, even when reading ended early at a fault or an
        // end-of-file record.
        EXPECT_EQ(report.fileSize, c.content.size());
        size_t expectedWritten = 0;
        for (const auto& [address, value] : c.cells) {
            EXPECT_EQ(image_->bytes[address], value) << "cell 0x" << std::hex << address;
            // Adds one for each cell that differs from the erased value. A stored 0xFF looks like
            // an erased cell, so it cannot be counted.
            expectedWritten += value != 0xFF;
        }
        // The loop above looks only at the listed cells; comparing the totals also finds a byte
        // that landed anywhere else.
        EXPECT_EQ(writtenCells(), expectedWritten);
    }
};

TEST_F(HexLoadTable, LoadsRecordsAsWords) {
    const std::string eof = ":00000001FF\n";
    // A segment value counts times 16: 1000 gives 0x10000, so data at 0010 lands at 0x10010 and
    // its two bytes end at 0x10012. Type 04 gives bits 16 to 31 and is added to the segment, so
    // 0001 together with segment 1000 puts the same record at 0x20010. Both stay in force until a
    // later record of the same type. The end address only rises: after the second type-04 record
    // the data at 2 leaves it at 0x10002. The end-of-file record ends the reading even with a
    // wrong checksum.
    const LoadCase cases[] = {
        {"eof only", eof, kHexLoadLoaded, 0, 1, 0, "", {}},
        {"data upper case", ":02000000AABB99\n" + eof, kHexLoadLoaded, 2, 2, 0, "", {{0, 0xAA}, {1, 0xBB}}},
        {"data lower case", ":02000000aabb99\n:00000001ff\n", kHexLoadLoaded, 2, 2, 0, "", {{0, 0xAA}, {1, 0xBB}}},
        {"no eof record", ":02000000AABB99\n", kHexLoadLoaded, 2, 1, 0, "", {{0, 0xAA}, {1, 0xBB}}},
        // Nothing to load, whatever the format: never an empty image sent as a success.
        {"empty file", "", kHexLoadNoData, 0, 0, 0, "holds no data: it is empty", {}},
        {"blank lines only",
         "\r\n\r\n \t\n",
         kHexLoadNoData,
         0,
         0,
         0,
         "holds no data: it holds nothing but blanks",
         {}},
        {"segment then data",
         ":020000021000EC\n:02001000AABB89\n" + eof,
         kHexLoadLoaded,
         0x10012,
         3,
         0,
         "",
         {{0x10010, 0xAA}, {0x10011, 0xBB}}},
        {"segment kept across records",
         ":020000021000EC\n:02001000AABB89\n:02002000123498\n",
         kHexLoadLoaded,
         0x10022,
         3,
         0,
         "",
         {{0x10010, 0xAA}, {0x10011, 0xBB}, {0x10020, 0x12}, {0x10021, 0x34}}},
        {"later record replaces a cell",
         ":02000000AABB99\n:01000100CC32\n",
         kHexLoadLoaded,
         2,
         2,
         0,
         "",
         {{0, 0xAA}, {1, 0xCC}}},
        // Address field "1000": the end is 0x1000.
        {"zero-length data record", ":00100000F0\n", kHexLoadLoaded, 0x1000, 1, 0, "", {}},
        {"zero-length data record at 0x10", ":00001000F0\n", kHexLoadLoaded, 0x10, 1, 0, "", {}},
        {"eof with wrong checksum ends normally",
         ":02000000AABB99\n:00000001FE\n:02000200CCDD53\n",
         kHexLoadLoaded,
         2,
         2,
         0,
         "",
         {{0, 0xAA}, {1, 0xBB}}},
        {"words after eof never read", ":00000001FF :02000000AABB99 :00100000F0", kHexLoadLoaded, 0, 1, 0, "", {}},
        {"blanks, tabs and blank lines only separate",
         "\n\n  \t:02000000AABB99\t\t:02000200CCDD53\r\n\r\n\v\f   :00000001FF   ",
         kHexLoadLoaded,
         4,
         3,
         0,
         "",
         {{0, 0xAA}, {1, 0xBB}, {2, 0xCC}, {3, 0xDD}}},
        {"record crossing 64 KiB stays linear",
         ":10FFF800000102030405060708090A0B0C0D0E0F81\n",
         kHexLoadLoaded,
         0x10008,
         1,
         0,
         "",
         {{0xFFF8, 0},
          {0xFFF9, 1},
          {0xFFFA, 2},
          {0xFFFB, 3},
          {0xFFFC, 4},
          {0xFFFD, 5},
          {0xFFFE, 6},
          {0xFFFF, 7},
          {0x10000, 8},
          {0x10001, 9},
          {0x10002, 10},
          {0x10003, 11},
          {0x10004, 12},
          {0x10005, 13},
          {0x10006, 14},
          {0x10007, 15}}},
        // Only the length is judged: the start character and the digits stay lenient.
        {"any start character", "X02000000AABB99\n", kHexLoadLoaded, 2, 1, 0, "", {{0, 0xAA}, {1, 0xBB}}},
        {"digits beyond f decode by the table",
         ":02000000g0g1FD\n",
         kHexLoadLoaded,
         2,
         1,
         0,
         "",
         {{0, 0x00}, {1, 0x01}}},

        // Checksums. The failing data record's bytes are stored; the words after it are not read.
        {"checksum mismatch stops",
         ":02000000AABB99\n\n\n:02000200CCDD00\n:02000400EEFF0D\n",
         kHexLoadChecksumMismatch,
         4,
         2,
         4,
         "checksum is 00, the record's bytes need 53",
         {{0, 0xAA}, {1, 0xBB}, {2, 0xCC}, {3, 0xDD}}},
        {"mismatch on a type 04 record",
         ":02000000AABB99 \t:020000040800F3\n:02000200CCDD53\n",
         kHexLoadChecksumMismatch,
         2,
         2,
         1,
         "checksum is F3, the record's bytes need F2",
         {{0, 0xAA}, {1, 0xBB}}},
        {"mismatch on a segment record",
         ":020000021000ED\n:02001000AABB89\n",
         kHexLoadChecksumMismatch,
         0,
         1,
         1,
         "checksum is ED, the record's bytes need EC",
         {}},
        // A NUL byte is part of the word and reads as digit value 0.
        {"nul inside a word",
         std::string(":02000000AA\0B99\n", 16),
         kHexLoadChecksumMismatch,
         2,
         1,
         1,
         "checksum is 99, the record's bytes need 49",
         {{0, 0xAA}, {1, 0x0B}}},

        // Type 04: the upper 16 bits of the address.
        {"type 04 of zero changes nothing",
         record(0, 4, {0, 0}) + "\n:02000000AABB99\n",
         kHexLoadLoaded,
         2,
         2,
         0,
         "",
         {{0, 0xAA}, {1, 0xBB}}},
        {"type 04 sets bits 16 to 31",
         record(0, 4, {0, 1}) + "\n:02001000AABB89\n",
         kHexLoadLoaded,
         0x10012,
         2,
         0,
         "",
         {{0x10010, 0xAA}, {0x10011, 0xBB}}},
        {"type 04 and segment add up",
         record(0, 4, {0, 1}) + "\n:020000021000EC\n:02001000AABB89\n",
         kHexLoadLoaded,
         0x20012,
         3,
         0,
         "",
         {{0x20010, 0xAA}, {0x20011, 0xBB}}},
        {"a later type 04 replaces the earlier",
         record(0, 4, {0, 1}) + "\n:02000000AABB99\n" + record(0, 4, {0, 0}) + "\n:01000200CC31\n",
         kHexLoadLoaded,
         0x10002,
         4,
         0,
         "",
         {{0x10000, 0xAA}, {0x10001, 0xBB}, {2, 0xCC}}},
    };
    for (const LoadCase& c : cases) expectLoad(c);
}

// Old tools ended a stored file with the DOS end-of-file byte 0x1A, often without an
// end-of-file record: the file ends there. Text after it still counts.
TEST_F(HexLoadTable, DosEndOfFileByteEndsTheFile) {
    // Has no line end, so that each row decides what follows the record directly.
    const std::string data = ":02000000AABB99";
    const Cells ab = {{0, 0xAA}, {1, 0xBB}};
    // A 0x1A with more text after it is read as a word like any other: one character, whose absent
    // digits count as 0, hence "byte count 0 needs 11". Within a record it is a digit of value 0,
    // so 0x1A and B make the byte 0x0B, and 02+AA+0B = B7 needs checksum 49. The literal of that
    // row is split because the hex escape would otherwise swallow the digits B99.
    const LoadCase cases[] = {
        {"after a line end", data + "\r\n\x1A", kHexLoadLoaded, 2, 1, 0, "", ab},
        {"right after the record", data + "\x1A", kHexLoadLoaded, 2, 1, 0, "", ab},
        {"padding and blank lines around it", data + "\r\n\r\n\x1A\x1A\x1A\r\n\n  ", kHexLoadLoaded, 2, 1, 0, "", ab},
        {"before more records", data + "\r\n\x1A\r\n:02000200CCDD53\r\n", kHexLoadMalformedRecord, 2, 2, 2,
         "record text is 1 character, its byte count 0 needs 11", ab},
        {"inside the last record",
         ":02000000AA\x1A"
         "B99\n",
         kHexLoadChecksumMismatch,
         2,
         1,
         1,
         "checksum is 99, the record's bytes need 49",
         {{0, 0xAA}, {1, 0x0B}}},
    };
    for (const LoadCase& c : cases) expectLoad(c);
}

// A record's text must be exactly 11 + 2 * count characters: 11 for no data, 15 for two bytes, 43
// for sixteen, 521 for 255. A record that does not fit is refused before any of its bytes is
// stored, while the records before it stay in the image.
TEST_F(HexLoadTable, RefusesRecordsWhoseTextDoesNotFitTheirCount) {
    std::string joined;
    // Gives one word of 2000 * 43 = 86000 characters, far past the longest record, so the reason
    // names the limit of 255 data bytes and not the word's length.
    for (int i = 0; i < 2000; ++i) joined += record(static_cast<uint16_t>(16 * i), 0, std::vector<uint8_t>(16, 0x10));
    const std::string eof = ":00000001FF\n";
    const std::string good = ":02000000AABB99\n";
    // Two whole records without a line end between them make 86 characters, and the count of the
    // first one still asks for 43. The last two rows have the right length for their count, but
    // types 02 and 04 need exactly two data bytes to form an address.
    const LoadCase cases[] = {
        {"short record",
         ":10000000F0\n" + eof,
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "record text is 11 characters, its byte count 16 needs 43",
         {}},
        {"two records joined",
         good + record(0x10, 0, std::vector<uint8_t>(16, 0x11)) + record(0x20, 0, std::vector<uint8_t>(16, 0x22)) +
             "\n" + eof,
         kHexLoadMalformedRecord,
         2,
         2,
         2,
         "record text is 86 characters, its byte count 16 needs 43",
         {{0, 0xAA}, {1, 0xBB}}},
        {"2000 records joined",
         joined + "\n" + eof,
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "record longer than 255 data bytes",
         {}},
        // One character past the longest record: the word is not read on.
        {"word longer than any record",
         good + "\n" + record(0x100, 0, std::vector<uint8_t>(255, 0x5A)) + "1\n" + record(2, 0, {0xCC}) + "\n",
         kHexLoadMalformedRecord,
         2,
         2,
         3,
         "record longer than 255 data bytes",
         {{0, 0xAA}, {1, 0xBB}}},
        {"one character too many",
         ":02000000AABB990\n",
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "record text is 16 characters, its byte count 2 needs 15",
         {}},
        {"lone start character",
         "\n:\n",
         kHexLoadMalformedRecord,
         0,
         1,
         2,
         "record text is 1 character, its byte count 0 needs 11",
         {}},
        {"cut end-of-file record",
         good + ":00000001F\n",
         kHexLoadMalformedRecord,
         2,
         2,
         2,
         "record text is 10 characters, its byte count 0 needs 11",
         {{0, 0xAA}, {1, 0xBB}}},
        {"end-of-file record run into the next",
         ":00000001FF:02000000AABB99\n",
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "record text is 26 characters, its byte count 0 needs 11",
         {}},
        {"segment record without its two bytes",
         ":00000002FE\n" + good,
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "type 02 record has byte count 0, needs 2",
         {}},
        {"linear address record with one byte",
         ":0100000401FA\n" + good,
         kHexLoadMalformedRecord,
         0,
         1,
         1,
         "type 04 record has byte count 1, needs 2",
         {}},
    };
    for (const LoadCase& c : cases) expectLoad(c);
}

// The limit is the first address that is not allowed. Data may end exactly there, and the reason
// names the first address out of reach, which need not be where the record starts.
TEST_F(HexLoadTable, RefusesDataAtOrBeyondTheAddressLimit) {
    // Segment F000 gives 0xF0000, so the record at FFF8 starts at 0xFFFF8 and its sixteen bytes
    // would cross 0x100000; the reason names 0x100000, and not even the eight bytes that fit are
    // stored. An empty record may sit at the limit, as 0x1000 does, but not at 0x1001. The sum
    // 0xFFFF0000 + 0x10000 is reported as 0x100000000, so it must be formed in more than 32 bits,
    // or the data would land at 0.
    const LoadCase cases[] = {
        // The earlier record is kept; nothing of the crossing one, and nothing after it.
        {"record crossing the limit stores nothing",
         record(0, 2, {0xF0, 0}) + "\n" + record(0xFFE0, 0, std::vector<uint8_t>(16, 0x11)) + "\n" +
             record(0xFFF8, 0, std::vector<uint8_t>(16, 0x22)) + "\n" + record(0, 0, {0x33}) + "\n",
         kHexLoadAddressOutOfReach, 0xFFFF0, 3, 3, "address 0x100000 is not below 0x100000", span(0xFFFE0, 16, 0x11),
         0x100000},
        {"record ending at the limit loads",
         record(0, 2, {0xF0, 0}) + "\n" + record(0xFFF0, 0, std::vector<uint8_t>(16, 0x44)) + "\n", kHexLoadLoaded,
         0x100000, 2, 0, "", span(0xFFFF0, 16, 0x44), 0x100000},
        // Without data bytes a record still moves highestAddress, so its place is judged.
        {"empty data record past the limit",
         ":00100000F0\n:00100100EF\n",
         kHexLoadAddressOutOfReach,
         0x1000,
         2,
         2,
         "address 0x1001 is not below 0x1000",
         {},
         0x1000},
        {"addresses past 4 GiB do not wrap to 0",
         record(0, 4, {0xFF, 0xFF}) + "\n" + record(0, 2, {0x10, 0}) + "\n" + record(0, 0, {0xAA}),
         kHexLoadAddressOutOfReach,
         0,
         3,
         3,
         "address 0x100000000 is not below 0x170000",
         {}},
        {"a limit above the image is the image's end",
         record(0, 4, {0, 0x17}) + "\n" + record(0, 0, {0xAA}) + "\n",
         kHexLoadAddressOutOfReach,
         0,
         2,
         2,
         "address 0x170000 is not below 0x170000",
         {},
         0xFFFFFFFF},
        // A corrupted address shows as a checksum fault, not as a far address.
        {"a bad checksum outranks the reach",
         record(0, 4, {0x10, 0}) + "\n:01100000AA00\n",
         kHexLoadChecksumMismatch,
         0,
         2,
         2,
         "checksum is 00, the record's bytes need 45",
         {}},
    };
    for (const LoadCase& c : cases) expectLoad(c);
}

// For the tests that need more than one table row: large or generated files, threads, or an image
// that is already in use.
class HexLoad : public ImageFixture {};

TEST_F(HexLoad, FullLengthRecordAtTheHighestSegmentLandsInsideTheImage) {
    // The values run from 0 to 254, so none of them can be mistaken for an erased cell.
    std::vector<uint8_t> data(255);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    const std::string word = record(0xFFFF, 0, data);
    // Ties the constant to the format: 11 characters plus two for each of 255 bytes make 521.
    ASSERT_EQ(word.size(), static_cast<size_t>(kHexMaxWordLength));

    const std::string path = writeFile("max.hex", record(0, 2, {0xFF, 0xFF}) + "\n" + word + "\n:00000001FF\n");
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    EXPECT_EQ(report.recordsRead, 3u);
    // Segment FFFF times 16 plus address FFFF is 0x10FFEF, and 255 bytes further is 0x1100EE.
    EXPECT_EQ(image_->highestAddress, 0x1100EEu);
    const uint32_t base = 0xFFFFu * 16 + 0xFFFF;
    for (uint32_t j = 0; j < 255; ++j) ASSERT_EQ(image_->bytes[base + j], j) << "byte " << j;
    // The cells just before and just after the record must be untouched.
    EXPECT_EQ(image_->bytes[base - 1], 0xFF);
    EXPECT_EQ(image_->bytes[base + 255], 0xFF);
}

// The data byte at offset i of a firmware image.
uint8_t firmwareByte(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

// A firmware as GNU objcopy writes it for a part whose flash starts at base: a type-04
// record before the data of every 64 KiB block, 16-byte data records, a type-05 start
// address and the end-of-file record.
std::string linearFirmware(uint32_t base, uint32_t size) {
    std::string text;
    // Each record holds sixteen bytes, so a size that is no multiple of 16 is rounded up. The base
    // must be a multiple of 16 too, or the block test below would miss the 64 KiB boundaries.
    for (uint32_t offset = 0; offset < size; offset += 16) {
        const uint32_t address = base + offset;
        // The first record needs its upper half even when base is not on a block boundary: 0x11000
        // gives 0001 here and 1000 in the data record.
        if (offset == 0 || address % 0x10000 == 0)
            text += record(0, 4, {uint8_t(address >> 24), uint8_t(address >> 16)}) + "\r\n";
        std::vector<uint8_t> data;
        for (uint32_t i = offset; i < offset + 16; ++i) data.push_back(firmwareByte(i));
        // The cast drops the upper 16 bits, which the last type-04 record carries.
        text += record(static_cast<uint16_t>(address), 0, data) + "\r\n";
    }
    const uint32_t entry = base + 0xDB;
    // The start address goes high byte first. It puts nothing into the image but still counts as a
    // record read.
    text += record(0, 5, {uint8_t(entry >> 24), uint8_t(entry >> 16), uint8_t(entry >> 8), uint8_t(entry)}) + "\r\n";
    return text + ":00000001FF\r\n";
}

TEST_F(HexLoad, LinearAddressesPlaceDataAbove64KiB) {
    const std::string path = writeFile("app.hex", linearFirmware(0x00011000, 1024));
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    // One type-04 record, 64 data records of sixteen bytes, the start address and the end-of-file
    // record.
    EXPECT_EQ(report.recordsRead, 1u + 64u + 1u + 1u);
    EXPECT_EQ(report.dataRecords, 64u);
    EXPECT_EQ(report.lowestAddress, 0x11000u);
    EXPECT_EQ(image_->highestAddress, 0x11400u);
    size_t expectedWritten = 0;
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(image_->bytes[0x11000 + i], firmwareByte(i)) << "offset " << i;
        // firmwareByte itself gives 0xFF at times, first at 36 (36 * 7 + 3 = 255). Such cells look
        // erased, so the sum is below 1024.
        expectedWritten += firmwareByte(i) != 0xFF;
    }
    // Nothing folded onto the low 64 KiB, where the record addresses alone point.
    EXPECT_EQ(writtenCells(), expectedWritten);
}

TEST_F(HexLoad, FirmwareLinkedHighIsRefusedBeforeItsFirstByte) {
    const std::string text = linearFirmware(0x10001000, 1024);
    const std::string path = writeFile("rp2040.hex", text);
    struct Case {
        uint32_t limit;
        const char* reason;
    };
    // Both limits lie below the first data byte, and the reason names the limit in force.
    const Case cases[] = {
        {kHexImageSize, "address 0x10001000 is not below 0x170000"},
        {0x100000, "address 0x10001000 is not below 0x100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        HexLoadReport report;
        HexLoadOptions options;
        options.addressLimit = c.limit;
        ASSERT_EQ(loadHexFile(path.c_str(), image_, &report, options), kHexLoadAddressOutOfReach);
        EXPECT_EQ(report.failingLine, 2u);
        EXPECT_STREQ(report.reason, c.reason);
        // The refused record counts as read, but not as a data record.
        EXPECT_EQ(report.recordsRead, 2u);
        EXPECT_EQ(report.dataRecords, 0u);
        EXPECT_EQ(report.fileSize, text.size());
        EXPECT_EQ(image_->highestAddress, 0u);
        // As nothing is stored, the second case can use the same image without erasing it.
        EXPECT_EQ(writtenCells(), 0u);
    }
}

TEST_F(HexLoad, UploadLimitStopsAtTheFirstRecordPastOneMiB) {
    // 1 KiB from 0xFFE00: 32 records fit below 0x100000; after the type-04 record of the
    // next 64 KiB block the 33rd starts there.
    const std::string path = writeFile("edge.hex", linearFirmware(0x000FFE00, 1024));
    HexLoadReport report;
    HexLoadOptions options;
    options.addressLimit = 0x100000;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report, options), kHexLoadAddressOutOfReach);
    // The first type-04 record, 32 data records, the second type-04 record, and then the data
    // record that is refused.
    EXPECT_EQ(report.failingLine, 1u + 32u + 1u + 1u);
    EXPECT_STREQ(report.reason, "address 0x100000 is not below 0x100000");
    EXPECT_EQ(report.dataRecords, 32u);
    EXPECT_EQ(report.lowestAddress, 0xFFE00u);
    // The data that fits ends exactly at the limit, so the end address equals it although the cell
    // there is untouched.
    EXPECT_EQ(image_->highestAddress, 0x100000u);
    // 0xFFFFF is 0x1FF past the base, so the last accepted byte was stored as well.
    EXPECT_EQ(image_->bytes[0xFFFFF], firmwareByte(0x1FF));
    EXPECT_EQ(image_->bytes[0x100000], 0xFF);
}

// GNU tools put a type-04 record of 0 before the data even for small parts.
TEST_F(HexLoad, ZeroLinearRecordsLoadExactlyAsWithout) {
    std::string plain;
    std::string gnu = record(0, 4, {0, 0}) + "\n";
    int linearRecords = 1;
    for (uint32_t a = 0; a < 0x18000; a += 16) {
        // True once in this loop, at 0x10000, as the data ends at 0x18000.
        if (a > 0 && a % 0x10000 == 0) {
            // The high byte of the segment: 0x10000 >> 12 is 0x10, so the value is 1000, which
            // times 16 is 0x10000 again.
            const std::string segment = record(0, 2, {uint8_t(a >> 12), 0}) + "\n";
            plain += segment;
            // The zero record comes after the segment and must not cancel it; otherwise the last
            // 32 KiB would fall on the first.
            gnu += segment + record(0, 4, {0, 0}) + "\n";
            ++linearRecords;
        }
        std::vector<uint8_t> data;
        // The shifted part makes the two blocks differ: address 0 holds 0x00 but 0x10000 holds
        // 0x80. Data put into the wrong block therefore shows in the comparison.
        for (uint32_t i = a; i < a + 16; ++i) data.push_back(static_cast<uint8_t>(i ^ (i >> 9)));
        const std::string line = record(static_cast<uint16_t>(a), 0, data) + "\n";
        plain += line;
        gnu += line;
    }
    plain += ":00000001FF\n";
    gnu += ":00000001FF\n";

    HexLoadReport plainReport;
    ASSERT_EQ(loadHexFile(writeFile("plain.hex", plain).c_str(), image_, &plainReport), kHexLoadLoaded);
    HexImage* other = createHexImage();
    ASSERT_NE(other, nullptr);
    // The comparison covers the whole image, so the cells that no record touches must start out
    // the same in both.
    eraseHexImage(other);
    HexLoadReport gnuReport;
    // EXPECT rather than ASSERT: the test goes on after a failure here and reaches the release at
    // its end.
    EXPECT_EQ(loadHexFile(writeFile("gnu.hex", gnu).c_str(), other, &gnuReport), kHexLoadLoaded);
    EXPECT_EQ(other->highestAddress, 0x18000u);
    EXPECT_EQ(other->highestAddress, image_->highestAddress);
    EXPECT_EQ(std::memcmp(other->bytes, image_->bytes, kHexImageSize), 0);
    EXPECT_EQ(gnuReport.dataRecords, plainReport.dataRecords);
    EXPECT_EQ(gnuReport.lowestAddress, plainReport.lowestAddress);
    // The extra records are counted as read but change neither the data count nor the addresses.
    EXPECT_EQ(gnuReport.recordsRead, plainReport.recordsRead + linearRecords);
    releaseHexImage(other);
}

TEST_F(HexLoad, ReportDescribesTheFile) {
    // The addresses are out of order, so the lowest is not that of the first record. The type-03
    // record has address 0, which must not be taken for the lowest data address.
    const std::string text = record(0x200, 0, {1, 2}) + "\r\n" + record(0x100, 0, {3}) + "\r\n" +
                             record(0x300, 0, {4, 5, 6}) + "\r\n" + record(0, 3, {0, 0, 0x12, 0x34}) +
                             "\r\n:00000001FF\r\n";
    const std::string path = writeFile("spread.hex", text);
    HexLoadReport report;
    // Fills the report with junk, so that the values checked below, the zero and the empty reason
    // among them, must have been written by the loader.
    std::memset(&report, 0x5A, sizeof report);
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    // Three data records, the type-03 record and the end-of-file record.
    EXPECT_EQ(report.recordsRead, 5u);
    EXPECT_EQ(report.dataRecords, 3u);
    EXPECT_EQ(report.lowestAddress, 0x100u);
    EXPECT_EQ(image_->highestAddress, 0x303u);
    EXPECT_EQ(report.fileSize, text.size());
    EXPECT_EQ(report.failingLine, 0u);
    EXPECT_STREQ(report.reason, "");
}

TEST_F(HexLoad, ArbitraryBytesNeitherCrashNorEscapeTheImage) {
    std::string junk;
    // 131 is odd, so each run of 256 steps gives all 256 byte values, in the same order every time
    // the test runs.
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 131 + 7) & 0xFF);
    // Adds a word far longer than the longest record, then NUL bytes and a cut record.
    junk += std::string(2000, 'z') + std::string(3, '\0') + ":FF";
    const std::string path = writeFile("junk.hex", junk);
    HexLoadReport report;
    const HexLoadResult result = loadHexFile(path.c_str(), image_, &report);
    // Which fault comes first is left open. It must be one found in the text, with a line and a
    // reason, not a failure to open the file or a stop.
    EXPECT_NE(result, kHexLoadCannotOpen);
    EXPECT_NE(result, kHexLoadStopped);
    EXPECT_GE(report.recordsRead, 1u);
    EXPECT_NE(report.failingLine, 0u);
    EXPECT_STRNE(report.reason, "");
    // This is the end reached by the full-length record at segment FFFF in the test above.
    EXPECT_LE(image_->highestAddress, 0x1100EEu);
}

// The path is UTF-8 all the way to the system's call (UTF-16 on Windows), so a folder
// named in any letters holds firmware like any other.
TEST_F(HexLoad, LoadsFromAFolderNamedInAnyLetters) {
    // u8path takes the name as UTF-8; on Windows a plain narrow string would be read in the
    // system's code page. The folder has to exist before a file is written into it.
    std::filesystem::create_directories(dir_ / std::filesystem::u8path("Förderband-Ω"));
    const std::string path = writeFile("Förderband-Ω/Prüfling.hex", record(0x10, 0, {1, 2, 3}) + "\n:00000001FF\n");
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded) << report.reason;
    // The last of three bytes from 0x10, so the end is 0x13.
    EXPECT_EQ(image_->bytes[0x12], 3);
    EXPECT_EQ(image_->highestAddress, 0x13u);
}

TEST_F(HexLoad, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here.
    const std::string fifo = makeWaitingPipe(dir_.u8string(), "pipe.hex");
    ASSERT_FALSE(fifo.empty());
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases = {
        {(dir_ / "missing.hex").u8string(), missingFileText()},
        {dir_.u8string(), "not a regular file"},
        {fifo, "not a regular file"},
    };
    // Endless or empty devices (the old loader read /dev/zero for ever) and serial ports.
    for (const std::string& device : specialDevices()) cases.push_back({device, "not a regular file"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::atomic<int> stop{0};
        HexLoadReport report = {7, 7};
        // Runs on a thread of its own, so that a loader that blocks becomes a failure instead of
        // hanging the whole run. The lambda uses stop, report and image_ by reference, so they
        // must not be touched until get() returns.
        auto load = std::async(std::launch::async, [&] {
            HexLoadOptions options;
            options.stopRequest = &stop;
            return loadHexFile(c.path.c_str(), image_, &report, options);
        });
        // Only the wait is limited. get() below, like the future's destructor, would still wait
        // for the thread, so a blocked load has to be released first.
        if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the loader blocked";
            stop = 1;                  // ends an endless read
            releaseWaitingPipe(fifo);  // ends a wait for a writer
        }
        // Also the point from which report and image_ may be read, as the loader's thread is done
        // with them.
        EXPECT_EQ(load.get(), kHexLoadCannotOpen);
        EXPECT_EQ(report.reason, c.reason);
        EXPECT_EQ(report.recordsRead, 0u);
        EXPECT_EQ(report.fileSize, 0u);
        EXPECT_EQ(image_->highestAddress, 0u);
        EXPECT_EQ(writtenCells(), 0u);
    }
}

// A file that shrinks, grows or is rewritten while it is read is refused as such: never
// the image of a moment's content, never a message about a line past its new end. The
// change is made while the loader holds the file open; one that lands after the loader is
// done leaves the whole first content loaded.
TEST_F(HexLoad, AFileChangedWhileItIsReadIsRefused) {
    std::string text;
    while (text.size() < 40u * 1024 * 1024) text += record(0x100, 0, std::vector<uint8_t>(16, 0x5A)) + "\n";
    // A line is 43 characters and a line end, 44 in all. Rounding down to a multiple of that cuts
    // between two records, so the shortened file has no broken line that could give the change
    // away.
    const size_t half = text.size() / 2 - text.size() / 2 % 44;  // a line boundary
    text += ":00000001FF\n";
    const std::string path = writeFile("big.hex", text);
    // The change has to land while the loader has the file open; without a way to see that, the
    // test is skipped.
    if (openInThisProcess(path) < 0) GTEST_SKIP() << "this system cannot tell which files are open";
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Change> changes = {
        {"shrinks", [&] { std::filesystem::resize_file(path, half); }},
        {"grows", [&] { std::ofstream(path, std::ios::binary | std::ios::app) << ":02000000AABB99\n"; }},
        // The same size: only the time stamp tells.
        {"rewritten in place",
         [&] {
             // Opening for both reading and writing keeps the content, while writing alone would
             // empty the file. The eleven characters replace the start of the first record,
             // turning its first data byte from 5A into A5.
             std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
             f << ":10010000A5";
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Needs no atomic: the loader's thread sets it and this thread reads it only after the
        // join.
        bool seen = false;
        // The loader may finish before the change is made, so an attempt that comes too late is
        // repeated, up to 20 times.
        for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
            // Puts the first content back, since the attempt before may have changed the file.
            writeFile("big.hex", text);
            // Well before the change, so that the change moves the time stamp whatever its grain.
            std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
            eraseHexImage(image_);
            HexLoadReport report{};
            std::atomic<bool> done{false};
            std::thread loader([&] {
                HexLoadResult result = loadHexFile(path.c_str(), image_, &report);
                if (result == kHexLoadFileChanged) {
                    seen = true;
                    EXPECT_STREQ(report.reason, "the file changed while it was read");
                    EXPECT_EQ(report.failingLine, 0u);
                    // Records read before the change was noticed must not leave an end address
                    // behind that looks like a loaded image.
                    EXPECT_EQ(image_->highestAddress, 0u);
                } else {
                    EXPECT_EQ(result, kHexLoadLoaded) << report.reason;
                    EXPECT_FALSE(report.endRecordMissing);
                    // The end-of-file line takes 12 characters; what is left is whole lines of 44.
                    EXPECT_EQ(report.dataRecords, static_cast<unsigned>((text.size() - 12) / 44));
                }
                // Set last, so that the waiting loop outside also ends when it never sees the file
                // open.
                done = true;
            });
            while (!done && openInThisProcess(path) != 1) std::this_thread::yield();
            // The loader can still finish between this test and the change. It then returns
            // Loaded, and the other branch above accepts that.
            if (!done) change.make();
            loader.join();
        }
        // Without this, a run in which each change came too late would pass without testing
        // anything.
        EXPECT_TRUE(seen) << "no change was made while the loader read the file";
    }
}

TEST_F(HexLoad, FileLargerThan64MiBIsRefusedUnread) {
    const std::string path = writeFile("huge.hex", ":02000000AABB99\n");
    std::filesystem::resize_file(path, kHexMaxFileSize + 1);  // sparse: no 64 MiB written
    HexLoadReport report;
    // The content is a good record, so the size alone causes the refusal; it is still reported,
    // while no record is read.
    EXPECT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadFileTooLarge);
    EXPECT_STREQ(report.reason, "file larger than 64 MiB");
    EXPECT_EQ(report.fileSize, kHexMaxFileSize + 1);
    EXPECT_EQ(report.recordsRead, 0u);
    EXPECT_EQ(report.failingLine, 0u);
    EXPECT_EQ(writtenCells(), 0u);
}

TEST_F(HexLoad, StopRequestedBeforeLoadingReadsNothing) {
    const std::string path = writeFile("one.hex", ":02000000AABB99\n:00000001FF\n");
    // A const flag is enough: the loader only looks at it and cannot reset it.
    const std::atomic<int> stop{1};
    HexLoadReport report;
    HexLoadOptions options;
    options.stopRequest = &stop;
    EXPECT_EQ(loadHexFile(path.c_str(), image_, &report, options), kHexLoadStopped);
    EXPECT_STREQ(report.reason, "stopped");
    // The flag must be looked at before the first record, not just between records.
    EXPECT_EQ(report.recordsRead, 0u);
    EXPECT_EQ(writtenCells(), 0u);
}

TEST_F(HexLoad, StopEndsLoadingTheLargestFileWithinMilliseconds) {
    // Exactly the largest size accepted, in valid data records.
    const std::string line = record(0x100, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}) + "\n";
    // 64 MiB holds 1525201 whole lines of 44 characters, which leaves 20 characters over.
    const unsigned records = static_cast<unsigned>(kHexMaxFileSize / line.size());
    std::string text;
    text.reserve(kHexMaxFileSize);
    for (unsigned k = 0; k < records; ++k) text += line;
    // Fills up to the exact limit with blanks, which only separate words and add no record.
    text.append(kHexMaxFileSize - text.size(), ' ');
    const std::string path = writeFile("largest.hex", text);
    text = std::string();

    std::atomic<int> stop{0};
    HexLoadReport report;
    // Starts as a value the test does not expect, so it passes only if the thread has stored its
    // own result.
    HexLoadResult result = kHexLoadLoaded;
    std::thread loader([&] {
        HexLoadOptions options;
        options.stopRequest = &stop;
        result = loadHexFile(path.c_str(), image_, &report, options);
    });
    // Far less than reading 64 MiB word by word takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Taken before the flag is set, so that the measured time covers the loader's whole reaction
    // and the end of its thread.
    const auto stoppedAt = std::chrono::steady_clock::now();
    stop = 1;
    loader.join();
    const auto took = std::chrono::steady_clock::now() - stoppedAt;

    EXPECT_EQ(result, kHexLoadStopped);
    EXPECT_STREQ(report.reason, "stopped");
    EXPECT_EQ(report.fileSize, kHexMaxFileSize);
    // Shows that the load was cut off on its way and had not simply finished.
    EXPECT_LT(report.recordsRead, records);
    EXPECT_LT(took, std::chrono::milliseconds(100));
}

TEST_F(HexLoad, DoesNotEraseAndAcceptsNoReport) {
    // Stands for what an earlier load left in the same image; the new file touches neither this
    // cell nor a higher address.
    image_->bytes[0x40] = 0x12;
    image_->highestAddress = 0x41;
    const std::string path = writeFile("one.hex", ":02000000AABB99\n");
    // The report is optional: the loader must not write through the null pointer.
    EXPECT_EQ(loadHexFile(path.c_str(), image_, nullptr), kHexLoadLoaded);
    EXPECT_EQ(image_->bytes[0x40], 0x12);
    EXPECT_EQ(image_->bytes[0], 0xAA);
    EXPECT_EQ(image_->highestAddress, 0x41u);  // a lower end does not lower it
}

TEST_F(HexLoad, ShippedExamplesLoadCleanly) {
    for (const char* name : {"blink-flash.hex", "settings-eeprom.hex"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(VENTRIK_EXAMPLES_DIR) + "/" + name;
        // Without this the second file could pass on the end address left by the first.
        eraseHexImage(image_);
        HexLoadReport report;
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
        EXPECT_GT(image_->highestAddress, 0u);
        EXPECT_GT(report.dataRecords, 0u);
        // Holds only if the file really carried data; the exact addresses are left to the
        // examples.
        EXPECT_LT(report.lowestAddress, image_->highestAddress);
        EXPECT_EQ(report.fileSize, std::filesystem::file_size(path));
    }
}

}  // namespace
