// The unique data of each board: what the command line's words make of a place (its text
// and its bytes, in every format, from a counter and from list files on disk), the words
// it refuses, and how the value goes into a loaded image only where the file left it empty.
#include "records/unique_data.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "image/unique_placement.h"
#include "records/sha256.h"
#include "tests/platform/temp_folder.h"
#include "tests/records/records_test_helpers.h"
#include "tests/support/hex_text.h"

namespace {

// The cases at the edge measure against this: four bytes at 0xFFFFC end at 0x100000 and fit, while
// four bytes at 0xFFFFD end at 0x100001 and do not.
constexpr uint32_t kReach = 0x100000;  // what the record lines reach

// Words for a value that counts up. `list` stays empty, which is what makes it a counter and not a
// list; a word given as "" leaves the parser to use its default. `serial` is FIRST or FIRST:STEP.
UniqueDataWords counter(const std::string& serial, const std::string& format, const std::string& size,
                        const std::string& at = "eeprom:0x10") {
    UniqueDataWords w;
    w.serial = serial;
    w.format = format;
    w.size = size;
    w.at = at;
    return w;
}

// The characters' codes without a terminating zero, so "99" gives two bytes.
std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// `text` in the file at `path`, which is returned.
std::string written(const std::string& path, const std::string& text) {
    // The text is written in binary mode, so the CR LF and the missing last line end that the list
    // tests depend on reach the disk unchanged.
    writeText(path, text);
    return path;
}

// One counter and what a single place of it must give. Places count from 0, so the value of a
// place is FIRST + place * STEP.
struct ValueCase {
    const char* name;
    UniqueDataWords words;
    uint64_t place;
    std::string shown;
    std::vector<uint8_t> bytes;
    // How many values fit from FIRST up to the largest the format and size can hold, which makes
    // it also the first place without a value.
    uint64_t placeCount;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages; without
// it a failure would show the struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class CounterValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CounterValues, GiveEachPlaceItsTextAndBytes) {
    const ValueCase& c = GetParam();
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(c.words, kReach);
    // Fatal, because the lines below reach into the scheme; the same holds for the value after it.
    ASSERT_TRUE(scheme) << scheme.sentence();
    Result<UniqueValue, UniqueDataProblem> value = scheme->valueAt(c.place);
    ASSERT_TRUE(value) << value.sentence();
    EXPECT_EQ(value->shown, c.shown);
    EXPECT_EQ(value->bytes, c.bytes);
    EXPECT_EQ(value->place, c.place);
    EXPECT_EQ(scheme->placeCount(), c.placeCount);
    // The place after the last has no value.
    if (c.placeCount < UINT64_MAX) {
        // With 250:2 in one byte the places 0, 1 and 2 give 250, 252 and 254, so place 3 must be
        // refused. The case counting from 0 in eight bytes is left out: it has 2^64 values, one
        // more than the count can hold, and so reports UINT64_MAX, which is itself a place with a
        // value.
        EXPECT_EQ(scheme->valueAt(c.placeCount).code(), UniqueDataProblem::Exhausted);
    }
}

// The counts follow from (largest - FIRST) / STEP + 1, rounded down before the 1 is added. For
// 1000:10 in four bytes that is (4294967295 - 1000) / 10 + 1 = 429496630, and place 3 gives 1030,
// which is 0x0406 and so 0, 0, 4, 6 with the high byte first. Four hex digits from 0xFF give 65535
// - 255 + 1 = 65281. In the dec and hex formats the size counts characters, and the bytes are
// those of the padded text.
INSTANTIATE_TEST_SUITE_P(
    Formats, CounterValues,
    ::testing::Values(
        ValueCase{"LittleEndianByDefault", counter("0x01020304", "", ""), 0, "16909060", {4, 3, 2, 1}, 4278058236ull},
        ValueCase{"BigEndianWithAStep", counter("1000:10", "be", "4"), 3, "1030", {0, 0, 4, 6}, 429496630ull},
        ValueCase{"OneByteUpToItsLargest", counter("250:2", "le", "1"), 2, "254", {254}, 3},
        ValueCase{"EightBytesTheLargestValue", counter("18446744073709551615", "be", "8"), 0, "18446744073709551615",
                  std::vector<uint8_t>(8, 0xFF), 1},
        ValueCase{"EightBytesFromZero", counter("0", "le", "8"), 5, "5", {5, 0, 0, 0, 0, 0, 0, 0}, UINT64_MAX},
        ValueCase{"DecimalZeroPadded", counter("123", "dec", "6"), 0, "000123", bytesOf("000123"), 999877},
        ValueCase{"DecimalToItsLastValue", counter("98", "dec", "2"), 1, "99", bytesOf("99"), 2},
        ValueCase{"HexUpperCaseZeroPadded", counter("0xFF:1", "hex", "4"), 1, "0100", bytesOf("0100"), 65281},
        ValueCase{"FormatWordsInAnyCase", counter("7", "DEC", "3", "EEPROM:16"), 0, "007", bytesOf("007"), 993}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// Words that must be refused, with the kind of problem and a piece of the message that shows the
// user which word is meant.
struct WordsCase {
    const char* name;
    UniqueDataWords words;
    UniqueDataProblem problem;
    const char* named;  // a part of the sentence
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

class RefusedWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(RefusedWords, AreTypedAndSaySo) {
    const WordsCase& c = GetParam();
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(c.words, kReach);
    // Fatal, since the code and the sentence are only looked at for a refusal.
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.code(), c.problem);
    EXPECT_NE(scheme.sentence().find(c.named), std::string::npos) << scheme.sentence();
    EXPECT_EQ(scheme.sentence().back(), '.');
    // What the words alone show is found without the reach too.
    if (c.problem != UniqueDataProblem::AddressOutOfReach) {
        // This check is not given the reach, so it cannot find an address beyond it; every other
        // problem in these cases must come out the same from both functions.
        EXPECT_EQ(checkUniqueDataWords(c.words).code(), c.problem);
    }
}

// A valid counter with a list added. Each would do alone, so the refusal can only come from having
// the two together.
UniqueDataWords both() {
    UniqueDataWords w = counter("1", "", "");
    w.list = "values.txt";
    return w;
}

// The file need not exist: the case expects WrongWords and not ListUnreadable, so the format must
// be judged before the list is opened.
UniqueDataWords listWithFormat(const std::string& format) {
    UniqueDataWords w;
    w.list = "values.txt";
    w.at = "flash:0";
    w.format = format;
    return w;
}

// Most limits are tried one step past the edge: 65536 against the 65535 of two bytes, 10000
// against the 9999 of four digits, 0x100000000 against a 32-bit address, 18446744073709551616
// against the largest 64-bit number. The size's range depends on the format, 1 to 8 for le and 1
// to 32 for dec. A step of zero has its own problem code, apart from a step that cannot be read.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedWords,
    ::testing::Values(
        WordsCase{"NoPlace", counter("1", "", "", ""), UniqueDataProblem::WrongWords, "--serial-at"},
        WordsCase{"NoValues", counter("", "dec", "6"), UniqueDataProblem::WrongWords, "--serial-list"},
        WordsCase{"CounterAndList", both(), UniqueDataProblem::WrongWords, "not both"},
        WordsCase{"UnknownMemory", counter("1", "", "", "rom:16"), UniqueDataProblem::WrongWords, "rom:16"},
        WordsCase{"AddressWithoutDigits", counter("1", "", "", "eeprom:0x"), UniqueDataProblem::WrongWords, "0x"},
        WordsCase{"AddressOver4GiB", counter("1", "", "", "flash:0x100000000"), UniqueDataProblem::WrongWords,
                  "flash:0x100000000"},
        WordsCase{"UnknownFormat", counter("1", "bcd", ""), UniqueDataProblem::WrongWords, "bcd"},
        WordsCase{"ListFormatForACounter", counter("1", "text", ""), UniqueDataProblem::WrongWords, "le, be, dec"},
        WordsCase{"CounterFormatForAList", listWithFormat("dec"), UniqueDataProblem::WrongWords, "bytes or text"},
        WordsCase{"NineBytes", counter("1", "le", "9"), UniqueDataProblem::WrongWords, "1 to 8"},
        WordsCase{"SizeZero", counter("1", "dec", "0"), UniqueDataProblem::WrongWords, "1 to 32"},
        WordsCase{"NegativeStep", counter("1:-1", "", ""), UniqueDataProblem::WrongWords, "1:-1"},
        WordsCase{"FirstBeyond64Bits", counter("18446744073709551616", "le", "8"), UniqueDataProblem::WrongWords,
                  "FIRST[:STEP]"},
        WordsCase{"StepZero", counter("5:0", "", ""), UniqueDataProblem::ZeroStep, "same value"},
        WordsCase{"TooLargeForTwoBytes", counter("65536", "le", "2"), UniqueDataProblem::ValueTooLarge,
                  "does not fit 2 bytes of le: the largest is 65535"},
        WordsCase{"TooLargeForFourDigits", counter("10000", "dec", "4"), UniqueDataProblem::ValueTooLarge,
                  "4 characters"},
        WordsCase{"TooLargeForFourHexDigits", counter("0x10000", "hex", "4"), UniqueDataProblem::ValueTooLarge,
                  "65535"},
        WordsCase{"EndsBeyondTheRecordLines", counter("1", "le", "4", "flash:0xFFFFD"),
                  UniqueDataProblem::AddressOutOfReach, "flash 0xFFFFD takes 4 bytes and so ends at 0x100001"}),
    [](const ::testing::TestParamInfo<WordsCase>& info) { return info.param.name; });

// The end is exclusive: 0xFFFFC + 4 is exactly 0x100000, the reach itself, and is accepted. Its
// partner, one byte further on, is among the refused words above.
TEST(UniqueDataScheme, TheLastBytesTheRecordLinesReachAreTaken) {
    Result<UniqueDataScheme, UniqueDataProblem> scheme =
        parseUniqueDataScheme(counter("1", "le", "4", "flash:0xFFFFC"), kReach);
    ASSERT_TRUE(scheme) << scheme.sentence();
    EXPECT_EQ(scheme->address(), 0xFFFFCu);
    EXPECT_EQ(scheme->memory(), "flash");
}

// Place 1 of 100:23 is 123, padded to 000123. The log writes the memory as EEPROM and the address
// with four digits, while the record keeps the lower-case word and the plain number. The record's
// bytes are hex text of the six characters, so the digit 0 appears as 30 and 3 as 33.
TEST(UniqueDataScheme, NamesItsValueInTheLogAndTheRecord) {
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(counter("100:23", "dec", "6"), kReach);
    ASSERT_TRUE(scheme);
    UniqueValue value = scheme->valueAt(1).value();
    EXPECT_EQ(scheme->logLine(value), "Serial number 000123 at EEPROM 0x0010");
    UniqueDataRecord record = scheme->record(value, Reservation{1, "r9"});
    EXPECT_EQ(record.memory, "eeprom");
    EXPECT_EQ(record.address, 0x10u);
    EXPECT_EQ(record.value, "000123");
    EXPECT_EQ(record.bytes, "303030313233");
    EXPECT_EQ(record.place, 1u);
    EXPECT_EQ(record.reservation, "r9");
}

// ------------------------------------------------------------------------ list files

class ListFiles : public ::testing::Test {
protected:
    // Each call writes values.txt anew in the test's own folder and returns words that point at
    // it. The parser must therefore run after the call, and a second call replaces the list of the
    // first.
    UniqueDataWords list(const std::string& text, const std::string& format = "", const std::string& size = "") {
        UniqueDataWords w;
        w.list = written(temp.file("values.txt"), text);
        w.at = "flash:0x7F00";
        w.format = format;
        w.size = size;
        return w;
    }
    TempFolder temp;
};

// A list of MAC addresses in the forms people write them, with blank lines and CR LF line
// ends in between: each line that holds a value is a place, in order.
TEST_F(ListFiles, HexBytesInTheFormsPeopleWriteThem) {
    // Holds one blank line, and the last line has no line end; the first value must count without
    // its CR and the third without the spaces around it.
    const std::string text = "00:1A:2B:3C:4D:5E\r\n\n001a2b3c4d5f\n  00-1A-2B-3C-4D-60  \n00 1A 2B 3C 4D 61";
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(list(text), kReach);
    ASSERT_TRUE(scheme) << scheme.sentence();
    EXPECT_TRUE(scheme->isList());
    // No size was given, so it is taken from the values: six bytes each.
    EXPECT_EQ(scheme->size(), 6u);
    EXPECT_EQ(scheme->placeCount(), 4u);
    const std::vector<std::vector<uint8_t>> expected{{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
                                                     {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5F},
                                                     {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x60},
                                                     {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x61}};
    for (uint64_t place = 0; place < 4; ++place) EXPECT_EQ(scheme->valueAt(place)->bytes, expected[place]);
    // The text shown is the line as it was written, hyphens included, but without the spaces at
    // its ends.
    EXPECT_EQ(scheme->valueAt(2)->shown, "00-1A-2B-3C-4D-60");
    EXPECT_EQ(scheme->valueAt(4).code(), UniqueDataProblem::Exhausted);
    // The hash covers the file's raw bytes, with CRs, blank lines and spaces, so a change in
    // layout alone changes it too.
    EXPECT_EQ(scheme->listSha256(), sha256Hex(text.data(), text.size()));
    // The file's name appears without its folder, along with the format and size that were settled
    // on, though both words were left empty.
    EXPECT_EQ(scheme->sequence(), "list values.txt bytes 6");
}

// Each line is seven characters long only when its line end is not counted, so size 7 also proves
// that the CR is dropped. The space inside the text is kept as part of the value.
TEST_F(ListFiles, TextLinesAsTheyStand) {
    Result<UniqueDataScheme, UniqueDataProblem> scheme =
        parseUniqueDataScheme(list("SN 0001\r\nSN 0002\n", "text", "7"), kReach);
    ASSERT_TRUE(scheme) << scheme.sentence();
    EXPECT_EQ(scheme->valueAt(1)->shown, "SN 0002");
    EXPECT_EQ(scheme->valueAt(1)->bytes, bytesOf("SN 0002"));
    EXPECT_EQ(scheme->placeCount(), 2u);
}

// A list's content with its format and size words ("" for the default), and the part of the
// message that must tell where the list is wrong.
struct BadListCase {
    const char* name;
    std::string text;
    std::string format;
    std::string size;
    const char* named;
};

void PrintTo(const BadListCase& c, std::ostream* os) { *os << c.name; }

// ListFiles already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring that base in a second time.
class BadLists : public ListFiles, public ::testing::WithParamInterface<BadListCase> {};

TEST_P(BadLists, NameTheLine) {
    const BadListCase& c = GetParam();
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(list(c.text, c.format, c.size), kReach);
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.code(), UniqueDataProblem::ListBadLine);
    EXPECT_NE(scheme.sentence().find(c.named), std::string::npos) << scheme.sentence();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLists,
    ::testing::Values(BadListCase{"NotHex", "00:1A\n\n00:1G\n", "", "", "line 3: \"00:1G\" is not pairs of hex digits"},
                      BadListCase{"HalfAByte", "001A\n01A\n", "", "", "line 2"},
                      BadListCase{"TwoSeparators", "00::1A\n", "", "", "line 1"},
                      BadListCase{"SeparatorAtTheEnd", "001A:\n", "", "", "line 1"},
                      BadListCase{"AnotherSize", "0011\n001122\n", "", "", "line 2: 3 bytes, where every value has 2"},
                      BadListCase{"NotTheSizeGiven", "001122\n", "", "2", "line 1: 3 bytes"},
                      BadListCase{"TheSameValueTwice", "0011\n0022\n00:11\n", "", "", "line 3: the value of line 1"},
                      BadListCase{"TextWithATab", "SN1\nSN\t2\n", "text", "", "line 2: holds a control character"},
                      BadListCase{"NoValueAtAll", "\n  \n", "", "", "holds no value"}),
    [](const ::testing::TestParamInfo<BadListCase>& info) { return info.param.name; });

// The words come from a good list and only the path is changed, so the refusal can only be about
// the missing file.
TEST_F(ListFiles, AMissingListCannotBeRead) {
    UniqueDataWords w = list("0011\n");
    w.list = temp.file("no-such-list.txt");
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(w, kReach);
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.code(), UniqueDataProblem::ListUnreadable);
    EXPECT_NE(scheme.sentence().find("no-such-list.txt"), std::string::npos);
    // The words alone are fine: the file is read only when the scheme is made.
    EXPECT_TRUE(checkUniqueDataWords(w));
}

// -------------------------------------------------------------- placing into an image

class Placing : public ::testing::Test {
protected:
    void SetUp() override {
        image = createHexImage();
        // A fatal failure here keeps the test's body from running with no image.
        ASSERT_NE(image, nullptr);
    }
    void TearDown() override { releaseHexImage(image); }

