// A firmware file loaded as the front ends load it: each way it cannot be used has its
// code, its few words and the run's sentence, and a station's demand for a whole file.
#include "image/firmware_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image_fixture.h"

namespace {

// Adds nothing to ImageFixture but a suite name; image_, dir_ and writeFile come from the base.
class FirmwareImageTest : public ImageFixture {};

// One unusable file or request. contents is a C string, so a row's text ends at its first NUL
// byte.
struct FaultCase {
    const char* name;
    const char* contents;
    FirmwareFormat format;
    // False stands for an offset that could not be read as an address; together with the Binary
    // format it gives OffsetNotAddress.
    bool offsetKnown;
    FirmwareProblem problem;
    const char* inFewWords;
    const char* sentenceEnd;  // after the file's path
};

TEST_F(FirmwareImageTest, EachFaultHasItsCodeItsFewWordsAndTheRunsSentence) {
    // In the checksum row the bytes 02+00+00+00+AA+BB add up to 0x167, so 99 is needed and 98
    // fails. In the last row the type-04 record gives 0x1000 as the upper half, so address 00DB
    // becomes 0x100000DB.
    const FaultCase cases[] = {
        {"checksum", ":02000000AABB98\n:00000001FF\n", FirmwareFormat::Auto, true, FirmwareProblem::Checksum,
         "checksum error at line 1", " at line 1; nothing was sent."},
        {"raw", "\x01\x02\x03", FirmwareFormat::Auto, true, FirmwareProblem::UnknownFormat,
         "not ELF, S-record or Intel HEX (choose the binary format to send it as raw bytes)",
         " is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes; nothing was sent."},
        {"text-as-raw", "S1050000AABB95\nS9030000FC\n", FirmwareFormat::Binary, true, FirmwareProblem::MarkedNotRaw,
         "looks like an S-record file, not raw bytes",
         " looks like an S-record file, not raw bytes: choose Automatic to read it by its content; nothing was sent."},
        {"offset", "\x01\x02", FirmwareFormat::Binary, false, FirmwareProblem::OffsetNotAddress,
         "the offset of a binary file is no address",
         " is no address: type it in decimal, or in hex led by 0x; nothing was sent."},
        {"empty", "", FirmwareFormat::Auto, true, FirmwareProblem::NoData,
         "holds no data: it is empty, so it is not ELF, S-record or Intel HEX",
         " holds no data: it is empty, so it is not ELF, S-record or Intel HEX; nothing was sent."},
        {"beyond", ":020000041000EA\n:0400DB000102030417\n:00000001FF\n", FirmwareFormat::Auto, true,
         FirmwareProblem::OutOfReach, "line 2: address 0x100000DB is not below 0x100000",
         " at line 2: address 0x100000DB is not below 0x100000; nothing was sent."},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareRequest request;
        request.path = writeFile(std::string(c.name) + ".fw", c.contents);
        request.format = c.format;
        request.offsetKnown = c.offsetKnown;
        // Set for each row, but only the last one has data beyond it.
        request.addressLimit = 0x100000;
        Result<HexLoadReport, FirmwareFault> loaded = loadFirmware(request, image_);
        // ASSERT, because a load that succeeded has no fault to compare below.
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.code().problem, c.problem);
        EXPECT_EQ(loaded.code().inFewWords, c.inFewWords);
        const std::string& said = loaded.sentence();
        // Guards the substr below: with a shorter sentence the unsigned subtraction would wrap and
        // substr would throw.
        ASSERT_GE(said.size(), strlen(c.sentenceEnd));
        EXPECT_EQ(said.substr(said.size() - strlen(c.sentenceEnd)), c.sentenceEnd) << said;
        // The path depends on the test's folder, so it is looked for separately and the table
        // holds only the words after it.
        EXPECT_NE(said.find(request.path), std::string::npos) << said;
    }
}

TEST_F(FirmwareImageTest, AMissingFileSaysWhatTheSystemSays) {
    FirmwareRequest request;
    // The file is not written, so the open itself fails.
    request.path = (dir_ / "missing.hex").u8string();
    Result<HexLoadReport, FirmwareFault> loaded = loadFirmware(request, image_);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.code().problem, FirmwareProblem::CannotOpen);
    EXPECT_FALSE(readingBegan(loaded.code().problem));
    // The reason is the system's own text, so the sentence is compared with the fault's reason
    // instead of fixed words. The check for an empty reason below keeps this from passing with
    // nothing said.
    EXPECT_EQ(loaded.sentence(), request.path + ": " + loaded.code().reason + ".");
    EXPECT_FALSE(loaded.code().reason.empty());
}

// A single run takes a file cut short or without data as it reads; a station does not.
TEST_F(FirmwareImageTest, AStationTakesOnlyAWholeFileWithData) {
    struct Case {
        const char* contents;
        bool whole;
        // Compared only when whole is false; the first row's value is a filler.
        FirmwareProblem problem;
    };
    const Case cases[] = {{":02000000AABB99\n:00000001FF\n", true, FirmwareProblem::CutShort},
                          {":02000000AABB99\n", false, FirmwareProblem::CutShort},
                          {":00000001FF\n", false, FirmwareProblem::NoDataRecords}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        FirmwareRequest request;
        request.path = writeFile("f.hex", c.contents);
        Result<HexLoadReport, FirmwareFault> loaded = loadFirmware(request, image_);
        // All three files load without a fault, even the one with no end record and the one with
        // no data.
        ASSERT_TRUE(loaded.ok()) << loaded.sentence();
        // The stricter judgement is a second step after loading: it gets the path and the load's
        // report, not the image.
        Result<void, FirmwareFault> whole = wholeFirmware(request.path, loaded.value());
        EXPECT_EQ(whole.ok(), c.whole);
        if (!whole) {
            EXPECT_EQ(whole.code().problem, c.problem);
            EXPECT_TRUE(mayGoAway(whole.code().problem));
        }
    }
}

TEST_F(FirmwareImageTest, TheLoadingLineNamesTheFormatAndWhereRawBytesGo) {
    FirmwareRequest request;
    request.path = "a.fw";
    // Set for all the formats, yet only the Binary line prints it.
    request.offset = 0x8000;
    EXPECT_EQ(loadingLine(request, FirmwareFormat::IntelHex), "Loading hex file a.fw...");
    // Auto is worded as a hex file, the same as IntelHex.
    EXPECT_EQ(loadingLine(request, FirmwareFormat::Auto), "Loading hex file a.fw...");
    EXPECT_EQ(loadingLine(request, FirmwareFormat::SRecord), "Loading S-record file a.fw...");
    EXPECT_EQ(loadingLine(request, FirmwareFormat::Binary), "Loading binary file a.fw at 0x8000...");
    // The offset is still 0x8000, but once it is not known the line leaves out the whole "at"
    // part.
    request.offsetKnown = false;
    EXPECT_EQ(loadingLine(request, FirmwareFormat::Binary), "Loading binary file a.fw...");
}

}  // namespace
