// The text form as written: escaping, long values, sorting, replacement on put, comments,
// header and trailer texts, and what survives a load and a write.
#include <cstdlib>

#include "settings/ini_document.h"
#include "temp_folder.h"

namespace {

// Checks the text form of an INI document by comparing whole written files byte for byte and by
// loading them again. A test fills the shared document through puts or from a text file, writes it
// to out.ini in the test's folder and compares the bytes; for strings, a second document reads
// out.ini back so that the value comes from the file and not from memory. The document is created
// by the test or by the loading helper and disposed of in TearDown, before the folder is removed.
class IniWriteTextTest : public TempFolderTest {
protected:
    void TearDown() override {
        Ini_Dispose(document);
        TempFolderTest::TearDown();
    }

    // Replaces the document pointer without disposing of an earlier one, so call it once per test
    // and not after Ini_New. A failed ASSERT leaves this helper but not the calling test.
    void loadText(const std::string& bytes, int sorted = 1) {
        writeBytes(folder / "in.ini", bytes);
        document = Ini_New(sorted);
        ASSERT_EQ(Ini_ReadFromFile(document, pathText(folder / "in.ini").c_str()), 0);
    }

    std::string writtenText() {
        fs::path out = folder / "out.ini";
        EXPECT_EQ(Ini_WriteToFile(document, pathText(out).c_str()), 0);
        return readBytes(out);
    }

    std::string stringAfterReload(const char* section, const char* key) {
        std::string text = writtenText();
        IniDocument* reloaded = Ini_New(1);
        EXPECT_EQ(Ini_ReadFromFile(reloaded, pathText(folder / "out.ini").c_str()), 0);
        char* out = nullptr;
        EXPECT_EQ(Ini_GetStringCopy(reloaded, section, key, &out), 1) << text;
        std::string value = out ? out : "<none>";
        free(out);
        Ini_Dispose(reloaded);
        return value;
    }

