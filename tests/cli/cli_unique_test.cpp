// Unique data and live events on the real command line: simulated boards linked as
// ports/comN, each board's memory read back and set beside its record, its events and the
// counter file beside the records.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/sha256.h"
#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/strict_json.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_home.h"

namespace {

using std::chrono::seconds;
using strict_json::Value;
using ventrik_sim::BootloaderSim;
using ventrik_sim::Memory;

constexpr auto kPatience = seconds(30);
constexpr uint32_t kValueAt = 0x100;  // beyond the file's 64 bytes

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<Value> jsonLines(const std::string& path) {
    std::vector<Value> all;
    for (const std::string& line : linesOf(CliProcess::fileText(path))) all.push_back(strict_json::parse(line));
    return all;
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// True once the standard output of `p` holds `part` `count` times.
bool awaitOutput(const CliProcess& p, const std::string& part, size_t count) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (occurrences(p.out(), part) < count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

const char* const kPortAbsent = ": waiting for a board (its port is not there)";

std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class CliUnique : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> image(64);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 5 + 1);
        std::string hex;
        for (unsigned a = 0; a < image.size(); a += 16) hex += hexRecordText(0, a, &image[a], 16);
        home.writeFile("app.hex", hex + ":00000001FF\n");
    }

    std::string portLink(int n) const { return home.path() + "/ports/com" + std::to_string(n); }
    std::unique_ptr<BootloaderSim> arrive(int n) {
        auto board = BootloaderSim::createPty();
        EXPECT_TRUE(board->linkAs(portLink(n)));
        board->start();
        return board;
    }
    // The six characters a board holds where its value goes.
    static std::string valueHeld(const BootloaderSim& board) {
        return text(board.memoryRange(Memory::Flash, kValueAt, 6));
    }
    static std::string shaHeld(const BootloaderSim& board) {
        std::vector<uint8_t> held = board.memoryRange(Memory::Flash, 0, board.highestAddress(Memory::Flash));
        return sha256Hex(held.data(), held.size());
    }
    std::string serialWords() const {
        return "--serial 1 --serial-at flash:0x100 --serial-size 6 --serial-format dec --record-pause 0 --records " +
               home.file("boards.jsonl");
    }
    std::string runWords(const std::string& ports) const {
        return ports + " --baud 57600 --flash " + home.file("app.hex") + " --start " + serialWords();
    }

    TestHome home;
};

// What cannot work is refused before a byte goes to the board.
TEST_F(CliUnique, AValueThatCannotBePlacedIsRefusedWithNothingSent) {
    struct Case {
        const char* words;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--serial 1 --serial-at flash:0x30", 6, "The flash file has data at 0x0030, in the 4 bytes at flash 0x0030"},
        {"--serial 1 --serial-at flash:0x10FFFE", 64, ""},
        {"--serial 1:0 --serial-at flash:0x100", 64, ""},
        {"--serial 300 --serial-size 1 --serial-at flash:0x100", 64, ""},
        {"--serial 1 --serial-at eeprom:0x10", 64, "--serial-at eeprom needs the --eeprom file"},
        {"--serial-list missing.txt --serial-at flash:0x100", 64, ""},
    };
    auto board = arrive(230);
    for (const Case& c : cases) {
        std::string records = " --records " + home.file("boards.jsonl");
        CliRun run = runCli("--port 230 --flash " + home.file("app.hex") + " " + c.words + records, true);
        EXPECT_EQ(run.status, c.status) << c.words << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.words << "\n" << run.output;
    }
    CliRun noRecords =
        runCli("--port 230 --flash " + home.file("app.hex") + " --serial 1 --serial-at flash:0x100", true);
    EXPECT_EQ(noRecords.status, 64) << noRecords.output;
    EXPECT_NE(noRecords.output.find("unique data needs --records FILE"), std::string::npos) << noRecords.output;
    EXPECT_EQ(board->receivedCount(), 0u);
}

