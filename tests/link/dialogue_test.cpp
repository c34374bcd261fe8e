// The dialogue against the simulator (or a scripted far end) over real pseudo-terminals,
// observed through the reports it makes and the bytes that reach the other side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "settings/app_state.h"
#include "sim/bootloader_sim.h"
#include "tests/link/recording_reporter.h"
#include "tests/support/test_home.h"

using ventrik_sim::SimState;

namespace {

constexpr const char kGoodFile[] = ":02000000AABB99\n:00000001FF\n";

class DialogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetApplicationState();
        config.port = 7;
        config.baudrate = 115200;
        config.timings.connectTimeout = 2.0;
        config.timings.commandPause = 0.05;
        config.timings.startPause = 0.05;
    }
    void TearDown() override {
        if (bootloaderConnected) CloseCom(sessionComPort());
        bootloaderConnected = 0;
        if (sim) sim->stop();
    }
    void startSimulator() {
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));
        sim->start();
    }
    Outcome connect() {
        connectState = 1;
        return connectBootloader(config, reporter);
    }
    std::string file(const std::string& name, const std::string& text) {
        home.writeFile(name, text);
        return home.file(name);
    }

    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
    SessionConfig config;
    RecordingReporter reporter;
};

TEST_F(DialogueTest, ConnectProgramAndStartReadLikeTheDialogue) {
    startSimulator();
    config.flashPath = file("app.hex", kGoodFile);
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    ASSERT_EQ(programMemory(config, 1, reporter), Outcome::Done) << reporter.dump();
    ASSERT_EQ(startApplication(config, reporter), Outcome::Started) << reporter.dump();
    EXPECT_TRUE(reporter.inOrder(
        {"enable:ConnectionSettings=0", "button:Stop Connecting", "label:Status", "led:off",
         "line:Trying to open port COM7 with 115200 baud...",
         "line:Trying to connect to bootloader at COM7 with 115200 baud...", "attempt:2.0",
         "text:Found ventrik bootloader version 1.3\r\n", "identified:1.3", "led:on", "label:Connected!",
         "color:00FF00", "led:on", "button:Disconnect Bootloader", "enable:SessionActions=1",
         "enable:ConnectionSettings=0",
         // the run: working controls dimmed, the file, the upload, the common end
         "enable:Connect=0", "enable:FlashFileSelect=0", "image:28 bytes, 0x0-0x2, 16 sent, 2 lines, first AA",
         "text:Loading hex file " + config.flashPath + "...\r\n", "color:FFFF00", "label:Reading...", "led:on",
         "text:Parsing hex file...\r\n", "label:Uploading", "text:Uploading hex file to bootloader:\r\n",
         "progress:0.00", "acknowledged:2", "text:+\r\nUpload successful!\r\n", "color:00FF00", "label:Done!", "led:on",
         "enable:Connect=1", "enable:EepromFileSelect=1",
         // start and disconnect
         "text:Starting application...\r\n", "progress:0.00", "enable:Connect=1", "led:off",
         "button:Connect to Bootloader", "label:Status", "text:Disconnecting bootloader.\r\n"}))
        << reporter.dump();
    EXPECT_EQ(sim->recordLines(),
              (std::vector<std::string>{":10000000AABBFFFFFFFFFFFFFFFFFFFFFFFFFFFF99\n", ":00000001FF\n"}));
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 0);
}

struct BadFile {
    const char* name;
    const char* contents;  // null: no such file; "/": a folder
    const char* logLine;
};

void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class FileErrorTest : public DialogueTest, public ::testing::WithParamInterface<BadFile> {};

