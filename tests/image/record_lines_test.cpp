/*
 * Checks the text lines of a hex file, the formatters' return values and the predicted line count
 * against fixed values, then runs formatter and loader against each other. The table tests need no
 * files or image. The round trip builds a file in memory, writes it to the fixture's temp folder,
 * loads it into the fixture's erased image and compares cells.
 */
#include "image/record_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/hex_image.h"
#include "image_fixture.h"

namespace {

TEST(RecordLines, DataLinesByteForByte) {
    struct Case {
        const char* name;
        uint16_t address;
        uint8_t data[16];
        const char* line;
    };
    // The last two digits make the sum of the line's bytes 0 modulo 256. In the first case 0x10 +
    // 0xAA + 0xBB + 14 * 0xFF is 3943, or 0x67 modulo 256, and 0x100 - 0x67 gives 99.
    const Case cases[] = {
        {"two bytes then erased cells",
         0x0000,
         {0xAA, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         ":10000000AABBFFFFFFFFFFFFFFFFFFFFFFFFFFFF99\n"},
        {"last block of a segment",
         0xFFF0,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         ":10FFF000000102030405060708090A0B0C0D0E0F89\n"},
        // A sum of 0 modulo 256 gives checksum 00, not 100.
        {"sum wraps to zero",
         0x0000,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[45];
        // The fill leaves no zero byte, so the terminator that std::string(out) needs must come
        // from the formatter. The 44 returned leaves it out, hence 45 bytes.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(formatDataRecordLine(out, c.address, c.data), 44);
        EXPECT_EQ(std::string(out), c.line);
    }
}

TEST(RecordLines, SegmentLinesByteForByte) {
    struct Case {
        uint16_t segment;
        const char* line;
    };
    const Case cases[] = {
        {0x1000, ":020000021000EC\n"},
        {0x0000, ":020000020000FC\n"},
        {0xF000, ":02000002F0000C\n"},
        {0xABCD, ":02000002ABCD84\n"},
    };
    for (const Case& c : cases) {
        char out[17];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(formatSegmentRecordLine(out, c.segment), 16);
        EXPECT_EQ(std::string(out), c.line);
    }
}

TEST(RecordLines, EndOfFileLine) { EXPECT_STREQ(kEndOfFileRecordLine, ":00000001FF\n"); }

TEST(RecordLines, LineCountOfAnUpload) {
    struct Case {
        uint32_t highestAddress;
        uint32_t lines;
    };
    // The argument is an exclusive end: 16 fits one data line, 17 needs two. The last row would
    // overflow 32 bits if rounded up by adding 15 first.
    const Case cases[] = {
        {0, 1},  // only the end-of-file line
        {1, 2},
        {2, 2},
        {16, 2},
        {17, 3},
        {0xFFF0, 4095 + 1},      // the block at 0xFFF0 is not reached
        {0xFFF1, 4096 + 1 + 1},  // ... now it is, and its segment line follows
        {0x10000, 4096 + 1 + 1},
        {0x10001, 4097 + 1 + 1},
        {0x100000, 65536 + 16 + 1},  // the most the upload can send
        {0xFFFFFFFF, 0x10000000 + 0x10000 + 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordLineCount(c.highestAddress), c.lines) << "highestAddress 0x" << std::hex << c.highestAddress;
}

class RecordLinesRoundTrip : public ImageFixture {};

// Lines formatted from an image, read back by the loader, rebuild the image:
// the checksums agree and every segment line places the next block.
TEST_F(RecordLinesRoundTrip, FormattedLinesReloadToTheSameImage) {
    // Four blocks past 64 KiB, so the file needs one segment line.
    const uint32_t size = 0x10000 + 0x40;
    std::string file;
    char line[45];
    uint16_t segment = 0;
    for (uint32_t a = 0; a < size; a += 16) {
        uint8_t block[16];
        // The products alone repeat every 256 cells; adding a >> 8 makes neighbouring 256-cell
        // pages differ.
        for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>((a + i) * 7 + (a >> 8));
        const uint16_t recordAddress = static_cast<uint16_t>(a & 0xFFFF);
        formatDataRecordLine(line, recordAddress, block);
        file += line;
        if (recordAddress == 0xFFF0) {
            // A segment counts in units of 16 bytes, so 0x1000 moves the base by 0x10000 just as
            // recordAddress wraps to 0.
            segment = static_cast<uint16_t>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            file += line;
        }
    }
    file += kEndOfFileRecordLine;
    EXPECT_EQ(static_cast<uint32_t>(std::count(file.begin(), file.end(), '\n')), recordLineCount(size));

    const std::string path = writeFile("roundtrip.hex", file);
    HexLoadReport report;
    ASSERT_EQ(loadHexFile(path.c_str(), image_, &report), kHexLoadLoaded);
    // 4100 data records plus one segment and one end-of-file record.
    EXPECT_EQ(report.recordsRead, size / 16 + 2);
    EXPECT_EQ(image_->highestAddress, size);
    for (uint32_t a = 0; a < size; ++a)
        ASSERT_EQ(image_->bytes[a], static_cast<uint8_t>(a * 7 + ((a & ~15u) >> 8))) << "cell " << a;
}

}  // namespace
