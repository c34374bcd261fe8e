// The pieces the run report is built from: the SHA-256 of the image sent, JSON strings
// for whatever bytes a log line holds, and the event lines a port's process sends up.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "records/json_text.h"
#include "records/port_record.h"
#include "records/run_report.h"
#include "records/sha256.h"
#include "tests/cli/strict_json.h"

namespace {

// Runs fixed inputs through the digest, JSON and event-line code and compares the results with
// values written out by hand. Digests and strings are tables run through parameterized tests, so a
// new case is one more row with a name of its own. The layout tests fill PortRecord objects member
// by member and compare the JSON built from them. The event tests make a round trip: fields are
// joined into one line, its line end is cut off, and applyEvent puts the values back into a
// PortRecord. Each test builds its own records, so their order does not matter.
struct DigestCase {
    const char* name;
    std::string input;
    const char* digest;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DigestCase. Without it a failure would show the struct as raw bytes instead of the case's name.
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class Sha256Vectors : public ::testing::TestWithParam<DigestCase> {};

// Fed in pieces of odd sizes too, so the block boundaries fall inside a piece.
TEST_P(Sha256Vectors, MatchTheKnownDigests) {
    const DigestCase& c = GetParam();
    EXPECT_EQ(sha256Hex(c.input.data(), c.input.size()), c.digest);
    // Pieces of 61 bytes drift against SHA-256's 64-byte blocks. The 112-byte case goes in as 61
    // and 51 bytes: the second piece fills the first block with 3 bytes and leaves 48 for the
    // next. For the empty input the loop never runs, so hexDigest must also work with no update
    // before it.
    Sha256 pieces;
    for (size_t at = 0; at < c.input.size(); at += 61)
        pieces.update(c.input.data() + at, std::min<size_t>(61, c.input.size() - at));
    EXPECT_EQ(pieces.hexDigest(), c.digest);
}

// The lambda turns each case's name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores.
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
    // Input that holds a NUL needs its length given, as ControlBytes does with 7; built from the
    // bare literal, the string would end before the NUL.
    std::string bytes;
    std::string json;     // what the report holds
    std::string decoded;  // what a reader gets back
};

void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }

class JsonStrings : public ::testing::TestWithParam<StringCase> {};

// Checks both directions: the exact escapes chosen, and that an independent strict reader gets the
// intended text back. The first check alone would accept a wrong expectation that is not valid
// JSON.
TEST_P(JsonStrings, AreValidJsonThatReadsBackAsMeant) {
    const StringCase& c = GetParam();
    std::string json = jsonString(c.bytes);
    EXPECT_EQ(json, c.json);
    strict_json::Value value = strict_json::parse(json);
    ASSERT_TRUE(value.isString());
    EXPECT_EQ(value.text, c.decoded);
}

