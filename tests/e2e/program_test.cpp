// Programming runs against the simulator: the bytes on the wire, the memory that
// arrives, and every way a run can fail.
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "link/bootloader.h"
#include "platform/runtime.h"
#include "tests/e2e/link_fixture.h"
#include "tests/support/hex_text.h"
#include "ui/ventrik_gui_ids.h"

using ventrik_sim::AckFault;
using ventrik_sim::Faults;
using ventrik_sim::Memory;

namespace {

// A record line with its checksum, for fixture files.
std::string record(int type, unsigned address, const std::vector<int>& data) {
    // Each int is narrowed to its low byte here, so callers can pass plain number lists.
    std::vector<uint8_t> bytes(data.begin(), data.end());
    return hexRecordText(static_cast<unsigned>(type), address, bytes.data(), static_cast<unsigned>(bytes.size()));
}

std::vector<int> bytes(int count, int first) {
    std::vector<int> v;
    // Steps of 7 make neighbouring bytes differ, so shifted or swapped data shows up. Values wrap
    // at 256: bytes(16, 200) starts 200, 207 and reaches 0 at its ninth value.
    for (int i = 0; i < count; ++i) v.push_back((first + i * 7) & 0xFF);
    return v;
}

// What the tool must have sent for an image: every block from 0, a segment line after
// each 64 KiB, the end-of-file line.
std::vector<std::string> expectedLines(const HexImage& image) {
    // The image must have been erased before loading, because the last block is formatted as 16
    // full bytes even when the data ends inside it.
    std::vector<std::string> lines;
    unsigned short segment = 0;
    char line[64];
    // highestAddress is one past the last data byte. An image of 2 bytes gives one block, 0x120
    // gives 18, and 0 gives none.
    for (unsigned a = 0; a < image.highestAddress; a += 16) {
        formatDataRecordLine(line, static_cast<uint16_t>(a & 0xFFFF), image.bytes + a);
        lines.push_back(line);
        if ((a & 0xFFFF) == 0xFFF0) {
            // A segment counts units of 16 bytes, so adding 0x1000 moves the base by 0x10000. The
            // line follows the block at offset 0xFFF0, before the offsets start again from 0.
            segment = static_cast<unsigned short>(segment + 0x1000);
            formatSegmentRecordLine(line, segment);
            lines.push_back(line);
        }
    }
    lines.push_back(kEndOfFileRecordLine);
    return lines;
}

// Puts every programming test behind an open session, so a failure seen in a test belongs to the
// run and not to connecting. A fatal failure during this set-up keeps the test body from running.
class ProgramTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        connect();
        ASSERT_EQ(bootloaderConnected.load(), 1);
    }
    void useFlashFile(const std::string& name, const std::string& text) {
        storeTextSetting(pathToFlashHexfile, hexFile(name, text).c_str());
    }
    // Covers failures that leave the session usable: the status light is on and red with the given
    // label, and the controls are back as after a good run. The log text is searched as a
    // fragment, so callers may pass only the end of a line.
    void expectFailure(const char* logLine, const char* label) {
        EXPECT_NE(log().find(logLine), std::string::npos) << log();
        EXPECT_EQ(ledLabel(), label);
        EXPECT_EQ(ledColor(), 0xFF0000);
        EXPECT_EQ(ledOn(), 1);
        expectSessionControlsRestored();
    }
};

