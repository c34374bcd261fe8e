// A station: the real `ventrik --station` against simulated boards that arrive (a
// simulator linked as ports/comN, or one that starts answering) and leave (the link
// removed, or the simulator gone silent); its records read back with a strict JSON parser
// and checked against what each simulator received.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/sha256.h"
#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/strict_json.h"
#include "tests/net/scripted_server.h"
#include "tests/support/hex_text.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/test_home.h"

namespace {

using std::chrono::seconds;
using strict_json::Value;
using ventrik_sim::BootloaderSim;

// Long enough for any step here on a loaded machine; a wait that runs out is a failure.
constexpr auto kPatience = seconds(30);

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// `text` has the shape of `pattern`, where '9' stands for any digit.
bool shaped(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
    return true;
}

std::vector<uint8_t> makeImage(int seed) {
    std::vector<uint8_t> image(1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + seed * 31 + i / 256);
    return image;
}

std::string hexOf(const std::vector<uint8_t>& image) {
    std::string hex;
    for (unsigned a = 0; a < image.size(); a += 16) hex += hexRecordText(0, a, &image[a], 16);
    return hex + ":00000001FF\n";
}

std::string sha256Of(const std::vector<uint8_t>& bytes) { return sha256Hex(bytes.data(), bytes.size()); }

// A record's keys, in order: the station's two, the run report's port object, then the
// record's id and the station's own keys.
const std::vector<std::string> kRecordKeys{
    "board",      "time",  "port",       "device",          "description",   "serialNumber",    "bootloaderVersion",
    "job",        "files", "uniqueData", "recordLinesSent", "recordPauseMs", "durationSeconds", "outcome",
    "exitStatus", "log",   "id",         "station",         "host",          "started"};

class CliStation : public ::testing::Test {
protected:
    void SetUp() override { home.writeFile("app.hex", hexOf(image)); }

    std::string portLink(int n) const { return home.path() + "/ports/com" + std::to_string(n); }

    // A board arrives: a simulator linked as COMn. With `rearm` it answers again after
    // the start command, as a board would that a reset or a pre-string brings back.
    std::unique_ptr<BootloaderSim> arrive(int n, bool rearm = false) {
        auto board = BootloaderSim::createPty();
        EXPECT_TRUE(board->linkAs(portLink(n)));
        board->setRearmAfterStart(rearm);
        board->start();
        return board;
    }
    // The board leaves: its port disappears.
    void leave(int n) { unlink(portLink(n).c_str()); }

