// The dialogue against the simulator (or a scripted far end) over real pseudo-terminals,
// observed through the reports it makes and the bytes that reach the other side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "link/firmware_load.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "sim/bootloader_sim.h"
#include "tests/link/recording_reporter.h"
#include "tests/support/rogue_peer.h"
#include "tests/support/test_home.h"

using ventrik_sim::SimState;

namespace {

constexpr const char kGoodFile[] = ":02000000AABB99\n:00000001FF\n";

class DialogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.port = 7;
        config.baudrate = 115200;
        config.timings.connectTimeout = 2.0;
        config.timings.commandPause = 0.05;
        config.timings.startPause = 0.05;
    }
    void TearDown() override {
        session.reset();
        if (sim) sim->stop();
    }
    void startSimulator() {
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));
        sim->start();
    }
    Outcome connect() {
        session = std::make_unique<Session>(config);
        return outcomeOf(session->connect(reporter.look()));
    }
    // The later steps on the session connect() made, with the files and the stop that
    // `config` holds now.
    void followStop() {
        const std::atomic<int>* abort = config.abortRequest;
        session->stop().abortWhen([abort] { return abort != nullptr && abort->load() != 0; });
    }
    Outcome program(int memory) {
        followStop();
        FirmwareLoad file = loadRunFirmware(config, memory);
        return outcomeOf(session->program(memory, file, reporter.look()));
    }
    Outcome start() {
        followStop();
        return outcomeOf(session->start(reporter.look()));
    }
    bool sessionOpen() const { return session && session->isOpen(); }
    std::string file(const std::string& name, const std::string& text) {
        home.writeFile(name, text);
        return home.file(name);
    }

    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
    SessionConfig config;
    RecordingReporter reporter;
    std::unique_ptr<Session> session;
};

TEST_F(DialogueTest, ConnectProgramAndStartReadLikeTheDialogue) {
    startSimulator();
    config.flashPath = file("app.hex", kGoodFile);
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    ASSERT_EQ(program(1), Outcome::Done) << reporter.dump();
    ASSERT_EQ(start(), Outcome::Started) << reporter.dump();
    EXPECT_TRUE(reporter.inOrder(
        {"enable:ConnectionSettings=0", "button:Stop Connecting", "label:Status", "led:off",
         "line:Trying to open port COM7 with 115200 baud...",
         "line:Trying to connect to bootloader at COM7 with 115200 baud...", "attempt:2.0",
         "text:Found ventrik bootloader version 1.3\r\n", "identified:1.3", "led:on", "label:Connected!",
         "color:00FF00", "led:on", "button:Disconnect Bootloader", "enable:SessionActions=1",
         "enable:ConnectionSettings=0", "ended:Connected:",
         // the run: working controls dimmed (the connect button turns into its Stop), the
         // file, the upload, the common end with the bar full
         "button:Stop", "enable:FlashFileSelect=0", "image:28 bytes, 0x0-0x2, 16 sent, 2 lines, first AA",
         "text:Loading hex file " + config.flashPath + "...\r\n", "color:FFFF00", "label:Reading...", "led:on",
         "text:Parsing hex file...\r\n", "label:Uploading", "text:Uploading hex file to bootloader:\r\n", "upload:2",
         "progress:0.00", "acknowledged:2", "progress:100.00", "text:+\r\nUpload successful!\r\n", "color:00FF00",
         "label:Done!", "led:on", "enable:Connect=1", "enable:EepromFileSelect=1", "button:Disconnect Bootloader",
         "ended:Done:",
         // start and disconnect
         "text:Starting application...\r\n", "progress:0.00", "enable:Connect=1", "led:off",
         "button:Connect to Bootloader", "label:Status", "text:Disconnecting bootloader.\r\n", "ended:Started:"}))
        << reporter.dump();
    EXPECT_EQ(sim->recordLines(),
              (std::vector<std::string>{":10000000AABBFFFFFFFFFFFFFFFFFFFFFFFFFFFF99\n", ":00000001FF\n"}));
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_FALSE(sessionOpen());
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
    EXPECT_EQ(program(1), Outcome::FileError) << reporter.dump();
    EXPECT_NE(reporter.log().find(c.logLine), std::string::npos) << reporter.log();
    EXPECT_TRUE(reporter.inOrder({"color:FF0000", "label:File Error", "led:on", "enable:Connect=1"}));
    EXPECT_EQ(sim->commands().size(), commandsBefore) << "bytes went out for a file that cannot be used";
    EXPECT_EQ(sim->state(), SimState::CommandMode);

    config.flashPath = file("good.hex", kGoodFile);
    EXPECT_EQ(program(1), Outcome::Done) << reporter.dump();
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
    ASSERT_EQ(program(1), Outcome::Done) << reporter.dump();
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
    EXPECT_FALSE(sessionOpen());
    EXPECT_FALSE(portOpenHere(8));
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
    EXPECT_FALSE(portOpenHere(8));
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
    EXPECT_EQ(program(1), Outcome::PortFailed) << reporter.dump();
    target.join();
    EXPECT_NE(reporter.log().find("Serial port failed when reading the answer to the command.\r\n"), std::string::npos)
        << reporter.log();
    EXPECT_EQ(reporter.log().find("Timeout"), std::string::npos);
    // A dead device leaves no session to go on with: closed, and said in plain words.
    EXPECT_FALSE(sessionOpen());
    EXPECT_FALSE(portOpenHere(8)) << "the port is still open";
    EXPECT_TRUE(reporter.inOrder({"label:Port Error", "enable:SessionActions=0", "button:Connect to Bootloader",
                                  "ended:PortFailed:COM8 (" + home.file("ports/com8") +
                                      ") stopped answering to the system: the adapter was unplugged or failed. Plug "
                                      "it in and connect again."}))
        << reporter.dump();
}