// Three ports at once, the middle one failing: the two that pass hold their values and the
// SHA-256 their records name; the failed board's value goes to the next board. Each port's
// live events come in the order of its run.
TEST_F(CliUnique, ThreePortsTakeValuesAndAFailedBoardGivesItsValueBack) {
    std::vector<std::unique_ptr<BootloaderSim>> boards;
    for (int n : {231, 232, 233}) boards.push_back(arrive(n));
    ventrik_sim::Faults noXoff;
    noXoff.noXoff = true;
    boards[1]->setFaults(noXoff);
    std::string events = home.file("events.jsonl");
    CliRun run = runCli(runWords("--port 231-233") + " --events " + events, true);
    ASSERT_EQ(run.status, 5) << run.output;

    EXPECT_EQ(valueHeld(*boards[0]), "000001");
    EXPECT_EQ(valueHeld(*boards[2]), "000003");
    EXPECT_EQ(boards[1]->recordLineCount(), 0u);
    std::vector<Value> records = jsonLines(home.file("boards.jsonl"));
    ASSERT_EQ(records.size(), 3u);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(records[i]["uniqueData"]["value"].text, valueHeld(*boards[i]));
        EXPECT_EQ(records[i]["uniqueData"]["address"].number, kValueAt);
        EXPECT_EQ(records[i]["files"][0]["sha256"].text, shaHeld(*boards[i]));
        EXPECT_EQ(records[i]["recordPauseMs"].number, 0);
    }
    EXPECT_EQ(records[1]["exitStatus"].number, 5);

    // Per port: attemptStarted, bootloaderIdentified, fileLoaded (with the value), the
    // upload's progress up to 100 %, taskEnded.
    std::map<int, std::vector<Value>> byPort;
    for (const Value& e : jsonLines(events)) byPort[static_cast<int>(e["port"].number)].push_back(e);
    ASSERT_EQ(byPort.size(), 3u);
    for (int n : {231, 233}) {
        const std::vector<Value>& e = byPort[n];
        ASSERT_GE(e.size(), 5u) << n;
        EXPECT_EQ(e[0]["event"].text, "attemptStarted");
        EXPECT_EQ(e[1]["event"].text, "bootloaderIdentified");
        EXPECT_EQ(e[1]["version"].text, "1.3");
        EXPECT_EQ(e[2]["event"].text, "fileLoaded");
        EXPECT_EQ(e[2]["sha256"].text, shaHeld(*boards[n == 231 ? 0 : 2]));
        EXPECT_EQ(e[2]["uniqueData"]["value"].text, n == 231 ? "000001" : "000003");
        for (size_t i = 3; i + 1 < e.size(); ++i) EXPECT_EQ(e[i]["event"].text, "progress") << n << " " << i;
        EXPECT_EQ(e[e.size() - 2]["percent"].number, 100);
        EXPECT_EQ(e.back()["event"].text, "taskEnded");
        EXPECT_EQ(e.back()["outcome"].text, "Started");
        EXPECT_TRUE(e.back()["cause"].isNull());
    }
    const std::vector<Value>& failed = byPort[232];
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.back()["event"].text, "taskEnded");
    EXPECT_EQ(failed.back()["exitStatus"].number, 5);
    EXPECT_TRUE(failed.back()["cause"].isString());

    // The next board gets the value the failed one gave back.
    auto next = arrive(234);
    CliRun again = runCli(runWords("--port 234"), true);
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(valueHeld(*next), "000002");
    EXPECT_NE(again.output.find("Serial number 000002 at flash 0x0100"), std::string::npos) << again.output;
    std::string counter = home.readFile("boards.counter");
    EXPECT_NE(counter.find("\"next\": 3"), std::string::npos) << counter;
    EXPECT_NE(counter.find("\"givenBack\": []"), std::string::npos) << counter;
}