    std::vector<std::string> stationArgs(int port, std::vector<std::string> more = {}) {
        std::vector<std::string> a{"--station",    "--port",  std::to_string(port), "--baud",
                                   "57600",        "--flash", home.file("app.hex"), "--start",
                                   "--gone-after", "0.3",     "--link-pauses",      "0.05"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    std::unique_ptr<CliProcess> startStation(const std::vector<std::string>& arguments, bool ownGroup = false) {
        return std::make_unique<CliProcess>(home.file("out.txt"), home.file("err.txt"), arguments, ownGroup);
    }
    // Waits until standard output holds `part` `count` times.
    bool waitForOutput(const CliProcess& station, const std::string& part, size_t count = 1) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        while (occurrences(station.out(), part) < count) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool started(const BootloaderSim& board, int times) {
        return board.waitFor([&board, times] { return board.startCount() >= times; }, kPatience);
    }
    static std::string shaHeld(const BootloaderSim& board) {
        return sha256Of(
            board.memoryRange(ventrik_sim::Memory::Flash, 0, board.highestAddress(ventrik_sim::Memory::Flash)));
    }
    // The records file, line by line, each read strictly and holding exactly the keys of a record.
    std::vector<Value> records(const std::string& path) {
        std::vector<Value> all;
        for (const std::string& line : linesOf(CliProcess::fileText(path))) {
            Value record = strict_json::parse(line);
            std::vector<std::string> keys;
            for (const auto& member : record.members) keys.push_back(member.first);
            EXPECT_EQ(keys, kRecordKeys) << line;
            EXPECT_TRUE(shaped(record["time"].text, "9999-99-99T99:99:99.999Z")) << record["time"].text;
            all.push_back(record);
        }
        return all;
    }

    // The board got `bytes` whole and once, and was started; Ctrl+C then ends the station,
    // which had said that its file changed to them, and the last record names them.
    void expectTakenAndStop(CliProcess& station, const BootloaderSim& board, const std::vector<uint8_t>& bytes,
                            const std::string& recordsPath, size_t boards) {
        ASSERT_TRUE(started(board, 1)) << station.out();
        EXPECT_EQ(board.memoryRange(ventrik_sim::Memory::Flash, 0, bytes.size()), bytes);
        EXPECT_EQ(board.recordLineCount(), 65u) << "programmed more than once";
        kill(station.pid(), SIGINT);
        EXPECT_EQ(station.wait(), 130) << station.out();
        EXPECT_NE(station.out().find("changed on disk: Intel HEX, 1024 bytes, SHA-256 " + sha256Of(bytes)),
                  std::string::npos)
            << station.out();
        std::vector<Value> lines = records(recordsPath);
        ASSERT_EQ(lines.size(), boards);
        EXPECT_EQ(lines.back()["outcome"].text, "Started");
        EXPECT_EQ(lines.back()["files"][0]["sha256"].text, sha256Of(bytes));
    }

    TestHome home;
    std::vector<uint8_t> image = makeImage(1);
};

// Boards whose USB adapter comes with them: each one's port appears, it is programmed and
// started, and while it stays it is never programmed again, though it answers when asked.
TEST_F(CliStation, ThreeBoardsArriveOneAfterAnotherAndNoneIsProgrammedTwice) {
    std::string recordsPath = home.file("records.jsonl");
    auto station = startStation(stationArgs(150, {"--records", recordsPath}));
    const std::string noPort = "COM150: waiting for a board (its port is not there)\n";
    ASSERT_TRUE(waitForOutput(*station, noPort)) << station->out();
    std::vector<std::unique_ptr<BootloaderSim>> boards;
    for (int i = 0; i < 3; ++i) {
        boards.push_back(arrive(150, true));
        BootloaderSim& board = *boards.back();
        ASSERT_TRUE(started(board, 1)) << station->out();
        // Silent once started, it is asked again, answers and is started again: still there.
        ASSERT_TRUE(started(board, 3)) << station->out();
        EXPECT_EQ(board.recordLineCount(), 65u) << "board " << i + 1 << " was programmed again";
        EXPECT_EQ(board.memoryRange(ventrik_sim::Memory::Flash, 0, image.size()), image);
        leave(150);
        ASSERT_TRUE(waitForOutput(*station, noPort, static_cast<size_t>(i) + 2)) << station->out();  // seen to go
    }
    kill(station->pid(), SIGINT);
    ASSERT_EQ(station->wait(), 130) << station->out();

    std::vector<Value> lines = records(recordsPath);
    ASSERT_EQ(lines.size(), 3u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Value& r = lines[i];
        EXPECT_EQ(r["board"].number, static_cast<double>(i + 1));
        EXPECT_EQ(r["port"].number, 150);
        EXPECT_EQ(r["outcome"].text, "Started");
        EXPECT_EQ(r["exitStatus"].number, 0);
        EXPECT_EQ(r["bootloaderVersion"].text, "1.3");
        ASSERT_EQ(r["files"].items.size(), 1u);
        EXPECT_EQ(r["files"][0]["sha256"].text, shaHeld(*boards[i])) << "board " << i + 1;
        EXPECT_EQ(r["files"][0]["recordLinesSent"].number, 65);
        EXPECT_EQ(r["log"][0]["text"].text, "Port COM150 is " + portLink(150) + ".");
    }
    std::string out = station->out();
    for (int board = 1; board <= 3; ++board)
        EXPECT_NE(out.find("COM150 board " + std::to_string(board) + ": PASS  Started in "), std::string::npos) << out;
    EXPECT_NE(out.find("Boards 3: 3 passed, 0 failed, "), std::string::npos) << out;
    EXPECT_NE(out.find(": 3 boards, 3 passed, 0 failed, "), std::string::npos) << out;
}

// A fixed adapter: the port stays, a board arrives when its bootloader starts answering and
// leaves when its line falls silent. A failing board counts, and its status is the run's.
// The records file had a last line cut short (a power cut): the next record starts a line
// of its own.
TEST_F(CliStation, BoardsOnAFixedPortAnswerInTurnAndAFailureSetsTheStatus) {
    std::string recordsPath = home.file("records.jsonl");
    home.writeFile("records.jsonl", "{\"board\": 7, \"ti");
    ventrik_sim::Faults silent;
    silent.silent = true;
    auto board = arrive(151);
    board->setFaults(silent);
    auto station = startStation(stationArgs(151, {"--records", recordsPath}));
    ASSERT_TRUE(board->waitFor([&] { return board->receivedCount() > 1000; }, kPatience));
    EXPECT_TRUE(board->commands().empty());

    board->setFaults(ventrik_sim::Faults{});  // the first board answers
    ASSERT_TRUE(started(*board, 1)) << station->out();
    board->setFaults(silent);  // and leaves
    ASSERT_TRUE(waitForOutput(*station, "COM151: waiting for a board\n", 2)) << station->out();
    ventrik_sim::Faults noXoff;
    noXoff.noXoff = true;
    board->setFaults(noXoff);  // the second answers, but never takes the programming command
    board->reset();
    ASSERT_TRUE(waitForOutput(*station, "COM151 board 2: FAIL  XoffError, exit status 5")) << station->out();
    board->setFaults(silent);
    ASSERT_TRUE(waitForOutput(*station, "COM151: waiting for a board\n", 3)) << station->out();
    kill(station->pid(), SIGINT);
    EXPECT_EQ(station->wait(), 5) << station->out();

    std::vector<std::string> raw = linesOf(CliProcess::fileText(recordsPath));
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0], "{\"board\": 7, \"ti");
    home.writeFile("records.jsonl", raw[1] + "\n" + raw[2] + "\n");
    std::vector<Value> lines = records(recordsPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["outcome"].text, "Started");
    EXPECT_EQ(lines[1]["outcome"].text, "XoffError");
    EXPECT_EQ(lines[1]["exitStatus"].number, 5);
    EXPECT_EQ(lines[1]["files"][0]["recordLinesSent"].number, 0);
    EXPECT_NE(station->out().find(": 2 boards, 1 passed, 1 failed, "), std::string::npos) << station->out();
}

// Ctrl+C in the middle of a board ends the station once the board is programmed and
// started: sent to the station alone (kill -INT), or, as a terminal sends it, to the
// station and every process it started.
class CliStationStop : public CliStation, public ::testing::WithParamInterface<bool> {};

TEST_P(CliStationStop, EndsAfterTheBoardInProgressWithTheSummary) {
    bool wholeGroup = GetParam();
    std::string recordsPath = home.file("records.jsonl");
    auto board = arrive(152);
    ventrik_sim::Faults slow;
    slow.lineDelayMs = 15;
    board->setFaults(slow);
    auto station = startStation(stationArgs(152, {"--records", recordsPath}), wholeGroup);
    ASSERT_TRUE(board->waitFor([&] { return board->recordLineCount() >= 10; }, kPatience)) << station->out();
    kill(wholeGroup ? -station->pid() : station->pid(), SIGINT);
    EXPECT_EQ(station->wait(), 130) << station->out();
    EXPECT_EQ(board->memoryRange(ventrik_sim::Memory::Flash, 0, image.size()), image);
    EXPECT_EQ(board->startCount(), 1);
    std::string out = station->out();
    EXPECT_NE(out.find("COM152 board 1: PASS"), std::string::npos) << out;
    EXPECT_NE(out.find(": 1 board, 1 passed, 0 failed, "), std::string::npos) << out;
    EXPECT_EQ(records(recordsPath).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStationStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ToTheWholeGroup" : "ToTheStationAlone";
                         });

// A file changed on disk while the station runs: the next board gets the new image; one
// that can no longer be used stops the station before another board is taken.
TEST_F(CliStation, AChangedFileIsReloadedAndABadOneStopsTheStation) {
    std::string recordsPath = home.file("records.jsonl");
    auto station = startStation(stationArgs(153, {"--records", recordsPath}));
    auto first = arrive(153);
    ASSERT_TRUE(started(*first, 1)) << station->out();
    leave(153);

    std::vector<uint8_t> second = makeImage(2);  // as large as the first, other bytes
    home.writeFile("app.hex", hexOf(second));
    ASSERT_TRUE(waitForOutput(*station, "changed on disk: Intel HEX, 1024 bytes, SHA-256 " + sha256Of(second)))
        << station->out();
    auto next = arrive(153);
    ASSERT_TRUE(started(*next, 1)) << station->out();
    EXPECT_EQ(next->memoryRange(ventrik_sim::Memory::Flash, 0, second.size()), second);
    leave(153);

    std::string bad = hexOf(second);
    bad[bad.find('\n') - 1] ^= 1;  // the first line's checksum
    home.writeFile("app.hex", bad);
    EXPECT_EQ(station->wait(), 6) << station->out();
    EXPECT_NE(station->out().find("changed on disk and cannot be used: checksum error at line 1. The station takes "
                                  "no more boards."),
              std::string::npos)
        << station->out();

    std::vector<Value> lines = records(recordsPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["files"][0]["sha256"].text, sha256Of(image));
    EXPECT_EQ(lines[0]["files"][0]["sha256"].text, shaHeld(*first));
    EXPECT_EQ(lines[1]["files"][0]["sha256"].text, sha256Of(second));
    EXPECT_EQ(lines[1]["files"][0]["sha256"].text, shaHeld(*next));
}

// The programming commands a board heard.
size_t programmingCommands(const BootloaderSim& board) {
    size_t n = 0;
    for (const std::string& c : board.commands()) n += c == "pf" || c == "pe";
    return n;
}

// A writer rewrites the flash file and pauses half-way, the file cut at a line: the station
// waits, and the board that arrives meanwhile gets the whole new file, never half of it.
TEST_F(CliStation, AWriterThatPausesHalfWayIsWaitedFor) {
    std::string recordsPath = home.file("records.jsonl");
    auto station = startStation(stationArgs(156, {"--records", recordsPath}));
    ASSERT_TRUE(waitForOutput(*station, "COM156: waiting for a board (its port is not there)\n")) << station->out();
    std::vector<uint8_t> second = makeImage(2);
    std::string text = hexOf(second);
    size_t half = text.find('\n', text.size() / 2) + 1;
    home.writeFile("app.hex", text.substr(0, half));
    ASSERT_TRUE(waitForOutput(*station, "COM156: the flash file is being changed; waiting")) << station->out();
    auto board = arrive(156);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the writer's pause
    EXPECT_EQ(programmingCommands(*board), 0u) << "a board was programmed from a file being written";
    std::ofstream(home.file("app.hex"), std::ios::binary | std::ios::app) << text.substr(half);
    expectTakenAndStop(*station, *board, second, recordsPath, 1);
}

// A flash file emptied under a running station is no firmware: the boards wait, told why,
// until a whole file is there again.
TEST_F(CliStation, AFileEmptiedUnderItIsNeverSent) {
    std::string recordsPath = home.file("records.jsonl");
    auto station = startStation(stationArgs(157, {"--records", recordsPath}));
    ASSERT_TRUE(waitForOutput(*station, "COM157: waiting for a board (its port is not there)\n")) << station->out();
    home.writeFile("app.hex", "");
    auto board = arrive(157);
    ASSERT_TRUE(waitForOutput(*station, "COM157: the flash file is being changed; waiting (holds no data: it is empty"))
        << station->out();
    EXPECT_EQ(programmingCommands(*board), 0u);
    std::vector<uint8_t> second = makeImage(3);
    home.writeFile("app.hex", hexOf(second));
    expectTakenAndStop(*station, *board, second, recordsPath, 1);
}

// Rewritten with its size and time stamp kept, the file looks the same to every look: the
// board's own reading of it finds other bytes than the station took, so it is not
// programmed with them; the station reads the file again at once, and the board gets what
// it finds.
TEST_F(CliStation, AFileRewrittenWithItsSizeAndTimeStampIsFound) {
    std::string recordsPath = home.file("records.jsonl");
    auto station = startStation(stationArgs(158, {"--records", recordsPath}));
    auto first = arrive(158);
    ASSERT_TRUE(started(*first, 1)) << station->out();
    leave(158);
    ASSERT_TRUE(waitForOutput(*station, "COM158: waiting for a board (its port is not there)\n")) << station->out();

    // In one step, so that no look ever sees it half-way.
    std::vector<uint8_t> second = makeImage(2);
    std::string path = home.file("app.hex");
    auto stamp = std::filesystem::last_write_time(path);
    home.writeFile("app.hex.new", hexOf(second));
    std::filesystem::last_write_time(home.file("app.hex.new"), stamp);
    ASSERT_EQ(std::filesystem::file_size(home.file("app.hex.new")), std::filesystem::file_size(path));
    std::filesystem::rename(home.file("app.hex.new"), path);

    auto next = arrive(158);
    expectTakenAndStop(*station, *next, second, recordsPath, 2);
    EXPECT_EQ(records(recordsPath)[0]["files"][0]["sha256"].text, sha256Of(image));
}

// A station whose board process waits on a network port whose server hangs (it takes the
// connection and never negotiates) ends at Ctrl+C at once.
TEST_F(CliStation, AStationWaitingOnAHungNetworkPortEndsAtOnce) {
    const std::string hello{'\xFF', '\xFB', 44,     '\xFF', '\xFB', 0,      '\xFF', '\xFD',
                            0,      '\xFF', '\xFB', 3,      '\xFF', '\xFD', 3};
    ScriptedServer silent({{hello, ""}});
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com159", silent.address() + "\n");
    auto station = startStation(stationArgs(159));
    ASSERT_EQ(silent.finish(), "") << station->out();
    auto asked = std::chrono::steady_clock::now();
    kill(station->pid(), SIGINT);
    EXPECT_EQ(station->wait(), 130) << station->out();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    RecordProperty("stopToEndMilliseconds", std::to_string(static_cast<int>(took * 1000)));
    std::printf("[ measured ] waiting station, hung server: %.1f ms from Ctrl+C to the end\n", took * 1000);
    EXPECT_LT(took, 1.5) << station->out();
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> arguments;  // HOME stands for the test's folder
    int status;
    const char* says;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CliStationRefusal : public CliStation, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before anything reaches a board, with the reason.
TEST_P(CliStationRefusal, SendsNothing) {
    mkfifo(home.file("fifo").c_str(), 0600);
    symlink("no-such-folder/records.jsonl", home.file("dangling").c_str());
    home.writeFile("bad.hex", ":0400000001020304F1\n:00000001FF\n");
    home.writeFile("cut.hex", ":0400000001020304F2\n");
    home.writeFile("empty.hex", "");
    home.writeFile("nodata.hex", ":00000001FF\n");
    auto board = arrive(154);
    std::vector<std::string> arguments;
    for (std::string a : GetParam().arguments) {
        size_t at = a.find("HOME");
        if (at != std::string::npos) a.replace(at, 4, home.path());
        arguments.push_back(a);
    }
    std::string says = GetParam().says;
    if (says.find("HOME") != std::string::npos) says.replace(says.find("HOME"), 4, home.path());
    auto station = startStation(arguments);
    EXPECT_EQ(station->wait(), GetParam().status) << station->err();
    EXPECT_NE(station->err().find(says), std::string::npos) << station->err();
    EXPECT_EQ(board->receivedCount(), 0u);
}

const std::vector<std::string> kStation{"--station", "--port", "154", "--flash", "HOME/app.hex"};

std::vector<std::string> with(std::vector<std::string> more) {
    std::vector<std::string> all = kStation;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliStationRefusal,
    ::testing::Values(
        RefusalCase{"WithoutStart", kStation, 64, "a station needs --start: a board left waiting in its bootloader"},
        RefusalCase{"RecordsFolderMissing", with({"--start", "--records", "HOME/none/records.jsonl"}), 64,
                    "The records file HOME/none/records.jsonl cannot be written (No such file or directory)."},
        // A database that cannot be reached stops the station before any board is touched.
        RefusalCase{"PostgresqlUnreachable",
                    with({"--start", "--records", "postgresql:host=HOME port=1 dbname=t password=secret"}), 64,
                    "The PostgreSQL database postgresql: host=HOME port=1 dbname=t cannot be reached ("},
        RefusalCase{"SqliteInAMissingFolder", with({"--start", "--records", "sqlite:HOME/none/records.db"}), 64,
                    "cannot be opened (unable to open database file). The station did not start, nothing was sent."},
        RefusalCase{"RecordsInAFolder", with({"--start", "--records", "HOME"}), 64, "not a regular file"},
        RefusalCase{"RecordsInAFifo", with({"--start", "--records", "HOME/fifo"}), 64, "not a regular file"},
        RefusalCase{"RecordsInADevice", with({"--start", "--records", "/dev/null"}), 64, "not a regular file"},
        RefusalCase{"RecordsThroughADanglingLink", with({"--start", "--records", "HOME/dangling"}), 64,
                    "not a regular file"},
        RefusalCase{"BadFlashFile",
                    {"--station", "--port", "154", "--flash", "HOME/bad.hex", "--start"},
                    6,
                    "the flash file HOME/bad.hex cannot be used: checksum error at line 1; the station did not start"},
        // A production run takes only whole files: never one cut short, never an empty one.
        RefusalCase{"CutShortFlashFile",
                    {"--station", "--port", "154", "--flash", "HOME/cut.hex", "--start"},
                    6,
                    "the flash file HOME/cut.hex cannot be used: no end-of-file record: the file is incomplete or cut "
                    "short; the station did not start"},
        RefusalCase{"EmptyFlashFile",
                    {"--station", "--port", "154", "--flash", "HOME/empty.hex", "--start"},
                    6,
                    "the flash file HOME/empty.hex cannot be used: holds no data: it is empty"},
        RefusalCase{"FlashFileWithoutData",
                    {"--station", "--port", "154", "--flash", "HOME/nodata.hex", "--start"},
                    6,
                    "the flash file HOME/nodata.hex cannot be used: holds no data; the station did not start"},
        RefusalCase{"WithAReport", with({"--start", "--report", "HOME/r.json"}), 64, "--records FILE"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A terminal row as it shows: a carriage return goes back to the row's start, where what
// follows overwrites what was there; ESC [ 2K clears the row, ESC [ J from the cursor on;
// other escape sequences show nothing. What the terminal itself echoes (the "^C" of a
// Ctrl+C typed) lands in a row before the station's "\r\033[2K" and is gone from it.
std::string withoutControls(const std::string& row) {
    std::vector<std::string> cells;  // one UTF-8 character each
    size_t column = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == '\033' && i + 1 < row.size() && row[i + 1] == '[') {
            size_t end = i + 2;
            while (end < row.size() && (isdigit(static_cast<unsigned char>(row[end])) || row[end] == ';')) ++end;
            if (end == row.size()) break;
            std::string argument = row.substr(i + 2, end - i - 2);
            if (row[end] == 'K' && argument == "2") cells.clear();
            if (row[end] == 'J') cells.resize(std::min(column, cells.size()));
            i = end;
            continue;
        }
        if (row[i] == '\r') {
            column = 0;
            continue;
        }
        size_t length = 1;
        while (i + length < row.size() && (static_cast<unsigned char>(row[i + length]) & 0xC0) == 0x80) ++length;
        if (cells.size() <= column) cells.resize(column + 1, " ");
        cells[column++] = row.substr(i, length);
        i += length - 1;
    }
    std::string shown;
    for (const std::string& cell : cells) shown += cell;
    return shown;
}

size_t columns(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

// On a terminal the last board's PASS shows in large letters with the counts, the screen
// within the terminal's width; Ctrl+C typed there ends the station with its summary.
TEST_F(CliStation, TerminalShowsPassLargeAndCtrlCEndsIt) {
    auto board = arrive(155);
    winsize size{};
    size.ws_col = 72;
    size.ws_row = 30;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::vector<std::string> args = stationArgs(155);
    std::vector<char*> argv{const_cast<char*>(VENTRIK_CLI)};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        login_tty(slave);
        execv(VENTRIK_CLI, argv.data());
        _exit(99);
    }
    ASSERT_GT(child, 0);
    std::string screen;
    auto readFor = [&](const std::function<bool()>& done) {
        auto until = std::chrono::steady_clock::now() + kPatience;
        char buffer[4096];
        while (!done() && std::chrono::steady_clock::now() < until) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) screen.append(buffer, static_cast<size_t>(n));
        }
    };
    readFor([&] { return board->startCount() >= 1 && screen.find("Boards 1: 1 passed") != std::string::npos; });
    ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl+C at the terminal
    int raw = 0;
    readFor([&] { return waitpid(child, &raw, WNOHANG) == child; });
    readFor([&] { return screen.find(": 1 board, 1 passed, 0 failed") != std::string::npos; });
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(raw)) << screen;
    EXPECT_EQ(WEXITSTATUS(raw), 130) << screen;
    // The top row of PASS in block letters.
    std::string pass =
        "\u2588\u2588\u2588\u2588    \u2588\u2588\u2588    \u2588\u2588\u2588\u2588   \u2588\u2588\u2588\u2588";
    EXPECT_NE(screen.find("\033[1;32m"), std::string::npos) << "PASS is not green";
    bool large = false;
    bool counts = false;
    for (const std::string& line : linesOf(screen)) {
        if (line.find("\033[2K") == std::string::npos) continue;  // a message above the screen, free to wrap
        std::string shown = withoutControls(line);
        EXPECT_LT(columns(shown), 72u) << shown;
        large = large || shown.find(pass) != std::string::npos;
        // The counts keep their numbers whole: a narrow terminal drops words, not figures.
        if (shown.find("Boards 1: 1 passed") == std::string::npos) continue;
        counts = true;
        EXPECT_NE(shown.find(" elapsed"), std::string::npos) << shown;
    }
    EXPECT_TRUE(large) << screen;
    EXPECT_TRUE(counts) << screen;
    EXPECT_NE(screen.find("COM155 board 1"), std::string::npos) << screen;
    EXPECT_EQ(board->startCount(), 1);
}