    // Loads a real Intel HEX file of `records` (address, bytes) into the image.
    void load(const std::vector<std::pair<unsigned, std::vector<uint8_t>>>& records) {
        // Each pair becomes one record line, whose length field is a single byte in Intel HEX, so
        // a piece can hold at most 255 bytes. The fixed line added at the end is the format's
        // end-of-file record.
        std::string text;
        for (const auto& r : records)
            text += hexRecordText(0, r.first, r.second.data(), static_cast<unsigned>(r.second.size()));
        std::string path = written(temp.file("app.hex"), text + ":00000001FF\n");
        // The image is cleared first, so that afterwards it holds this file's data alone.
        eraseHexImage(image);
        ASSERT_EQ(loadHexFile(path.c_str(), image, nullptr), kHexLoadLoaded);
    }

    // Returns a copy, so cells taken before a placement can be compared with those after it. The
    // range must lie within the image.
    std::vector<uint8_t> cells(uint32_t from, uint32_t count) const {
        return std::vector<uint8_t>(image->bytes + from, image->bytes + from + count);
    }

    TempFolder temp;
    // Owned by the fixture from SetUp to TearDown; the tests only borrow it.
    HexImage* image = nullptr;
    // The number 123 in four bytes, low byte first.
    const std::vector<uint8_t> serial{0x7B, 0x00, 0x00, 0x00};
};

// Beyond the file's data the image grows up to the value: the upload sends the gap as
// 0xFF and more record lines than the file alone takes.
TEST_F(Placing, BeyondTheFilesDataRaisesTheImagesEnd) {
    load({{0x00, std::vector<uint8_t>(32, 0xAA)}});
    // The highest address is one past the last byte: 32 bytes from 0 give 0x20.
    ASSERT_EQ(image->highestAddress, 0x20u);
    Result<Placement, PlacementProblem> placed = placeUniqueBytes(image, 0x130, serial, "flash", kReach);
    ASSERT_TRUE(placed) << placed.sentence();
    EXPECT_TRUE(placed->raised);
    EXPECT_EQ(placed->highestAddress, 0x134u);
    EXPECT_EQ(image->highestAddress, 0x134u);
    // 0x134 is 308 bytes, which at 16 to a line need 20 lines, the last one holding 4.
    EXPECT_EQ(placed->recordLines, recordLineCount(0x134));
    EXPECT_EQ(placed->recordLines, 21u);  // 20 data lines and the end-of-file line, where the file takes 3
    EXPECT_EQ(cells(0x130, 4), serial);
    // From the old end 0x20 up to the value at 0x130 there are 0x110 cells, and all of them must
    // still read as erased.
    EXPECT_EQ(cells(0x20, 0x110), std::vector<uint8_t>(0x110, 0xFF));
}

// A gap the file left erased is empty too; the image's end stays where the file put it.
TEST_F(Placing, IntoAGapOfTheFileKeepsTheImagesEnd) {
    load({{0x00, std::vector<uint8_t>(16, 0xAA)}, {0x20, std::vector<uint8_t>(16, 0xBB)}});
    // The gap runs from 0x10 to 0x1F, so the value touches the first piece's end without covering
    // any of it.
    Result<Placement, PlacementProblem> placed = placeUniqueBytes(image, 0x10, serial, "eeprom", kReach);
    ASSERT_TRUE(placed) << placed.sentence();
    EXPECT_FALSE(placed->raised);
    EXPECT_EQ(placed->highestAddress, 0x30u);
    // Reads four cells on each side of 0x10 to show that the neighbours are untouched. The extra
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(cells(0x0C, 8), (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xAA, 0x7B, 0, 0, 0}));
}