// A station, four boards in turn on one port: each board's events come between its
// arrival and its departure, in order, and every board holds a value of its own.
TEST_F(CliUnique, AStationTellsEveryBoardsEventsInOrder) {
    std::string events = home.file("events.jsonl");
    std::vector<std::string> args{"--station",          "--port",  "235",          "--baud", "57600",         "--flash",
                                  home.file("app.hex"), "--start", "--gone-after", "0.3",    "--link-pauses", "0.05",
                                  "--events",           events};
    std::istringstream words(serialWords());
    for (std::string w; words >> w;) args.push_back(w);
    CliProcess station(home.file("out.txt"), home.file("err.txt"), args);
    std::vector<std::string> held;
    for (size_t i = 1; i <= 4; ++i) {
        ASSERT_TRUE(awaitOutput(station, kPortAbsent, i)) << station.out();
        auto board = arrive(235);
        ASSERT_TRUE(board->waitFor([&] { return board->startCount() >= 1; }, kPatience)) << station.out();
        held.push_back(valueHeld(*board));
        unlink(portLink(235).c_str());
    }
    ASSERT_TRUE(awaitOutput(station, kPortAbsent, 5)) << station.out();
    kill(station.pid(), SIGINT);
    ASSERT_EQ(station.wait(), 130) << station.out();
    EXPECT_EQ(held, (std::vector<std::string>{"000001", "000002", "000003", "000004"})) << station.out();

    std::vector<Value> all = jsonLines(events);
    std::vector<std::string> kinds;
    for (const Value& e : all) {
        EXPECT_EQ(e["port"].number, 235);
        if (e["event"].text != "progress") kinds.push_back(e["event"].text);
    }
    std::vector<std::string> oneBoard{"boardArrived", "attemptStarted", "bootloaderIdentified",
                                      "fileLoaded",   "taskEnded",      "boardLeft"};
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), oneBoard.begin(), oneBoard.end());
    EXPECT_EQ(kinds, expected);
    int board = 0;
    for (const Value& e : all) {
        if (e["event"].text == "boardArrived") EXPECT_EQ(e["board"].number, ++board);
        if (e["event"].text == "boardLeft") EXPECT_EQ(e["board"].number, board);
        if (e["event"].text == "fileLoaded") EXPECT_EQ(e["uniqueData"]["value"].text, held[board - 1]);
    }
}

// Three stations on one machine take 60 boards from one counter; one is killed with
// SIGKILL (it and its board's process, as a power cut would) in the middle of a board
// and started again. Every board that was started holds a value of its own, none of the
// 60 is skipped, and every record names the value its board holds.
TEST_F(CliUnique, ThreeStationsShareOneCounterThroughAKill) {
    constexpr int kBoardsEach = 20;
    std::vector<std::string> base{"--baud", "57600",         "--flash", home.file("app.hex"), "--start", "--gone-after",
                                  "0.3",    "--link-pauses", "0.05"};
    std::istringstream words(serialWords());
    for (std::string w; words >> w;) base.push_back(w);
    auto stationArgs = [&](int port) {
        std::vector<std::string> a{"--station", "--port", std::to_string(port)};
        a.insert(a.end(), base.begin(), base.end());
        return a;
    };
    std::vector<std::vector<std::string>> held(3);  // per station, the values its started boards hold
    std::vector<std::string> failures(3);
    auto drive = [&](int index) {
        int port = 236 + index;
        std::string out = home.file("out" + std::to_string(index));
        auto station = std::make_unique<CliProcess>(out + ".txt", out + ".err", stationArgs(port), true);
        size_t gone = 1;
        auto awaitGone = [&]() { return awaitOutput(*station, kPortAbsent, gone); };
        // A failure ends the station with every board process it started.
        auto fail = [&](const std::string& why) {
            failures[index] = why + ": " + station->out();
            kill(-station->pid(), SIGKILL);
        };
        if (!awaitGone()) return fail("never waited");
        for (int i = 0; i < kBoardsEach; ++i) {
            auto board = arrive(port);
            if (index == 1 && i == kBoardsEach / 2) {
                // Killed mid-upload: this board is never started, and its value is not lost.
                ventrik_sim::Faults slow;
                slow.lineDelayMs = 200;
                board->setFaults(slow);
                if (!board->waitFor([&] { return board->recordLineCount() >= 1; }, kPatience)) return fail("no upload");
                kill(-station->pid(), SIGKILL);
                station->wait();
                unlink(portLink(port).c_str());
                board.reset();
                station = std::make_unique<CliProcess>(out + "b.txt", out + "b.err", stationArgs(port), true);
                gone = 1;
                if (!awaitGone()) return fail("not restarted");
                board = arrive(port);
            }
            if (!board->waitFor([&] { return board->startCount() >= 1; }, kPatience)) return fail("board not started");
            held[index].push_back(valueHeld(*board));
            unlink(portLink(port).c_str());
            ++gone;
            if (!awaitGone()) return fail("board not seen to go");
        }
        kill(station->pid(), SIGINT);
        station->wait();
    };
    std::vector<std::thread> drivers;
    for (int i = 0; i < 3; ++i) drivers.emplace_back(drive, i);
    for (std::thread& t : drivers) t.join();
    for (const std::string& f : failures) ASSERT_EQ(f, "");

    // 60 different values, and none skipped: every place below the counter's next is used
    // by a board or free for the next one (a station still waiting for a board when it
    // stopped gave its place back), and none is held.
    std::multiset<std::string> values;
    for (const auto& station : held) values.insert(station.begin(), station.end());
    std::set<std::string> distinct(values.begin(), values.end());
    EXPECT_EQ(distinct.size(), 60u);
    EXPECT_EQ(values.size(), 60u);
    Value counter = strict_json::parse(home.readFile("boards.counter"));
    EXPECT_TRUE(counter["reservations"].items.empty());
    std::set<std::string> placesBelowNext = distinct;
    for (const Value& free : counter["givenBack"].items) {
        char shown[8];
        snprintf(shown, sizeof shown, "%06d", static_cast<int>(free.number) + 1);
        EXPECT_TRUE(placesBelowNext.insert(shown).second) << shown << " is both used and free";
    }
    std::set<std::string> expected;
    for (int place = 0; place < static_cast<int>(counter["next"].number); ++place) {
        char shown[8];
        snprintf(shown, sizeof shown, "%06d", place + 1);
        expected.insert(shown);
    }
    EXPECT_EQ(placesBelowNext, expected);

    // Every record names the value its board holds.
    std::vector<Value> records = jsonLines(home.file("boards.jsonl"));
    std::multiset<std::string> recorded;
    for (const Value& r : records) {
        ASSERT_EQ(r["outcome"].text, "Started");
        const std::vector<std::string>& mine = held[static_cast<int>(r["port"].number) - 236];
        EXPECT_NE(std::find(mine.begin(), mine.end(), r["uniqueData"]["value"].text), mine.end());
        recorded.insert(r["uniqueData"]["value"].text);
    }
    EXPECT_EQ(recorded, values);
}

