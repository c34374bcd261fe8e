// The pieces the run report is built from: the SHA-256 of the image sent, JSON strings
// for whatever bytes a log line holds, and the event lines a port's process sends up.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/cli_json.h"
#include "app/cli_record.h"
#include "app/cli_sha256.h"
#include "tests/cli/strict_json.h"

namespace {

struct DigestCase {
    const char* name;
    std::string input;
    const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

// Fed in pieces of odd sizes too, so the block boundaries fall inside a piece.
TEST_P(Sha256Vectors, MatchTheKnownDigests) {
    const DigestCase& c = GetParam();
    EXPECT_EQ(sha256Hex(c.input.data(), c.input.size()), c.digest);
    Sha256 pieces;
    for (size_t at = 0; at < c.input.size(); at += 61)
        pieces.update(c.input.data() + at, std::min<size_t>(61, c.input.size() - at));
    EXPECT_EQ(pieces.hexDigest(), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    Known, Sha256Vectors,
    ::testing::Values(
        DigestCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        DigestCase{"FiftySixBytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        DigestCase{"TwoBlocks",
                   "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmn"
                   "opqrstnopqrstu",
                   "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        DigestCase{"MillionA", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<DigestCase>& info) { return info.param.name; });

struct StringCase {
    const char* name;
    std::string bytes;
    std::string json;     // what the report holds
    std::string decoded;  // what a reader gets back
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class JsonStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStrings, AreValidJsonThatReadsBackAsMeant) {
    const StringCase& c = GetParam();
    std::string json = jsonString(c.bytes);
    EXPECT_EQ(json, c.json);
    strict_json::Value value = strict_json::parse(json);
    ASSERT_TRUE(value.isString());
    EXPECT_EQ(value.text, c.decoded);
}

const std::string kReplacement = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStrings,
    ::testing::Values(StringCase{"QuotesAndBackslashes", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
                      StringCase{"ControlBytes", std::string("\x01\t\r\n\x1b\x7f\0", 7),
                                 "\"\\u0001\\t\\r\\n\\u001b\\u007f\\u0000\"", std::string("\x01\t\r\n\x1b\x7f\0", 7)},
                      StringCase{"WellFormedUtf8Passes", "Ä€😀", "\"Ä€😀\"", "Ä€😀"},
                      StringCase{"StrayByte",
                                 "a\xFF"
                                 "b",
                                 "\"a\\ufffdb\"", "a" + kReplacement + "b"},
                      StringCase{"CutSequence", "\xE2\x82", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
                      StringCase{"OverlongSlash", "\xC0\xAF", "\"\\ufffd\\ufffd\"", kReplacement + kReplacement},
                      StringCase{"Surrogate", "\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
                                 kReplacement + kReplacement + kReplacement},
                      StringCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
                                 kReplacement + kReplacement + kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// Every byte a log line can hold comes through the pipe unchanged, TAB and line ends
// included.
TEST(EventLines, CarryEveryByteOfALogLine) {
    std::string text;
    for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
    std::string line = eventLine({"log", "1.250", text});
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    PortRecord record;
    ASSERT_TRUE(applyEvent(record, line.substr(0, line.size() - 1)));
    ASSERT_EQ(record.log.size(), 1u);
    EXPECT_EQ(record.log[0].text, text);
    EXPECT_DOUBLE_EQ(record.log[0].seconds, 1.25);
}

TEST(EventLines, MalformedLinesLeaveTheRecordAlone) {
    const char* bad[] = {"log\tx\ttext",
                         "log\t1.0",
                         "log\t1.0\tcut \\x4",
                         "log\t1.0\tbad \\q00",
                         "outcome\tDone",
                         "outcome\tDone\t256",
                         "acknowledged\t5",
                         "progress\tnan",
                         "image\tflash\tp\t1\t2\t3\t4\t5",
                         "image\tflash\tp\t1\t-2\t3\t4\t5\tabc",
                         "nonsense\t1"};
    for (const char* line : bad) {
        PortRecord record;
        EXPECT_FALSE(applyEvent(record, line)) << line;
        EXPECT_TRUE(record.log.empty() && record.files.empty() && !record.finished) << line;
        EXPECT_LT(record.percent, 0) << line;
    }
}

}  // namespace
