// What a station demands of its firmware files, on the simulator over pseudo-terminals:
// the runs of a station's session take only whole files with the bytes it checked, its
// watch waits while a file is being changed, and the window's station (a BoardWatcher
// that watches the files itself) asks no board for them meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/board_station.h"
#include "link/firmware_load.h"
#include "platform/runtime.h"
#include "records/sha256.h"
#include "sim/bootloader_sim.h"
#include "tests/link/recording_reporter.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_home.h"

namespace {

using ventrik_sim::Memory;

// The digest a station names an image of whole 16-byte lines by.
std::string digestOf(const std::vector<uint8_t>& image) { return sha256Hex(image.data(), image.size()); }

size_t programmingCommands(const ventrik_sim::BootloaderSim& sim) {
    size_t n = 0;
    for (const std::string& c : sim.commands()) n += c == "pf" || c == "pe";
    return n;
}

class StationFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.port = 7;
        config.baudrate = 115200;
        config.timings.connectTimeout = 2.0;
        config.timings.commandPause = 0.05;
        config.timings.startPause = 0.05;
        config.flashPath = home.file("app.hex");
        sim = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));
        sim->start();
    }
    void TearDown() override {
        session.reset();
        sim->stop();
    }
    // Connects the test's session (made at the first connect), or the one given.
    Outcome connect() {
        if (!session) session = std::make_unique<Session>(config);
        return outcomeOf(session->connect(reporter.look()));
    }
    Outcome program(Session& on, int memory) {
        FirmwareLoad file = loadRunFirmware(config, memory);
        return outcomeOf(on.program(memory, file, reporter.look()));
    }
    // Waits, looking as a station does, until the watch says `state`.
    bool lookUntil(FirmwareWatch& watch, FirmwareWatch::State state, std::string* detail) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(100)))
            if (watch.look(detail) == state) return true;
        return false;
    }

    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
    SessionConfig config;
    RecordingReporter reporter;
    std::unique_ptr<Session> session;
    const std::vector<uint8_t> image = patternBytes(256, 4);
};

struct DemandCase {
    const char* name;
    std::string text;    // the flash file
    bool checkedDigest;  // the station checked these very bytes; else other ones
    Outcome outcome;
    std::string logLine;  // APP stands for the file's path
};

void PrintTo(const DemandCase& c, std::ostream* os) { *os << c.name; }

class StationSessionTest : public StationFilesTest, public ::testing::WithParamInterface<DemandCase> {};

// A run on a station's session refuses a file cut short, one without data, and bytes other
// than the station checked, as a file error with nothing sent and the status to match.
TEST_P(StationSessionTest, TakesOnlyWholeFilesWithTheCheckedBytes) {
    const DemandCase& c = GetParam();
    home.writeFile("app.hex", c.text);
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    session->demandStationFiles(StationFiles{c.checkedDigest ? digestOf(image) : digestOf(patternBytes(256, 5)), ""});
    EXPECT_EQ(program(*session, 1), c.outcome) << reporter.dump();
    std::string line = c.logLine;
    if (line.find("APP") != std::string::npos) line.replace(line.find("APP"), 3, config.flashPath);
    EXPECT_NE(reporter.log().find(line), std::string::npos) << reporter.log();
    if (c.outcome == Outcome::FileError) {
        EXPECT_EQ(programmingCommands(*sim), 0u);
        EXPECT_TRUE(reporter.inOrder({"label:File Error", "ended:FileError:" + line.substr(0, line.size() - 2)}))
            << reporter.dump();
    } else {
        EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, image.size()), image);
    }
    EXPECT_EQ(session->stationFilesDisagreed(), !c.checkedDigest);
    EXPECT_FALSE(session->stationFilesDisagreed()) << "told twice";
}

const std::vector<uint8_t> kImage = patternBytes(256, 4);
const std::string kWhole = hexFileText(kImage);
const std::string kCut = kWhole.substr(0, kWhole.find(":00000001FF"));

INSTANTIATE_TEST_SUITE_P(
    Files, StationSessionTest,
    ::testing::Values(
        DemandCase{
            "CutShort", kCut, true, Outcome::FileError,
            "Error in file APP: no end-of-file record: the file is incomplete or cut short; nothing was sent.\r\n"},
        DemandCase{"WithoutData", ":00000001FF\n", true, Outcome::FileError,
                   "File APP holds no data; nothing was sent.\r\n"},
        DemandCase{"OtherBytesThanChecked", kWhole, false, Outcome::FileError,
                   "The file APP has changed on disk since the station checked it; nothing is sent to this board.\r\n"},
        DemandCase{"AsChecked", kWhole, true, Outcome::Done, "Upload successful!\r\n"}),
    [](const ::testing::TestParamInfo<DemandCase>& info) { return info.param.name; });