// A job made from a run's options runs them: its board gets the value, the pause and the
// job's name and checksum in its record. An option the job fixes is refused, and so is a
// file rewritten since (in a single run and a station), with nothing sent.
TEST_F(CliUnique, AJobRunsWhatItFixesAndNothingElse) {
    std::string job = home.file("rev-c.job");
    CliRun made = runCli("--make-job " + job + " --job-name 'Rev C' --baud 57600 --flash " + home.file("app.hex") +
                             " --start " + serialWords(),
                         true);
    ASSERT_EQ(made.status, 0) << made.output;
    auto board = arrive(239);
    CliRun run = runCli("--job " + job + " --port 239 --report " + home.file("run.json"), true);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(valueHeld(*board), "000001");
    Value port = strict_json::parse(home.readFile("run.json"))["ports"][0];
    EXPECT_EQ(port["job"]["name"].text, "Rev C");
    EXPECT_EQ(port["job"]["checksum"].text.size(), 64u);
    EXPECT_NE(made.output.find(port["job"]["checksum"].text), std::string::npos) << made.output;
    EXPECT_EQ(port["recordPauseMs"].number, 0);
    EXPECT_EQ(port["uniqueData"]["value"].text, "000001");
    EXPECT_EQ(jsonLines(home.file("boards.jsonl")).at(0)["job"]["name"].text, "Rev C");

    for (const char* fixed : {"--baud 9600", "--flash x.hex", "--serial 5", "--record-pause 8", "--start"}) {
        CliRun refused = runCli("--job " + job + " --port 239 " + fixed, true);
        EXPECT_EQ(refused.status, 64) << fixed << "\n" << refused.output;
        EXPECT_NE(refused.output.find("cannot be given with --job"), std::string::npos) << refused.output;
    }

    auto other = arrive(240);
    std::string hex = home.readFile("app.hex");
    home.writeFile("app.hex", hex.substr(0, hex.size() - 12) + "\n" + hex.substr(hex.size() - 12));  // same data
    CliRun changed = runCli("--job " + job + " --port 240", true);
    EXPECT_EQ(changed.status, 6) << changed.output;
    EXPECT_NE(changed.output.find("is not the one the job was made with"), std::string::npos) << changed.output;
    CliRun station = runCli("--station --job " + job + " --port 240 --gone-after 0.3", true);
    EXPECT_EQ(station.status, 6) << station.output;
    EXPECT_EQ(other->receivedCount(), 0u);
}

}  // namespace
