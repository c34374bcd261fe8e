// The dialogue against the simulated bootloader on an in-process line, which every system
// has (Windows has no pseudo-terminal): the whole run into the target's memories, and the
// reset pulse on the line's modem lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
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
    char text[8];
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
    put(0x100 - (sum & 0xFF));
    return line + "\n";
}

class InProcessDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder = fs::temp_directory_path() / fs::u8path("ventrik-link-Förderband-" + std::to_string(random()));
        fs::create_directories(folder);
        config.port = startSimulatedPort();
        ASSERT_NE(config.port, 0);
        config.baudrate = 115200;
        config.timings.connectTimeout = 1.0;
        config.timings.commandPause = 0.05;
        config.timings.startPause = 0.05;
    }
    void TearDown() override {
        session.reset();
        stopSimulatedPort();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A hex file of `bytes` from address 0, in the test's folder; its UTF-8 path.
    std::string hexFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string text;
        for (size_t at = 0; at < bytes.size(); at += 16)
            text += hexLine(static_cast<unsigned>(at),
                            std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(at + 16, bytes.size())));
        fs::path path = folder / fs::u8path(name);
        std::ofstream(path, std::ios::binary) << text << ":00000001FF\n";
        return path.u8string();
    }
    Outcome connect() {
        session = std::make_unique<Session>(config);
        return outcomeOf(session->connect(reporter.look()));
    }
    Outcome program(int memory) {
        FirmwareLoad file = loadFirmware(config, memory);
        return outcomeOf(session->program(memory, file, reporter.look()));
    }

    fs::path folder;
    SessionConfig config;
    RecordingReporter reporter;
    std::unique_ptr<Session> session;
};

TEST_F(InProcessDialogue, ProgramsBothMemoriesByteForByteAndStarts) {
    std::vector<uint8_t> flash(700), eeprom(64);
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
    EXPECT_TRUE(target->waitFor([target] { return target->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_FALSE(session->isOpen());
}

struct ResetCase {
    const char* name;
    ResetLine line;
    Outcome outcome;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class InProcessReset : public InProcessDialogue, public ::testing::WithParamInterface<ResetCase> {};

// A target whose bootloader runs only after a reset answers only when the line pulses.
TEST_P(InProcessReset, OnlyAPulsedTargetAnswers) {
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
