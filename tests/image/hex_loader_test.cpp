#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "image/hex_image.h"
#include "image_fixture.h"

namespace {

// Builds a record word with a correct checksum, independent of the loader.
std::string record(uint16_t address, uint8_t type, const std::vector<uint8_t>& data)
{
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                  static_cast<unsigned>(address), static_cast<unsigned>(type));
    std::string s = buf;
    for (uint8_t b : data) {
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
        s += buf;
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return s + buf;
}

// ---------------------------------------------------------------- digit table

TEST(HexDigitValue, FollowsTheLenientTable)
{
    const std::pair<int, int> cases[] = {
        {'0', 0},  {'9', 9},   {':', 10}, {'@', 16},  {'A', 10},  {'F', 15},  {'G', 16},
        {'Z', 35}, {'[', 36},  {'`', 41}, {'a', 10},  {'f', 15},  {'g', 16},  {'z', 35},
        {0x7B, 36}, {0xFF, 168}, {0x00, 0}, {' ', 0}, {'!', 0},   {'/', 0},   {0x1F, 0},
    };
    for (const auto& [c, value] : cases)
        EXPECT_EQ(hexDigitValue(static_cast<uint8_t>(c)), value) << "character 0x" << std::hex << c;
}

TEST(HexByteValue, CombinesDigitsModulo256)
{
    struct Case { char high, low; int value; };
    const Case cases[] = {
        {'A', 'B', 0xAB}, {'a', 'b', 0xAB}, {'F', 'f', 0xFF}, {'0', '0', 0x00},
        {'g', '0', 0x00}, {'g', '1', 0x01},                   // 16 * 16 is lost in the modulo
        {'z', 'z', (35 * 16 + 35) % 256}, {'\0', '7', 0x07}, {'1', '\0', 0x10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexByteValue(c.high, c.low), c.value) << c.high << c.low;
}

// ---------------------------------------------------------------- image

TEST(HexImageLifecycle, EraseSetsEveryCellAndClearsHighestAddress)
{
    HexImage* image = createHexImage();
    ASSERT_NE(image, nullptr);
    image->bytes[0] = 0;
    image->bytes[kHexImageSize - 1] = 0x12;
    image->highestAddress = 1234;
    eraseHexImage(image);
    EXPECT_EQ(image->highestAddress, 0u);
    for (uint32_t a = 0; a < kHexImageSize; ++a)
        ASSERT_EQ(image->bytes[a], 0xFF) << "cell " << a;
    releaseHexImage(image);
}

// ---------------------------------------------------------------- loader

struct LoadCase {
    const char* name;
    std::string content;
    HexLoadResult result;
    uint32_t highestAddress;
    unsigned recordsRead;
    unsigned failingLine;
    std::vector<std::pair<uint32_t, uint8_t>> cells;  // every cell the file changes
};

class HexLoadTable : public ImageFixture {};

TEST_F(HexLoadTable, LoadsRecordsAsWords)
{
    const LoadCase cases[] = {
        {"eof only", ":00000001FF\n", kHexLoadLoaded, 0, 1, 0, {}},
        {"data upper case", ":02000000AABB99\n:00000001FF\n", kHexLoadLoaded, 2, 2, 0,
         {{0, 0xAA}, {1, 0xBB}}},
        {"data lower case", ":02000000aabb99\n:00000001ff\n", kHexLoadLoaded, 2, 2, 0,
         {{0, 0xAA}, {1, 0xBB}}},
        {"no eof record", ":02000000AABB99\n", kHexLoadLoaded, 2, 1, 0, {{0, 0xAA}, {1, 0xBB}}},
        {"empty file", "", kHexLoadLoaded, 0, 0, 0, {}},
        {"segment then data", ":020000021000EC\n:02001000AABB89\n:00000001FF\n", kHexLoadLoaded,
         0x10012, 3, 0, {{0x10010, 0xAA}, {0x10011, 0xBB}}},
        {"segment kept across records",
         ":020000021000EC\n:02001000AABB89\n:02002000123498\n", kHexLoadLoaded, 0x10022, 3, 0,
         {{0x10010, 0xAA}, {0x10011, 0xBB}, {0x10020, 0x12}, {0x10021, 0x34}}},
        {"type 04 passes and changes nothing", ":020000040800F2\n:02000000AABB99\n", kHexLoadLoaded,
         2, 2, 0, {{0, 0xAA}, {1, 0xBB}}},
        {"later record replaces a cell", ":02000000AABB99\n:01000100CC32\n", kHexLoadLoaded, 2, 2,
         0, {{0, 0xAA}, {1, 0xCC}}},
        // Address field "1000": the end is 0x1000.
        {"zero-length data record", ":00100000F0\n", kHexLoadLoaded, 0x1000, 1, 0, {}},
        {"zero-length data record at 0x10", ":00001000F0\n", kHexLoadLoaded, 0x10, 1, 0, {}},
        {"eof with wrong checksum ends normally", ":02000000AABB99\n:00000001FE\n:02000200CCDD53\n",
         kHexLoadLoaded, 2, 2, 0, {{0, 0xAA}, {1, 0xBB}}},
        {"words after eof never read", ":00000001FF :02000000AABB99 :00100000F0", kHexLoadLoaded,
         0, 1, 0, {}},
        {"blanks, tabs and blank lines only separate",
         "\n\n  \t:02000000AABB99\t\t:02000200CCDD53\r\n\r\n\v\f   :00000001FF   ", kHexLoadLoaded, 4,
         3, 0, {{0, 0xAA}, {1, 0xBB}, {2, 0xCC}, {3, 0xDD}}},
        // The failing data record's bytes are stored; the words after it are not read.
        {"checksum mismatch stops", ":02000000AABB99\n\n\n:02000200CCDD00\n:02000400EEFF0D\n",
         kHexLoadChecksumMismatch, 4, 2, 4, {{0, 0xAA}, {1, 0xBB}, {2, 0xCC}, {3, 0xDD}}},
        {"mismatch on a type 04 record", ":02000000AABB99 \t:020000040800F3\n:02000200CCDD53\n",
         kHexLoadChecksumMismatch, 2, 2, 1, {{0, 0xAA}, {1, 0xBB}}},
        {"mismatch on a segment record",
         ":020000021000ED\n:02001000AABB89\n", kHexLoadChecksumMismatch, 0, 1, 1, {}},
        {"record crossing 64 KiB stays linear",
         ":10FFF800000102030405060708090A0B0C0D0E0F81\n", kHexLoadLoaded, 0x10008, 1, 0,
         {{0xFFF8, 0}, {0xFFF9, 1}, {0xFFFA, 2}, {0xFFFB, 3}, {0xFFFC, 4}, {0xFFFD, 5},
          {0xFFFE, 6}, {0xFFFF, 7}, {0x10000, 8}, {0x10001, 9}, {0x10002, 10}, {0x10003, 11},
          {0x10004, 12}, {0x10005, 13}, {0x10006, 14}, {0x10007, 15}}},
        // The start character is not examined.
        {"any start character", "X02000000AABB99\n", kHexLoadLoaded, 2, 1, 0,
         {{0, 0xAA}, {1, 0xBB}}},
        // A NUL byte is part of the word and reads as digit value 0.
        {"nul inside a word", std::string(":02000000AA\0B99\n", 16), kHexLoadChecksumMismatch, 2,
         1, 1, {{0, 0xAA}, {1, 0x0B}}},
    };

    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        eraseHexImage(image_);
        const std::string path = writeFile("case.hex", c.content);
        HexLoadReport report = {99, 99};
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report), c.result);
        EXPECT_EQ(image_->highestAddress, c.highestAddress);
        EXPECT_EQ(report.recordsRead, c.recordsRead);
        EXPECT_EQ(report.failingLine, c.failingLine);
        size_t expectedWritten = 0;
        for (const auto& [address, value] : c.cells) {
            EXPECT_EQ(image_->bytes[address], value) << "cell 0x" << std::hex << address;
            expectedWritten += value != 0xFF;
        }
        EXPECT_EQ(writtenCells(), expectedWritten);
    }
}