TEST_F(ProgramTest, SmallImageGoesOutAsOneDataLineAndTheEndOfFileLine) {
    useFlashFile("two.hex", ":02000000AABB99\n:00000001FF\n");
    program(1);
    std::vector<std::string> lines = sim->recordLines();
    // The two data bytes are padded with 0xFF to a full block. The checksum stays 99 because the
    // length grows by 14 while fourteen 0xFF bytes each subtract 1 modulo 256.
    std::vector<std::string> expected{":10000000AABBFFFFFFFFFFFFFFFFFFFFFFFFFFFF99\n", ":00000001FF\n"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(sim->commands().back(), "pf");
    EXPECT_NE(log().find("Loading hex file " + home.file("two.hex") +
                         "...\nParsing hex file...\n"
                         "Uploading hex file to bootloader:\n+\nUpload successful!\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(ledLabel(), "Done!");
    EXPECT_EQ(ledColor(), 0x00FF00);
    EXPECT_DOUBLE_EQ(progress(), 100.0);  // one record shows 0 by its index; a full upload is 100
    expectSessionControlsRestored();
}

TEST_F(ProgramTest, EmptyImageSendsOnlyTheEndOfFileLine) {
    // Without a data record there is no block to send, yet the run must still finish the exchange
    // and report success.
    useFlashFile("empty.hex", ":00000001FF\n");
    program(1);
    EXPECT_EQ(sim->recordLines(), std::vector<std::string>{":00000001FF\n"});
    EXPECT_EQ(ledLabel(), "Done!");
}

TEST_F(ProgramTest, EepromFromAFileWithGapsArrivesByteForByte) {
    // The data covers 0x0000-0x000F, 0x0040-0x0047 and 0x0100-0x011F, with a line of blanks before
    // the last record that the loader has to skip.
    std::string text = record(0, 0x0000, bytes(16, 1)) + record(0, 0x0040, bytes(8, 50)) + "\n  \t" +
                       record(0, 0x0100, bytes(32, 99)) + ":00000001FF\n";
    storeTextSetting(pathToEepromHexfile, hexFile("data.eep", text).c_str());
    program(2);
    EXPECT_EQ(ledLabel(), "Done!");
    EXPECT_EQ(sim->commands().back(), "pe");
    HexImage* image = createHexImage();
    // The comparison below includes the gaps between records, so they must hold the erased value
    // and not leftovers.
    eraseHexImage(image);
    ASSERT_EQ(loadHexFile(home.file("data.eep").c_str(), image, nullptr), kHexLoadLoaded);
    EXPECT_EQ(sim->highestAddress(Memory::Eeprom), 0x120u);
    EXPECT_EQ(sim->memoryRange(Memory::Eeprom, 0, 0x120), std::vector<uint8_t>(image->bytes, image->bytes + 0x120));
    EXPECT_EQ(sim->recordLines(), expectedLines(*image));
    EXPECT_EQ(sim->highestAddress(Memory::Flash), 0u);
    EXPECT_DOUBLE_EQ(progress(), 100.0) << "the last block's index shows 94.77; the answered end of file fills it";
    releaseHexImage(image);
}

// One upload past 64 KiB covers the segment lines, a record crossing the boundary, a
// type-04 record that changes nothing, and lower-case digits.
TEST_F(ProgramTest, FlashPastSixtyFourKibFromSegmentedLowerCaseFile) {
    // An upper linear address of 0, as GNU tools write it, changes nothing.
    std::string text = record(0, 0x0000, bytes(16, 3)) + ":020000040000FA\n" + record(0, 0xFFF8, bytes(16, 200)) +
                       ":020000021000EC\n" + record(0, 0x0010, bytes(4, 77));
    // Only the hex letters change case; the byte values, and with them the checksums, stay the
    // same.
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    useFlashFile("big.hex", text + ":00000001ff\n");
    program(1);
    EXPECT_EQ(ledLabel(), "Done!");
    HexImage* image = createHexImage();
    eraseHexImage(image);
    ASSERT_EQ(loadHexFile(home.file("big.hex").c_str(), image, nullptr), kHexLoadLoaded);
    // Segment 0x1000 gives base 0x10000; the last record adds offset 0x0010 and 4 bytes, which
    // ends at 0x10014.
    ASSERT_EQ(image->highestAddress, 0x10014u);
    std::vector<std::string> lines = sim->recordLines();
    std::vector<std::string> expected = expectedLines(*image);
    // Checked fatally first, because the fixed indexes below need that many lines.
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines, expected);
    // Blocks 0x0000 to 0xFFF0 take indexes 0 to 4095, so the segment line is at 4096 and the next
    // data line restarts at offset 0000.
    EXPECT_EQ(lines[4096], ":020000021000EC\n");
    EXPECT_EQ(lines[4097].substr(0, 9), ":10000000");
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, 0x10014), std::vector<uint8_t>(image->bytes, image->bytes + 0x10014));
    EXPECT_EQ(sim->badLineCount(), 0);
    releaseHexImage(image);
}