// The mark ends with its session: a single run after it takes a file cut short as the loader
// always has, and says so once.
TEST_F(StationFilesTest, TheNextSessionIsNoStationsAndSendsAFileCutShort) {
    home.writeFile("app.hex", kCut);
    ASSERT_EQ(connect(), Outcome::Connected);
    session->demandStationFiles(StationFiles{digestOf(image), ""});
    ASSERT_EQ(outcomeOf(session->close(reporter.look())), Outcome::Disconnected);
    // A connected bootloader takes a new autobaud stream only after a quiet spell.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    EXPECT_EQ(program(*session, 1), Outcome::Done) << reporter.dump();
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, image.size()), image);
    const std::string note =
        "The file " + config.flashPath + " has no end-of-file record: it may be incomplete or cut short; it is sent";
    size_t at = reporter.log().find(note);
    EXPECT_NE(at, std::string::npos) << reporter.log();
    EXPECT_EQ(reporter.log().find(note, at + 1), std::string::npos) << reporter.log();
}

// A writer that pauses half-way: the watch waits while the file is cut short, and takes it
// once it is whole and has held still; never the half.
TEST_F(StationFilesTest, TheWatchWaitsForAFileBeingWrittenAndTakesItWhole) {
    home.writeFile("app.hex", kWhole);
    FirmwareWatch watch(config);
    std::string detail;
    ASSERT_EQ(watch.takeNow(&detail), Outcome::Done) << detail;
    EXPECT_EQ(watch.digests().flashSha256, digestOf(image));

    const std::vector<uint8_t> next = patternBytes(512, 6);
    const std::string text = hexFileText(next);
    const size_t half = text.find('\n', text.size() / 2) + 1;
    home.writeFile("app.hex", text.substr(0, half));
    EXPECT_EQ(watch.look(&detail), FirmwareWatch::State::Changing);
    EXPECT_EQ(detail, "the flash file is being changed; waiting");
    // Held still but cut short: still no file to take.
    std::this_thread::sleep_for(std::chrono::duration<double>(kFileSettleSeconds));
    EXPECT_EQ(watch.look(&detail), FirmwareWatch::State::Changing);
    EXPECT_EQ(detail,
              "the flash file is being changed; waiting (no end-of-file record: the file is incomplete or cut "
              "short)");
    EXPECT_EQ(watch.digests().flashSha256, digestOf(image)) << "the half file was taken";

    home.writeFile("app.hex", text);
    ASSERT_TRUE(lookUntil(watch, FirmwareWatch::State::Ready, &detail)) << detail;
    EXPECT_EQ(watch.digests().flashSha256, digestOf(next));
}

// Rewritten in one step with its size and time stamp kept, a file looks the same to every
// look; read again on request, it is taken anew.
TEST_F(StationFilesTest, ReadAgainFindsAFileRewrittenWithItsSizeAndTimeStamp) {
    home.writeFile("app.hex", kWhole);
    FirmwareWatch watch(config);
    std::string detail;
    ASSERT_EQ(watch.takeNow(&detail), Outcome::Done) << detail;
    const std::vector<uint8_t> other = patternBytes(256, 7);
    auto stamp = std::filesystem::last_write_time(config.flashPath);
    home.writeFile("app.new", hexFileText(other));
    std::filesystem::last_write_time(home.file("app.new"), stamp);
    std::filesystem::rename(home.file("app.new"), config.flashPath);
    EXPECT_EQ(watch.look(&detail), FirmwareWatch::State::Ready);
    EXPECT_EQ(watch.digests().flashSha256, digestOf(image)) << "the look should not have seen it";

    watch.readAgain();
    EXPECT_EQ(watch.look(&detail), FirmwareWatch::State::Changing);
    EXPECT_EQ(detail, "the flash file is being checked again; waiting");
    ASSERT_TRUE(lookUntil(watch, FirmwareWatch::State::Ready, &detail)) << detail;
    EXPECT_EQ(watch.digests().flashSha256, digestOf(other));
}

// What the window's station (its own BoardWatcher) tells while it waits.
class TellingWatch : public StationWatch {
public:
    void stationState(StationState, const std::string&) override {}
    void filesChanging(const std::string& detail) override {
        std::lock_guard<std::mutex> guard(lock_);
        changing_.push_back(detail);
    }
    std::vector<std::string> changing() const {
        std::lock_guard<std::mutex> guard(lock_);
        return changing_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> changing_;
};

// A station that watches its files itself asks no board for them while they change, and
// the board it then takes gets the new file whole.
TEST_F(StationFilesTest, TheWindowsStationAsksNoBoardWhileTheFileChanges) {
    home.writeFile("app.hex", kWhole);
    StationStop stop;
    SessionConfig session = config;
    session.abortRequest = stop.abortRequest();
    TellingWatch told;
    BoardWatcher watcher(StationPort{7, ""}, session, 0.3, stop, told);
    const std::vector<uint8_t> next = patternBytes(512, 8);
    home.writeFile("app.hex", hexFileText(next));

    std::atomic<int> attempts{0};
    std::unique_ptr<Session> taken;
    std::thread station([&] {
        taken = watcher.awaitBoard([&](Session& board, std::string*) {
            ++attempts;
            return board.connect(reporter.look());
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(attempts.load(), 0) << "a board was asked for while its file changed";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (attempts == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (attempts == 0) stop.askAtOnce();
    station.join();
    ASSERT_TRUE(taken) << reporter.dump();
    ASSERT_FALSE(told.changing().empty());
    EXPECT_EQ(told.changing().front(), "the flash file is being changed; waiting");
    EXPECT_EQ(program(*taken, 1), Outcome::Done) << reporter.dump();
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, next.size()), next);
}

}  // namespace
