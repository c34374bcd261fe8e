#pragma once
// The bootloader's dialogue as a byte-driven state machine. Not thread-safe:
// BootloaderSim owns one and guards it with its mutex.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_history.h"
#include "sim/sim_types.h"

namespace ventrik_sim {

// How much of the traffic the simulator keeps for observers; older parts are dropped.
constexpr std::size_t kWireWindowBytes = 64 * 1024;      // raw bytes received, and sent
constexpr std::size_t kPreStringWindowBytes = 4 * 1024;  // the tool's pre-string holds at most 1 KiB
// Full flash and EEPROM written once as 16-byte records (74k lines) fit with room to spare.
constexpr std::size_t kRecordLineBudget = 8 * 1024 * 1024;
constexpr std::size_t kCommandBudget = 256 * 1024;
// A bootloader freshly out of reset starts the application when no autobaud comes this soon.
constexpr std::chrono::milliseconds kDefaultAutobaudWindow{2000};

struct Reply {
    std::string bytes;
    int delayMs = 0;         // held back this long before it is sent
    bool closeLine = false;  // close the line once everything before it is out
};

class SimCore {
public:
    using Clock = std::chrono::steady_clock;

    SimCore();

    void feed(std::uint8_t byte, Clock::time_point now);
    std::vector<Reply> takeReplies();
    std::vector<SimEvent> takeEvents();

    // Like a target reset: back to waiting for autobaud, with no time limit; memories are kept.
    void reset();

    // Reset-only targets: see BootloaderSim::setRequireResetPulse.
    void setRequireResetPulse(bool required);
    void resetPulse(Clock::time_point now);
    // Starts the application once the autobaud window after a pulse has passed.
    void tick(Clock::time_point now);
    // When tick() next has something to do; Clock::time_point::max() when never.
    Clock::time_point nextDeadline() const;

    Faults faults;
    Identity identity;
    AutobaudTrigger trigger = AutobaudTrigger::Auto;
    bool rearmAfterStart = false;
    Clock::duration autobaudWindow = kDefaultAutobaudWindow;  // taken at each pulse

    SimState state() const { return state_; }
    const std::vector<std::uint8_t>& memory(Memory which) const;
    std::uint32_t highestAddress(Memory which) const;
    std::vector<std::string> recordLines() const { return recordLines_.lines(); }
    std::uint64_t recordLineCount() const { return recordLines_.total(); }
    std::vector<std::string> commands() const { return commands_.lines(); }
    const ByteWindow& wireLog() const { return wireLog_; }
    std::string preString() const { return preString_.text(); }
    // Memory held for the records above (the flash and EEPROM images are not counted).
    std::size_t keptBytes() const;
    int startCount() const { return startCount_; }
    int autobaudAnswers() const { return autobaudAnswers_; }
    int badLineCount() const { return badLineCount_; }
    int outOfRangeBytes() const { return outOfRangeBytes_; }

private:
    void onAutobaudByte(std::uint8_t byte);
    void onCommandByte(std::uint8_t byte, Clock::duration gap);
    void onProgrammingByte(std::uint8_t byte);
    void onApplicationByte(std::uint8_t byte);
    void enterWaitingForAutobaud();
    void startApplicationAfterWindow();
    void answerAutobaud();
    void handleCommand(std::string command);
    void startProgramming(Memory requested);
    void handleRecordLine(const std::string& line);
    bool lineIsAnswered(int type) const;
    void applyRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data);
    void storeData(std::uint32_t base, const std::vector<std::uint8_t>& data);
    void closeLine();
    void sendReadyForNextLine();
    void reply(std::string bytes, int delayMs = 0);
    void emit(EventKind kind, std::string text);
    void appendToLine(std::uint8_t byte);
    Memory programmedMemory() const;

    SimState state_ = SimState::WaitingForAutobaud;
    bool sawU_ = false;
    bool inAutobaudTail_ = false;  // right after the identification: stray 'U's still arrive
    Clock::time_point lastByteAt_{};
    bool requireResetPulse_ = false;
    Clock::time_point autobaudDeadline_ = Clock::time_point::max();  // set while a pulse's window is open
    std::string line_;
    std::uint16_t segment_ = 0;
    int linesThisRun_ = 0;

    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> eeprom_;
    std::uint32_t flashHighest_ = 0;
    std::uint32_t eepromHighest_ = 0;

    LineHistory recordLines_{kRecordLineBudget};
    LineHistory commands_{kCommandBudget};
    ByteWindow wireLog_{kWireWindowBytes};
    ByteWindow preString_{kPreStringWindowBytes};
    int startCount_ = 0;
    int autobaudAnswers_ = 0;
    int badLineCount_ = 0;
    int outOfRangeBytes_ = 0;

    std::vector<Reply> replies_;
    std::vector<SimEvent> events_;
};

}  // namespace ventrik_sim
