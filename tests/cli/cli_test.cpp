// The command line program as a script runs it: exit statuses, the log on standard
// output, and the simulator on the far end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>

#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/support/test_home.h"

namespace {

// Runs the program to its end and hands back its exit status and output. The tests below go
// through here, except the one that needs a terminal and the one that must signal the process
// while it runs.
CliRun runVentrik(const std::string& arguments) { return runCli(arguments, false); }

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The simulator sits on a pseudo-terminal linked as com5 under this test's home, which is
        // where --port 5 leads. No other port is linked, so a different number finds nothing.
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com5"));
        sim->start();
        // One data record puts AA BB at address 0, and the end record closes the file. The
        // checksum 99 is the two's complement of the byte sum: 02 + AA + BB = 167 hex, low byte
        // 67, and 100 - 67 = 99.
        home.writeFile("app.hex", ":02000000AABB99\n:00000001FF\n");
    }
    // Declared before sim, so it is destroyed after it: members go in reverse order, and the link
    // lives in this directory.
    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
};

TEST_F(CliTest, ProgramsFlashAndStartsTheApplication) {
    CliRun run = runVentrik("--port 5 --baud 57600 --flash " + home.file("app.hex") + " --start");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Found ventrik bootloader version 1.3\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("+\nUpload successful!\nStatus: Done! (green)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Starting application...\nDisconnecting bootloader.\n"), std::string::npos);
    // The simulator counts the start on its own side, perhaps after the program has exited, so the
    // count is waited for and not read once.
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    // The third byte lies past the two in app.hex and must still read FF, as erased flash does.
    EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, 0, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0xFF}));
}

// On a terminal the bar shows the upload of each file, and nothing after it: the start
// and the disconnect draw no bar.
TEST_F(CliTest, OnATerminalTheBarShowsOnlyWhileAFileGoesUp) {
    CliRun run = runOnTerminal({"--port", "5", "--baud", "57600", "--flash", home.file("app.hex"), "--eeprom",
                                home.file("app.hex"), "--start"});
    EXPECT_EQ(run.status, 0) << run.output;
    size_t first = run.output.find("Upload successful!");
    size_t last = run.output.rfind("Upload successful!");
    ASSERT_NE(first, last) << run.output;
    // Searching backwards from the first success line finds the flash bar; the forward search on
    // the next line finds the EEPROM bar.
    EXPECT_NE(run.output.rfind("] 100.00 %", first), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("] 100.00 %", first), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('%', last), std::string::npos) << run.output.substr(last);
    EXPECT_NE(run.output.find("Disconnecting bootloader.", last), std::string::npos) << run.output;
}

// A port's name as the tool shows it, in any letter case, with leading zeros or the colon
// of DOS, is that port, with the same log as its number.
TEST_F(CliTest, ThePortsNameInAnySpellingIsThatPort) {
    // Four runs in a row each start the application, so the bootloader has to answer again after
    // every start: one run by number plus three spellings gives the count of 4 below.
    sim->setRearmAfterStart(true);
    CliRun byNumber = runVentrik("--port 5 --baud 57600 --start");
    ASSERT_EQ(byNumber.status, 0) << byNumber.output;
    for (const char* name : {"COM5", "com05", "COM5:"}) {
        CliRun run = runVentrik(std::string("--port ") + name + " --baud 57600 --start");
        EXPECT_EQ(run.status, 0) << name << "\n" << run.output;
        EXPECT_EQ(run.output, byNumber.output) << name;
    }
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 4; }, std::chrono::seconds(2)));
}