// The file is judged before the command goes out: a bad one leaves the bootloader in
// command mode, and the next run on the same session works.
TEST_P(FileErrorTest, SendsNothingAndLeavesTheSessionUsable) {
    const BadFile& c = GetParam();
    startSimulator();
    std::string path = home.file("bad.hex");
    if (c.contents != nullptr && std::string(c.contents) == "/")
        mkdir(path.c_str(), 0755);
    else if (c.contents != nullptr)
        home.writeFile("bad.hex", c.contents);
    ASSERT_EQ(connect(), Outcome::Connected);
    size_t commandsBefore = sim->commands().size();
    config.flashPath = path;
    EXPECT_EQ(programMemory(config, 1, reporter), Outcome::FileError) << reporter.dump();
    EXPECT_NE(reporter.log().find(c.logLine), std::string::npos) << reporter.log();
    EXPECT_TRUE(reporter.inOrder({"color:FF0000", "label:File Error", "led:on", "enable:Connect=1"}));
    EXPECT_EQ(programmingActive.load(), 0);
    EXPECT_EQ(sim->commands().size(), commandsBefore) << "bytes went out for a file that cannot be used";
    EXPECT_EQ(sim->state(), SimState::CommandMode);

    config.flashPath = file("good.hex", kGoodFile);
    EXPECT_EQ(programMemory(config, 1, reporter), Outcome::Done) << reporter.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Files, FileErrorTest,
    ::testing::Values(BadFile{"Missing", nullptr, "Could not open file "},
                      BadFile{"Folder", "/", "Could not open file "},
                      BadFile{"ChecksumError", ":02000000AABB98\n:00000001FF\n", "at line 1; nothing was sent.\r\n"},
                      BadFile{"AddressOutOfReach", ":02000000AABB99\n:020000041000EA\n:02000000CCDD55\n:00000001FF\n",
                              "at line 3: address 0x10000000"},
                      BadFile{"ShortRecord", ":10000000F0\n:00000001FF\n", "at line 1: record text is 11 characters"},
                      BadFile{"RecordsWithoutSeparators", ":02000000AABB99:02000200CCDD53\n:00000001FF\n",
                              "at line 1: "}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// Extended linear addresses place data above 64 KiB, and the upload sends it there.
TEST_F(DialogueTest, LinearAddressRecordsPlaceDataWhereTheFileSays) {
    startSimulator();
    config.flashPath = file("high.hex", ":020000040001F9\n:02001000AABB89\n:00000001FF\n");
    config.timings.recordPause = 0.0;  // 4098 lines
    ASSERT_EQ(connect(), Outcome::Connected);
    ASSERT_EQ(programMemory(config, 1, reporter), Outcome::Done) << reporter.dump();
    EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, 0x10010, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xFF}));
    EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, 0x10, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

