// Live events: the line of each event, and lines appended to one file by many threads and
// processes at once (and to a pipe), each of them whole.
#include "records/live_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/process.h"
#include "tests/cli/strict_json.h"
#include "tests/platform/temp_folder.h"
#include "tests/records/records_test_helpers.h"

namespace {

const EventPort kPort{33, "/dev/ttyUSB0"};
// 2026-12-16T11:30:00.775Z, 1.25 s into the port's session.
const EventTime kTime{std::chrono::system_clock::time_point(std::chrono::milliseconds(1797420600775LL)), 1.25};
const std::string kHead = R"({"event": ")";
const std::string kStamp = R"(", "time": "2026-12-16T11:30:00.775Z", "port": 33, "device": "/dev/ttyUSB0", "t": 1.250)";

TEST(LiveEvents, EachIsOneJsonObjectOnOneLine) {
    FileRecord file{"flash", "app.hex", "Intel HEX", 848, 0, 310, 320, 21, 0, std::string(64, 'a')};
    UniqueDataRecord unique{"flash", 304, "000123", "303030313233", 122, "r123"};
    const std::pair<std::string, std::string> cases[] = {
        {attemptStartedEvent(kPort, kTime, 2), "attemptStarted" + kStamp + R"(, "attempt": 2})"},
        {bootloaderIdentifiedEvent(kPort, kTime, "1.3"), "bootloaderIdentified" + kStamp + R"(, "version": "1.3"})"},
        {fileLoadedEvent(kPort, kTime, file, unique),
         "fileLoaded" + kStamp +
             R"(, "memory": "flash", "path": "app.hex", "format": "Intel HEX", "size": 848, "lowestAddress": 0, )"
             R"("highestAddress": 310, "sentBytes": 320, "sha256": ")" +
             std::string(64, 'a') +
             R"(", "recordLines": 21, "uniqueData": {"memory": "flash", "address": 304, "value": "000123", )"
             R"("bytes": "303030313233", "place": 122, "reservation": "r123"}})"},
        {fileLoadedEvent(kPort, kTime, file, std::nullopt), ""},
        {progressEvent(kPort, kTime, "eeprom", 42.5),
         "progress" + kStamp + R"(, "memory": "eeprom", "percent": 42.500})"},
        {taskEndedEvent(kPort, kTime, "XoffError", 5, std::string("Timeout when waiting for XOFF after command.")),
         "taskEnded" + kStamp +
             R"(, "outcome": "XoffError", "exitStatus": 5, "cause": "Timeout when waiting for XOFF after command."})"},
        {taskEndedEvent(kPort, kTime, "Started", 0, std::nullopt),
         "taskEnded" + kStamp + R"(, "outcome": "Started", "exitStatus": 0, "cause": null})"},
        {boardArrivedEvent(kPort, kTime, 7), "boardArrived" + kStamp + R"(, "board": 7})"},
        {boardLeftEvent(kPort, kTime, 7), "boardLeft" + kStamp + R"(, "board": 7})"},
    };
    for (const auto& c : cases) {
        const std::string& line = c.first;
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        strict_json::Value event = strict_json::parse(line);
        EXPECT_TRUE(event.isObject());
        if (!c.second.empty()) {
            EXPECT_EQ(line, kHead + c.second + "\n");
        }
    }
    EXPECT_TRUE(strict_json::parse(fileLoadedEvent(kPort, kTime, file, std::nullopt))["uniqueData"].isNull());
}

std::vector<std::string> keysOf(const strict_json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.members) keys.push_back(member.first);
    return keys;
}

// The manual shows every event once, with the members the writer gives it, in order.
TEST(LiveEvents, TheManualShowsEachEventAsWritten) {
    FileRecord file{"flash", "app.hex", "Intel HEX", 848, 0, 310, 320, 21, 0, std::string(64, 'a')};
    std::map<std::string, std::string> made{
        {"attemptStarted", attemptStartedEvent(kPort, kTime, 1)},
        {"bootloaderIdentified", bootloaderIdentifiedEvent(kPort, kTime, "1.3")},
        {"fileLoaded", fileLoadedEvent(kPort, kTime, file, UniqueDataRecord{"flash", 304, "1", "01", 0, "r1"})},
        {"progress", progressEvent(kPort, kTime, "flash", 50)},
        {"taskEnded", taskEndedEvent(kPort, kTime, "Started", 0, std::nullopt)},
        {"boardArrived", boardArrivedEvent(kPort, kTime, 2)},
        {"boardLeft", boardLeftEvent(kPort, kTime, 2)}};
    std::vector<std::string> lines = linesOf(docBlock("production.md", "## Live events", "```"));
    EXPECT_EQ(lines.size(), made.size());
    for (const std::string& line : lines) {
        strict_json::Value shown = strict_json::parse(line);
        std::string event = shown["event"].text;
        ASSERT_EQ(made.count(event), 1u) << line;
        strict_json::Value written = strict_json::parse(made[event]);
        EXPECT_EQ(keysOf(shown), keysOf(written)) << line;
        if (event == "fileLoaded") {
            EXPECT_EQ(keysOf(shown["uniqueData"]), keysOf(written["uniqueData"]));
        }
        made.erase(event);
    }
    EXPECT_TRUE(made.empty());
}