// The version is the project's, written once: a bump reaches --version and the report.
TEST_F(CliTest, VersionIsTheProjectsVersion) {
    CliRun version = runVentrik("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("ventrik ") + VENTRIK_PROJECT_VERSION + "\n");
    CliRun run = runVentrik("--port 5 --baud 57600 --report -");
    EXPECT_NE(run.output.find(std::string("\"version\": \"") + VENTRIK_PROJECT_VERSION + "\""), std::string::npos)
        << run.output;
}

TEST_F(CliTest, PreStringInHexReachesTheTarget) {
    CliRun run = runVentrik("--port 5 --baud 57600 --pre-string-hex 41540d --wait 100");
    EXPECT_EQ(run.status, 0) << run.output;
    // Hex 41 54 0d is A, T and carriage return.
    EXPECT_EQ(sim->preString(), "AT\r");
    EXPECT_EQ(sim->startCount(), 0);  // without --start the bootloader keeps waiting
}

// One failing command line and what it must yield. An empty statusLine means that only the exit
// status is checked. The name also selects the simulator setup in the test body, so renaming a
// case there means changing the comparison too.
struct FailureCase {
    const char* name;
    std::string arguments;
    int status;
    const char* statusLine;
};

// Test names show the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CliFailureTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CliFailureTest, ExitsWithTheStatusOfTheFailure) {
    const FailureCase& c = GetParam();
    if (std::string(c.name) == "WrongBootloader") sim->setIdentity(ventrik_sim::Identity{"xyz99", "1.0"});
    if (std::string(c.name) == "HandshakeFailed") {
        ventrik_sim::Faults f;
        f.noXoff = true;
        sim->setFaults(f);
    }
    if (std::string(c.name) == "UploadError") {
        ventrik_sim::Faults f;
        f.silentFromLine = 1;
        sim->setFaults(f);
    }
    std::string arguments = c.arguments;
    // The cases are built before any fixture exists, so they cannot know its directory; HOME
    // stands in for it until here. Only the first occurrence is replaced.
    size_t at = arguments.find("HOME");
    if (at != std::string::npos) arguments.replace(at, 4, home.path());
    CliRun run = runVentrik(arguments);
    EXPECT_EQ(run.status, c.status) << run.output;
    if (c.statusLine[0]) {
        EXPECT_NE(run.output.find(c.statusLine), std::string::npos) << run.output;
    }
}

// HandshakeFailed and UploadError differ only in the simulator's fault, not in the kind of
// arguments. The names become test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CliFailureTest,
    ::testing::Values(FailureCase{"NoPort", "--port 12", 2, "Status: No Port (red)"},
                      FailureCase{"WrongBootloader", "--port 5", 4, "Status: Failed (red)"},
                      FailureCase{"HandshakeFailed", "--port 5 --flash HOME/app.hex", 5, "Status: XOFF Error (red)"},
                      FailureCase{"FileError", "--port 5 --flash HOME/missing.hex", 6, "Status: File Error (red)"},
                      FailureCase{"UploadError", "--port 5 --flash HOME/app.hex", 7, "Status: Upload Error (red)"},
                      FailureCase{"Usage", "--pre-string a --pre-string-hex 41 --port 5", 64, ""},
                      FailureCase{"NoPortGiven", "--baud 9600", 64, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CliTest, CtrlCStopsAConnectAttemptAndClosesThePort) {
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    std::string out = home.file("out.txt");
    // Forked by hand because the test needs the process id to send the signal.
    pid_t child = fork();
    if (child == 0) {
        freopen(out.c_str(), "w", stdout);
        execl(VENTRIK_CLI, VENTRIK_CLI, "--port", "5", static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves the test runner's exit handlers and buffers
        // alone, and 99 cannot pass for the expected 130.
        _exit(99);
    }
    // Gives the child time to start and be busy connecting before the interrupt arrives.
    usleep(400000);
    kill(child, SIGINT);
    int raw = 0;
    auto start = std::chrono::steady_clock::now();
    waitpid(child, &raw, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The program must catch the signal and exit by itself; death by SIGINT would make this false.
    // The status 130 follows the shell convention of 128 plus signal number 2.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 130);
    EXPECT_NE(home.readFile("out.txt").find("Connect attempt stopped; nothing more was sent.\nStatus: Stopped (off)\n"),
              std::string::npos)
        << home.readFile("out.txt");
}

// Uses no fixture and passes no --port: the far end comes from the program's own --simulator
// option.
TEST(CliSimulator, WorksWithoutHardware) {
    TestHome home;
    CliRun run = runVentrik("--simulator --flash " + std::string(VENTRIK_EXAMPLES) + "/blink-flash.hex --start");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Status: Done! (green)"), std::string::npos);
}

}  // namespace
