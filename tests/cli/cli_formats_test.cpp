// Firmware files in every format the command line takes, programmed into the simulator
// and compared byte for byte with what srec_cat or objcopy -O binary made of the same
// file; the format and offset options, and the refusals that send nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/support/fixture_files.h"
#include "tests/support/test_home.h"

namespace {

// Each test gets a simulator of its own on a pseudo-terminal, linked as ports/com5 under the
// test's home folder. The `--port 5` that ventrik() puts before every command line leads to that
// link, so the 5 in both places must stay the same.
class CliFormatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = ventrik_sim::BootloaderSim::createPty();
        // A fatal failure in SetUp keeps the test body from running, so no test talks to a port
        // that was never linked.
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com5"));
        sim->start();
    }
    CliRun ventrik(const std::string& arguments) { return runCli("--port 5 --baud 115200 " + arguments, true); }
    // Members are destroyed in reverse order, so the simulator goes before the home folder that
    // holds its link.
    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
};

struct ProgrammedCase {
    const char* name;
    std::string arguments;    // what selects the file and its reading
    std::string reference;    // the same image as srec_cat or objcopy wrote it
    uint32_t address;         // where the reference's first byte belongs
    const char* formatInLog;  // the loading line names the format
};

// GoogleTest finds this overload by the argument's type and shows the case's name in a failure;
// without it the message would hold the raw bytes of the struct. The test names themselves carry
// only an index, such as /0.
void PrintTo(const ProgrammedCase& c, std::ostream* os) { *os << c.name; }

class CliProgrammedTest : public CliFormatsTest, public ::testing::WithParamInterface<ProgrammedCase> {};

TEST_P(CliProgrammedTest, TheTargetHoldsTheReferenceImage) {
    const ProgrammedCase& c = GetParam();
    CliRun run = ventrik(c.arguments + " --report " + home.file("run.json"));
    // Fatal, because the memory of a target whose programming failed says nothing about how the
    // file was read.
    ASSERT_EQ(run.status, 0) << run.output;
    // The S-record and hex cases share one reference image, so memory alone cannot tell which
    // reader took the file; the loading line does.
    EXPECT_NE(run.output.find(c.formatInLog), std::string::npos) << run.output;
    std::vector<uint8_t> reference = bytesOf(c.reference);
    // An empty reference would match an empty range of memory, and the case would pass without
    // comparing a byte.
    ASSERT_FALSE(reference.empty());
    // Only the reference's own length is compared, from the case's address on: the binary case
    // looks at 0x1000 and up, not at what lies below.
    EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, c.address, reference.size()), reference);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliProgrammedTest,
    ::testing::Values(ProgrammedCase{"SRecordToldByItsContent", "--flash " + fixture("blink.s28"), fixture("blink.bin"),
                                     0, "Loading S-record file "},
                      ProgrammedCase{"ElfAtItsLoadAddresses", "--flash " + fixture("avr.elf"), fixture("avr.bin"), 0,
                                     "Loading ELF file "},
                      ProgrammedCase{"BinaryAtTheOffsetGiven",
                                     "--format bin --offset 0x1000 --flash " + fixture("blink.bin"),
                                     fixture("blink.bin"), 0x1000, "Loading binary file "},
                      ProgrammedCase{"HexStaysHex", "--flash " + std::string(VENTRIK_EXAMPLES) + "/blink-flash.hex",
                                     fixture("blink.bin"), 0, "Loading hex file "}));

TEST_F(CliFormatsTest, TheReportNamesEachFilesFormat) {
    // The flash file's format is left to be found from its content, while `--eeprom-format`
    // settles the other file's alone. `--report -` puts the report into the output searched below.
    CliRun run = ventrik("--flash " + fixture("blink.s19") + " --eeprom-format bin --eeprom " + fixture("eeprom.bin") +
                         " --report -");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(
        run.output.find("\"memory\": \"flash\", \"path\": \"" + fixture("blink.s19") + "\", \"format\": \"S-record\""),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("\"format\": \"binary\""), std::string::npos) << run.output;
}

struct RefusedCase {
    const char* name;
    std::string arguments;
    int status;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CliRefusedTest : public CliFormatsTest, public ::testing::WithParamInterface<RefusedCase> {};

// Nothing reaches the bootloader's programming mode: the file or the options are refused
// before the command goes out.
TEST_P(CliRefusedTest, NothingIsSent) {
    const RefusedCase& c = GetParam();
    CliRun run = ventrik(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    EXPECT_EQ(sim->recordLineCount(), 0u);
    // A count of zero record lines would also fit a run that entered programming mode and stopped
    // before its first line, so the commands are looked at too. Other commands may have been sent.
    for (const std::string& command : sim->commands()) EXPECT_NE(command, "pf");
}

// Status 6 goes with a file refused for its content or its place, 64 with options refused as
// given: blink.s19 read as binary ends with 6, the same file with an offset but no binary format
// with 64. The offset 0xFFFF0 leaves 16 bytes below 0x100000.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliRefusedTest,
    ::testing::Values(
        RefusedCase{"RawBytesAreNeverGuessed", "--flash " + fixture("blink.bin"), 6,
                    "is not ELF, S-record or Intel HEX; choose the binary format to send it as raw bytes"},
        RefusedCase{"TextChosenAsBinary", "--format bin --flash " + fixture("blink.s19"), 6,
                    "looks like an S-record file, not raw bytes"},
        RefusedCase{"AnOffsetWithoutBinary", "--offset 0x100 --flash " + fixture("blink.s19"), 64,
                    "an offset places a binary file only"},
        RefusedCase{"AnOffsetThatIsNoAddress", "--format bin --offset 12k --flash " + fixture("blink.bin"), 64,
                    "the offset 12k is no address"},
        RefusedCase{"ABinaryBeyondTheReachOfTheRecordLines",
                    "--format bin --offset 0xFFFF0 --flash " + fixture("blink.bin"), 6, "nothing was sent"},
        RefusedCase{"AFormatNobodyKnows", "--format ihex --flash " + fixture("blink.s19"), 64, "--format"}));

}  // namespace
