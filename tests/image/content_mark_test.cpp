// Which files a binary upload refuses: those whose first bytes prove a format with a mark
// (made by srec_cat, objcopy and the compilers, or crafted near misses), and never raw
// bytes by chance.
#include "image/content_mark.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture_files.h"
#include "tests/support/hex_text.h"

namespace {

FirmwareFormat provenOfText(const std::string& text) {
    return provenFormatOf(reinterpret_cast<const uint8_t*>(text.data()), text.size(), text.size());
}

TEST(ContentMark, FilesOfEveryMarkedFormatAreKnownAndTheirBinariesAreNot) {
    struct Case {
        const char* file;
        FirmwareFormat proven;
    };
    const Case cases[] = {
        {"blink.s19", FirmwareFormat::SRecord},
        {"blink.s28", FirmwareFormat::SRecord},
        {"blink.s37", FirmwareFormat::SRecord},
        {"blink-data-only.s37", FirmwareFormat::SRecord},
        {"blink-at-0x1000.hex", FirmwareFormat::IntelHex},
        {"avr.elf", FirmwareFormat::Elf},
        {"elf32be.elf", FirmwareFormat::Elf},
        {"elf64le.elf", FirmwareFormat::Elf},
        {"elf64be.elf", FirmwareFormat::Elf},
        {"blink.bin", FirmwareFormat::Auto},
        {"eeprom.bin", FirmwareFormat::Auto},
        {"avr.bin", FirmwareFormat::Auto},
        {"elf32be.bin", FirmwareFormat::Auto},
        {"elf64le.bin", FirmwareFormat::Auto},
        {"elf64be.bin", FirmwareFormat::Auto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(provenFormatOfFile(fixture(c.file).c_str()), c.proven);
    }
    EXPECT_EQ(provenFormatOfFile(VENTRIK_EXAMPLES_DIR "/blink-flash.hex"), FirmwareFormat::IntelHex);
    EXPECT_EQ(provenFormatOfFile(fixture("no-such-file").c_str()), FirmwareFormat::Auto);
    // An ELF header whose version or header size disagrees is no ELF header.
    std::vector<uint8_t> elf = bytesOf(fixture("avr.elf"));
    ASSERT_GT(elf.size(), 52u);
    EXPECT_EQ(provenFormatOf(elf.data(), elf.size(), elf.size()), FirmwareFormat::Elf);
    for (size_t at : {size_t{6}, size_t{20}, size_t{40}}) {
        std::vector<uint8_t> broken = elf;
        broken[at] ^= 0x40;
        EXPECT_EQ(provenFormatOf(broken.data(), broken.size(), broken.size()), FirmwareFormat::Auto) << at;
    }
}

TEST(ContentMark, ANearMissProvesNothing) {
    const uint8_t data[4] = {1, 2, 3, 4};
    const std::string record = hexRecordText(0, 0x100, data, 4);  // with its line end
    struct Case {
        const char* name;
        std::string text;
        FirmwareFormat proven;
    };
    std::string badSum = record;
    badSum[record.size() - 2] = badSum[record.size() - 2] == '0' ? '1' : '0';
    const Case cases[] = {
        {"a whole record after blanks", "\r\n  " + record, FirmwareFormat::IntelHex},
        {"the record as the whole file", record.substr(0, record.size() - 1), FirmwareFormat::IntelHex},
        {"a wrong checksum", badSum, FirmwareFormat::Auto},
        {"a count that does not fit", ":05" + record.substr(3), FirmwareFormat::Auto},
        {"a type no record has", ":00000006FA\n", FirmwareFormat::Auto},
        {"a character that is no digit", ":0000000G01\n", FirmwareFormat::Auto},
        {"a colon alone", ":\n", FirmwareFormat::Auto},
        {"an S-record header", "S00600004844521B\n", FirmwareFormat::SRecord},
        {"an S1 with its checksum wrong", "S1060000AABBCC00\n", FirmwareFormat::Auto},
        {"an S4, which no file has", "S4030000FC\n", FirmwareFormat::Auto},
        {"an S1 too short for its address", "S102AA53\n", FirmwareFormat::Auto},
        {"nothing but blanks", " \n\t", FirmwareFormat::Auto},
        {"the ELF magic and no header",
         "\x7f"
         "ELF\x01\x01\x01",
         FirmwareFormat::Auto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(provenOfText(c.text), c.proven);
    }
}

// A record cut off by what was read is not taken as whole.
TEST(ContentMark, ARecordCutOffByTheBytesReadProvesNothing) {
    const std::string line = ":00000001FF";
    EXPECT_EQ(provenFormatOf(reinterpret_cast<const uint8_t*>(line.data()), line.size(), 4096), FirmwareFormat::Auto);
}

// Raw bytes of any kind, such as a real binary holds, are never taken for a format.
TEST(ContentMark, RawBytesAreNeverTakenForAFormat) {
    for (uint32_t seed = 1; seed <= 20000; ++seed) {
        std::vector<uint8_t> bytes = patternBytes(96, seed);
        bytes[0] = static_cast<uint8_t>(":S\x7f"[seed % 3]);  // each mark's first byte
        ASSERT_EQ(provenFormatOf(bytes.data(), bytes.size(), bytes.size()), FirmwareFormat::Auto) << seed;
    }
}

}  // namespace