// One placement that must fail. The sentence is compared whole, unlike the fragments used for the
// refused words.
struct RefusalCase {
    const char* name;
    uint32_t address;
    const char* memory;
    // The reach passed to the placement; one case sets it higher than the image is large, to bring
    // out the image's own bound.
    uint32_t limit;
    PlacementProblem problem;
    const char* sentence;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PlacingRefused : public Placing, public ::testing::WithParamInterface<RefusalCase> {};

// A file with data in the value's place is a file error that names the first cell taken;
// the image stays exactly as the file left it.
TEST_P(PlacingRefused, LeavesTheImageAsTheFileLeftIt) {
    const RefusalCase& c = GetParam();
    // The second piece has just one cell that is not 0xFF, at 0x42, and ends at 0x44, which is the
    // image's end the last check expects.
    load({{0x00, std::vector<uint8_t>(32, 0xAA)}, {0x40, {0xFF, 0xFF, 0x00, 0xFF}}});
    std::vector<uint8_t> before = cells(0, 0x100);
    Result<Placement, PlacementProblem> placed = placeUniqueBytes(image, c.address, serial, c.memory, c.limit);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.code(), c.problem);
    EXPECT_EQ(placed.sentence(), c.sentence);
    // The first 0x100 cells cover both pieces and every address of the occupied cases, so a value
    // written in part before the refusal would show here.
    EXPECT_EQ(cells(0, 0x100), before);
    EXPECT_EQ(image->highestAddress, 0x44u);
}