enum class Kind { JsonLines, Sqlite, Postgresql };

class CliStationTarget : public CliStation, public ::testing::WithParamInterface<Kind> {};

// Whatever the target, a station's boards are kept under its name, and the summary and the
// CSV read them back: one that passed and one that failed.
TEST_P(CliStationTarget, KeepsEveryBoardAndTheSummaryReadsThem) {
    std::unique_ptr<PostgresqlServer> server;
    std::string target;
    if (GetParam() == Kind::Postgresql) {
        VENTRIK_START_POSTGRESQL(started);
        server = std::move(started);
        target = "postgresql:" + server->words();
    } else {
        target = GetParam() == Kind::Sqlite ? "sqlite:" + home.file("records.db") : home.file("records.jsonl");
    }
    auto first = arrive(160);
    auto station = startStation(stationArgs(160, {"--records", target, "--station-name", "line-a"}));
    ASSERT_TRUE(started(*first, 1)) << station->out();
    leave(160);
    ASSERT_TRUE(waitForOutput(*station, "COM160: waiting for a board (its port is not there)\n")) << station->out();
    first.reset();
    ventrik_sim::Faults noXoff;
    noXoff.noXoff = true;
    auto second = arrive(160);
    second->setFaults(noXoff);
    ASSERT_TRUE(waitForOutput(*station, "COM160 board 2: FAIL  XoffError, exit status 5")) << station->out();
    kill(station->pid(), SIGINT);
    EXPECT_EQ(station->wait(), 5) << station->out() << station->err();

    CliRun summary = runCli("--records-summary '" + target + "' --since 2020-01-01 --csv " + home.file("b.csv"), true);
    EXPECT_EQ(summary.status, 0) << summary.output;
    EXPECT_NE(summary.output.find("Boards 2: 1 passed, 1 failed, 0 unfinished."), std::string::npos) << summary.output;
    for (const char* outcome : {"Started", "XoffError"}) {
        auto row = [&](const std::string& line) {
            return line.find(" line-a ") != std::string::npos && line.find(outcome) != std::string::npos &&
                   line.back() == '1';
        };
        std::vector<std::string> lines = linesOf(summary.output);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), row), 1) << outcome << "\n" << summary.output;
    }
    std::vector<std::string> rows = linesOf(CliProcess::fileText(home.file("b.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NE(rows[1].find(",line-a,"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(",XoffError,5,"), std::string::npos) << rows[2];
}

INSTANTIATE_TEST_SUITE_P(Targets, CliStationTarget, ::testing::Values(Kind::JsonLines, Kind::Sqlite, Kind::Postgresql),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::JsonLines ? "JsonLines"
                                    : info.param == Kind::Sqlite  ? "Sqlite"
                                                                  : "Postgresql";
                         });

// The server stops while a board is programmed: the board is finished, its record goes to
// the spool and the station takes no more boards (74). The next start writes the spool in
// before it takes a board, and the board is in the database once, with its end.
TEST_F(CliStation, ADatabaseGoneDuringABoardKeepsItsRecordInTheSpool) {
    VENTRIK_START_POSTGRESQL(server);
    std::string target = "postgresql:" + server->words();
    ventrik_sim::Faults slow;
    slow.lineDelayMs = 100;
    auto board = arrive(161);
    board->setFaults(slow);
    auto station = startStation(stationArgs(161, {"--records", target}));
    ASSERT_TRUE(board->waitFor([&] { return board->recordLineCount() >= 1; }, kPatience)) << station->out();
    server->stop();
    board->setFaults(ventrik_sim::Faults{});
    EXPECT_EQ(station->wait(), 74) << station->out();
    EXPECT_EQ(board->startCount(), 1);
    EXPECT_EQ(board->memoryRange(ventrik_sim::Memory::Flash, 0, image.size()), image);
    std::string spool = home.file("records.spool.jsonl");
    EXPECT_NE(station->out().find("Board 1's record is kept in " + spool +
                                  " until the next start writes it in. "
                                  "The station takes no more boards."),
              std::string::npos)
        << station->out();
    EXPECT_EQ(linesOf(CliProcess::fileText(spool)).size(), 1u);

    std::string problem;
    ASSERT_TRUE(server->startAgain(&problem)) << problem;
    leave(161);
    auto again = startStation(stationArgs(161, {"--records", target}));
    ASSERT_TRUE(waitForOutput(*again, "COM161: waiting for a board (its port is not there)\n")) << again->out();
    EXPECT_NE(again->out().find("1 record kept in the spool while the database was away went into "), std::string::npos)
        << again->out();
    kill(again->pid(), SIGINT);
    EXPECT_EQ(again->wait(), 130) << again->out();
    EXPECT_TRUE(linesOf(CliProcess::fileText(spool)).empty());
    CliRun summary = runCli("--records-summary '" + target + "'", true);
    EXPECT_NE(summary.output.find("Boards 1: 1 passed, 0 failed, 0 unfinished."), std::string::npos) << summary.output;
}

// A single run keeps its record in a database too, and takes its serial number from the
// database's counter: two runs, two values, each settled with its board's record.
TEST_F(CliStation, ASingleRunRecordsItsBoardAndValueInADatabase) {
    std::string target = "sqlite:" + home.file("records.db");
    for (int run = 0; run < 2; ++run) {
        auto board = arrive(162);
        CliRun done = runCli("--port 162 --baud 57600 --flash " + home.file("app.hex") + " --start --records " +
                                 target + " --serial 7 --serial-at flash:0x500 --serial-size 2 --serial-format be",
                             true);
        EXPECT_EQ(done.status, 0) << done.output;
        EXPECT_EQ(board->memoryRange(ventrik_sim::Memory::Flash, 0x500, 2),
                  (std::vector<uint8_t>{0, uint8_t(7 + run)}));
        leave(162);
    }
    CliRun summary = runCli("--records-summary " + target, true);
    EXPECT_NE(summary.output.find("Boards 2: 2 passed, 0 failed, 0 unfinished."), std::string::npos) << summary.output;
    EXPECT_NE(summary.output.find("Unique data given to the boards that passed: 2 values.\n  places 0 to 1: "),
              std::string::npos)
        << summary.output;
}

}  // namespace