// Strings hold what the line delivered, made valid as in the report.
TEST(LiveEvents, AGarbledVersionStaysValidJson) {
    std::string line = bootloaderIdentifiedEvent({5, "COM5"}, kTime, "1.3\x01\"\xFF");
    EXPECT_EQ(strict_json::parse(line)["version"].text, "1.3\x01\"\xEF\xBF\xBD");
}

struct PacerCase {
    double percent;
    double now;
    bool due;
};

TEST(ProgressPacer, SendsTheFirstEveryFivePercentEachSecondAndTheEnd) {
    const PacerCase steps[] = {{0.0, 0.0, true},  {0.5, 0.1, false},  {4.9, 0.2, false},  {5.0, 0.3, true},
                               {6.0, 0.4, false}, {6.5, 1.3, true},   {6.5, 2.9, false},  {9.9, 3.0, true},
                               {99.9, 3.1, true}, {100.0, 3.2, true}, {100.0, 4.5, false}};
    ProgressPacer pacer;
    for (const PacerCase& step : steps)
        EXPECT_EQ(pacer.due(step.percent, step.now), step.due) << step.percent << " % at " << step.now << " s";
}

// A device name of a thousand characters makes each line long enough that a line cut in
// two writes would show.
const std::string kLongDevice(1000, 'd');

}  // namespace

int appendEvents(const std::string& path, int count, int port) {
    Result<std::unique_ptr<EventWriter>, EventsProblem> writer = EventWriter::open(path);
    if (!writer) return 1;
    for (int i = 1; i <= count; ++i) {
        EventTime time{std::chrono::system_clock::now(), Timer()};
        if (!writer.value()->write(attemptStartedEvent({port, kLongDevice}, time, static_cast<unsigned>(i)))) return 1;
    }
    return 0;
}

namespace {

// Ports 1 to 3 write from threads of this process through one writer; ports 4 and 5 are
// processes with writers of their own on the same file. Every line arrives whole, and
// each writer's lines in the order written.
TEST(EventWriter, LinesOfManyThreadsAndProcessesNeverMix) {
    TempFolder temp;
    std::string path = temp.file("events.jsonl");
    const int kLines = 300;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int port : {4, 5}) {
        std::string problem;
        children.push_back(
            startSelf({"--append", path, std::to_string(kLines), std::to_string(port)}, "--events", &problem));
        ASSERT_TRUE(children.back()) << problem;
    }
    Result<std::unique_ptr<EventWriter>, EventsProblem> shared = EventWriter::open(path);
    ASSERT_TRUE(shared) << shared.sentence();
    std::vector<std::thread> threads;
    for (int port : {1, 2, 3})
        threads.emplace_back([&, port] {
            for (int i = 1; i <= kLines; ++i)
                EXPECT_TRUE(
                    shared.value()->write(attemptStartedEvent({port, kLongDevice}, kTime, static_cast<unsigned>(i))));
        });
    for (std::thread& thread : threads) thread.join();
    for (auto& child : children) {
        ChildEnd end = child->wait();
        EXPECT_TRUE(end.exited && end.exitStatus == 0);
    }
    std::map<int, int> last;
    std::vector<std::string> lines = linesOf(readText(path));
    EXPECT_EQ(lines.size(), 5u * kLines);
    for (const std::string& line : lines) {
        strict_json::Value event = strict_json::parse(line);
        ASSERT_EQ(event["device"].text, kLongDevice);
        int port = static_cast<int>(event["port"].number);
        EXPECT_EQ(static_cast<int>(event["attempt"].number), ++last[port]) << "port " << port;
    }
    for (int port = 1; port <= 5; ++port) EXPECT_EQ(last[port], kLines) << "port " << port;
}

// "-" is standard output, here a pipe to this test.
TEST(EventWriter, WritesToStandardOutput) {
    std::string problem;
    auto child = startSelf({"--append", "-", "3", "7"}, "--events", &problem);
    ASSERT_TRUE(child) << problem;
    std::string output;
    double until = Timer() + 30;
    while (child->streamOpen(ChildStream::Output) && Timer() < until)
        for (const ChildChunk& chunk : readChildren({child.get()}, 0.5))
            if (chunk.stream == ChildStream::Output) output += chunk.bytes;
    std::vector<std::string> lines = linesOf(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(strict_json::parse(lines[i])["attempt"].number, i + 1);
    EXPECT_EQ(child->wait().exitStatus, 0);
}

TEST(EventWriter, RefusesWhatIsNoFile) {
    TempFolder temp;
    for (const std::string& target : {temp.path(), temp.file("no-such-folder/events.jsonl")}) {
        Result<std::unique_ptr<EventWriter>, EventsProblem> writer = EventWriter::open(target);
        ASSERT_FALSE(writer) << target;
        EXPECT_EQ(writer.code(), EventsProblem::CannotOpen);
        EXPECT_EQ(writer.sentence().rfind("--events " + target + ": ", 0), 0u) << writer.sentence();
    }
}

}  // namespace