// At 0x1F only the value's first byte meets the data, which ends there, and that is enough to
// refuse it. The smaller of the limit and the image's size decides the reach: with the limit at
// UINT32_MAX, four bytes from 0x16FFFE would end at 0x170002, past the image's 0x170000 cells.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlacingRefused,
    ::testing::Values(
        RefusalCase{"InTheData", 0x10, "flash", kReach, PlacementProblem::Occupied,
                    "The flash file has data at 0x0010, in the 4 bytes at flash 0x0010 that the unique data takes."},
        RefusalCase{"OverTheDatasLastByte", 0x1F, "eeprom", kReach, PlacementProblem::Occupied,
                    "The EEPROM file has data at 0x001F, in the 4 bytes at EEPROM 0x001F that the unique data takes."},
        // Cells the file wrote as 0xFF count as empty; the one it wrote 0x00 does not.
        RefusalCase{"OneByteAmongErasedOnes", 0x40, "flash", kReach, PlacementProblem::Occupied,
                    "The flash file has data at 0x0042, in the 4 bytes at flash 0x0040 that the unique data takes."},
        RefusalCase{"BeyondTheLimit", 0xFFFFD, "flash", kReach, PlacementProblem::OutOfReach,
                    "The unique data takes the 4 bytes at flash 0xFFFFD, beyond the 0x100000 the upload reaches."},
        RefusalCase{"BeyondTheImagesCells", kHexImageSize - 2, "flash", UINT32_MAX, PlacementProblem::OutOfReach,
                    "The unique data takes the 4 bytes at flash 0x16FFFE, beyond the 0x170000 the upload reaches."}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
