// The real tasks through a real ser2net in front of the simulator's pseudo-terminal,
// reached as COM7 by a file ports/com7 that holds the server's rfc2217:// address.
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "settings/app_state.h"
#include "tests/e2e/link_fixture.h"
#include "tests/net/ser2net_server.h"
#include "tests/support/hex_text.h"
#include "ui/window_reporter.h"

using ventrik_sim::Memory;

namespace {

// Bytes that look like nothing in particular.
std::vector<uint8_t> imageBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return out;
}

std::string hexText(const std::vector<uint8_t>& image) {
    std::string text;
    for (size_t a = 0; a < image.size(); a += 16)
        text += hexRecordText(0, static_cast<unsigned>(a), image.data() + a, 16);
    return text + ":00000001FF\n";
}

class Ser2netTest : public LinkTest {
protected:
    virtual const char* accepter() const { return "telnet(rfc2217)"; }

    void SetUp() override {
        if (Ser2net::program().empty()) GTEST_SKIP() << "ser2net is not installed; scripts/install-deps.sh installs it";
        LinkTest::SetUp();
        if (HasFatalFailure()) return;
        linkSetUp_ = true;
        server = std::make_unique<Ser2net>(home.path(), sim->devicePath(), accepter());
        ASSERT_TRUE(server->started()) << server->log();
        // COM7 is now the network port, no longer a link to the pseudo-terminal.
        ASSERT_EQ(unlink(home.file("ports/com7").c_str()), 0);
        home.writeFile("ports/com7", server->address() + "\n");
        ASSERT_EQ(ComPortDevicePath(kPort), server->address());
    }

    void TearDown() override {
        if (linkSetUp_) LinkTest::TearDown();
        server.reset();
    }

    void useFile(char* setting, const std::string& name, const std::vector<uint8_t>& image) {
        storeTextSetting(setting, hexFile(name, hexText(image)).c_str());
    }

    std::unique_ptr<Ser2net> server;
    bool linkSetUp_ = false;
};

TEST_F(Ser2netTest, ProgramsFlashAndEepromByteForByteAndStarts) {
    connect();
    ASSERT_EQ(ledLabel(), "Connected!") << log() << server->log();
    // ser2net was told 19200 baud; the rate on the wire is the one the tool asked for.
    long baud = 0;
    int bits = 0, stop = 0;
    char parity = 0;
    ASSERT_TRUE(sim->readLineSettings(&baud, &bits, &parity, &stop));
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(parity, 'N');
    EXPECT_EQ(stop, 1);

    const std::vector<uint8_t> flash = imageBytes(3 * 1024, 7);
    useFile(pathToFlashHexfile, "app.hex", flash);
    program(1);
    EXPECT_EQ(ledLabel(), "Done!") << log();
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, flash.size()), flash);
    EXPECT_EQ(sim->highestAddress(Memory::Flash), flash.size());

    const std::vector<uint8_t> eeprom = imageBytes(256, 99);
    useFile(pathToEepromHexfile, "cal.hex", eeprom);
    program(2);
    EXPECT_EQ(ledLabel(), "Done!") << log();
    EXPECT_EQ(sim->memoryRange(Memory::Eeprom, 0, eeprom.size()), eeprom);
    EXPECT_EQ(sim->badLineCount(), 0);

    runOnWorker(startApplicationTask, newWindowTask(0));
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(5)))
        << "the start command was lost on closing the connection";
}

// A pseudo-terminal has no modem lines, and ser2net never confirms SET-CONTROL for one.
TEST_F(Ser2netTest, ResetThatCannotBeMadeIsLoggedAndTheConnectGoesOn) {
    resetTargetLine = 1;  // DTR
    connect();
    EXPECT_NE(log().find("Cannot reset the target through DTR: the port has no modem control lines (a "
                         "pseudo-terminal or a bare UART); connecting without a reset.\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(ledLabel(), "Connected!") << log();
}

TEST_F(Ser2netTest, ServerKilledMidUploadEndsWithPortFailed) {
    connect();
    ASSERT_EQ(ledLabel(), "Connected!") << log();
    const std::vector<uint8_t> flash = imageBytes(16 * 1024, 3);
    useFile(pathToFlashHexfile, "big.hex", flash);
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, programMemoryTask, newWindowTask(1), nullptr), 0);
    ASSERT_TRUE(sim->waitForRecordLines(20, std::chrono::seconds(10))) << log();
    server->kill();
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 30.0), 0) << "the upload hangs on a dead server";
    EXPECT_EQ(ledLabel(), "Port Error") << log();
    EXPECT_NE(log().find("uploadHexLine -> serial port failed.\n"), std::string::npos) << log();
    EXPECT_LT(sim->recordLineCount(), flash.size() / 16);
}

class Ser2netWithoutComPortTest : public Ser2netTest {
protected:
    const char* accepter() const override { return "telnet"; }
};

TEST_F(Ser2netWithoutComPortTest, ConnectEndsWithNoPortAndSaysWhy) {
    connect();
    EXPECT_EQ(ledLabel(), "No Port");
    EXPECT_NE(log().find("Cannot open " + server->address() +
                         ": the server refuses the COM-port option (RFC 2217); a ser2net accepter needs "
                         "telnet(rfc2217).\n"),
              std::string::npos)
        << log();
    EXPECT_FALSE(portOpen());
}

}  // namespace
