// The dialogue against the simulated bootloader on an in-process line, which every system
// has (Windows has no pseudo-terminal): the whole run into the target's memories, two
// sessions at once, and the reset pulse on the line's modem lines.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/simulated_port.h"
#include "link/firmware_load.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "tests/link/recording_reporter.h"

namespace {

namespace fs = std::filesystem;

// An Intel HEX line of `data` at `address`, with its checksum.
std::string hexLine(unsigned address, const std::vector<uint8_t>& data) {
    // Two hex digits and the terminator fit with room to spare; `put` masks to one byte, so an
    // address above 0xFFFF would wrap.
    char text[8];
    // The sum covers length, both address bytes and the data. The record type is 0 for data, so it
    // adds nothing and is left out.
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF);
    std::string line = ":";
    auto put = [&](unsigned byte) {
        snprintf(text, sizeof text, "%02X", byte & 0xFF);
        line += text;
    };
    put(static_cast<unsigned>(data.size()));
    put(address >> 8);
    put(address);
    put(0);
    for (uint8_t b : data) {
        put(b);
        sum += b;
    }
    // Two's complement of the sum: AA BB at address 0 gives 2 + 0xAA + 0xBB = 0x167, and 0x100 -
    // 0x67 = 0x99. If the low byte of the sum is 0, the mask in `put` turns 0x100 into 00.
    put(0x100 - (sum & 0xFF));
    return line + "\n";
}

class InProcessDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps runs side by side out of each other's folder, and the umlaut
        // puts a non-ASCII character into the path of every hex file.
        folder = fs::temp_directory_path() / fs::u8path("ventrik-link-Förderband-" + std::to_string(random()));
        fs::create_directories(folder);
        config.port = startSimulatedPort();
        // A fatal failure here skips the test body, but TearDown still runs and must cope with a
        // `session` that was never made.
        ASSERT_NE(config.port, 0);
        config.baudrate = 115200;
        config.timings.connectTimeout = 1.0;
        config.timings.commandPause = 0.05;
        config.timings.startPause = 0.05;
    }
    void TearDown() override {
        // The session goes first, so that it never outlives the port it was opened on.
        session.reset();
        stopSimulatedPort();
        // With an error code `remove_all` does not throw, so a folder that cannot be deleted does
        // not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A hex file of `bytes` from address 0, in the test's folder; its UTF-8 path.
    std::string hexFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Records carry 16 bytes and the last one the rest: 700 bytes make 43 full lines and one
        // of 12. No extended address records are written, so an image must stay within 64 KiB.
        std::string text;
        for (size_t at = 0; at < bytes.size(); at += 16)
            text += hexLine(static_cast<unsigned>(at),
                            std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(at + 16, bytes.size())));
        fs::path path = folder / fs::u8path(name);
        // Binary mode keeps the line ends as a bare LF on Windows too. The temporary stream closes
        // at the end of this statement, so the file is complete before its path is handed out.
        std::ofstream(path, std::ios::binary) << text << ":00000001FF\n";
        return path.u8string();
    }
    Outcome connect() {
        session = std::make_unique<Session>(config);
        return outcomeOf(session->connect(reporter.look()));
    }
    Outcome program(int memory) {
        // The file is loaded at the time of the call, from the paths `config` holds then; memory 1
        // is the flash, 2 the EEPROM.
        FirmwareLoad file = loadRunFirmware(config, memory);
        return outcomeOf(session->program(memory, file, reporter.look()));
    }

    fs::path folder;
    SessionConfig config;
    RecordingReporter reporter;
    std::unique_ptr<Session> session;
};