struct ResetCase {
    const char* name;
    ResetLine line;
    Outcome outcome;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetTest : public DialogueTest, public ::testing::WithParamInterface<ResetCase> {
protected:
    void TearDown() override {
        SetModemLineObserver(nullptr);
        DialogueTest::TearDown();
    }
};

// A target whose bootloader runs only after a reset pulse: the pulse goes through the
// serial layer (a pseudo-terminal refuses it, and says so in the log; the observer stands
// in for the wire), then the autobaud stream finds the bootloader at once.
TEST_P(ResetTest, OnlyAPulsedTargetAnswers) {
    const ResetCase& c = GetParam();
    startSimulator();
    sim->setRequireResetPulse(true);
    std::vector<std::string> pulses;
    std::mutex pulsesLock;
    SetModemLineObserver([&](int port, ModemLine line, bool asserted) {
        std::lock_guard<std::mutex> hold(pulsesLock);
        pulses.push_back(std::string(line == ModemLine::Dtr ? "DTR" : "RTS") + (asserted ? "+" : "-"));
        if (port == 7 && !asserted) sim->resetPulse();
    });
    config.resetLine = c.line;
    config.resetMilliseconds = 20;
    config.timings.connectTimeout = 1.0;
    EXPECT_EQ(connect(), c.outcome) << reporter.dump();
    std::lock_guard<std::mutex> hold(pulsesLock);
    if (c.line == ResetLine::None) {
        EXPECT_TRUE(pulses.empty());
        return;
    }
    const char* name = c.line == ResetLine::Dtr ? "DTR" : "RTS";
    EXPECT_EQ(pulses, (std::vector<std::string>{std::string(name) + "+", std::string(name) + "-"}));
    EXPECT_NE(reporter.log().find(std::string("Cannot reset the target through ") + name +
                                  ": the port has no modem control lines"),
              std::string::npos)
        << reporter.log();
}

INSTANTIATE_TEST_SUITE_P(Lines, ResetTest,
                         ::testing::Values(ResetCase{"None", ResetLine::None, Outcome::NoBootloader},
                                           ResetCase{"Dtr", ResetLine::Dtr, Outcome::Connected},
                                           ResetCase{"Rts", ResetLine::Rts, Outcome::Connected}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

// A far end that takes a few bytes and hangs up: the read of the answer fails, which is
// the line failing, never an answer to judge.
TEST_F(DialogueTest, LineFailureWhileIdentifyingIsReportedAsSuch) {
    PtyPair far;
    home.linkPort(8, far.slavePath());
    config.port = 8;
    std::thread hangUp([&far] {
        far.read(2.0, 5);
        far.closeMaster();
    });
    Outcome outcome = connect();
    hangUp.join();
    EXPECT_EQ(outcome, Outcome::PortFailed) << reporter.dump();
    EXPECT_EQ(reporter.log().find("Wrong bootloader"), std::string::npos) << reporter.log();
    EXPECT_NE(reporter.log().find("Serial port failed during the connect attempt"), std::string::npos);
    EXPECT_TRUE(reporter.inOrder({"button:Connect to Bootloader", "color:FF0000", "label:Port Error", "led:on"}));
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(GetInQLen(8), kComErrNotOpen);
}

// An abort (the command line's Ctrl+C) ends the pre-string wait at once, and nothing
// more reaches the target.
TEST_F(DialogueTest, AbortDuringThePreStringWaitSendsNothingMore) {
    PtyPair far;
    home.linkPort(8, far.slavePath());
    config.port = 8;
    config.sendPreString = true;
    config.preString = "AT";
    config.waitMilliseconds = 8000;
    std::atomic<int> abort{0};
    config.abortRequest = &abort;
    std::thread press([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        abort = 1;
    });
    double start = Timer();
    Outcome outcome = connect();
    double took = Timer() - start;
    press.join();
    EXPECT_EQ(outcome, Outcome::Stopped);
    EXPECT_LT(took, 4.0) << "the wait was not cut short";
    EXPECT_EQ(far.read(0.3), "AT");
    EXPECT_EQ(GetInQLen(8), kComErrNotOpen);
}

// A pseudo-terminal does not pace its writes; the stream still keeps to the configured
// rate (10 bits a byte), as on a real line.
TEST_F(DialogueTest, AutobaudStreamKeepsToTheConfiguredRate) {
    PtyPair far;
    home.linkPort(8, far.slavePath());
    config.port = 8;
    config.baudrate = 9600;
    config.timings.connectTimeout = 1.0;
    std::string received;
    std::thread listen([&far, &received] { received = far.read(1.6, 1 << 20); });
    EXPECT_EQ(connect(), Outcome::NoBootloader);
    listen.join();
    EXPECT_GT(received.size(), 500u);
    EXPECT_LT(received.size(), 1400u) << "960 bytes a second at 9600 baud";
    EXPECT_EQ(received.find_first_not_of('U'), std::string::npos);
}

// A target that goes away while the acknowledgement is read: the log says the port
// failed, not that it timed out.
TEST_F(DialogueTest, DeviceFailureWhileReadingTheAcknowledgementSaysThePortFailed) {
    PtyPair far;
    home.linkPort(8, far.slavePath());
    config.port = 8;
    config.flashPath = file("app.hex", kGoodFile);
    std::thread target([&far] {
        far.read(2.0, 1);
        far.write("vtk07 1.3\r\n>");
        std::string seen;
        while (seen.find("pf\n") == std::string::npos) {
            std::string got = far.read(3.0, 1);
            if (got.empty()) return;
            seen += got;
        }
        far.write("\x13");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the XOFF is read first
        far.closeMaster();
    });
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    EXPECT_EQ(programMemory(config, 1, reporter), Outcome::PortFailed) << reporter.dump();
    target.join();
    EXPECT_NE(reporter.log().find("Serial port failed when reading the answer to the command.\r\n"), std::string::npos)
        << reporter.log();
    EXPECT_EQ(reporter.log().find("Timeout"), std::string::npos);
    EXPECT_EQ(programmingActive.load(), 0);
}

}  // namespace