class HexLoad : public ImageFixture {};

TEST_F(HexLoad, FullLengthRecordAtTheHighestSegmentLandsInsideTheImage)
{
    std::vector<uint8_t> data(255);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    const std::string word = record(0xFFFF, 0, data);
    ASSERT_EQ(word.size(), static_cast<size_t>(kHexMaxWordLength));

    const std::string path =
        writeFile("max.hex", record(0, 2, {0xFF, 0xFF}) + "\n" + word + "\n:00000001FF\n");
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    EXPECT_EQ(report.recordsRead, 3u);
    EXPECT_EQ(image_->highestAddress, 0x1100EEu);
    const uint32_t base = 0xFFFFu * 16 + 0xFFFF;
    for (uint32_t j = 0; j < 255; ++j)
        ASSERT_EQ(image_->bytes[base + j], j) << "byte " << j;
    EXPECT_EQ(image_->bytes[base - 1], 0xFF);
    EXPECT_EQ(image_->bytes[base + 255], 0xFF);
}

TEST_F(HexLoad, OverlongWordIsCutAndStaysOneWord)
{
    std::vector<uint8_t> data(255, 0x5A);
    // Were the tail split into words of its own, "1111..." would read as a
    // failing record; cut off, it changes nothing.
    const std::string longWord = record(0x0100, 0, data) + std::string(1000, '1');
    const std::string path =
        writeFile("long.hex", longWord + "\n" + record(0, 0, {0xAA, 0xBB}) + "\n");
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    EXPECT_EQ(report.recordsRead, 2u);
    EXPECT_EQ(report.failingLine, 0u);
    EXPECT_EQ(image_->bytes[0x100], 0x5A);
    EXPECT_EQ(image_->bytes[0x1FE], 0x5A);
    EXPECT_EQ(image_->bytes[0x1FF], 0xFF);
    EXPECT_EQ(image_->bytes[0], 0xAA);
    EXPECT_EQ(image_->highestAddress, 0x1FFu);
}