TEST_F(InProcessDialogue, ProgramsBothMemoriesByteForByteAndStarts) {
    std::vector<uint8_t> flash(700), eeprom(64);
    // The factor 7 is odd, so the bytes repeat only after 256 addresses and a record stored at the
    // wrong offset within that span shows up in the comparison.
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < eeprom.size(); ++i) eeprom[i] = static_cast<uint8_t>(0xA0 ^ i);
    config.flashPath = hexFile("Prüfling-flash.hex", flash);
    config.eepromPath = hexFile("Prüfling-eeprom.hex", eeprom);
    ASSERT_EQ(connect(), Outcome::Connected) << reporter.dump();
    ASSERT_EQ(program(1), Outcome::Done) << reporter.dump();
    ASSERT_EQ(program(2), Outcome::Done) << reporter.dump();
    ASSERT_EQ(outcomeOf(session->start(reporter.look())), Outcome::Started) << reporter.dump();
    SimulatedTargetView* target = simulatedBootloader();
    EXPECT_EQ(target->memoryRange(ventrik_sim::Memory::Flash, 0, flash.size()), flash);
    EXPECT_EQ(target->memoryRange(ventrik_sim::Memory::Eeprom, 0, eeprom.size()), eeprom);
    // The start is waited for, since the target may count it on its own thread after start() has
    // returned.
    EXPECT_TRUE(target->waitFor([target] { return target->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_FALSE(session->isOpen());
}

// Holds its session's upload after `lines` record lines until let go, once.
class PausingReporter : public RecordingReporter {
public:
    explicit PausingReporter(uint32_t lines) : at_(lines) {}
    void recordLinesAcknowledged(uint32_t count) override {
        RecordingReporter::recordLinesAcknowledged(count);
        // Only an exact match pauses. If the count never equals `at_`, the upload runs through and
        // waitUntilPaused() gives up.
        if (count != at_) return;
        std::unique_lock<std::mutex> hold(lock_);
        paused_ = true;
        changed_.notify_all();
        // Waiting lets go of the lock, so release() can get in. `released_` stays set, so a
        // release that comes before the pause is not lost.
        changed_.wait(hold, [this] { return released_; });
    }
    bool waitUntilPaused() {
        std::unique_lock<std::mutex> hold(lock_);
        // False after 30 seconds without a pause, so a first session that fails early cannot hang
        // the test.
        return changed_.wait_for(hold, std::chrono::seconds(30), [this] { return paused_; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }

private:
    uint32_t at_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool paused_ = false;
    bool released_ = false;
};

// Two sessions in one process, each on a port and a thread of its own: while the first
// holds its target in the middle of an upload, the second connects, programs its target
// and starts it; then the first goes on. Each target holds its own image byte for byte.
TEST_F(InProcessDialogue, TwoSessionsOnTwoPortsProgramTheirTargetsAtOnce) {
    SimulatedBootloaderPort secondPort;
    ASSERT_NE(secondPort.number(), 0);
    std::vector<uint8_t> first(1024), second(512);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 13 + 1);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(0x5A ^ (i * 3));
    config.timings.recordPause = 0.0;
    // Both copies are taken after the record pause is set; from here on only the paths and the
    // second port differ.
    SessionConfig one = config, two = config;
    one.flashPath = hexFile("first.hex", first);
    two.flashPath = hexFile("second.hex", second);
    two.port = secondPort.number();

    PausingReporter firstReporter(20);
    // A connect that fails leaves this value as it is, and the check for Started then fails.
    Outcome firstEnd = Outcome::Connected;
    std::thread firstBoard([&] {
        Session session(one);
        if (!session.connect(firstReporter.look())) return;
        FirmwareLoad file = loadRunFirmware(one, 1);
        firstEnd = outcomeOf(session.program(1, file, firstReporter.look()));
        if (firstEnd == Outcome::Done) firstEnd = outcomeOf(session.start(firstReporter.look()));
    });
    // Kept for later instead of asserted here: an early return would destroy a thread that is
    // still joinable, which terminates the process.
    bool paused = firstReporter.waitUntilPaused();
    RecordingReporter secondReporter;
    Session session(two);
    Outcome secondEnd = outcomeOf(session.connect(secondReporter.look()));
    FirmwareLoad file = loadRunFirmware(two, 1);
    // Each step runs only if the one before succeeded, so `secondEnd` keeps the first failure.
    if (secondEnd == Outcome::Connected) secondEnd = outcomeOf(session.program(1, file, secondReporter.look()));
    if (secondEnd == Outcome::Done) secondEnd = outcomeOf(session.start(secondReporter.look()));
    // Must come before the join, or the first thread would wait in its reporter for good. After
    // the join `firstEnd` can be read without a lock.
    firstReporter.release();
    firstBoard.join();

    ASSERT_TRUE(paused) << firstReporter.dump();
    EXPECT_EQ(secondEnd, Outcome::Started) << secondReporter.dump();
    EXPECT_EQ(firstEnd, Outcome::Started) << firstReporter.dump();
    SimulatedTargetView& a = *simulatedBootloader();
    SimulatedTargetView& b = secondPort.target();
    EXPECT_EQ(a.memoryRange(ventrik_sim::Memory::Flash, 0, first.size()), first);
    EXPECT_EQ(b.memoryRange(ventrik_sim::Memory::Flash, 0, second.size()), second);
    // The first image has data at these addresses, so lines that strayed to the second target
    // would show as something other than erased 0xFF.
    EXPECT_EQ(b.memoryRange(ventrik_sim::Memory::Flash, second.size(), 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_TRUE(a.waitFor([&a] { return a.startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_TRUE(b.waitFor([&b] { return b.startCount() == 1; }, std::chrono::seconds(2)));
}

struct ResetCase {
    const char* name;
    ResetLine line;
    Outcome outcome;
};

// GoogleTest picks this up to show the case by name instead of dumping its bytes.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class InProcessReset : public InProcessDialogue, public ::testing::WithParamInterface<ResetCase> {};

// A target whose bootloader runs only after a reset answers only when the line pulses.
TEST_P(InProcessReset, OnlyAPulsedTargetAnswers) {
    // Set before connect(), which sends the pulse. Without a reset line the target stays silent
    // until the connect timeout of one second.
    setSimulatedPortNeedsReset(true);
    config.resetLine = GetParam().line;
    EXPECT_EQ(connect(), GetParam().outcome) << reporter.dump();
}

INSTANTIATE_TEST_SUITE_P(Lines, InProcessReset,
                         ::testing::Values(ResetCase{"None", ResetLine::None, Outcome::NoBootloader},
                                           ResetCase{"Dtr", ResetLine::Dtr, Outcome::Connected},
                                           ResetCase{"Rts", ResetLine::Rts, Outcome::Connected}),
                         [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

}  // namespace