// Counts in the cases below follow from which bytes may stand together. E2 82 is a correct start
// lacking its third byte, so it gives one replacement. ED allows only 80 to 9F next, so in ED A0
// 80 no two bytes belong together and three come out; F4 allows only 80 to 8F, so F4 90 80 80
// gives four. Keep a space between this name and a following quote, or the compiler reads a raw
// string literal.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Control bytes below 0x20 are escaped (DEL needs no escape in JSON and stays as it is);
// each ill-formed part of UTF-8 becomes U+FFFD: a sequence cut short once, any other
// stray byte once each.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonStrings,
    ::testing::Values(StringCase{"QuotesAndBackslashes", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
                      StringCase{"ControlBytes", std::string("\x01\t\r\n\x1b\x7f\0", 7),
                                 "\"\\u0001\\t\\r\\n\\u001b\x7f\\u0000\"", std::string("\x01\t\r\n\x1b\x7f\0", 7)},
                      StringCase{"WellFormedUtf8Passes", "Ä€😀", "\"Ä€😀\"", "Ä€😀"},
                      StringCase{"StrayByte",
                                 "a\xFF"
                                 "b",
                                 "\"a" + R + "b\"", "a" + R + "b"},
                      StringCase{"CutSequence", "\xE2\x82", "\"" + R + "\"", R},
                      StringCase{"CutSequenceBeforeText", "\xE2\x82z", "\"" + R + "z\"", R + "z"},
                      StringCase{"OverlongSlash", "\xC0\xAF", "\"" + R + R + "\"", R + R},
                      StringCase{"Surrogate", "\xED\xA0\x80", "\"" + R + R + R + "\"", R + R + R},
                      StringCase{"BeyondUnicode", "\xF4\x90\x80\x80", "\"" + R + R + R + R + "\"", R + R + R + R}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// The layout the manual shows: each file and log line on a line of its own, seconds to
// the millisecond, null for what is unknown, empty lists as [].
TEST(ReportLayout, IsTheManuals) {
    PortRecord done;
    done.number = 33;
    done.device = "/dev/ttyUSB0";
    done.description = "FT232R USB UART";
    done.serialNumber = "A1B2C3";
    done.bootloaderVersion = "1.3";
    done.job = JobRecord{"Sensor board rev C", std::string(64, 'c')};
    // Filled by position: the digest comes last here, while the JSON puts it before the two line
    // counts.
    done.files.push_back(FileRecord{"flash", "app.hex", "Intel HEX", 848, 0, 310, 320, 21, 21, std::string(64, 'a')});
    // The value stays text, so its leading zeros survive. The bytes are its characters in hex: 0
    // is 30 and 3 is 33, which makes six bytes at 304 to 309.
    done.uniqueData = UniqueDataRecord{"flash", 304, "000123", "303030313233", 122, "r123"};
    done.recordPauseMs = 2;
    // Tells rounding from cutting off: the report must say 2.242, not 2.241.
    done.durationSeconds = 2.2419;
    done.outcome = "Started";
    done.log = {LogEntry{0, "Port COM33 is /dev/ttyUSB0."}, LogEntry{1.2, "Upload successful!"}};
    // Sets only what is known of a port that never answered. What is left out must appear as null,
    // as an empty list or as its default, such as the pause of 8 ms.
    PortRecord silent;
    silent.number = 34;
    silent.device = "/dev/ttyUSB1";
    silent.durationSeconds = 16;
    silent.outcome = "NoBootloader";
    silent.exitStatus = 3;
    std::string expected = R"({
  "tool": "ventrik",
  "version": "1.0.0",
  "started": "2026-12-16T01:34:43.619Z",
  "exitStatus": 3,
  "ports": [
    {
      "port": 33,
      "device": "/dev/ttyUSB0",
      "description": "FT232R USB UART",
      "serialNumber": "A1B2C3",
      "bootloaderVersion": "1.3",
      "job": {"name": "Sensor board rev C", "checksum": ")" +
                           std::string(64, 'c') + R"("},
      "files": [
        {"memory": "flash", "path": "app.hex", "format": "Intel HEX", "size": 848, "lowestAddress": 0, "highestAddress": 310, "sentBytes": 320, "sha256": ")" +
                           std::string(64, 'a') + R"(", "recordLines": 21, "recordLinesSent": 21}
      ],
      "uniqueData": {"memory": "flash", "address": 304, "value": "000123", "bytes": "303030313233", "place": 122, "reservation": "r123"},
      "recordLinesSent": 21,
      "recordPauseMs": 2,
      "durationSeconds": 2.242,
      "outcome": "Started",
      "exitStatus": 0,
      "log": [
        {"t": 0.000, "text": "Port COM33 is /dev/ttyUSB0."},
        {"t": 1.200, "text": "Upload successful!"}
      ]
    },
    {
      "port": 34,
      "device": "/dev/ttyUSB1",
      "description": null,
      "serialNumber": null,
      "bootloaderVersion": null,
      "job": null,
      "files": [],
      "uniqueData": null,
      "recordLinesSent": 0,
      "recordPauseMs": 8,
      "durationSeconds": 16.000,
      "outcome": "NoBootloader",
      "exitStatus": 3,
      "log": []
    }
  ]
}
)";
    // The tool's name and version are not passed in, so a new version number has to be changed in
    // the expected text too. Spaces and the final line end count in this comparison.
    EXPECT_EQ(reportJson(RunReport{"2026-12-16T01:34:43.619Z", 3, {done, silent}}), expected);

    // A station's record of a board: the same members on one line, behind its count and time.
    std::string line = boardRecordJson(2, "2026-12-16T11:30:00.775Z", silent);
    EXPECT_EQ(line, R"({"board": 2, "time": "2026-12-16T11:30:00.775Z", "port": 34, "device": "/dev/ttyUSB1", )"
                    R"("description": null, "serialNumber": null, "bootloaderVersion": null, "job": null, )"
                    R"("files": [], "uniqueData": null, "recordLinesSent": 0, "recordPauseMs": 8, )"
                    R"("durationSeconds": 16.000, "outcome": "NoBootloader", "exitStatus": 3, "log": []})");
    // Looks only for the stretch where a filled uniqueData stands in the one-line form; the record
    // above has null there.
    EXPECT_NE(boardRecordJson(3, "2026-12-16T11:30:02.000Z", done)
                  .find(R"("uniqueData": {"memory": "flash", "address": 304, "value": "000123", )"
                        R"("bytes": "303030313233", "place": 122, "reservation": "r123"}, "recordLinesSent": 21, )"
                        R"("recordPauseMs": 2, )"),
              std::string::npos);
}