TEST_F(HexLoad, ShortWordReadsMissingPositionsAsZeroNotAsAnEarlierWord)
{
    // The first word leaves '1's in the word buffer; the short second word
    // claims 16 bytes but carries one.
    const std::string path = writeFile(
        "short.hex", ":1001000011111111111111111111111111111111DF\n:10000000AA\n:00000001FF\n");
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadChecksumMismatch);
    EXPECT_EQ(report.failingLine, 2u);
    EXPECT_EQ(report.recordsRead, 2u);
    EXPECT_EQ(image_->bytes[0], 0xAA);
    for (uint32_t a = 1; a < 16; ++a)
        EXPECT_EQ(image_->bytes[a], 0x00) << "cell " << a;
    EXPECT_EQ(image_->highestAddress, 0x110u);
}

TEST_F(HexLoad, ArbitraryBytesNeitherCrashNorEscapeTheImage)
{
    std::string junk;
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 131 + 7) & 0xFF);
    junk += std::string(2000, 'z') + std::string(3, '\0') + ":FF";
    const std::string path = writeFile("junk.hex", junk);
    HexLoadReport report;
    const HexLoadResult result = loadHexFile(path.c_str(), image_, &report);
    EXPECT_TRUE(result == kHexLoadLoaded || result == kHexLoadChecksumMismatch);
    EXPECT_GE(report.recordsRead, 1u);
    EXPECT_LE(image_->highestAddress, 0x1100EEu);
}

TEST_F(HexLoad, UnopenableOrUnreadablePathChangesNothing)
{
    const std::string missing = (dir_ / "missing.hex").string();
    const std::string directory = dir_.string();
    for (const std::string& path : {missing, directory}) {
        SCOPED_TRACE(path);
        HexLoadReport report = {7, 7};
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadCannotOpen);
        EXPECT_EQ(report.recordsRead, 0u);
        EXPECT_EQ(image_->highestAddress, 0u);
        EXPECT_EQ(writtenCells(), 0u);
    }
}

TEST_F(HexLoad, DoesNotEraseAndAcceptsNoReport)
{
    image_->bytes[0x40] = 0x12;
    image_->highestAddress = 0x41;
    const std::string path = writeFile("one.hex", ":02000000AABB99\n");
    EXPECT_EQ(loadHexFile(path.c_str(), image_, nullptr), kHexLoadLoaded);
    EXPECT_EQ(image_->bytes[0x40], 0x12);
    EXPECT_EQ(image_->bytes[0], 0xAA);
    EXPECT_EQ(image_->highestAddress, 0x41u);  // a lower end does not lower it
}

TEST_F(HexLoad, ShippedExamplesLoadCleanly)
{
    for (const char* name : {"blink-flash.hex", "settings-eeprom.hex"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(VENTRIK_EXAMPLES_DIR) + "/" + name;
        eraseHexImage(image_);
        HexLoadReport report;
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
        EXPECT_GT(image_->highestAddress, 0u);
        EXPECT_GT(report.recordsRead, 1u);
    }
}

}  // namespace