TEST_F(ProgramTest, AcceptsTheOtherMemorysAcknowledgement) {
    Faults f;
    f.ack = AckFault::OtherMemory;
    // The noise surrounds the handshake characters, so the run passes only if it reads past other
    // bytes while waiting for XOFF and XON.
    f.junkBeforeXoff = "xyz";
    f.junkBeforeXon = "\n..";
    sim->setFaults(f);
    // This file has no end-of-file record; the loader accepts that, and the upload still goes
    // through.
    useFlashFile("two.hex", ":02000000AABB99\n");
    program(1);
    EXPECT_EQ(ledLabel(), "Done!");
}

TEST_F(ProgramTest, NoXoffEndsTheRunWithXoffError) {
    Faults f;
    f.noXoff = true;
    sim->setFaults(f);
    useFlashFile("two.hex", ":02000000AABB99\n");
    program(1);
    expectFailure("Timeout when waiting for XOFF after command.\n", "XOFF Error");
    // The command handshake comes before the records, so a run that fails there must not have sent
    // a line.
    EXPECT_TRUE(sim->recordLines().empty());
}

TEST_F(ProgramTest, RefusedAcknowledgementEndsWithModeFail) {
    Faults f;
    f.ack = AckFault::Refused;
    sim->setFaults(f);
    useFlashFile("two.hex", ":02000000AABB99\n");
    program(1);
    expectFailure("Could not enter programming mode: pf-\n", "Mode Fail");
}

TEST_F(ProgramTest, MissingAcknowledgementEndsWithModeFail) {
    Faults f;
    f.ack = AckFault::Missing;
    sim->setFaults(f);
    useFlashFile("two.hex", ":02000000AABB99\n");
    program(1);
    // The label is the same as for a refusal; only the log line tells the two cases apart.
    expectFailure("Timeout when entering programming mode.\n", "Mode Fail");
}

TEST_F(ProgramTest, NoXonAfterTheAcknowledgementEndsWithXonError) {
    Faults f;
    f.noXonAfterAck = true;
    sim->setFaults(f);
    useFlashFile("two.hex", ":02000000AABB99\n");
    program(1);
    expectFailure("Timeout when waiting for XON after command.\n", "XON Error");
}

TEST_F(ProgramTest, MissingFileEndsWithFileErrorAndSendsNoRecord) {
    // The path is stored without writing the file, unlike useFlashFile, so opening it fails.
    storeTextSetting(pathToFlashHexfile, home.file("nowhere.hex").c_str());
    program(1);
    expectFailure(("Could not open file " + home.file("nowhere.hex") + ".\n").c_str(), "File Error");
    EXPECT_TRUE(sim->recordLines().empty());
}

TEST_F(ProgramTest, ChecksumErrorNamesTheLineAndSendsNothing) {
    // The second line sums to 0x1BB, so its checksum would have to be 45, not 00. The first line
    // is valid but must not go out either, since the whole file is judged before sending.
    useFlashFile("bad.hex", ":02000000AABB99\n:02001000CCDD00\n:00000001FF\n");
    program(1);
    expectFailure(("Checksum error in file " + home.file("bad.hex") + " at line 2; nothing was sent.\n").c_str(),
                  "File Error");
    EXPECT_TRUE(sim->recordLines().empty());
}

TEST_F(ProgramTest, ImageBeyondTheAddressableMegabyteIsAFileErrorBeforeSending) {
    // Segment 0xFFFF puts address 0x0020 at 0x100010.
    useFlashFile("high.hex", record(2, 0, {0xFF, 0xFF}) + record(0, 0x0020, bytes(4, 1)) + ":00000001FF\n");
    program(1);
    // The base 0xFFFF0 plus 0x20 is 0x100010, past the limit of 0x100000. The fragment leaves out
    // the start of the log line.
    expectFailure("at line 2: address 0x100010 is not below 0x100000; nothing was sent.\n", "File Error");
    EXPECT_TRUE(sim->recordLines().empty());
}

// One row of the table: the fault the simulator plays and what the user must see afterwards. Rows
// set one fault each and leave the others off.
struct UploadFault {
    const char* name;
    // Lines count from 1, so 0 turns this fault off; closeOnLine works the same way.
    int silentFromLine;
    // Off is -1 here, because 0 is the type of a data record.
    int silentOnType;
    int closeOnLine;
    const char* label;       // a closed line is the port failing, not an unanswered line
    bool sessionKept;        // a failed port ends the session; an unanswered line does not
    const char* unanswered;  // the log line after "Error during upload."
};

