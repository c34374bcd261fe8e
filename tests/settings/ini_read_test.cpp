// Reading the text form: line ends, line kinds, quotes, integers, escapes, line runs and
// hostile input, each through a real file.
#include <climits>
#include <cstdlib>
#include <random>

#include "ini_fixtures.h"
#include "settings/ini_document.h"

namespace {

// ---------------------------------------------------------------- get integer

struct IntCase {
    const char* what;
    std::string file;
    // Any negative result satisfies -1, so a case does not pin down which error code comes back; 0
    // and 1 are compared exactly.
    int expectedResult;  // 1, 0 or -1 for "negative"
    int expectedValue;   // when 1
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// instead of a dump of the struct's bytes.
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.what; }

class IniGetIntTest : public IniReadTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniGetIntTest, ReadsOrLeavesTheTarget) {
    const IntCase& c = GetParam();
    // A failed load stops the test here; otherwise a lookup in an empty document would return 0
    // and let the cases that expect 0 pass for the wrong reason.
    ASSERT_GE(load(c.file), 0);
    // No case expects -777, so finding it afterwards shows that the call did not write to the
    // target.
    int value = -777;
    int result = Ini_GetInt(document, "s", "k", &value);
    if (c.expectedResult < 0) {
        EXPECT_LT(result, 0);
    } else {
        EXPECT_EQ(result, c.expectedResult);
    }
    // The second half of the contract: on 0 or a negative result the caller's variable keeps what
    // it held, so a default set beforehand survives. The case's expectedValue is ignored then.
    EXPECT_EQ(value, c.expectedResult == 1 ? c.expectedValue : -777) << "target changed";
}

const std::string kHead = "[s]\r\n";

