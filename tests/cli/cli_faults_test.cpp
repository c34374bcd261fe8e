// The command line's fault matrix: each way a run can go wrong, the exit status it ends
// with, the words that tell the user why, and what reached (or did not reach) the target.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/support/test_home.h"

namespace faults {

// Standard error too: the causes are told there.
CliRun ventrik(const std::string& arguments) { return runCli(arguments, true); }

class CliFaults : public ::testing::Test {
protected:
    void SetUp() override {
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com5"));
        sim->start();
    }
    std::string file(const std::string& name, const std::string& text) {
        home.writeFile(name, text);
        return home.file(name);
    }
    // The bootloader heard no programming command: a bad file sent nothing.
    bool noProgrammingCommand() const {
        for (const std::string& c : sim->commands())
            if (c == "pf" || c == "pe") return false;
        return true;
    }
    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
};

struct FileCase {
    const char* name;
    const char* contents;  // the file given to --flash
    int status;
    const char* says;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class CliFileFaults : public CliFaults, public ::testing::WithParamInterface<FileCase> {};

TEST_P(CliFileFaults, EndWithTheirStatusAndNothingSent) {
    const FileCase& c = GetParam();
    std::string path = file("f.hex", c.contents);
    CliRun run = ventrik("--port 5 --baud 57600 --flash " + path);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_TRUE(noProgrammingCommand());
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliFileFaults,
    ::testing::Values(
        FileCase{"AddressBeyondTheUpload", ":020000041000EA\n:0400DB000102030417\n:00000001FF\n", 6,
                 "at line 2: address 0x100000DB is not below 0x100000; nothing was sent."},
        FileCase{"ShortRecord", ":10000000F0\n:00000001FF\n", 6, "at line 1: record text is 11 characters"},
        FileCase{"ChecksumError", ":02000000AABB98\n:00000001FF\n", 6, "Checksum error in file"},
        FileCase{"RecordsJoinedOnOneLine", ":02000000AABB99:02000200CCDD53\n:00000001FF\n", 6, "at line 1: "}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(CliFaults, FileWithoutDataUploadsOnlyTheEndAndSaysSo) {
    CliRun run = ventrik("--port 5 --baud 57600 --flash " + file("empty.hex", ":00000001FF\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("holds no data records"), std::string::npos) << run.output;
    EXPECT_EQ(sim->recordLines(), std::vector<std::string>{":00000001FF\n"});
}

TEST_F(CliFaults, EndlessDeviceAsAFileIsAFileErrorAtOnce) {
    auto start = std::chrono::steady_clock::now();
    CliRun run = ventrik("--port 5 --baud 57600 --flash /dev/zero");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_NE(run.output.find("Could not open file /dev/zero."), std::string::npos) << run.output;
    EXPECT_TRUE(noProgrammingCommand());
}

TEST_F(CliFaults, PathLongerThanTheSettingsHoldIsRefusedNotCut) {
    std::string longName(1100, 'f');
    CliRun run = ventrik("--port 5 --flash " + home.path() + "/" + longName + ".hex");
    EXPECT_EQ(run.status, 64) << run.output;
    EXPECT_NE(run.output.find("path longer than 1023 bytes"), std::string::npos) << run.output;
    EXPECT_EQ(sim->autobaudAnswers(), 0);
}

struct HexCase {
    const char* name;
    const char* value;
    const char* says;
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class CliPreStringHex : public CliFaults, public ::testing::WithParamInterface<HexCase> {};

TEST_P(CliPreStringHex, NotPairsOfHexDigitsIsAUsageError) {
    CliRun run = ventrik(std::string("--port 5 --pre-string-hex ") + GetParam().value);
    EXPECT_EQ(run.status, 64) << run.output;
    EXPECT_NE(run.output.find(GetParam().says), std::string::npos) << run.output;
    EXPECT_EQ(sim->preString(), "");
    EXPECT_EQ(sim->autobaudAnswers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, CliPreStringHex,
                         ::testing::Values(HexCase{"NotHex", "zz41", "'z' at position 1 is not a hex digit"},
                                           HexCase{"HalfAByte", "4", "odd number of hex digits"},
                                           HexCase{"LaterPosition", "41g2", "'g' at position 3"}),
                         [](const ::testing::TestParamInfo<HexCase>& info) { return info.param.name; });

// A device named on the command line is the device opened, even when a link claims the
// number that device has in its family.
TEST_F(CliFaults, NamedDeviceIsTheDeviceOpened) {
    auto other = ventrik_sim::BootloaderSim::createPty();
    ASSERT_TRUE(other->linkAs(home.path() + "/ports/com1"));
    other->start();
    CliRun run = ventrik("--port " + sim->devicePath() + " --baud 57600 --start");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(" is " + sim->devicePath() + "."), std::string::npos) << run.output;
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(other->autobaudAnswers(), 0);
    other->stop();
}

struct PortCase {
    const char* name;
    const char* path;  // HOME stands for the test folder
    const char* cause;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class CliPortFaults : public CliFaults, public ::testing::WithParamInterface<PortCase> {};

// Every port that cannot be opened says why, with the path the user gave.
TEST_P(CliPortFaults, NameThePathAndTheCause) {
    std::string path = GetParam().path;
    if (path.rfind("HOME", 0) == 0) path = home.path() + path.substr(4);
    home.writeFile("plain.txt", "not a port\n");
    CliRun run = ventrik("--port " + path);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(path + ": " + GetParam().cause), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("cannot open the port " + path), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Status: No Port (red)"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Ports, CliPortFaults,
                         ::testing::Values(PortCase{"Missing", "/dev/ventrik-no-such-port", "no such device"},
                                           PortCase{"RegularFile", "HOME/plain.txt", "not a serial port"},
                                           PortCase{"NotATerminal", "/dev/null", "not a serial port"}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// The far end takes a few bytes and hangs up: the line failed, it is no wrong bootloader.
TEST_F(CliFaults, LineFailureDuringConnectIsALinkFailure) {
    PtyPair far;
    home.linkPort(6, far.slavePath());
    std::thread hangUp([&far] {
        far.read(3.0, 5);
        far.closeMaster();
    });
    CliRun run = ventrik("--port 6");
    hangUp.join();
    EXPECT_EQ(run.status, 8) << run.output;
    EXPECT_EQ(run.output.find("Wrong bootloader"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Serial port failed during the connect attempt"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Status: Port Error (red)"), std::string::npos) << run.output;
}

// Ctrl+C during the pre-string wait ends the run at once; nothing after the pre-string
// reaches the target.
TEST_F(CliFaults, CtrlCDuringThePreStringWaitEndsAtOnce) {
    PtyPair far;
    home.linkPort(6, far.slavePath());
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execl(VENTRIK_CLI, VENTRIK_CLI, "--port", "6", "--pre-string", "X", "--wait", "60000", "--start",
              static_cast<char*>(nullptr));
        _exit(99);
    }
    EXPECT_EQ(far.read(5.0, 1), "X");
    auto asked = std::chrono::steady_clock::now();
    kill(child, SIGINT);
    int raw = 0;
    waitpid(child, &raw, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_EQ(far.read(0.3), "");
}

}  // namespace faults

namespace faults {

// A board whose bootloader runs only after a reset pulse: one command resets it through
// DTR and programs it: the simulated line carries DTR to the simulated target.
TEST(CliReset, ResetOnlyTargetIsProgrammedWithOneCommand) {
    TestHome home;
    CliRun run = ventrik("--simulator --simulator-needs-reset --reset dtr --reset-ms 20 --flash " +
                         std::string(VENTRIK_EXAMPLES) + "/blink-flash.hex --start");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Resetting the target through DTR (20 ms)."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Status: Done! (green)"), std::string::npos) << run.output;
}

TEST(CliReset, UnknownLineIsAUsageError) {
    TestHome home;
    EXPECT_EQ(ventrik("--simulator --reset cts").status, 64);
}

}  // namespace faults
