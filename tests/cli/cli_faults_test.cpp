// The command line's fault matrix: each way a run can go wrong, the exit status it ends
// with, the words that tell the user why, and what reached (or did not reach) the target.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/net/scripted_server.h"
#include "tests/net/ser2net_server.h"
#include "tests/support/hex_text.h"
#include "tests/support/rogue_peer.h"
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
        FileCase{"RecordsJoinedOnOneLine", ":02000000AABB99:02000200CCDD53\n:00000001FF\n", 6, "at line 1: "},
        // An empty or blank file carries no format mark and no data: never "Done!".
        FileCase{"Empty", "", 6, "f.hex holds no data: it is empty, so it is not ELF, S-record or Intel HEX; nothing"},
        FileCase{"OnlyBlankLines", "\r\n\r\n  \n", 6,
                 "f.hex holds no data: it holds nothing but blanks, so it is not ELF, S-record or Intel HEX; nothing"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// Every file is loaded and checked before the port opens: a mistyped path, or a broken
// EEPROM file beside a good flash file, ends the run with 6 before anything is sent, and
// no bootloader is waited for (the target here would never answer).
struct EarlyFileCase {
    const char* name;
    const char* flash;   // contents; null: the file is not there
    const char* eeprom;  // contents; null: no EEPROM file given
    const char* says;
};

void PrintTo(const EarlyFileCase& c, std::ostream* os) { *os << c.name; }

class CliEarlyFileFaults : public CliFaults, public ::testing::WithParamInterface<EarlyFileCase> {};

TEST_P(CliEarlyFileFaults, EndBeforeThePortOpens) {
    const EarlyFileCase& c = GetParam();
    ventrik_sim::Faults dead;
    dead.silent = true;
    sim->setFaults(dead);
    std::string arguments = "--port 5 --baud 57600 --start --flash ";
    arguments += c.flash != nullptr ? file("flash.hex", c.flash) : home.file("flahs.hex");
    if (c.eeprom != nullptr) arguments += " --eeprom " + file("eeprom.hex", c.eeprom);
    CliRun run = ventrik(arguments);
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Status: File Error (red)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Trying to open port"), std::string::npos) << run.output;
    EXPECT_EQ(sim->receivedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliEarlyFileFaults,
    ::testing::Values(EarlyFileCase{"MistypedFlashFile", nullptr, nullptr, "flahs.hex: No such file or directory."},
                      EarlyFileCase{"BrokenEepromBesideAGoodFlashFile", ":02000000AABB99\n:00000001FF\n",
                                    ":02000000AABB98\n:00000001FF\n", "Checksum error in file"}),
    [](const ::testing::TestParamInfo<EarlyFileCase>& info) { return info.param.name; });

TEST_F(CliFaults, FileWithoutDataUploadsOnlyTheEndAndSaysSo) {
    CliRun run = ventrik("--port 5 --baud 57600 --flash " + file("empty.hex", ":00000001FF\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("holds no data records"), std::string::npos) << run.output;
    EXPECT_EQ(sim->recordLines(), std::vector<std::string>{":00000001FF\n"});
}

// A single run takes a file cut short at a line as it always did, and says so once.
TEST_F(CliFaults, FileWithoutItsEndRecordIsSentAndSaysSoOnce) {
    CliRun run = ventrik("--port 5 --baud 57600 --flash " + file("cut.hex", ":02000000AABB99\n"));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string note =
        "cut.hex has no end-of-file record: it may be incomplete or cut short; it is sent as read.";
    size_t at = run.output.find(note);
    EXPECT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(note, at + 1), std::string::npos) << run.output;
    EXPECT_EQ(sim->recordLines().size(), 2u);
}

// A binary file carries no end record to tell it whole; an empty one is no firmware.
TEST_F(CliFaults, EmptyBinaryFileIsAFileError) {
    CliRun run = ventrik("--port 5 --baud 57600 --format bin --flash " + file("empty.bin", ""));
    EXPECT_EQ(run.status, 6) << run.output;
    EXPECT_NE(run.output.find("empty.bin holds no data: it is empty; nothing was sent."), std::string::npos)
        << run.output;
    EXPECT_TRUE(noProgrammingCommand());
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

// A ports/comN network file with a NUL byte in its address is refused with the cause,
// and every line the run writes keeps its line end.
TEST_F(CliFaults, NetworkPortFileWithANulByteIsRefusedAndNoLineLosesItsEnd) {
    home.writeFile("ports/com9", std::string("rfc2217://127.0.0.1:2217\0junk\n", 30));
    CliRun run = ventrik("--port 9");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find(home.file("ports/com9") + ": the network port address in this file holds a NUL byte at "
                                                        "column 25"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find('\0'), std::string::npos);
    // The log's first line names the port's device whole, and ends.
    EXPECT_EQ(run.output.rfind("Port COM9 is " + home.file("ports/com9") + ".\nTrying to open port COM9", 0), 0u)
        << run.output;
    EXPECT_NE(run.output.find("Status: No Port (red)\n"), std::string::npos) << run.output;
}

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

// ------------------------------------------------ a bootloader that misbehaves on COM6

// The program in the background, standard output and error into files, its process id
// at hand for signals. `output` says what standard output is: a file, a pipe whose reader
// is gone, or closed.
enum class Output { File, PipeWithoutReader, Closed };

class Started {
public:
    Started(const TestHome& home, std::vector<std::string> arguments, Output output = Output::File)
        : out_(home.file("out.txt")), err_(home.file("err.txt")) {
        arguments.insert(arguments.begin(), VENTRIK_CLI);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int pipeEnds[2] = {-1, -1};
        if (output == Output::PipeWithoutReader && pipe2(pipeEnds, O_CLOEXEC) == 0) {
            close(pipeEnds[0]);
            out = pipeEnds[1];
        }
        started_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(err, 2) < 0) _exit(98);
            if (output == Output::Closed)
                close(1);
            else if (dup2(out, 1) < 0)
                _exit(98);
            execv(VENTRIK_CLI, argv.data());
            _exit(99);
        }
        close(out);
        close(err);
    }
    pid_t pid() const { return pid_; }
    // The exit status; -1 when a signal ended it.
    int wait() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    double seconds() const { return seconds_; }
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }
    // The last "Status: ..." line of standard output.
    std::string lastStatus() const {
        std::string text = out();
        size_t at = text.rfind("Status: ");
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }

private:
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string out_, err_;
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point started_;
    double seconds_ = 0;
};

const char kThreeLines[] =
    ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000101112131415161718191A1B1C1D1E1F68\n"
    ":10002000202122232425262728292A2B2C2D2E2F58\n:00000001FF\n";

class CliRogue : public CliFaults {
protected:
    void startRogue(const RogueScript& script) {
        rogue = std::make_unique<RoguePeer>(script);
        home.linkPort(6, rogue->slavePath());
    }
    std::unique_ptr<RoguePeer> rogue;
};

struct RogueCase {
    const char* name;
    RogueScript::AfterCommand afterCommand;
    RogueScript::AfterLine afterLine;
    int status;
    const char* timeoutText;
    const char* statusLine;
    int linesHeard;
};

void PrintTo(const RogueCase& c, std::ostream* os) { *os << c.name; }

class CliRogueFaults : public CliRogue, public ::testing::WithParamInterface<RogueCase> {};

// Noise that never stops, or replies that never hold an XON: the run ends with the
// step's failure and its status, never with success, and no line counts as answered.
TEST_P(CliRogueFaults, EndWithTheStepsFailure) {
    const RogueCase& c = GetParam();
    RogueScript script;
    script.afterCommand = c.afterCommand;
    script.afterLine = c.afterLine;
    startRogue(script);
    Started run(home, {"--port", "6", "--baud", "115200", "--flash", file("three.hex", kThreeLines), "--start",
                       "--report", home.file("r.json")});
    EXPECT_EQ(run.wait(), c.status) << run.out();
    EXPECT_LT(run.seconds(), 30.0) << "the run hangs";
    EXPECT_NE(run.out().find(c.timeoutText), std::string::npos) << run.out();
    EXPECT_NE(run.out().find(" stray bytes came in "), std::string::npos) << run.out();
    EXPECT_EQ(run.lastStatus(), c.statusLine) << run.out();
    EXPECT_EQ(run.out().find("Upload successful"), std::string::npos);
    std::string report = home.readFile("r.json");
    EXPECT_NE(report.find("\"recordLinesSent\": 0}"), std::string::npos) << report;
    EXPECT_NE(report.find("      \"recordLinesSent\": 0,\n"), std::string::npos) << report;
    EXPECT_EQ(rogue->recordLines(), c.linesHeard);
    std::vector<std::string> heard = rogue->commands();
    EXPECT_EQ(std::find(heard.begin(), heard.end(), "g"), heard.end()) << "started after a failed upload";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, CliRogueFaults,
    ::testing::Values(
        RogueCase{"NoiseAfterTheCommand", RogueScript::AfterCommand::Noise, RogueScript::AfterLine::Xon, 5,
                  "Timeout when waiting for XOFF after command.\n", "Status: XOFF Error (red)", 0},
        RogueCase{"NoiseAfterTheAcknowledgement", RogueScript::AfterCommand::AckThenNoise, RogueScript::AfterLine::Xon,
                  5, "Timeout when waiting for XON after command.\n", "Status: XON Error (red)", 0},
        RogueCase{"NoiseAfterARecordLine", RogueScript::AfterCommand::Handshake, RogueScript::AfterLine::Noise, 7,
                  "uploadHexLine -> timeout.\n", "Status: Upload Error (red)", 1},
        RogueCase{"RepliesWithoutXon", RogueScript::AfterCommand::Handshake, RogueScript::AfterLine::ChatterOnly, 7,
                  "uploadHexLine -> timeout.\n", "Status: Upload Error (red)", 1}),
    [](const ::testing::TestParamInfo<RogueCase>& info) { return info.param.name; });

// Ctrl+C in a noisy wait or in the pause before a command: 130, nothing more is sent,
// and the last status line says so.
struct StopCase {
    const char* name;
    RogueScript::AfterCommand afterCommand;
    bool flash;            // else --start alone
    bool duringNoise;      // else in the pause after the step's lone LF
    const char* keptBack;  // a command that must never arrive, or null
    const char* statusLine;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CliStops : public CliRogue, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CliStops, CtrlCEndsWith130AndSendsNothingMore) {
    const StopCase& c = GetParam();
    RogueScript script;
    script.afterCommand = c.afterCommand;
    startRogue(script);
    std::vector<std::string> args{"--port", "6", "--baud", "115200", "--start"};
    if (c.flash) args.insert(args.end(), {"--flash", file("three.hex", kThreeLines)});
    Started run(home, args);
    if (c.duringNoise)
        ASSERT_TRUE(rogue->waitFor([this] { return rogue->noiseRunning(); }, 10.0));
    else
        ASSERT_TRUE(rogue->waitFor([this] { return !rogue->commands().empty(); }, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.duringNoise ? 300 : 200));
    auto asked = std::chrono::steady_clock::now();
    kill(run.pid(), SIGINT);
    EXPECT_EQ(run.wait(), 130) << run.out();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(run.lastStatus(), c.statusLine) << run.out();
    size_t received = rogue->receivedCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rogue->receivedCount(), received);
    EXPECT_EQ(rogue->recordLines(), 0);
    std::vector<std::string> heard = rogue->commands();
    if (c.keptBack) {
        EXPECT_EQ(std::find(heard.begin(), heard.end(), c.keptBack), heard.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, CliStops,
                         ::testing::Values(StopCase{"DuringNoiseAfterTheCommand", RogueScript::AfterCommand::Noise,
                                                    true, true, nullptr, "Status: Stopped (red)"},
                                           StopCase{"InThePauseBeforeTheCommand", RogueScript::AfterCommand::Handshake,
                                                    true, false, "pf", "Status: Stopped (red)"},
                                           StopCase{"InThePauseBeforeTheStart", RogueScript::AfterCommand::Handshake,
                                                    false, false, "g", "Status: Stopped (off)"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// ------------------------------------------------ network ports that hang

// What hangs the network port of a run.
enum class Hang {
    AcceptsAndNeverNegotiates,  // a server of the test's own takes the connection, says nothing
    Ser2netStopped,             // a real ser2net stopped with SIGSTOP before the run
    FullAcceptQueue,            // nobody takes the connection
    Ser2netStoppedMidUpload,    // ser2net stopped while the upload runs: nothing reads or answers
};

struct NetworkStopCase {
    const char* name;
    Hang hang;
    int signal;
};

void PrintTo(const NetworkStopCase& c, std::ostream* os) { *os << c.name; }

class CliNetworkStops : public CliFaults, public ::testing::WithParamInterface<NetworkStopCase> {};

// Ctrl+C or a termination request ends the run at once whatever the server does: 130, and
// the last status says "Stopped", never also "No Port".
TEST_P(CliNetworkStops, EndWith130AtOnceAndSayStoppedOnly) {
    const NetworkStopCase& c = GetParam();
    const bool realServer = c.hang == Hang::Ser2netStopped || c.hang == Hang::Ser2netStoppedMidUpload;
    if (realServer && Ser2net::program().empty()) GTEST_SKIP() << "ser2net is not installed";
    // WILL COM-PORT-OPTION, WILL and DO BINARY, WILL and DO SUPPRESS-GO-AHEAD.
    const std::string hello{'\xFF', '\xFB', 44,     '\xFF', '\xFB', 0,      '\xFF', '\xFD',
                            0,      '\xFF', '\xFB', 3,      '\xFF', '\xFD', 3};
    std::unique_ptr<ScriptedServer> silent;
    std::unique_ptr<FullListener> full;
    std::unique_ptr<Ser2net> ser2net;
    std::string address;
    if (c.hang == Hang::AcceptsAndNeverNegotiates) {
        silent = std::make_unique<ScriptedServer>(std::vector<ScriptedServer::Step>{{hello, ""}});
        address = silent->address();
    } else if (c.hang == Hang::FullAcceptQueue) {
        full = std::make_unique<FullListener>();
        ASSERT_TRUE(full->ready());
        address = full->address();
    } else {
        ser2net = std::make_unique<Ser2net>(home.path(), sim->devicePath(), "telnet(rfc2217)", false);
        ASSERT_TRUE(ser2net->started()) << ser2net->log();
        address = ser2net->address();
        if (c.hang == Hang::Ser2netStopped) ser2net->pause();
    }
    std::vector<std::string> args{"--port", address, "--baud", "115200", "--start"};
    if (c.hang == Hang::Ser2netStoppedMidUpload)
        args.insert(args.end(), {"--flash", file("big.hex", hexFileText(patternBytes(16 * 1024, 3)))});
    Started run(home, args);
    if (silent) {
        EXPECT_EQ(silent->finish(), "");
    } else if (c.hang == Hang::Ser2netStoppedMidUpload) {
        ASSERT_TRUE(sim->waitForRecordLines(20, std::chrono::seconds(10))) << run.out();
        ser2net->pause();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the connect or the negotiation
    }
    auto asked = std::chrono::steady_clock::now();
    kill(run.pid(), c.signal);
    int status = run.wait();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (ser2net) ser2net->resume();
    RecordProperty("stopToEndMilliseconds", std::to_string(static_cast<int>(took * 1000)));
    std::printf("[ measured ] %s: %.1f ms from the signal to the end\n", c.name, took * 1000);
    EXPECT_EQ(status, 130) << run.out() << run.err();
    EXPECT_LT(took, 1.5) << "the run waited for the server after the stop";
    EXPECT_EQ(run.lastStatus().rfind("Status: Stopped (", 0), 0u) << run.out();
    EXPECT_EQ(run.out().find("No Port"), std::string::npos) << run.out();
    EXPECT_EQ(run.err().find("cannot open the port"), std::string::npos) << run.err();
    if (c.hang == Hang::Ser2netStoppedMidUpload) {
        EXPECT_LT(sim->recordLineCount(), 1024u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CliNetworkStops,
    ::testing::Values(NetworkStopCase{"AcceptsAndNeverNegotiates", Hang::AcceptsAndNeverNegotiates, SIGINT},
                      NetworkStopCase{"AcceptsAndNeverNegotiatesTerminated", Hang::AcceptsAndNeverNegotiates, SIGTERM},
                      NetworkStopCase{"Ser2netStopped", Hang::Ser2netStopped, SIGINT},
                      NetworkStopCase{"Ser2netStoppedTerminated", Hang::Ser2netStopped, SIGTERM},
                      NetworkStopCase{"FullAcceptQueue", Hang::FullAcceptQueue, SIGINT},
                      NetworkStopCase{"Ser2netStoppedMidUpload", Hang::Ser2netStoppedMidUpload, SIGINT}),
    [](const ::testing::TestParamInfo<NetworkStopCase>& info) { return info.param.name; });

// ------------------------------------------------------------------- the report's path

// What stands at the report's path; HOME/r.json is made into it.
enum class AtPath { Fifo, Socket, Folder, Device, LinkToDevice, LinkToFifo, LinkToNothing };

struct ReportPathCase {
    const char* name;
    AtPath at;
    const char* says;
};

void PrintTo(const ReportPathCase& c, std::ostream* os) { *os << c.name; }

class CliReportPaths : public CliFaults, public ::testing::WithParamInterface<ReportPathCase> {
protected:
    // Makes it; false when this machine does not let the test (a device needs root).
    bool make(AtPath at, const std::string& path) {
        switch (at) {
            case AtPath::Fifo: return mkfifo(path.c_str(), 0600) == 0;
            case AtPath::Folder: return mkdir(path.c_str(), 0755) == 0;
            case AtPath::Device: return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
            case AtPath::LinkToDevice: return symlink("/dev/null", path.c_str()) == 0;
            case AtPath::LinkToFifo:
                return make(AtPath::Fifo, path + ".fifo") && symlink((path + ".fifo").c_str(), path.c_str()) == 0;
            case AtPath::LinkToNothing: return symlink((path + ".none").c_str(), path.c_str()) == 0;
            case AtPath::Socket: {
                int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
                bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                close(fd);
                return bound;
            }
        }
        return false;
    }
};

// Only a regular file, or a new name, takes a report: anything else is a wrong command
// line, known before a byte goes to the board, and stays as it was.
TEST_P(CliReportPaths, AreRefusedBeforeAnythingIsSent) {
    const ReportPathCase& c = GetParam();
    std::string path = home.file("r.json");
    if (!make(c.at, path)) GTEST_SKIP() << "cannot make it here";
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    CliRun run = ventrik("--port 5 --start --report " + path);
    EXPECT_EQ(run.status, 64) << run.output;
    EXPECT_NE(run.output.find("--report " + path + ": " + c.says), std::string::npos) << run.output;
    EXPECT_EQ(sim->receivedCount(), 0u);
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliReportPaths,
    ::testing::Values(ReportPathCase{"Fifo", AtPath::Fifo, "a FIFO, not a regular file"},
                      ReportPathCase{"Socket", AtPath::Socket, "a socket, not a regular file"},
                      ReportPathCase{"FolderWithoutSlash", AtPath::Folder, "a folder, not a regular file"},
                      ReportPathCase{"Device", AtPath::Device, "a device, not a regular file"},
                      ReportPathCase{"LinkToADevice", AtPath::LinkToDevice, "a symbolic link to something"},
                      ReportPathCase{"LinkToAFifo", AtPath::LinkToFifo, "a symbolic link to something"},
                      ReportPathCase{"LinkToNothing", AtPath::LinkToNothing, "a symbolic link to something"}),
    [](const ::testing::TestParamInfo<ReportPathCase>& info) { return info.param.name; });

// A link to a regular file (a report kept elsewhere) is followed: the linked file is
// replaced in its own folder and the link stays.
TEST_F(CliFaults, ReportThroughALinkReplacesTheLinkedFile) {
    mkdir(home.file("kept").c_str(), 0755);
    home.writeFile("kept/r.json", "old");
    ASSERT_EQ(symlink(home.file("kept/r.json").c_str(), home.file("r.json").c_str()), 0);
    CliRun run = ventrik("--port 5 --report " + home.file("r.json"));
    EXPECT_EQ(run.status, 0) << run.output;
    struct stat link;
    ASSERT_EQ(lstat(home.file("r.json").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(home.readFile("kept/r.json").rfind("{\n  \"tool\": \"ventrik\"", 0), 0u) << home.readFile("kept/r.json");
}

// ------------------------------------------------------------ standard output goes away

struct OutputCase {
    const char* name;
    Output output;
    bool twoPorts;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class CliLostOutput : public CliFaults, public ::testing::WithParamInterface<OutputCase> {};

// The boards are programmed all the same; the status tells that the log is incomplete.
TEST_P(CliLostOutput, EndsWith74OnceTheBoardsAreDone) {
    const OutputCase& c = GetParam();
    auto second = ventrik_sim::BootloaderSim::createPty();
    ASSERT_TRUE(second->linkAs(home.path() + "/ports/com6"));
    second->start();
    std::vector<std::string> args{"--port", "5", "--baud", "115200", "--flash", file("three.hex", kThreeLines),
                                  "--start"};
    if (c.twoPorts) args.insert(args.end(), {"--port", "6"});
    Started run(home, args, c.output);
    EXPECT_EQ(run.wait(), 74) << run.err();
    EXPECT_NE(run.err().find("standard output was closed"), std::string::npos) << run.err();
    // The start command may still be on its way through the pseudo-terminal.
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(sim->recordLineCount(), 4u);
    int secondStarts = c.twoPorts ? 1 : 0;
    EXPECT_TRUE(second->waitFor([&] { return second->startCount() == secondStarts; }, std::chrono::seconds(2)));
    second->stop();
}

INSTANTIATE_TEST_SUITE_P(Ways, CliLostOutput,
                         ::testing::Values(OutputCase{"PipeWithoutReader", Output::PipeWithoutReader, false},
                                           OutputCase{"Closed", Output::Closed, false},
                                           OutputCase{"PipeWithoutReaderManyPorts", Output::PipeWithoutReader, true}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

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