// Cases whose result depends on exact bytes: "k = 7" is 5 bytes, so with 250 blanks the x is byte
// 256 and is cut off, leaving 7; with 249 blanks it is byte 255, stays in the value and makes it
// no integer. The NUL case passes the length 14 because a plain literal would end at its first
// NUL, after "[s]". A byte-order mark or text after ] keeps the line from counting as the header
// of s, so the lookup finds nothing and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, IniGetIntTest,
    ::testing::Values(
        IntCase{"plain", kHead + "k = 250\r\n", 1, 250}, IntCase{"quoted", kHead + "k = \"250\"\r\n", 1, 250},
        IntCase{"plus sign", kHead + "k = +250\r\n", 1, 250},
        IntCase{"blanks inside quotes", kHead + "k = \" -42 \"\r\n", 1, -42},
        IntCase{"no blanks around =", kHead + "k=7\r\n", 1, 7}, IntCase{"leading zeros", kHead + "k = 0007\r\n", 1, 7},
        IntCase{"smallest", kHead + "k = -2147483648\r\n", 1, INT_MIN},
        IntCase{"largest", kHead + "k = 2147483647\r\n", 1, INT_MAX},
        IntCase{"one above", kHead + "k = 2147483648\r\n", -1, 0},
        IntCase{"one below", kHead + "k = -2147483649\r\n", -1, 0},
        IntCase{"far above", kHead + "k = 99999999999999999999999\r\n", -1, 0},
        IntCase{"hex", kHead + "k = 0x10\r\n", -1, 0}, IntCase{"fraction", kHead + "k = 1.5\r\n", -1, 0},
        IntCase{"unit after", kHead + "k = 115200 baud\r\n", -1, 0},
        IntCase{"comment after", kHead + "k = 250 ; comment\r\n", -1, 0},
        IntCase{"two signs", kHead + "k = +-1\r\n", -1, 0}, IntCase{"sign apart", kHead + "k = - 1\r\n", -1, 0},
        IntCase{"sign alone", kHead + "k = -\r\n", -1, 0}, IntCase{"empty quotes: blank", kHead + "k = \"\"\r\n", 0, 0},
        IntCase{"blank quotes: blank", kHead + "k = \"   \"\r\n", 0, 0},
        IntCase{"nothing after =: no item", kHead + "k =\r\n", 0, 0},
        IntCase{"missing key", kHead + "other = 1\r\n", 0, 0}, IntCase{"missing section", "[t]\r\nk = 1\r\n", 0, 0},
        IntCase{"letter case ignored", "[S]\r\nK = 5\r\n", 1, 5},
        IntCase{"first of two", kHead + "k = 1\r\nk = 2\r\n", 1, 1},
        IntCase{"above first header: dropped", "k = 1\r\n[s]\r\n", 0, 0},
        IntCase{"header with comment after ]", "[s] ; settings\r\nk = 1\r\n", 0, 0},
        IntCase{"byte-order mark", "\xEF\xBB\xBF[s]\r\nk = 1\r\n", 0, 0}, IntCase{"LF line ends", "[s]\nk = 3\n", 1, 3},
        IntCase{"CR line ends", "[s]\rk = 3\r", 1, 3}, IntCase{"LF CR line ends", "[s]\n\rk = 3\n\r", 1, 3},
        IntCase{"no final line end", "[s]\r\nk = 3", 1, 3},
        IntCase{"NUL ends a line", std::string("[s]\0k = 3\0junk", 14), 1, 3},
        IntCase{"blank lines keep the section", "[s]\r\n\r\n  \r\nnonsense\r\n[bad\r\nk = 3\r\n", 1, 3},
        IntCase{"header with blanks", "  [  s  ]  \r\nk = 3\r\n", 1, 3},
        IntCase{"item with tabs", "[s]\r\n\tk\t=\t3\t\r\n", 1, 3},
        IntCase{"cut at 255 bytes", kHead + "k = 7" + std::string(250, ' ') + "x\r\n", 1, 7},
        IntCase{"inside 255 bytes", kHead + "k = 7" + std::string(249, ' ') + "x\r\n", -1, 0}),
    [](const ::testing::TestParamInfo<IntCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and each must be
        // unique: "plus sign" becomes plus_sign. Two cases that differ only in punctuation would
        // collide. The cast matters because isalnum is undefined for negative char values.
        std::string name;
        for (const char* p = info.param.what; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(IniReadTest, LookupIgnoresBlanksAroundNames) {
    // The file's own names carry no blanks, so the match below depends on trimming the names
    // passed to the lookup, as well as on ignoring case.
    ASSERT_GE(load("[Basic]\r\nKey = 9\r\n"), 0);
    int value = 0;
    EXPECT_EQ(Ini_GetInt(document, "  basic ", "\tkey ", &value), 1);
    EXPECT_EQ(value, 9);
}

// ---------------------------------------------------------------- get string copy

struct StringCase {
    // Shown only in failure messages; the test names use the case's index, since texts such as "\x
    // at the end" would not make valid names.
    const char* what;
    std::string valueText;  // what follows "k = " on the line
    std::string expected;
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.what; }

class IniGetStringTest : public IniReadTest, public ::testing::WithParamInterface<StringCase> {};

TEST_P(IniGetStringTest, ResolvesEscapes) {
    const StringCase& c = GetParam();
    ASSERT_GE(load("[s]\r\nk = " + c.valueText + "\r\n"), 0);
    auto [result, text] = getString("s", "k");
    // An empty value still counts as found: a pair of quotes with nothing between gives 1 and an
    // empty copy, unlike Ini_GetInt, which gives 0 for it.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(text, c.expected);
}

// The literals are escaped twice, once for C++ and once for the file. Outer quotes go only as a
// pair, and before escapes are resolved: in "end\" the last quote still closes the value, and the
// backslash left at the end is dropped. \x needs two hex digits and takes no more, so a\x00b loses
// the zero byte but keeps the b; with fewer digits only the backslash goes, and \x4z gives x4z.
INSTANTIATE_TEST_SUITE_P(
    Values, IniGetStringTest,
    ::testing::Values(StringCase{"unquoted", "abc", "abc"}, StringCase{"empty quotes", "\"\"", ""},
                      StringCase{"equals sign kept", "\"a=b\"", "a=b"}, StringCase{"unquoted equals", "a=b", "a=b"},
                      StringCase{"CR LF TAB", "\"AT\\r\\n\\t\"", "AT\r\n\t"},
                      StringCase{"hex either case", "\"\\x1b\\x1B\\x7f\"", "\x1b\x1b\x7f"},
                      StringCase{"escaped quote and backslash", "\"C:\\\\a\\\"b\"", "C:\\a\"b"},
                      StringCase{"other byte after backslash", "\"\\q\\;\"", "q;"},
                      StringCase{"escapes without quotes", "C:\\\\dir", "C:\\dir"},
                      StringCase{"trailing backslash dropped", "\"end\\\"", "end"},
                      StringCase{"\\x at the end", "\"a\\x\"", "ax"},
                      StringCase{"\\x and one digit at the end", "\"a\\x4\"", "ax4"},
                      StringCase{"\\x and a non-hex byte", "\"\\xg1\"", "xg1"},
                      StringCase{"\\x and one hex digit", "\"\\x4z\"", "x4z"},
                      StringCase{"\\x00 gives no byte", "\"a\\x00b\"", "ab"},
                      StringCase{"unclosed quote kept", "\"open", "\"open"}, StringCase{"lone quote", "\"", "\""},
                      StringCase{"inner quotes kept", "\"a\"b\"", "a\"b"},
                      StringCase{"high bytes copied", "\"\xC3\xA9\xFF\"", "\xC3\xA9\xFF"}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(IniReadTest, MissingStringGivesZeroAndNoCopy) {
    ASSERT_GE(load("[s]\r\nk = 1\r\n"), 0);
    EXPECT_EQ(getString("s", "absent"), std::make_pair(0, std::string("<none>")));
    EXPECT_EQ(getString("absent", "k"), std::make_pair(0, std::string("<none>")));
}

// ---------------------------------------------------------------- line runs

struct RunCase {
    const char* what;
    std::string items;  // the lines of section [s]
    // The name without its " LineNNNN" ending, except where a case checks that a line outside any
    // run stays an ordinary item under its full name.
    const char* key;
    int expectedResult;
    std::string expected;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.what; }

class IniLineRunTest : public IniReadTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(IniLineRunTest, JoinsRuns) {
    const RunCase& c = GetParam();
    ASSERT_GE(load("[s]\r\n" + c.items), 0);
    auto [result, text] = getString("s", c.key);
    EXPECT_EQ(result, c.expectedResult);
    EXPECT_EQ(text, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, IniLineRunTest,
    ::testing::Values(
        RunCase{"two lines", "p Line0001 = \"abc\"\r\np Line0002 = \"def\"\r\n", "p", 1, "abcdef"},
        RunCase{"short numbers", "p Line1 = \"ab\"\r\np Line02 = \"cd\"\r\np Line3 = \"ef\"\r\n", "p", 1, "abcdef"},
        RunCase{"escape split across lines",
                "p Line0001 = \"a\\\"\r\np Line0002 = \"x41\\\"\r\n"
                "p Line0003 = \"\\b\"\r\n",
                "p", 1, "aA\\b"},
        RunCase{"run ends at another item", "p Line1 = \"ab\"\r\nq = 1\r\np Line2 = \"cd\"\r\n", "p", 1, "ab"},
        RunCase{"a new Line1 starts a new run", "p Line1 = \"ab\"\r\np Line1 = \"cd\"\r\n", "p", 1, "ab"},
        RunCase{"no Line1: no run", "p Line0002 = \"ab\"\r\n", "p", 0, "<none>"},
        RunCase{"no Line1: item kept", "p Line0002 = \"ab\"\r\n", "p Line0002", 1, "ab"},
        RunCase{"Line is case sensitive", "p line0001 = \"ab\"\r\n", "p", 0, "<none>"},
        RunCase{"Line needs the space", "pLine0001 = \"ab\"\r\n", "p", 0, "<none>"},
        RunCase{"Line0 does not start a run", "p Line0 = \"ab\"\r\n", "p", 0, "<none>"},
        RunCase{"huge line number joins", "p Line1 = \"a\"\r\np Line99999999999999999999 = \"b\"\r\n", "p", 1, "ab"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return "case" + std::to_string(info.index); });

// ---------------------------------------------------------------- the file itself

TEST_F(IniReadTest, LoadResults) {
    // Made by hand because the first two reads need paths that load() never uses; load("") further
    // down disposes of this document and puts a new one in its place.
    document = Ini_New(1);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Ini_ReadFromFile(document, pathText(folder / "missing.ini").c_str()), kIniErrNoFile);
    EXPECT_EQ(Ini_ReadFromFile(document, pathText(folder).c_str()), kIniErrNotFile) << "a folder is no file";
    EXPECT_EQ(load(""), 0) << "an empty file is a good, empty document";
    int value = 5;
    EXPECT_EQ(Ini_GetInt(document, "s", "k", &value), 0);
}

TEST_F(IniReadTest, FailedLoadKeepsTheDocument) {
    ASSERT_GE(load("[s]\r\nk = 1\r\n"), 0);
    // Reads straight into the loaded document: load() would swap in a new one first, and the check
    // that k survived would mean nothing.
    EXPECT_LT(Ini_ReadFromFile(document, pathText(folder).c_str()), 0);
    int value = 0;
    EXPECT_EQ(Ini_GetInt(document, "s", "k", &value), 1);
}

// Hostile files up to the size bound load without harm, in time linear in their size.
TEST_F(IniReadTest, GarbageFilesLoad) {
    const size_t limit = static_cast<size_t>(kIniMaxFileBytes);
    // The fixed seed gives the same garbage on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    std::string garbage(limit, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    std::string oneLine(limit, 'k');
    std::string manyHeaders;
    // The remainder makes 977 section names come round again and again, so repeated headers are
    // covered too. The longest line, "[s976]" with its line end, is 7 bytes, so the 8 bytes of
    // room keep the text within the limit.
    for (int i = 0; manyHeaders.size() + 8 <= limit; ++i) manyHeaders += "[s" + std::to_string(i % 977) + "]\n";
    const int runLines = 40000;
    std::string longRun = "[s]\r\nk Line1 = \"x\"\r\n";
    // Each line repeats the number 2, which still continues the run, and adds 10 characters to one
    // value.
    for (int i = 0; i < runLines; ++i) longRun += "k Line2 = \"0123456789\"\r\n";
    std::string comments;
    while (comments.size() + 252 <= limit) comments += ";" + std::string(250, 'c') + "\n";

    // The comments file must stay last, because the check after the loop looks at the document it
    // leaves loaded.
    for (const std::string* file : {&garbage, &oneLine, &manyHeaders, &longRun, &comments}) {
        ASSERT_LE(file->size(), limit);
        ASSERT_EQ(load(*file), 0);
        int value = 0;
        // The result is not checked, since what random bytes contain is not the point; the lookups
        // only have to return.
        Ini_GetInt(document, "s", "k", &value);
        char* text = nullptr;
        Ini_GetStringCopy(document, "s", "k", &text);
        free(text);
        EXPECT_EQ(Ini_WriteToFile(document, pathText(folder / "out.ini").c_str()), 0);
    }
    auto [result, text] = getString("s", "k");  // the last file: the comments
    EXPECT_EQ(result, 0) << "the comments file has no items";
    ASSERT_EQ(load(longRun), 0);
    auto [runResult, runText] = getString("s", "k");
    EXPECT_EQ(runResult, 1);
    // One byte from Line1 plus 40000 lines of 10 makes 400001, so no line of the run was lost or
    // cut.
    EXPECT_EQ(runText.size(), 1u + runLines * 10u);
}

// A file past the bound is refused, and the document stays.
TEST_F(IniReadTest, FileOverTheSizeBoundIsRefused) {
    std::string text = "[s]\r\nk = 1\r\n";
    // The padding begins after a line end, so it leaves the line of k alone and brings the file to
    // exactly kIniMaxFileBytes.
    std::string padded = text + std::string(static_cast<size_t>(kIniMaxFileBytes) - text.size(), ';');
    ASSERT_EQ(load(padded), 0) << "exactly the bound still loads";
    int value = 0;
    EXPECT_EQ(Ini_GetInt(document, "s", "k", &value), 1);
    // This file is 12 bytes over the bound and has k = 2 at its front, so a reader that merely cut
    // it at the bound would show 2 below instead of 1. It gets its own name and a direct read
    // because load() would discard the document that has to survive.
    writeBytes(folder / "big.ini", "[s]\r\nk = 2\r\n" + padded);
    EXPECT_EQ(Ini_ReadFromFile(document, pathText(folder / "big.ini").c_str()), kIniErrTooLarge);
    EXPECT_EQ(Ini_GetInt(document, "s", "k", &value), 1);
    EXPECT_EQ(value, 1);
}

}  // namespace