// The start command on a device that is gone has not started anything: the session ends
// as a port failure, not as a start.
TEST_F(DialogueTest, StartOnAPulledAdapterIsAPortFailureNotAStart) {
    PtyPair far;
    home.linkPort(8, far.slavePath());
    config.port = 8;
    std::thread target([&far] {
        far.read(2.0, 1);
        far.write("vtk07 1.3\r\n>");
    });
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    target.join();
    far.closeMaster();
    EXPECT_EQ(start(), Outcome::PortFailed) << reporter.dump();
    EXPECT_NE(reporter.log().find("Serial port failed when sending the start command.\r\n"), std::string::npos)
        << reporter.log();
    EXPECT_FALSE(sessionOpen());
    EXPECT_TRUE(reporter.inOrder({"text:Disconnecting bootloader.\r\n", "label:Port Error", "led:on"}))
        << reporter.dump();
}

// Sets `flag` `delay` seconds after `when` holds (after 10 s at the latest), from a
// thread of its own, and notes the moment.
class StopPress {
public:
    template <typename When>
    StopPress(std::atomic<int>& flag, When when, double delay) {
        thread_ = std::thread([this, &flag, when, delay] {
            double giveUp = Timer() + 10.0;
            while (!when() && Timer() < giveUp) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
            pressedAt_ = Timer();
            flag = 1;
        });
    }
    ~StopPress() {
        if (thread_.joinable()) thread_.join();
    }
    // Seconds from the press to now; waits for the press first.
    double sincePress() {
        if (thread_.joinable()) thread_.join();
        return Timer() - pressedAt_;
    }

private:
    std::thread thread_;
    double pressedAt_ = 0;
};

// Stopping before a command goes out keeps the command back: the bootloader hears the
// lone LF of the step and nothing after it.
struct StopBeforeCase {
    const char* name;
    bool start;            // the start step; else a flash programming run
    const char* keptBack;  // the command that must never arrive
};

void PrintTo(const StopBeforeCase& c, std::ostream* os) { *os << c.name; }

class StopBeforeTest : public DialogueTest, public ::testing::WithParamInterface<StopBeforeCase> {};

TEST_P(StopBeforeTest, StopDuringThePauseSendsNothingMore) {
    const StopBeforeCase& c = GetParam();
    startSimulator();
    config.flashPath = file("app.hex", kGoodFile);
    config.timings.commandPause = 1.0;
    config.timings.startPause = 1.0;
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    std::atomic<int> abort{0};
    config.abortRequest = &abort;
    size_t heardBefore = sim->commands().size();
    StopPress press(
        abort, [this, heardBefore] { return sim->commands().size() > heardBefore; }, 0.2);
    Outcome outcome = c.start ? start() : program(1);
    EXPECT_EQ(outcome, Outcome::Stopped) << reporter.dump();
    EXPECT_LT(press.sincePress(), 0.5) << "the pause was not cut short";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> heard = sim->commands();
    EXPECT_EQ(std::find(heard.begin(), heard.end(), c.keptBack), heard.end());
    EXPECT_TRUE(sim->recordLines().empty());
    EXPECT_TRUE(reporter.inOrder({"label:Stopped"})) << reporter.dump();
    // A stopped run ends its session, as the start step does: the port is closed.
    EXPECT_FALSE(sessionOpen());
    EXPECT_FALSE(portOpenHere(7)) << "the session's port is still open";
}

