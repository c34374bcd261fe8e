// The real tasks through a real ser2net in front of the simulator's pseudo-terminal,
// reached as COM7 by a file ports/com7 that holds the server's rfc2217:// address.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "link/board_sequence.h"
#include "link/board_station.h"
#include "link/relay_reporter.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "tests/e2e/link_fixture.h"
#include "tests/net/ser2net_server.h"
#include "tests/support/hex_text.h"
#include "ui/app_state.h"
#include "ui/session_buttons.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

using ventrik_sim::Memory;

namespace {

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
        storeTextSetting(setting, hexFile(name, hexFileText(image)).c_str());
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

    const std::vector<uint8_t> flash = patternBytes(3 * 1024, 7);
    useFile(pathToFlashHexfile, "app.hex", flash);
    program(1);
    EXPECT_EQ(ledLabel(), "Done!") << log();
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, flash.size()), flash);
    EXPECT_EQ(sim->highestAddress(Memory::Flash), flash.size());

    const std::vector<uint8_t> eeprom = patternBytes(256, 99);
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
    const std::vector<uint8_t> flash = patternBytes(16 * 1024, 3);
    useFile(pathToFlashHexfile, "big.hex", flash);
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, programMemoryTask, newWindowTask(1), nullptr), 0);
    ASSERT_TRUE(sim->waitForRecordLines(20, std::chrono::seconds(10))) << log();
    server->kill();
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 30.0), 0) << "the upload hangs on a dead server";
    EXPECT_EQ(ledLabel(), "Port Error") << log();
    EXPECT_NE(log().find("uploadHexLine -> serial port failed.\n"), std::string::npos) << log();
    EXPECT_LT(sim->recordLineCount(), flash.size() / 16);
}

class SilentWatch : public StationWatch {
public:
    void stationState(StationState, const std::string&) override {}
};

// A station given the server's address as its port: the port counts as there by its
// address (there is no device path to look at), so the board that answers through the
// server is taken, programmed and started.
TEST_F(Ser2netTest, AStationByTheAddressTakesTheBoard) {
    StationPort byAddress{kPort, server->address()};
    PortPresence presence = lookForPort(byAddress);
    EXPECT_TRUE(presence.present);
    EXPECT_EQ(presence.device, server->address());
    EXPECT_FALSE(lookForPort(StationPort{kPort, "rfc2217://127.0.0.1"}).present) << "an address without a port";

    const std::vector<uint8_t> flash = patternBytes(512, 5);
    SessionConfig config;
    config.port = kPort;
    config.baudrate = 115200;
    config.flashPath = hexFile("app.hex", hexFileText(flash));
    config.timings = kTestTimings;
    StationStop stop;
    config.abortRequest = stop.abortRequest();
    SilentWatch watch;
    BoardWatcher watcher(byAddress, config, 0.3, stop, watch);
    // A station that never finds the port would wait for ever: it is stopped after a while.
    std::thread giveUp([&stop] {
        for (int i = 0; i < 200 && !stop.asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.askAtOnce();
    });
    QuietReporter quiet;
    std::unique_ptr<Session> board = watcher.awaitBoard([&](Session& s, std::string*) { return s.connect(quiet); });
    BoardEnd end{Outcome::Stopped, BoardStep::Connect, false, ""};
    if (board) end = programBoard(*board, BoardPlan{true, false, true}, quiet);
    stop.ask();
    giveUp.join();
    ASSERT_TRUE(board) << "no board was taken by the address";
    EXPECT_TRUE(end.passed) << end.cause;
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, flash.size()), flash);
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
}

// A device server that hangs (ser2net stopped with SIGSTOP: the system still takes the
// connection, nothing negotiates): the window's Stop, or the program's own stop (a
// termination signal), ends the attempt at once as a stop, with no open-failure box.
class Ser2netStoppedTest : public Ser2netTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Ser2netStoppedTest, ConnectEndsAtTheStopWithoutABox) {
    const bool byButton = GetParam();
    const size_t boxes = ToolkitMessages().size();
    server->pause();
    connectState = 1;
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, connectBootloaderTask, newWindowTask(0), nullptr), 0);
    // Well into the negotiation the server never answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double asked = Timer();
    if (byButton)
        buttonConnectBootloader(tabPanelHandle, CTRL_BUTTON_CONNECT, EVENT_COMMIT, nullptr, 0, 0);
    else
        taskAbortRequest = 1;
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 30.0), 0);
    double took = Timer() - asked;
    server->resume();
    RecordProperty("stopToEndMilliseconds", std::to_string(static_cast<int>(took * 1000)));
    std::printf("[ measured ] window, %s, stopped ser2net: %.1f ms from the stop to the end\n",
                byButton ? "Stop" : "termination", took * 1000);
    EXPECT_LT(took, 1.5) << "the attempt waited for the server after the stop";
    EXPECT_EQ(ledLabel(), "Stopped") << log();
    EXPECT_EQ(connectLabel(), "Connect to Bootloader");
    EXPECT_EQ(ToolkitMessages().size(), boxes) << ToolkitMessages().back();
    EXPECT_EQ(log().find("Cannot open"), std::string::npos) << log();
    EXPECT_NE(log().find("Connect attempt stopped; nothing more was sent.\n"), std::string::npos) << log();
    EXPECT_FALSE(portOpen());
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stops, Ser2netStoppedTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WindowsStop" : "TerminationSignal";
                         });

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
