/*
 * Loads S-record, ELF and raw binary files through loadHexFile and compares the result code, the
 * report and the image's cells with what the file should give. Input comes from fixture files or
 * is built here by srecord() and elfFile(), which share no code with the loader, so an error in
 * the loader cannot hide in its own test data. Most tests walk a table of cases: a case is written
 * to a file, FirmwareLoad::load() clears the image and the report and loads it, and the checks
 * then read both. Because load() resets that shared state, checks on one load have to come before
 * the next. The last test needs no file: it checks the table of formats behind the command line,
 * the settings and the file dialogue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image/hex_image.h"
#include "image_fixture.h"
#include "tests/support/test_os.h"

namespace {

using Cells = std::vector<std::pair<uint32_t, uint8_t>>;

// Reads in binary mode so that no byte is translated. ASSERT cannot be used in a function that
// returns a value, so an unreadable file is reported by EXPECT and comes back as an empty string;
// a caller that goes on to compare has to rule that out itself.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fixturePath(const std::string& name) { return std::string(VENTRIK_FIXTURES_DIR) + "/" + name; }

// An S-record line with its count and checksum, independent of the loader: type 1/5/9
// have 2 address bytes, 2/6/8 three, 3/7 four, 0 two.
std::string srecord(int type, uint32_t address, const std::vector<uint8_t>& data) {
    static const int addressLength[10] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    // The type is used as an index, so it has to be 0 to 9. Worked through for type 1, address
    // 0x0100 and data AA BB: n is 2, the count byte is 2 + 2 + 1 = 5, and the line becomes
    // S1050100AABB94.
    const int n = addressLength[type];
    // The count covers the address, the data and the checksum, but not itself. It is one byte, so
    // address and data together may take up to 254 bytes here.
    std::vector<uint8_t> bytes{static_cast<uint8_t>(n + data.size() + 1)};
    for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(address >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    // The checksum is the ones' complement of the sum's low byte, with the count byte included in
    // the sum: 05 + 01 + 00 + AA + BB = 0x16B, and the complement of 6B is 94.
    bytes.push_back(static_cast<uint8_t>(~sum));
    std::string text = "S" + std::to_string(type);
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(b));
        text += digits;
    }
    return text + "\n";
}

// Values wrap after 0xFF. A run that contains 0xFF would hold a cell that looks erased, which
// expectCells() leaves out of its count.
std::vector<uint8_t> counting(uint8_t first, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

Cells cellsOf(uint32_t address, const std::vector<uint8_t>& bytes) {
    Cells cells;
    for (size_t i = 0; i < bytes.size(); ++i) cells.emplace_back(address + i, bytes[i]);
    return cells;
}

// Joins the expectations for separate address ranges. The ranges must not share an address, since
// expectCells() would count such a cell twice.
Cells operator+(Cells a, const Cells& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------- a small ELF writer

struct ElfSegment {
    // Segments of another type, such as 4 (PT_NOTE), are written to the file in the same way; the
    // tests use them to see that the loader passes them by.
    uint32_t type = 1;  // PT_LOAD
    uint64_t physicalAddress = 0;
    uint64_t virtualAddress = 0;
    std::vector<uint8_t> bytes;
    // May be left at 0: elfFile() raises it to the file size. A larger value describes a tail that
    // is zeroed in memory and has no bytes in the file, as .bss does.
    uint64_t memorySize = 0;  // at least the bytes' size
    // Set to place the segment's file bytes elsewhere or claim more than there are.
    uint64_t offsetOverride = 0;
    // Zero in either override means "use the real value", so an offset or a size of 0 cannot be
    // forced this way.
    uint64_t fileSizeOverride = 0;
};

struct ElfLayout {
    bool wide = false;
    bool bigEndian = false;
};

// Overwrites bytes that exist already; the string does not grow, so the caller must have made room
// up to at + size. The value 2 in two bytes gives 02 00 in little endian and 00 02 in big endian.
void put(std::string& file, size_t at, uint64_t value, int size, bool bigEndian) {
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (bigEndian ? size - 1 - i : i);
        file[at + i] = static_cast<char>(value >> shift);
    }
}

// Header, program header table right after it, then each segment's bytes in turn.
std::string elfFile(ElfLayout layout, const std::vector<ElfSegment>& segments) {
    const bool big = layout.bigEndian;
    const size_t headerSize = layout.wide ? 64 : 52;
    const size_t entrySize = layout.wide ? 56 : 32;
    // Header and table are laid out as zeros first, so that put() has room and the segments' bytes
    // can simply be appended. Fields not written below stay 0, among them the machine and the
    // version at offset 20. With one segment the bytes start at 52 + 32 = 84 in ELF32 and at 64 +
    // 56 = 120 in ELF64.
    std::string file(headerSize + entrySize * segments.size(), '\0');
    file[0] = 0x7F;
    file[1] = 'E';
    file[2] = 'L';
    file[3] = 'F';
    file[4] = layout.wide ? 2 : 1;
    file[5] = big ? 2 : 1;
    file[6] = 1;
    put(file, 16, 2, 2, big);  // ET_EXEC
    // Both branches write the same four fields: the table's offset, the header's size, the size of
    // a table entry and the number of entries. Their places differ because the entry point and the
    // two table offsets before them take 8 bytes in ELF64 and 4 in ELF32.
    if (layout.wide) {
        put(file, 32, headerSize, 8, big);
        put(file, 52, headerSize, 2, big);
        put(file, 54, entrySize, 2, big);
        put(file, 56, segments.size(), 2, big);
    } else {
        put(file, 28, headerSize, 4, big);
        put(file, 40, headerSize, 2, big);
        put(file, 42, entrySize, 2, big);
        put(file, 44, segments.size(), 2, big);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const ElfSegment& s = segments[i];
        // The current end of the file is where this segment's bytes will be appended at the end of
        // the loop, so the offset has to be taken before the append. With four ELF32 segments the
        // table ends at 52 + 4 * 32 = 180; a first segment of 16 bytes sits at 180 and the next
        // one at 196.
        const uint64_t offset = s.offsetOverride ? s.offsetOverride : file.size();
        const uint64_t fileSize = s.fileSizeOverride ? s.fileSizeOverride : s.bytes.size();
        const uint64_t memorySize = std::max<uint64_t>(s.memorySize, fileSize);
        const size_t at = headerSize + i * entrySize;
        put(file, at, s.type, 4, big);
        // ELF64 keeps the segment's flags right after its type, so the offset follows at 8; ELF32
        // has them near the end of the entry and the offset at 4. Flags and alignment are left 0
        // in both.
        if (layout.wide) {
            put(file, at + 8, offset, 8, big);
            put(file, at + 16, s.virtualAddress, 8, big);
            put(file, at + 24, s.physicalAddress, 8, big);
            put(file, at + 32, fileSize, 8, big);
            put(file, at + 40, memorySize, 8, big);
        } else {
            put(file, at + 4, offset, 4, big);
            put(file, at + 8, s.virtualAddress, 4, big);
            put(file, at + 12, s.physicalAddress, 4, big);
            put(file, at + 16, fileSize, 4, big);
            put(file, at + 20, memorySize, 4, big);
        }
        file.append(s.bytes.begin(), s.bytes.end());
    }
    return file;
}

// Class and byte order change the place and the reading of the header fields independently, so the
// segment tests run through all four combinations.
const ElfLayout kElfLayouts[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string layoutName(ElfLayout layout) {
    return std::string(layout.wide ? "ELF64 " : "ELF32 ") + (layout.bigEndian ? "big endian" : "little endian");
}

// ---------------------------------------------------------------- fixtures

class FirmwareLoad : public ImageFixture {
protected:
    // Erasing the image and the report first makes the cases in a table independent: a cell or a
    // reason left by the case before would otherwise pass for a result of this one. The options
    // not passed in, such as the stop request, keep their defaults.
    HexLoadResult load(const std::string& path, FirmwareFormat format, uint32_t limit = kHexImageSize,
                       uint32_t binaryOffset = 0) {
        eraseHexImage(image_);
        report_ = HexLoadReport{};
        HexLoadOptions options;
        options.format = format;
        options.addressLimit = limit;
        options.binaryOffset = binaryOffset;
        return loadHexFile(path.c_str(), image_, &report_, options);
    }

    // Every cell the load changed is listed in cells, with its value.
    void expectCells(const Cells& cells) {
        // Checking the listed cells alone would miss a byte stored somewhere else, so the total is
        // compared too. A value of 0xFF cannot be told from an erased cell and is therefore
        // checked at its address but left out of the total.
        size_t expectedWritten = 0;
        for (const auto& [address, value] : cells) {
            EXPECT_EQ(image_->bytes[address], value) << "cell 0x" << std::hex << address;
            expectedWritten += value != 0xFF;
        }
        EXPECT_EQ(writtenCells(), expectedWritten);
    }

    HexLoadReport report_{};
};

// The images of files that real tools made equal, byte for byte, what srec_cat -Binary or
// objcopy -O binary makes of the same file. Those binaries start at the lowest address
// that holds data, so the image is compared from there on.
TEST_F(FirmwareLoad, ImagesEqualWhatTheToolsMake) {
    // One row pairs a file with the binary a tool made of it. The field lowest is the address of
    // the binary's first byte, since a binary holds no addresses; dataRecords counts data lines in
    // an S-record file and segments with file bytes in an ELF file.
    struct Case {
        const char* file;
        FirmwareFormat format;
        const char* reference;
        uint32_t lowest;
        unsigned dataRecords;
    };
    const Case cases[] = {
        {"blink.s19", FirmwareFormat::SRecord, "blink.bin", 0, 10},
        {"blink.s28", FirmwareFormat::SRecord, "blink.bin", 0, 10},
        {"blink.s37", FirmwareFormat::SRecord, "blink.bin", 0, 10},
        {"blink-data-only.s37", FirmwareFormat::SRecord, "blink.bin", 0, 10},
        {"eeprom.s19", FirmwareFormat::SRecord, "eeprom.bin", 0, 1},
        {"eeprom-high.s37", FirmwareFormat::SRecord, "eeprom.bin", 0x12340, 1},
        {"avr.elf", FirmwareFormat::Elf, "avr.bin", 0, 2},
        {"elf64le.elf", FirmwareFormat::Elf, "elf64le.bin", 0x1000, 2},
        {"elf32be.elf", FirmwareFormat::Elf, "elf32be.bin", 0x1000, 2},
        {"elf64be.elf", FirmwareFormat::Elf, "elf64be.bin", 0x1000, 2},
    };
    for (const Case& c : cases) {
        const std::string reference = readFile(fixturePath(c.reference));
        // An empty reference would make the comparison below cover no bytes and pass.
        ASSERT_FALSE(reference.empty()) << c.reference;
        size_t referenceCells = 0;
        for (char b : reference) referenceCells += static_cast<uint8_t>(b) != 0xFF;
        // By content, and as the format chosen.
        for (FirmwareFormat format : {FirmwareFormat::Auto, c.format}) {
            SCOPED_TRACE(std::string(c.file) + " as " + firmwareFormatName(format));
            ASSERT_EQ(load(fixturePath(c.file), format), kHexLoadLoaded) << report_.reason;
            EXPECT_EQ(report_.format, c.format);
            EXPECT_EQ(report_.lowestAddress, c.lowest);
            EXPECT_EQ(report_.dataRecords, c.dataRecords);
            EXPECT_EQ(report_.fileSize, std::filesystem::file_size(fixturePath(c.file)));
            // highestAddress is one past the last byte, so it equals the start plus the length.
            // This is an ASSERT because the byte comparison after it means little when the lengths
            // differ.
            ASSERT_EQ(image_->highestAddress, c.lowest + reference.size());
            EXPECT_EQ(std::memcmp(image_->bytes + c.lowest, reference.data(), reference.size()), 0);
            // The comparison above covers the range from the lowest address to the end of the
            // reference. Equal totals on top of that mean nothing was stored outside it, for
            // example below 0x12340 for eeprom-high.s37.
            EXPECT_EQ(writtenCells(), referenceCells);
        }
    }
}

// The run address of initialised data is RAM far beyond any image; its load address
// follows the code in flash. Zeroed data (.bss) has no file bytes and adds nothing.
TEST_F(FirmwareLoad, ElfDataGoesToItsLoadAddressNotItsRunAddress) {
    struct Case {
        const char* file;
        // Zero means the address is not fixed and is worked out from the end of the image after
        // the load.
        uint32_t dataAt;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {"avr.elf", 0, {1, 2, 3, 5, 8, 13, 21, 34}},
        {"elf32be.elf", 0x1020, counting(0xD0, 8)},
        {"elf64le.elf", 0x1020, counting(0xD0, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(load(fixturePath(c.file), FirmwareFormat::Elf, 0x100000), kHexLoadLoaded) << report_.reason;
        // The AVR code's length is the compiler's: its data is the image's last 8 bytes.
        const uint32_t at = c.dataAt ? c.dataAt : image_->highestAddress - 8;
        // For the two files with a fixed address this says that the image ends at 0x1028, straight
        // after the 8 data bytes, so the zeroed data has not made it longer.
        EXPECT_EQ(image_->highestAddress, at + 8);
        EXPECT_EQ(std::vector<uint8_t>(image_->bytes + at, image_->bytes + at + 8), c.data);
    }
}

TEST_F(FirmwareLoad, BinaryAtAnOffsetEqualsSrecCatsPlacement) {
    const std::string bin = fixturePath("blink.bin");
    // A second image is needed because the fixture's own holds the binary load it is compared
    // with. It does not go through load(), so the loop erases it by hand before use, and it is
    // released at the end.
    HexImage* reference = createHexImage();
    ASSERT_NE(reference, nullptr);
    struct Case {
        uint32_t offset;
        std::string placedBySrecCat;
    };
    const Case cases[] = {
        {0, std::string(VENTRIK_EXAMPLES_DIR) + "/blink-flash.hex"},
        {0x1000, fixturePath("blink-at-0x1000.hex")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.placedBySrecCat);
        eraseHexImage(reference);
        ASSERT_EQ(loadHexFile(c.placedBySrecCat.c_str(), reference, nullptr), kHexLoadLoaded);
        ASSERT_EQ(load(bin, FirmwareFormat::Binary, kHexImageSize, c.offset), kHexLoadLoaded) << report_.reason;
        EXPECT_EQ(report_.format, FirmwareFormat::Binary);
        EXPECT_EQ(report_.lowestAddress, c.offset);
        EXPECT_EQ(report_.dataRecords, 1u);
        EXPECT_EQ(image_->highestAddress, reference->highestAddress);
        // The whole image is compared, not just the part with data, so with offset 0x1000 the
        // cells below it must still be erased as well.
        EXPECT_EQ(std::memcmp(image_->bytes, reference->bytes, kHexImageSize), 0);
    }
    releaseHexImage(reference);
}

// ---------------------------------------------------------------- S-record

struct SRecordCase {
    const char* name;
    std::string content;
    HexLoadResult result;
    // Counts from 1 and includes blank lines; 0 stands for a load that did not fail.
    unsigned failingLine;
    const char* reason;
    Cells cells;  // every cell the file changes
    uint32_t limit = kHexImageSize;
};

TEST_F(FirmwareLoad, SRecordsLoadByTypeAndCheckEverything) {
    const std::string header = srecord(0, 0, {'b', 'o', 'o', 't'});
    const std::string s1 = srecord(1, 0x0100, {0xAA, 0xBB});
    const std::string end = srecord(9, 0, {});
    // Some rows rest on sums. In "data checksum", 05 + 02 + 00 + CC + DD is 0x1B0, whose low byte
    // has the complement 4F. A byte count of 6 needs 2 + 2 + 2 * 6 = 16 characters. The longest
    // record has 4 + 2 * 255 = 514 characters, so S1 with 513 digits is one too many. An S1
    // without data still counts as a data record for S5 and S6. A record that crosses the limit
    // stores none of its bytes, not even those below it.
    const SRecordCase cases[] = {
        {"S1 with header and end", header + s1 + end, kHexLoadLoaded, 0, "", cellsOf(0x100, {0xAA, 0xBB})},
        {"S2 and S3 addresses", srecord(2, 0x012345, {1, 2}) + srecord(3, 0x00154321, {3}) + srecord(8, 0, {}),
         kHexLoadLoaded, 0, "", cellsOf(0x12345, {1, 2}) + cellsOf(0x154321, {3})},
        {"lower-case digits, CR LF, blank lines", "\r\nS1050100aabb94\r\n\r\n", kHexLoadLoaded, 0, "",
         cellsOf(0x100, {0xAA, 0xBB})},
        {"no end record", s1, kHexLoadLoaded, 0, "", cellsOf(0x100, {0xAA, 0xBB})},
        {"S5 count matches", s1 + srecord(1, 0x200, {}) + srecord(5, 2, {}) + end, kHexLoadLoaded, 0, "",
         cellsOf(0x100, {0xAA, 0xBB})},
        {"S6 count matches", s1 + srecord(6, 1, {}) + srecord(7, 0, {}), kHexLoadLoaded, 0, "",
         cellsOf(0x100, {0xAA, 0xBB})},
        {"lines after the end record are not read", s1 + end + "junk\n" + srecord(1, 0x200, {1}), kHexLoadLoaded, 0, "",
         cellsOf(0x100, {0xAA, 0xBB})},
        {"DOS end-of-file byte at the end", s1 + "\x1A", kHexLoadLoaded, 0, "", cellsOf(0x100, {0xAA, 0xBB})},
        {"record ending at the limit", srecord(2, 0xFFFFE, {7, 8}), kHexLoadLoaded, 0, "", cellsOf(0xFFFFE, {7, 8}),
         0x100000},

        // Failures: earlier records stay, nothing of the failing one or after it.
        {"S5 count wrong", s1 + srecord(5, 3, {}) + srecord(1, 0x200, {1}), kHexLoadMalformedRecord, 2,
         "record count is 3, the file has 1 data record before it", cellsOf(0x100, {0xAA, 0xBB})},
        {"S6 count wrong", s1 + srecord(1, 0x200, {}) + srecord(6, 0x10002, {}), kHexLoadMalformedRecord, 3,
         "record count is 65538, the file has 2 data records before it", cellsOf(0x100, {0xAA, 0xBB})},
        {"data checksum", s1 + "S1050200CCDD00\n", kHexLoadChecksumMismatch, 2,
         "checksum is 00, the record's bytes need 4F", cellsOf(0x100, {0xAA, 0xBB})},
        {"header checksum",
         "S0030000FB\n" + s1,
         kHexLoadChecksumMismatch,
         1,
         "checksum is FB, the record's bytes need FC",
         {}},
        {"end record checksum", s1 + "S9030000FB\n", kHexLoadChecksumMismatch, 2,
         "checksum is FB, the record's bytes need FC", cellsOf(0x100, {0xAA, 0xBB})},
        {"reserved S4", s1 + "S4030000FC\n", kHexLoadMalformedRecord, 2, "record type S4 is reserved",
         cellsOf(0x100, {0xAA, 0xBB})},
        {"Intel HEX line among S-records", s1 + ":02000000AABB99\n", kHexLoadMalformedRecord, 2,
         "line does not start with S0 to S9", cellsOf(0x100, {0xAA, 0xBB})},
        {"no hex digit", "S1050100AGBB94\n", kHexLoadMalformedRecord, 1, "'G' at column 10 is not a hex digit", {}},
        {"blank inside a record",
         "S1050100 AABB94\n",
         kHexLoadMalformedRecord,
         1,
         "byte 0x20 at column 9 is not a hex digit",
         {}},
        {"text shorter than its count",
         "S1060100AABB94\n",
         kHexLoadMalformedRecord,
         1,
         "record text is 14 characters, its byte count 6 needs 16",
         {}},
        {"count without room for the address",
         "S10201FC\n",
         kHexLoadMalformedRecord,
         1,
         "S1 record has byte count 2, needs at least 3",
         {}},
        {"end record with data",
         "S904000001FA\n",
         kHexLoadMalformedRecord,
         1,
         "S9 record has byte count 4, needs 3",
         {}},
        {"line longer than any record",
         "S1" + std::string(513, '0') + "\n",
         kHexLoadMalformedRecord,
         1,
         "line longer than any record",
         {}},
        {"record crossing the limit", s1 + srecord(2, 0xFFFFE, {7, 8, 9}), kHexLoadAddressOutOfReach, 2,
         "address 0x100000 is not below 0x100000", cellsOf(0x100, {0xAA, 0xBB}), 0x100000},
        {"32-bit addresses do not wrap",
         srecord(3, 0xFFFFFFF0, counting(0, 32)),
         kHexLoadAddressOutOfReach,
         1,
         "address 0xFFFFFFF0 is not below 0x170000",
         {}},
        {"DOS end-of-file byte before more records", s1 + "\x1A\n" + srecord(1, 0x200, {1}), kHexLoadMalformedRecord, 2,
         "line does not start with S0 to S9", cellsOf(0x100, {0xAA, 0xBB})},
    };
    for (const SRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("case.s19", c.content);
        EXPECT_EQ(load(path, FirmwareFormat::SRecord, c.limit), c.result);
        EXPECT_EQ(report_.failingLine, c.failingLine);
        EXPECT_STREQ(report_.reason, c.reason);
        EXPECT_EQ(report_.format, FirmwareFormat::SRecord);
        // Also run for rows that fail: a bad record ends the load, but what the records before it
        // stored stays in the image, unlike with a broken ELF file.
        expectCells(c.cells);
    }
}

// ---------------------------------------------------------------- ELF

TEST_F(FirmwareLoad, ElfLoadsSegmentFileBytesAtPhysicalAddresses) {
    const std::vector<ElfSegment> segments = {
        {1, 0x100, 0x100, counting(0x10, 16)},
        // Initialised data: run in RAM, stored after the code; its .bss tail adds nothing.
        {1, 0x110, 0x20000000, counting(0x80, 4), 0x40},
        // .bss alone, far beyond the limit: no file bytes, so not judged.
        {1, 0x20000004, 0x20000004, {}, 0x100},
        // Notes and other segment types are not memory.
        {4, 0x300, 0x300, counting(0xE0, 8)},
    };
    for (ElfLayout layout : kElfLayouts) {
        SCOPED_TRACE(layoutName(layout));
        const std::string path = writeFile("case.elf", elfFile(layout, segments));
        ASSERT_EQ(load(path, FirmwareFormat::Auto, 0x100000), kHexLoadLoaded) << report_.reason;
        EXPECT_EQ(report_.format, FirmwareFormat::Elf);
        // All four table entries count as read, the note and the .bss segment included; just the
        // two that bring bytes count as data. The image ends at 0x110 + 4 = 0x114, although the
        // second segment takes 0x40 bytes in memory.
        EXPECT_EQ(report_.recordsRead, 4u);
        EXPECT_EQ(report_.dataRecords, 2u);
        EXPECT_EQ(report_.lowestAddress, 0x100u);
        EXPECT_EQ(image_->highestAddress, 0x114u);
        expectCells(cellsOf(0x100, counting(0x10, 16)) + cellsOf(0x110, counting(0x80, 4)));
    }
}

TEST_F(FirmwareLoad, BrokenElfFilesStoreNothing) {
    // A sound segment covering 0x100 to 0x10F. Where it stands before the broken one, the image
    // must be empty all the same, so the loader has to judge the whole table before it stores the
    // first byte.
    const ElfSegment code{1, 0x100, 0x100, counting(0x10, 16)};
    struct Case {
        const char* name;
        std::vector<ElfSegment> segments;
        HexLoadResult result;
        // Counts the table's entries from 1; 0 means the fault belongs to the file as a whole and
        // not to one segment.
        unsigned failingSegment;
        const char* reason;
    };
    // In the first row, 0xFFFF8 plus 16 bytes reaches 0x100000 with its ninth byte. In the two
    // "file bytes" rows the last value given is an override: one claims 0x1000 bytes where 4 were
    // written, the other points to offset 0x100000. In the overlap rows 0x108 to 0x10F is shared,
    // and the entry later in the table is blamed even if its address is the lower one.
    const Case cases[] = {
        {"segment past the limit",
         {code, {1, 0xFFFF8, 0xFFFF8, counting(0, 16)}},
         kHexLoadAddressOutOfReach,
         2,
         "address 0x100000 is not below 0x100000"},
        {"addresses near 4 GiB do not wrap",
         {code, {1, 0xFFFFFFF0, 0xFFFFFFF0, counting(0, 32)}},
         kHexLoadAddressOutOfReach,
         2,
         "address 0xFFFFFFF0 is not below 0x100000"},
        {"file bytes past the file's end",
         {code, {1, 0x200, 0x200, counting(0, 4), 0, 0, 0x1000}},
         kHexLoadMalformedRecord,
         2,
         "file bytes for address 0x200 run past the file's end"},
        {"file bytes at an offset past the end",
         {{1, 0x200, 0x200, counting(0, 4), 0, 0x100000}, code},
         kHexLoadMalformedRecord,
         1,
         "file bytes for address 0x200 run past the file's end"},
        {"no segment at all", {}, kHexLoadNoData, 0, "holds no data: no loadable segment carries file bytes"},
        {"only .bss and a note",
         {{1, 0x200, 0x200, {}, 0x100}, {4, 0x300, 0x300, counting(0xE0, 8)}},
         kHexLoadNoData,
         0,
         "holds no data: no loadable segment carries file bytes"},
        // Which segment's bytes a shared cell gets would be an accident of the table's order.
        {"overlapping load addresses",
         {code, {1, 0x108, 0x20000000, counting(0x80, 8)}},
         kHexLoadMalformedRecord,
         2,
         "its bytes at 0x108 to 0x10F overlap those of segment 1 at 0x100 to 0x10F"},
        {"overlap named by the later segment, whatever its address",
         {{1, 0x108, 0x108, counting(0x80, 8)}, code},
         kHexLoadMalformedRecord,
         2,
         "its bytes at 0x100 to 0x10F overlap those of segment 1 at 0x108 to 0x10F"},
    };
    for (const Case& c : cases) {
        for (ElfLayout layout : kElfLayouts) {
            SCOPED_TRACE(std::string(c.name) + ", " + layoutName(layout));
            const std::string path = writeFile("case.elf", elfFile(layout, c.segments));
            EXPECT_EQ(load(path, FirmwareFormat::Elf, 0x100000), c.result);
            EXPECT_EQ(report_.failingSegment, c.failingSegment);
            EXPECT_EQ(report_.failingLine, 0u);
            EXPECT_STREQ(report_.reason, c.reason);
            EXPECT_EQ(report_.dataRecords, 0u);
            EXPECT_EQ(image_->highestAddress, 0u);
            EXPECT_EQ(writtenCells(), 0u);
        }
    }
}

TEST_F(FirmwareLoad, BrokenElfHeadersAreNamed) {
    const std::string good = elfFile({true, false}, {{1, 0x100, 0x100, counting(0x10, 16)}});
    // Works on a copy, so the patches do not add up. The offsets are those of a little-endian
    // ELF64 header, which good is: 4 is the class, 5 the byte order, 32 the table's offset and 54
    // the entry size. Bytes that contain a zero need an explicit length, as a plain literal would
    // end there.
    auto patched = [&](size_t at, std::string bytes) { return std::string(good).replace(at, bytes.size(), bytes); };
    struct Case {
        const char* name;
        std::string content;
        const char* reason;
    };
    // The file cut to 5 bytes is measured against the 52 bytes of the smaller header, the one cut
    // to 40 against the 64 of its own class. The table offset 00 10 00 00 reads as 0x1000, far
    // beyond the 64 + 56 + 16 = 136 bytes of the file.
    const Case cases[] = {
        {"cut after the magic", good.substr(0, 5), "ELF header is cut short: 5 of 52 bytes"},
        {"cut in the header", good.substr(0, 40), "ELF header is cut short: 40 of 64 bytes"},
        {"unknown class", patched(4, "\x03"), "ELF class 3 is neither 32-bit (1) nor 64-bit (2)"},
        {"unknown byte order", patched(5, std::string(1, '\0')),
         "ELF byte order 0 is neither little (1) nor big endian (2)"},
        {"program header entries too small", patched(54, std::string("\x20\x00", 2)),
         "program header size 32 is below 56"},
        {"program header table past the end", patched(32, std::string("\x00\x10\x00\x00", 4)),
         "program header table at 0x1000 runs past the file's end"},
        {"not ELF at all", ":00000001FF\n", "no ELF header at the file's start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The format is chosen here, not found by content: otherwise the last row would load as
        // Intel HEX and not reach the ELF header check.
        EXPECT_EQ(load(writeFile("case.elf", c.content), FirmwareFormat::Elf), kHexLoadMalformedRecord);
        EXPECT_STREQ(report_.reason, c.reason);
        EXPECT_EQ(report_.failingSegment, 0u);
        EXPECT_EQ(writtenCells(), 0u);
    }
}

// ---------------------------------------------------------------- binary

TEST_F(FirmwareLoad, BinaryBytesAreTakenAsTheyAre) {
    // Text, blanks and a trailing DOS end-of-file byte are data in a binary file.
    const std::string text = ":00000001FF\r\n \x1A";
    struct Case {
        const char* name;
        std::string content;
        uint32_t offset;
        HexLoadResult result;
        const char* reason;
        Cells cells;
        uint32_t limit = 0x100000;
    };
    // The limit is exclusive: 16 bytes at 0xFFFF0 end exactly at 0x100000 and load, 17 do not, and
    // none of them is stored. The empty file has an offset past the limit and is still reported as
    // empty, because there is no byte to place. In the last row the limit asked for is larger than
    // the image, and the image's own size of 0x170000 applies instead.
    const Case cases[] = {
        {"text kept whole", text, 0x20, kHexLoadLoaded, "",
         cellsOf(0x20, std::vector<uint8_t>(text.begin(), text.end()))},
        {"ending at the limit", std::string(16, '\x5A'), 0xFFFF0, kHexLoadLoaded, "",
         cellsOf(0xFFFF0, std::vector<uint8_t>(16, 0x5A))},
        {"empty file", "", 0x200000, kHexLoadNoData, "holds no data: it is empty", {}},
        {"one byte past the limit",
         std::string(17, '\x5A'),
         0xFFFF0,
         kHexLoadAddressOutOfReach,
         "address 0x100000 is not below 0x100000",
         {}},
        {"offset past the limit",
         "\x01",
         0x200000,
         kHexLoadAddressOutOfReach,
         "address 0x200000 is not below 0x100000",
         {}},
        {"offset past the image",
         "\x01",
         0xFFFFFFFF,
         kHexLoadAddressOutOfReach,
         "address 0xFFFFFFFF is not below 0x170000",
         {},
         0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(writeFile("case.bin", c.content), FirmwareFormat::Binary, c.limit, c.offset), c.result);
        EXPECT_STREQ(report_.reason, c.reason);
        // A binary file counts as a single record, however long it is. For the first row the image
        // ends at 0x20 + 15 = 0x2F.
        EXPECT_EQ(report_.dataRecords, c.cells.empty() ? 0u : 1u);
        EXPECT_EQ(image_->highestAddress, c.cells.empty() ? 0u : c.offset + c.content.size());
        expectCells(c.cells);
    }
}

// ---------------------------------------------------------------- the end record

// A text without its end record is what a file cut short, or still being written, looks
// like; the loader takes it and says so, so that a station can refuse it.
TEST_F(FirmwareLoad, ATextWithoutItsEndRecordIsMarked) {
    const std::string data = ":02000000AABB99\n";
    const std::string s1 = srecord(1, 0x100, {0xAA, 0xBB});
    struct Case {
        const char* name;
        std::string content;
        FirmwareFormat format;
        HexLoadResult result;
        // Set just for a load that succeeds and whose format has an end record. A text that fails
        // already has its error, and binary and ELF have no such record to miss.
        bool endRecordMissing;
    };
    const Case cases[] = {
        {"Intel HEX with its end record", data + ":00000001FF\n", FirmwareFormat::Auto, kHexLoadLoaded, false},
        {"Intel HEX cut at a line", data, FirmwareFormat::Auto, kHexLoadLoaded, true},
        {"Intel HEX cut before the DOS end-of-file byte", data + "\x1A", FirmwareFormat::Auto, kHexLoadLoaded, true},
        {"S-record with S9", s1 + srecord(9, 0, {}), FirmwareFormat::Auto, kHexLoadLoaded, false},
        {"S-record cut at a line", srecord(0, 0, {}) + s1, FirmwareFormat::Auto, kHexLoadLoaded, true},
        {"a failing text is not marked", data + ":02000000AABB98\n", FirmwareFormat::Auto, kHexLoadChecksumMismatch,
         false},
        {"binary has no end record", "\x01\x02", FirmwareFormat::Binary, kHexLoadLoaded, false},
        {"nor has ELF", elfFile({}, {{1, 0, 0, counting(1, 4)}}), FirmwareFormat::Auto, kHexLoadLoaded, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(writeFile("case.fw", c.content), c.format), c.result) << report_.reason;
        EXPECT_EQ(report_.endRecordMissing, c.endRecordMissing);
    }
}

// ---------------------------------------------------------------- choosing the format

TEST_F(FirmwareLoad, FormatIsToldByContentAndBinaryIsNeverGuessed) {
    const std::string elf = elfFile({false, true}, {{1, 0x100, 0x100, counting(1, 4)}});
    struct Case {
        const char* name;
        std::string content;
        HexLoadResult result;
        FirmwareFormat format;
    };
    // An Intel HEX or S-record file with no data records still loads, since its records are valid;
    // a file of blanks gives "no data" because nothing in it marks a format. The 5000 blanks push
    // the colon beyond the first block read, so the search for a mark must go on past it. The
    // literal for "almost ELF" is split because E is a hex digit and would be taken into the
    // escape before it.
    const Case cases[] = {
        {"ELF magic", elf, kHexLoadLoaded, FirmwareFormat::Elf},
        {"S-record", srecord(0, 0, {}) + srecord(9, 0, {}), kHexLoadLoaded, FirmwareFormat::SRecord},
        {"S-record after blank lines", "\r\n\n  " + srecord(1, 0, {1}), kHexLoadLoaded, FirmwareFormat::SRecord},
        {"Intel HEX", ":00000001FF\n", kHexLoadLoaded, FirmwareFormat::IntelHex},
        {"Intel HEX after blanks past the first block", std::string(5000, ' ') + ":00000001FF\n", kHexLoadLoaded,
         FirmwareFormat::IntelHex},
        // No mark at all: no format is guessed for an empty file.
        {"empty file", "", kHexLoadNoData, FirmwareFormat::Auto},
        {"only blanks and an end-of-file byte", "\r\n \x1A", kHexLoadNoData, FirmwareFormat::Auto},
        {"any other start character", "X02000000AABB99\n", kHexLoadUnknownFormat, FirmwareFormat::Auto},
        {"S without a type digit", "SX\n", kHexLoadUnknownFormat, FirmwareFormat::Auto},
        {"lower-case s", "s1030000FC\n", kHexLoadUnknownFormat, FirmwareFormat::Auto},
        {"almost ELF",
         "\x7F"
         "ELG" +
             elf.substr(4),
         kHexLoadUnknownFormat, FirmwareFormat::Auto},
        {"raw bytes", std::string("\x0C\x94\x34\x00\x0C\x94\x3E\x00", 8), kHexLoadUnknownFormat, FirmwareFormat::Auto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeFile("case.fw", c.content);
        EXPECT_EQ(load(path, FirmwareFormat::Auto), c.result) << report_.reason;
        // The format stays Auto where none was recognised, both for an empty file and for unknown
        // content, so the report does not name a format the loader did not find.
        EXPECT_EQ(report_.format, c.format);
        if (c.result == kHexLoadNoData) {
            const char* what = c.content.empty() ? "it is empty" : "it holds nothing but blanks";
            EXPECT_EQ(std::string(report_.reason),
                      std::string("holds no data: ") + what + ", so it is not ELF, S-record or Intel HEX");
            EXPECT_EQ(writtenCells(), 0u);
        }
        if (c.result == kHexLoadUnknownFormat) {
            // These checks have to come before the binary load below, which resets the report and
            // fills the image with the same bytes.
            EXPECT_STREQ(report_.reason, "not ELF, S-record or Intel HEX; raw binary is read only when chosen");
            EXPECT_EQ(report_.recordsRead, 0u);
            EXPECT_EQ(writtenCells(), 0u);
            // Chosen as binary, the same bytes load as they are.
            EXPECT_EQ(load(path, FirmwareFormat::Binary), kHexLoadLoaded);
            EXPECT_EQ(image_->highestAddress, c.content.size());
        }
    }
}

// The file rules hold whatever the format: only regular files, a size limit, the stop.
TEST_F(FirmwareLoad, EveryFormatKeepsTheFileRules) {
    // Opening a pipe to read can wait for a writer without end, so the loader has to see that it
    // is no regular file before it tries to read from it.
    const std::string fifo = makeWaitingPipe(dir_.u8string(), "pipe");
    ASSERT_FALSE(fifo.empty());
    const std::string elf = elfFile({true, true}, {{1, 0, 0, counting(1, 8)}});
    struct Case {
        FirmwareFormat format;
        std::string content;
    };
    const Case cases[] = {
        {FirmwareFormat::Auto, elf},
        {FirmwareFormat::Elf, elf},
        {FirmwareFormat::SRecord, srecord(1, 0, {1, 2})},
        {FirmwareFormat::Binary, "\x01\x02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(firmwareFormatName(c.format));
        EXPECT_EQ(load(fifo, c.format), kHexLoadCannotOpen);
        EXPECT_STREQ(report_.reason, "not a regular file");

        const std::string path = writeFile("file", c.content);
        // The stop is set before the load begins, so the loader must look at it before it stores
        // anything. loadHexFile is called directly because load() takes no stop request; the image
        // is still empty from the load() of the pipe just before.
        const std::atomic<int> stop{1};
        HexLoadOptions options;
        options.format = c.format;
        options.stopRequest = &stop;
        EXPECT_EQ(loadHexFile(path.c_str(), image_, &report_, options), kHexLoadStopped);
        EXPECT_STREQ(report_.reason, "stopped");
        EXPECT_EQ(writtenCells(), 0u);

        // Grows the file to one byte over the limit; the added bytes are zeros. It comes after the
        // stop check because it changes the same file. With no record read, the refusal must come
        // from the size and not from the zeros at the end.
        std::filesystem::resize_file(path, kHexMaxFileSize + 1);
        EXPECT_EQ(load(path, c.format), kHexLoadFileTooLarge);
        EXPECT_EQ(report_.recordsRead, 0u);
        EXPECT_EQ(writtenCells(), 0u);
    }
}

}  // namespace

namespace {

// A word two rows shared would make one of them unreachable from the command line or the
// settings file; the file dialogue offers every pattern a row has, all of them first.
TEST(FirmwareFormatTable, EveryWordFindsItsOwnRowAndEveryPatternIsOffered) {
    for (const FirmwareFormatRow& row : firmwareFormats()) {
        SCOPED_TRACE(row.name);
        // The option word is looked up in upper case to show that the command line ignores case;
        // the settings word is looked up just as the row spells it.
        std::string upper = row.optionWord;
        for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        ASSERT_NE(firmwareFormatOfOptionWord(upper), nullptr);
        EXPECT_EQ(firmwareFormatOfOptionWord(upper)->format, row.format);
        ASSERT_NE(firmwareFormatOfSettingsWord(row.settingsWord), nullptr);
        EXPECT_EQ(firmwareFormatOfSettingsWord(row.settingsWord)->format, row.format);
        EXPECT_EQ(firmwareFormatOfChoice(static_cast<int>(row.format)), row.format);
        for (bool eeprom : {false, true}) {
            const char* patterns = eeprom ? row.eepromPatterns : row.flashPatterns;
            // A row may have no patterns for one of the two memories; the dialogue then has
            // nothing to offer for it.
            if (patterns == nullptr) continue;
            std::string offered = firmwareDialoguePatterns(eeprom);
            // The dialogue's text is split by '|', and the part before the first one holds the
            // patterns of all formats together. A row's patterns have to appear there and once
            // more after a '|', as an entry of their own.
            std::string every = offered.substr(0, offered.find('|'));
            EXPECT_NE(every.find(patterns), std::string::npos) << every;
            EXPECT_NE(offered.find(std::string("|") + patterns), std::string::npos) << offered;
        }
    }
    EXPECT_EQ(firmwareFormatOfOptionWord("hexfile"), nullptr);
    // A number outside the table, too high or negative, falls back to finding the format by
    // content and is not used as an index.
    EXPECT_EQ(firmwareFormatOfChoice(99), FirmwareFormat::Auto);
    EXPECT_EQ(firmwareFormatOfChoice(-1), FirmwareFormat::Auto);
}

}  // namespace