// Test names show the case, not its bytes.
void PrintTo(const UploadFault& c, std::ostream* os) { *os << c.name; }

class UploadFaultTest : public ProgramTest, public ::testing::WithParamInterface<UploadFault> {};

TEST_P(UploadFaultTest, EndsWithAnErrorWithinTheTimeout) {
    const UploadFault& c = GetParam();
    Faults f;
    f.silentFromLine = c.silentFromLine;
    f.silentOnType = c.silentOnType;
    f.closeOnLine = c.closeOnLine;
    sim->setFaults(f);
    useFlashFile("four.hex", record(0, 0, bytes(64, 5)) + ":00000001FF\n");
    double start = Timer();
    program(1);
    // Leaves room for one port time-out plus slack, so a run that waited out many lines in turn
    // would fail here.
    EXPECT_LT(Timer() - start, kTestTimings.commandPause + kTestTimings.portTimeout + 5.0);
    EXPECT_EQ(ledLabel(), c.label);
    EXPECT_EQ(ledColor(), 0xFF0000);
    EXPECT_NE(log().find("Error during upload.\n" + std::string(c.unanswered) + "\n"), std::string::npos) << log();
    EXPECT_EQ(log().find("Upload successful"), std::string::npos);
    // expectFailure does not fit here, as it requires the session to survive, which the closed
    // line rules out.
    EXPECT_EQ(programmingActive.load(), 0);
    EXPECT_FALSE(dimmed(CTRL_BUTTON_CONNECT));
    // The file is still selected in every case, so the button is dimmed only because the session
    // has ended.
    EXPECT_EQ(dimmed(CTRL_BUTTON_PROGRAM_FLASH), !c.sessionKept);
    EXPECT_EQ(bootloaderConnected.load(), c.sessionKept ? 1 : 0);
    EXPECT_EQ(connectLabel(), c.sessionKept ? "Disconnect Bootloader" : "Connect to Bootloader");
}

// The last argument turns each row's name into part of the test name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Faults, UploadFaultTest,
                         ::testing::Values(UploadFault{"SilenceMidUpload", 3, -1, 0, "Upload Error", true,
                                                       "Record line 3 of 5, address 0x0020, had no answer."},
                                           UploadFault{"SilenceOnEndOfFile", 0, 1, 0, "Upload Error", true,
                                                       "Record line 5 of 5, the end-of-file line, had no answer."},
                                           UploadFault{"LineClosedMidUpload", 0, -1, 3, "Port Error", false,
                                                       "Record line 3 of 5, address 0x0020, had no answer."}),
                         [](const ::testing::TestParamInfo<UploadFault>& info) { return info.param.name; });

TEST_F(ProgramTest, SilenceMidUploadLogsTheTimeoutAndStopsSending) {
    Faults f;
    f.silentFromLine = 2;
    sim->setFaults(f);
    useFlashFile("four.hex", record(0, 0, bytes(64, 5)) + ":00000001FF\n");
    program(1);
    EXPECT_NE(log().find("uploadHexLine -> timeout.\nError during upload.\nRecord line 2 of 5, address 0x0010, had no "
                         "answer.\n"),
              std::string::npos)
        << log();
    // The simulator records a line even when it leaves it unanswered.
    EXPECT_EQ(sim->recordLines().size(), 2u);  // the unanswered line was the last one sent
}

TEST_F(ProgramTest, SilenceOnTheSegmentLineEndsAtOnce) {
    Faults f;
    f.silentOnType = 2;
    sim->setFaults(f);
    useFlashFile("seg.hex", record(0, 0xFFF0, bytes(16, 1)) + record(0, 0xFFFF, {9, 9}) + ":00000001FF\n");
    program(1);
    EXPECT_EQ(ledLabel(), "Upload Error");
    std::vector<std::string> lines = sim->recordLines();
    // Although the file's data starts at 0xFFF0, sending starts at 0: 4096 data lines, then the
    // segment line that gets no answer, and nothing after it.
    ASSERT_EQ(lines.size(), 4097u);
    EXPECT_EQ(lines.back(), ":020000021000EC\n");
}

}  // namespace