    IniDocument* document = nullptr;
};

struct EscapeCase {
    std::string setting;
    std::string line;
};

// GoogleTest calls this to show the parameter in its messages; the expected line is readable where
// the raw setting may hold control bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.line; }

class IniEscapeTest : public IniWriteTextTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(IniEscapeTest, WritesTheLineAndReadsTheBytesBack) {
    document = Ini_New(1);
    ASSERT_EQ(Ini_PutString(document, "s", "preString", GetParam().setting.c_str()), 0);
    // One section with one item is three lines: header, item, and the empty line that closes the
    // section.
    EXPECT_EQ(writtenText(), "[s]\r\n" + GetParam().line + "\r\n\r\n");
    EXPECT_EQ(stringAfterReload("s", "preString"), GetParam().setting);
}

// Control bytes and 0x7f become escapes, while 0xe9 is written as it is. Quotes and backslashes
// are escaped; '=', ';' and brackets need nothing inside quotes. The cases are named by index
// because test names may not contain such characters.
INSTANTIATE_TEST_SUITE_P(
    Values, IniEscapeTest,
    ::testing::Values(EscapeCase{"AT\r\n", "preString = \"AT\\r\\n\""}, EscapeCase{"\x1b", "preString = \"\\x1b\""},
                      EscapeCase{"a=b", "preString = \"a=b\""}, EscapeCase{"", "preString = \"\""},
                      EscapeCase{"C:\\firmware\\app.hex", "preString = \"C:\\\\firmware\\\\app.hex\""},
                      EscapeCase{"\t\"\x01\x1f\x7f\xe9 ;[]", "preString = \"\\t\\\"\\x01\\x1f\\x7f\xe9 ;[]\""},
                      EscapeCase{"  blanks  ", "preString = \"  blanks  \""}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(IniWriteTextTest, EveryByteRoundTrips) {
    std::string all;
    // Starts at 1 because the value is passed as a C string, which a zero byte would end.
    for (int byte = 1; byte < 256; ++byte) all += static_cast<char>(byte);
    document = Ini_New(1);
    ASSERT_EQ(Ini_PutString(document, "s", "k", all.c_str()), 0);
    EXPECT_EQ(stringAfterReload("s", "k"), all);
}

TEST_F(IniWriteTextTest, IntegersAreWrittenInDecimal) {
    document = Ini_New(1);
    // The smallest int is spelled as a subtraction because 2147483648 alone does not fit an int.
    // The puts come in the order b, a, c to show that the output is sorted.
    ASSERT_EQ(Ini_PutInt(document, "s", "b", -2147483647 - 1), 0);
    ASSERT_EQ(Ini_PutInt(document, "s", "a", 0), 0);
    ASSERT_EQ(Ini_PutInt(document, "s", "c", 115200), 0);
    EXPECT_EQ(writtenText(), "[s]\r\na = 0\r\nb = -2147483648\r\nc = 115200\r\n\r\n");
}

// 80 bytes take one line; longer values go into " LineNNNN" lines of 80 bytes.
TEST_F(IniWriteTextTest, LongValuesAreSplitAndJoinedAgain) {
    // The two sides of the limit: 80 bytes stay on one line, 81 give a second line holding just
    // "c".
    const std::string path80(80, 'a');
    const std::string path81 = std::string(80, 'b') + "c";
    // 100 bytes escaped: 10 backslashes become 20 bytes.
    const std::string path100 = "C:\\d\\d\\d\\d\\d\\d\\d\\d\\d\\" + std::string(65, 'f') + ".hex";
    // The limit counts escaped bytes. The path has 90 bytes raw and 100 escaped, so the first line
    // ends after 49 of the 65 'f' and the second holds the other 16 and ".hex".
    const std::string escaped100 =
        "C:\\\\d\\\\d\\\\d\\\\d\\\\d\\\\d\\\\d\\\\d\\\\d\\\\" + std::string(65, 'f') + ".hex";
    ASSERT_EQ(escaped100.size(), 100u);
    document = Ini_New(1);
    ASSERT_EQ(Ini_PutString(document, "s", "a", path80.c_str()), 0);
    ASSERT_EQ(Ini_PutString(document, "s", "b", path81.c_str()), 0);
    ASSERT_EQ(Ini_PutString(document, "s", "pathToFlashHexfile", path100.c_str()), 0);
    EXPECT_EQ(writtenText(),
              "[s]\r\n"
              "a = \"" +
                  path80 +
                  "\"\r\n"
                  "b Line0001 = \"" +
                  std::string(80, 'b') +
                  "\"\r\n"
                  "b Line0002 = \"c\"\r\n"
                  "pathToFlashHexfile Line0001 = \"" +
                  escaped100.substr(0, 80) +
                  "\"\r\n"
                  "pathToFlashHexfile Line0002 = \"" +
                  escaped100.substr(80) +
                  "\"\r\n"
                  "\r\n");
    EXPECT_EQ(stringAfterReload("s", "pathToFlashHexfile"), path100);
    EXPECT_EQ(stringAfterReload("s", "b"), path81);
    EXPECT_EQ(stringAfterReload("s", "a"), path80);
}

TEST_F(IniWriteTextTest, LongestTextRoundTripsThroughManyLines) {
    std::string text;
    // Cycles through 1 to 255, never 0: four full rounds make 1020 bytes and 1, 2, 3 complete the
    // 1023. Escapes may meet the 80-byte cut and must still come back whole.
    for (int i = 0; i < 1023; ++i) text += static_cast<char>(1 + i % 255);
    document = Ini_New(1);
    ASSERT_EQ(Ini_PutString(document, "s", "k", text.c_str()), 0);
    EXPECT_EQ(stringAfterReload("s", "k"), text);
}

// Comments, foreign keys and sections survive in sorted order; blank lines do not; one
// empty line follows each section; header and trailer texts keep their places.
TEST_F(IniWriteTextTest, LoadedFileIsWrittenBackSorted) {
    // The opening comments are ended by a blank line and so stay at the top as header text. A
    // comment directly above a section or item moves with it, indentation included. The orphan
    // item stands above the first section header and is dropped.
    loadText(
        ";top comment\n"
        ";second line\n"
        "\n"
        "orphan = 1\n"
        "; comment of zeta\n"
        "[zeta]\n"
        "b = 2\n"
        "\n"
        "   ; comment of A\n"
        "A = \"x\"\n"
        "[Alpha]\n"
        "unquoted = some text\n"
        "; trailing comment\n");
    EXPECT_EQ(writtenText(),
              ";top comment\r\n"
              ";second line\r\n"
              "\r\n"
              "[Alpha]\r\n"
              "unquoted = some text\r\n"
              "\r\n"
              "; comment of zeta\r\n"
              "[zeta]\r\n"
              "   ; comment of A\r\n"
              "A = \"x\"\r\n"
              "b = 2\r\n"
              "\r\n"
              "; trailing comment\r\n");
}

TEST_F(IniWriteTextTest, ItemsAboveTheFirstHeaderGoWithTheirComments) {
    // No blank line follows the comment, so it belongs to x and goes with it instead of being kept
    // as header text.
    loadText("; about x\nx = 1\n[s]\nk = 2\n");
    EXPECT_EQ(writtenText(), "[s]\r\nk = 2\r\n\r\n");
}

TEST_F(IniWriteTextTest, RawValuesAreWrittenBackUnchanged) {
    // An unknown escape, a hexadecimal number and an unclosed quote: values that were loaded and
    // not put are not normalised, and just the line ends and the closing empty line are the
    // writer's.
    loadText("[s]\r\nk = \"un\\q \"\r\nn = 0x10\r\nopen = \"half\r\n");
    EXPECT_EQ(writtenText(), "[s]\r\nk = \"un\\q \"\r\nn = 0x10\r\nopen = \"half\r\n\r\n");
}

// A put removes every item of its name in the section, whatever the letter case; other
// duplicates stay.
TEST_F(IniWriteTextTest, PutReplacesEveryItemOfTheName) {
    loadText("[BASIC]\nSelectedComPort=7\nother = 1\nselectedcomport = 8\nother = 2\n");
    // The section is found as [BASIC] and keeps that spelling, but the new item takes its name
    // from the call. Both old port items give way to the one line.
    ASSERT_EQ(Ini_PutInt(document, "basic", "selectedComPort", 3), 0);
    ASSERT_EQ(Ini_PutString(document, "new section", "key", "v"), 0);
    EXPECT_EQ(writtenText(),
              "[BASIC]\r\nother = 1\r\nother = 2\r\nselectedComPort = 3\r\n\r\n"
              "[new section]\r\nkey = \"v\"\r\n\r\n");
}

TEST_F(IniWriteTextTest, UnsortedModeKeepsFileAndPutOrder) {
    loadText("[z]\nb = 1\na = 2\n[a]\n", 0);
    // Sorted, "0" would come before "a" and [m] before [z]; here the new item goes to the end of
    // its section and the new section to the end of the file. The empty section [a] is still
    // written.
    ASSERT_EQ(Ini_PutInt(document, "z", "0", 3), 0);
    ASSERT_EQ(Ini_PutInt(document, "m", "k", 4), 0);
    EXPECT_EQ(writtenText(), "[z]\r\nb = 1\r\na = 2\r\n0 = 3\r\n\r\n[a]\r\n\r\n[m]\r\nk = 4\r\n\r\n");
}

TEST_F(IniWriteTextTest, NamesThatCannotStandInTheFileAreRefused) {
    document = Ini_New(1);
    EXPECT_LT(Ini_PutInt(document, "", "k", 1), 0);
    EXPECT_LT(Ini_PutInt(document, "  ", "k", 1), 0);
    // A line break in a name would add lines of its own to the file, here a second header. Further
    // down, '=' would end the key early, ';' would turn the item into a comment and '[' into a
    // header.
    EXPECT_LT(Ini_PutInt(document, "s\r\n[x]", "k", 1), 0);
    EXPECT_LT(Ini_PutInt(document, "s", "", 1), 0);
    EXPECT_LT(Ini_PutInt(document, "s", "a=b", 1), 0);
    EXPECT_LT(Ini_PutInt(document, "s", ";k", 1), 0);
    EXPECT_LT(Ini_PutInt(document, "s", "[k", 1), 0);
    EXPECT_LT(Ini_PutString(document, "s", "k\n", "v"), 0);
    EXPECT_LT(Ini_PutString(document, "s", "k", nullptr), 0);
    EXPECT_LT(Ini_PutInt(nullptr, "s", "k", 1), 0);
    // Also shows that a refused key does not leave an empty section "s" behind.
    EXPECT_EQ(writtenText(), "") << "nothing was put";
}

}  // namespace