TEST(ReportLayout, StartTimeIsUtcToTheMillisecond) {
    using namespace std::chrono;
    // 2024-02-29 23:59:59.250 UTC: a leap day, the last second of it.
    system_clock::time_point when{milliseconds(1709251199250LL)};
    // 750 ms later it would be 1 March, so a wrong leap day or a rounded second shows at once.
    EXPECT_EQ(isoTimeUtc(when), "2024-02-29T23:59:59.250Z");
    EXPECT_EQ(isoTimeUtc(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

// Every byte a log line can hold comes through the pipe unchanged, TAB and line ends
// included.
TEST(EventLines, CarryEveryByteOfALogLine) {
    std::string text;
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256 to end
    // the loop.
    for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
    std::string line = eventLine({"log", "1.250", text});
    // The first line end found must be the last character: those inside the text have to be
    // escaped, or a reader that splits at line ends would see several events.
    ASSERT_EQ(line.find('\n'), line.size() - 1);
    PortRecord record;
    ASSERT_TRUE(applyEvent(record, line.substr(0, line.size() - 1)));
    ASSERT_EQ(record.log.size(), 1u);
    EXPECT_EQ(record.log[0].text, text);
    EXPECT_DOUBLE_EQ(record.log[0].seconds, 1.25);
}

// What a run was given reaches a multi-port run's parent through the same lines, a value
// with TABs and line ends in it included.
TEST(EventLines, CarryTheUniqueDataThePauseAndTheJob) {
    // The value's TAB is also the field separator, so it must be escaped on the way. The bytes
    // have no 0a for the value's line end, which shows that the two fields travel independently.
    // The place is the largest 64-bit number, which a signed or floating-point step would spoil.
    UniqueDataRecord unique{"eeprom", 0x10, "SN\t1\n", "534e0931", 18446744073709551615ull, "r7"};
    JobRecord job{"Line 3\tnight shift", std::string(64, 'f')};
    // One record takes all three lines, so each event must leave alone what the others set.
    PortRecord record;
    for (const std::vector<std::string>& fields : {uniqueDataEvent(unique), recordPauseEvent(0), jobEvent(job)}) {
        std::string line = eventLine(fields);
        ASSERT_TRUE(applyEvent(record, line.substr(0, line.size() - 1))) << line;
    }
    ASSERT_TRUE(record.uniqueData.has_value());
    EXPECT_EQ(record.uniqueData->memory, "eeprom");
    EXPECT_EQ(record.uniqueData->address, 0x10u);
    EXPECT_EQ(record.uniqueData->value, unique.value);
    EXPECT_EQ(record.uniqueData->bytes, unique.bytes);
    EXPECT_EQ(record.uniqueData->place, unique.place);
    EXPECT_EQ(record.uniqueData->reservation, "r7");
    // Zero is a valid pause and differs from the default, so this fails if the event was accepted
    // but not stored.
    EXPECT_EQ(record.recordPauseMs, 0);
    ASSERT_TRUE(record.job.has_value());
    EXPECT_EQ(record.job->name, job.name);
    EXPECT_EQ(record.job->checksum, job.checksum);
}

TEST(EventLines, MalformedLinesLeaveTheRecordAlone) {
    // Among these are missing fields, an exit status above 255, a hex escape cut to one digit, an
    // odd number of hex digits, and pauses just outside 0 to 100. To add a case, spoil one thing
    // in an otherwise good line, so that it is clear which rule refused it.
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
                         "unique\trom\t16\t000123\t303030313233\t1\tr1",
                         "unique\teeprom\t16\t000123\t30303\t1\tr1",
                         "unique\teeprom\t16\t000123\t3030GG\t1\tr1",
                         "unique\teeprom\t16\t000123\t\t1\tr1",
                         "unique\teeprom\t16\t000123\t3030\t-1\tr1",
                         "unique\teeprom\t16\t000123\t3030\t1",
                         "pause\t101",
                         "pause\t-1",
                         "job\tname\tabc",
                         "nonsense\t1"};
    for (const char* line : bad) {
        // A fresh record for each line, so that a change left by one cannot be blamed on the next.
        PortRecord record;
        EXPECT_FALSE(applyEvent(record, line)) << line;
        // A line can start well and fail late, as the log line with a good time and a broken
        // escape does; no half-filled entry may remain.
        EXPECT_TRUE(record.log.empty() && record.files.empty() && !record.finished) << line;
        EXPECT_TRUE(!record.uniqueData && !record.job && record.recordPauseMs == kDefaultRecordPauseMs) << line;
        // A new record's percent is below zero until progress arrives. A stored NaN would fail
        // here too, since it compares false with every number.
        EXPECT_LT(record.percent, 0) << line;
    }
}

}  // namespace