INSTANTIATE_TEST_SUITE_P(Steps, StopBeforeTest,
                         ::testing::Values(StopBeforeCase{"ProgrammingCommand", false, "pf"},
                                           StopBeforeCase{"StartCommand", true, "g"}),
                         [](const ::testing::TestParamInfo<StopBeforeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- a bootloader that misbehaves

class RogueTest : public DialogueTest {
protected:
    void startRogue(const RogueScript& script) {
        rogue = std::make_unique<RoguePeer>(script);
        home.linkPort(8, rogue->slavePath());
        config.port = 8;
    }
    // Three data lines and the end of file.
    std::string threeLines() {
        return file("three.hex",
                    ":10000000000102030405060708090A0B0C0D0E0F78\n"
                    ":10001000101112131415161718191A1B1C1D1E1F68\n"
                    ":10002000202122232425262728292A2B2C2D2E2F58\n:00000001FF\n");
    }
    uint32_t acknowledgedAtMost() const {
        uint32_t most = 0;
        for (const std::string& r : reporter.reports())
            if (r.rfind("acknowledged:", 0) == 0)
                most = std::max(most, static_cast<uint32_t>(std::stoul(r.substr(13))));
        return most;
    }
    std::unique_ptr<RoguePeer> rogue;
};

// Each wait of a run against a continuous stream of noise at 115200 baud.
struct NoisyWaitCase {
    const char* name;
    RogueScript::AfterCommand afterCommand;
    RogueScript::AfterLine afterLine;
    Outcome timedOut;         // the step's failure once the deadline has passed
    const char* timeoutText;  // its log text, as the step writes it
    const char* awaited;
    int linesHeard;        // record lines that reached the peer
    const char* stopText;  // what a stop in this wait logs
};

void PrintTo(const NoisyWaitCase& c, std::ostream* os) { *os << c.name; }

class NoisyWaitTest : public RogueTest, public ::testing::WithParamInterface<NoisyWaitCase> {
protected:
    void SetUp() override {
        RogueTest::SetUp();
        RogueScript script;
        script.afterCommand = GetParam().afterCommand;
        script.afterLine = GetParam().afterLine;
        startRogue(script);
        config.flashPath = threeLines();
        ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    }
};

// The noise never stops, yet the wait ends with the step's own failure, the stray bytes
// counted beside it, and nothing more goes out.
TEST_P(NoisyWaitTest, EndsAtItsDeadlineWithTheStepsFailure) {
    const NoisyWaitCase& c = GetParam();
    double start = Timer();
    EXPECT_EQ(program(1), c.timedOut) << reporter.dump();
    EXPECT_LT(Timer() - start, 10.0) << "the wait hangs on the noise";
    std::string log = reporter.log();
    size_t at = log.find(c.timeoutText);
    ASSERT_NE(at, std::string::npos) << log;
    std::string beside = log.substr(at + strlen(c.timeoutText));
    long stray = std::atol(beside.c_str());
    EXPECT_GT(stray, 1000) << "noise was arriving when the deadline ended the wait: " << beside;
    EXPECT_NE(beside.find(std::string(" stray bytes came in ")), std::string::npos) << beside;
    EXPECT_NE(beside.find(std::string(", none of them ") + c.awaited + "."), std::string::npos) << beside;
    EXPECT_EQ(acknowledgedAtMost(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rogue->recordLines(), c.linesHeard);
}

// A stop request ends the same waits before their deadline (which would have ended them
// with the step's failure instead), with nothing more sent.
TEST_P(NoisyWaitTest, StopEndsItAtOnceAndNothingMoreIsSent) {
    std::atomic<int> abort{0};
    config.abortRequest = &abort;
    StopPress press(
        abort, [this] { return rogue->noiseRunning(); }, 0.3);
    EXPECT_EQ(program(1), Outcome::Stopped) << reporter.dump();
    EXPECT_LT(press.sincePress(), 2.0) << "the stop hangs";
    size_t received = rogue->receivedCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rogue->receivedCount(), received) << "bytes went out after the stop";
    EXPECT_EQ(reporter.log().find(GetParam().timeoutText), std::string::npos) << reporter.log();
    EXPECT_NE(reporter.log().find(GetParam().stopText), std::string::npos) << reporter.log();
    EXPECT_TRUE(reporter.inOrder({"label:Stopped", "led:on", "enable:Connect=1", "button:Connect to Bootloader",
                                  std::string("ended:Stopped:") + GetParam().stopText}))
        << reporter.dump();
    EXPECT_FALSE(sessionOpen()) << "a stopped run leaves no session";
}

INSTANTIATE_TEST_SUITE_P(Waits, NoisyWaitTest,
                         ::testing::Values(NoisyWaitCase{"XoffAfterTheCommand", RogueScript::AfterCommand::Noise,
                                                         RogueScript::AfterLine::Xon, Outcome::XoffError,
                                                         "Timeout when waiting for XOFF after command.\r\n", "XOFF", 0,
                                                         "Programming stopped on request; nothing more was sent."},
                                           NoisyWaitCase{"XonAfterTheAcknowledgement",
                                                         RogueScript::AfterCommand::AckThenNoise,
                                                         RogueScript::AfterLine::Xon, Outcome::XonError,
                                                         "Timeout when waiting for XON after command.\r\n", "XON", 0,
                                                         "Programming stopped on request; nothing more was sent."},
                                           NoisyWaitCase{"XonAfterARecordLine", RogueScript::AfterCommand::Handshake,
                                                         RogueScript::AfterLine::Noise, Outcome::UploadError,
                                                         "uploadHexLine -> timeout.\r\n", "XON", 1,
                                                         "Upload stopped after 0 of 4 record lines; the target holds "
                                                         "a partial image: program it again."}),
                         [](const ::testing::TestParamInfo<NoisyWaitCase>& info) { return info.param.name; });

// A line is answered by its XON, and by nothing else: chatter without one is a time-out
// of that line, chatter before one is an answer.
struct LineReplyCase {
    const char* name;
    RogueScript::AfterLine reply;
    Outcome outcome;
    uint32_t acknowledged;
    int linesHeard;
};

void PrintTo(const LineReplyCase& c, std::ostream* os) { *os << c.name; }

class LineReplyTest : public RogueTest, public ::testing::WithParamInterface<LineReplyCase> {};

TEST_P(LineReplyTest, OnlyAnXonAnswersALine) {
    const LineReplyCase& c = GetParam();
    RogueScript script;
    script.afterLine = c.reply;
    startRogue(script);
    config.flashPath = threeLines();
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    EXPECT_EQ(program(1), c.outcome) << reporter.dump();
    EXPECT_EQ(acknowledgedAtMost(), c.acknowledged) << reporter.dump();
    EXPECT_EQ(rogue->recordLines(), c.linesHeard);
    bool done = c.outcome == Outcome::Done;
    EXPECT_EQ(reporter.log().find("Upload successful!") != std::string::npos, done) << reporter.log();
    if (!done) {
        EXPECT_TRUE(reporter.inOrder({"stdout:uploadHexLine -> timeout\n", "text:uploadHexLine -> timeout.\r\n",
                                      "text:Error during upload.\r\n"}))
            << reporter.dump();
        EXPECT_NE(reporter.log().find("timeout.\r\n15 stray bytes came in "), std::string::npos) << reporter.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, LineReplyTest,
                         ::testing::Values(LineReplyCase{"ChatterWithoutXon", RogueScript::AfterLine::ChatterOnly,
                                                         Outcome::UploadError, 0, 1},
                                           LineReplyCase{"ChatterThenXon", RogueScript::AfterLine::ChatterXon,
                                                         Outcome::Done, 4, 4}),
                         [](const ::testing::TestParamInfo<LineReplyCase>& info) { return info.param.name; });

// The identification is read to its prompt, however slowly it comes, and what the device
// says reaches the log with its control bytes as escapes.
struct IdentificationCase {
    const char* name;
    const char* identification;
    int byteGapMs;
    Outcome outcome;
    const char* logged;
};

void PrintTo(const IdentificationCase& c, std::ostream* os) { *os << c.name; }

class IdentificationTest : public RogueTest, public ::testing::WithParamInterface<IdentificationCase> {};

TEST_P(IdentificationTest, IsReadWholeAndShownSafely) {
    const IdentificationCase& c = GetParam();
    RogueScript script;
    script.identification = c.identification;
    script.identificationByteGap = std::chrono::milliseconds(c.byteGapMs);
    startRogue(script);
    EXPECT_EQ(connect(), c.outcome) << reporter.dump();
    EXPECT_NE(reporter.log().find(c.logged), std::string::npos) << reporter.log();
    EXPECT_EQ(reporter.log().find('\x1b'), std::string::npos) << "a raw escape reached the log";
}

INSTANTIATE_TEST_SUITE_P(
    Replies, IdentificationTest,
    ::testing::Values(IdentificationCase{"OneBytePer100ms", "vtk07 1.3\r\n>", 100, Outcome::Connected,
                                         "Found ventrik bootloader version 1.3\r\n"},
                      IdentificationCase{"EscapeInTheVersion", "vtk07 1.\x1b[2J\r\n>", 0, Outcome::Connected,
                                         "Found ventrik bootloader version 1.\\x1b[2J\r\n"},
                      IdentificationCase{"EscapeInAWrongOne", "\x1b[31mXY\r\n>", 0, Outcome::WrongBootloader,
                                         "Wrong bootloader found: \\x1b[31m.\r\n"}),
    [](const ::testing::TestParamInfo<IdentificationCase>& info) { return info.param.name; });

}  // namespace
