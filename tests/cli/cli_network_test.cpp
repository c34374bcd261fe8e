// The command line through a real ser2net in front of the simulator's pseudo-terminal,
// the port given as its rfc2217:// address: the images byte for byte, a server without
// the COM-port option, a server killed while the upload runs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/net/ser2net_server.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_home.h"

using ventrik_sim::Memory;

namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated. The arithmetic is
// unsigned and wraps at 32 bits by definition.
std::vector<uint8_t> imageBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the top byte is taken.
        // Seed 1 becomes 1015568748, whose top byte is 60.
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

// Every record takes 16 bytes, so the image's size must be a multiple of 16 or the last one reads
// past its end. 2048 bytes give 128 records and the end record.
std::string hexText(const std::vector<uint8_t>& image) {
    std::string text;
    for (size_t a = 0; a < image.size(); a += 16)
        text += hexRecordText(0, static_cast<unsigned>(a), image.data() + a, 16);
    return text + ":00000001FF\n";
}

class CliNetworkTest : public ::testing::Test {
protected:
    // Called by each test instead of SetUp because the accepter differs. A skip or a fatal failure
    // in here returns from this method only, so the caller must check for both before it goes on.
    // The simulator comes first, since the server is given its device path.
    void start(const char* accepter) {
        if (Ser2net::program().empty()) GTEST_SKIP() << "ser2net is not installed; scripts/install-deps.sh installs it";
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        sim->start();
        server = std::make_unique<Ser2net>(home.path(), sim->devicePath(), accepter, false);
        ASSERT_TRUE(server->started()) << server->log();
    }
    std::string hexFile(const std::string& name, const std::vector<uint8_t>& image) {
        home.writeFile(name, hexText(image));
        return home.file(name);
    }

    // Destroyed from the last to the first: the server, then the simulator whose device it was
    // given, then the folder.
    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
    std::unique_ptr<Ser2net> server;
};

TEST_F(CliNetworkTest, ProgramsFlashAndEepromByteForByteAndStarts) {
    start("telnet(rfc2217)");
    if (IsSkipped() || HasFatalFailure()) return;
    // Different seeds keep the two images apart, so data written to the wrong memory would show.
    const std::vector<uint8_t> flash = imageBytes(2 * 1024, 5), eeprom = imageBytes(128, 9);
    CliRun run = runCli("--port " + server->address() + " --baud 115200 --flash " + hexFile("app.hex", flash) +
                            " --eeprom " + hexFile("cal.hex", eeprom) + " --start --report -",
                        true);
    ASSERT_EQ(run.status, 0) << run.output << server->log();
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, flash.size()), flash);
    EXPECT_EQ(sim->memoryRange(Memory::Eeprom, 0, eeprom.size()), eeprom);
    EXPECT_EQ(sim->badLineCount(), 0);
    // The command may end before the simulator has counted the start, so this waits up to five
    // seconds.
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
    // The report names the port by the address it was given.
    EXPECT_NE(run.output.find("\"device\": \"" + server->address() + "\""), std::string::npos) << run.output;
}

TEST_F(CliNetworkTest, ServerWithoutTheComPortOptionIsNoPortAndSaysWhy) {
    start("telnet");
    if (IsSkipped() || HasFatalFailure()) return;
    CliRun run = runCli("--port " + server->address() + " --flash " + hexFile("app.hex", imageBytes(64, 1)), true);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("the server refuses the COM-port option (RFC 2217)"), std::string::npos) << run.output;
    EXPECT_EQ(sim->recordLineCount(), 0u);
}

TEST_F(CliNetworkTest, ServerKilledMidUploadIsALineFailure) {
    start("telnet(rfc2217)");
    if (IsSkipped() || HasFatalFailure()) return;
    const std::vector<uint8_t> flash = imageBytes(16 * 1024, 3);
    // Run as a separate process, because the test has to act while the upload is under way.
    CliProcess cli(home.file("out.txt"), home.file("err.txt"),
                   {"--port", server->address(), "--baud", "115200", "--flash", hexFile("big.hex", flash)});
    // The file makes 1024 records; 20 of them arrived means the upload is running and far from its
    // end.
    ASSERT_TRUE(sim->waitForRecordLines(20, std::chrono::seconds(10)));
    server->kill();
    // The test's own time limit catches an upload that hangs on the dead server.
    EXPECT_EQ(cli.wait(), 8) << cli.out() << cli.err();
    EXPECT_NE(cli.out().find("uploadHexLine -> serial port failed."), std::string::npos) << cli.out();
    // Fewer lines than the file has records shows that the upload was cut short, not finished
    // before the kill.
    EXPECT_LT(sim->recordLineCount(), flash.size() / 16);
}

}  // namespace
