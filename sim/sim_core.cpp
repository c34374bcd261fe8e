/*
 * Turns received bytes into a bootloader dialogue, one byte per feed() call. Each byte is logged,
 * an expired autobaud window is applied, and then the current state picks the handler. Command and
 * programming handlers collect a partial line in line_ and act on it at the newline. Answers and
 * log lines are only queued, so the caller must drain takeReplies() and takeEvents() and carry out
 * the delays itself. Time enters solely through the callers' now values.
 */
#include "sim/sim_core.h"

#include <algorithm>
#include <utility>

#include "sim/sim_record.h"

namespace ventrik_sim {
namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
// The highest start address a segment can form is 0xFFFF * 16 + 0xFFFF = 0x10FFEF, which still
// lies inside; only a record running on from near there passes the end.
constexpr std::size_t kFlashSize = 0x110000;
constexpr std::size_t kEepromSize = 0x10000;
// The longest record line has 255 data bytes: 1 + 2 * (255 + 5) = 521 characters, so it fits with
// its CR.
constexpr std::size_t kMaxLineLength = 1024;
// A 'U' after this much quiet is a new connect attempt, not the tail of the
// last autobaud stream (the tool sends its 'U's back to back).
constexpr auto kReautobaudGap = std::chrono::milliseconds(250);

Memory otherMemory(Memory m) { return m == Memory::Flash ? Memory::Eeprom : Memory::Flash; }

std::string ackText(Memory m, char sign) { return std::string(m == Memory::Flash ? "pf" : "pe") + sign; }

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Cheap enough for a flood of noise lines, each of which becomes a log line.
std::string printable(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    // The unsigned type matters: a negative char would index before kHex. Byte 0x0D comes out as
    // \x0D.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            const char escape[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
    }
    return out;
}

}  // namespace

const char* stateName(SimState state) {
    switch (state) {
        case SimState::WaitingForAutobaud: return "waiting for autobaud";
        case SimState::CommandMode: return "command mode";
        case SimState::ProgrammingFlash: return "programming flash";
        case SimState::ProgrammingEeprom: return "programming eeprom";
        case SimState::ApplicationRunning: return "application running";
        case SimState::LineClosed: return "line closed";
    }
    return "?";
}

SimCore::SimCore() : flash_(kFlashSize, 0xFF), eeprom_(kEepromSize, 0xFF) {}

void SimCore::feed(std::uint8_t byte, Clock::time_point now) {
    wireLog_.push(static_cast<char>(byte));
    const Clock::duration gap = now - lastByteAt_;
    lastByteAt_ = now;
    // Runs before the dispatch, so a byte arriving after the deadline meets the running
    // application even if nobody called tick() in between.
    tick(now);
    // A silent target still logs its bytes and lets its window expire.
    if (faults.silent) return;
    switch (state_) {
        case SimState::WaitingForAutobaud: onAutobaudByte(byte); break;
        case SimState::CommandMode: onCommandByte(byte, gap); break;
        case SimState::ProgrammingFlash:
        case SimState::ProgrammingEeprom: onProgrammingByte(byte); break;
        case SimState::ApplicationRunning: onApplicationByte(byte); break;
        case SimState::LineClosed: break;
    }
}

std::vector<Reply> SimCore::takeReplies() { return std::exchange(replies_, {}); }
std::vector<SimEvent> SimCore::takeEvents() { return std::exchange(events_, {}); }

void SimCore::reset() {
    // LineClosed is final: neither a reset nor a pulse leads out of it.
    if (state_ != SimState::LineClosed) enterWaitingForAutobaud();
}

void SimCore::setRequireResetPulse(bool required) {
    requireResetPulse_ = required;
    if (!required) {
        autobaudDeadline_ = Clock::time_point::max();  // a plain bootloader waits for autobaud forever
    } else if (state_ == SimState::WaitingForAutobaud) {
        state_ = SimState::ApplicationRunning;  // powered up long ago: the bootloader has given up
    }
}

void SimCore::resetPulse(Clock::time_point now) {
    if (state_ == SimState::LineClosed) return;
    enterWaitingForAutobaud();
    emit(EventKind::ResetPulse, "reset pulse");
    // Must follow enterWaitingForAutobaud(), which clears the deadline. With the default window a
    // 'U' 1999 ms after the pulse is still in time; at 2000 ms the application has started.
    if (requireResetPulse_) autobaudDeadline_ = now + autobaudWindow;
}

void SimCore::tick(Clock::time_point now) {
    if (state_ == SimState::WaitingForAutobaud && now >= autobaudDeadline_) startApplicationAfterWindow();
}

SimCore::Clock::time_point SimCore::nextDeadline() const {
    return state_ == SimState::WaitingForAutobaud ? autobaudDeadline_ : Clock::time_point::max();
}

void SimCore::startApplicationAfterWindow() {
    state_ = SimState::ApplicationRunning;
    autobaudDeadline_ = Clock::time_point::max();
    emit(EventKind::AutobaudWindowExpired, "no autobaud after reset: application started");
}

std::size_t SimCore::keptBytes() const {
    return recordLines_.keptBytes() + commands_.keptBytes() + wireLog_.keptBytes() + preString_.keptBytes() +
           line_.capacity();
}

const std::vector<std::uint8_t>& SimCore::memory(Memory which) const {
    return which == Memory::Flash ? flash_ : eeprom_;
}

// Returns one past the highest address written, or 0 when nothing was stored.
std::uint32_t SimCore::highestAddress(Memory which) const {
    return which == Memory::Flash ? flashHighest_ : eepromHighest_;
}

// Drops what belongs to one connection attempt. Memories, counters, the wire log and replies
// already queued stay.
void SimCore::enterWaitingForAutobaud() {
    state_ = SimState::WaitingForAutobaud;
    sawU_ = false;
    inAutobaudTail_ = false;
    autobaudDeadline_ = Clock::time_point::max();
    line_.clear();
    preString_.clear();
}

// For "UUU " Auto answers twice: the first 'U' leaves this state at once, and the blank is
// answered by onCommandByte(). SpaceAfterU answers once, through the blank branch here, and FirstU
// once, on the first 'U'.
void SimCore::onAutobaudByte(std::uint8_t byte) {
    if (byte == 'U') {
        sawU_ = true;
        if (trigger != AutobaudTrigger::SpaceAfterU) answerAutobaud();
        return;
    }
    if (byte == ' ' && sawU_ && trigger != AutobaudTrigger::FirstU) {
        answerAutobaud();
        return;
    }
    preString_.push(static_cast<char>(byte));
}

void SimCore::answerAutobaud() {
    // A negative count would turn into a huge size, hence the clamp to 0.
    std::string answer(static_cast<std::size_t>(std::max(0, faults.leadingNuls)), '\0');
    answer += identity.text + " " + identity.version + "\r\n>";
    reply(answer, faults.identDelayMs);
    state_ = SimState::CommandMode;
    inAutobaudTail_ = true;
    autobaudDeadline_ = Clock::time_point::max();  // a connected bootloader stays
    line_.clear();
    ++autobaudAnswers_;
    std::string text = "autobaud answered";
    // The pre-string is not cleared by an answer, so a second answer to the same attempt reports
    // it again.
    if (!preString_.empty()) text += " (pre-string '" + printable(preString_.text()) + "')";
    emit(EventKind::AutobaudAnswered, text);
}

void SimCore::onCommandByte(std::uint8_t byte, Clock::duration gap) {
    // Checked before the tail handling, which would swallow this 'U'. The empty line_ condition
    // keeps a 'U' typed late inside a command from restarting the connection.
    const bool newAttempt = byte == 'U' && gap >= kReautobaudGap && line_.empty();
    if (newAttempt) {
        enterWaitingForAutobaud();
        onAutobaudByte(byte);
        return;
    }
    if (inAutobaudTail_) {
        if (byte == 'U') return;
        if (byte == ' ') {
            if (trigger != AutobaudTrigger::FirstU) answerAutobaud();
            return;
        }
        // The first byte that is neither 'U' nor blank ends the tail and is itself part of a
        // command; from here on both characters count as ordinary text.
        inAutobaudTail_ = false;
    }
    if (byte != '\n') {
        appendToLine(byte);
        return;
    }
    handleCommand(std::exchange(line_, {}));
}

void SimCore::appendToLine(std::uint8_t byte) {
    // Excess bytes are dropped without notice, and the shortened line is still handled at its
    // newline.
    if (line_.size() < kMaxLineLength) line_.push_back(static_cast<char>(byte));
}

void SimCore::handleCommand(std::string command) {
    // Removes a single CR, so "pf\r\n" and "pf\n" are the same command.
    if (!command.empty() && command.back() == '\r') command.pop_back();
    commands_.push(command);
    if (command.empty()) {
        reply(faults.replyGarbage + kXon);
    } else if (command == "pf" || command == "pe") {
        emit(EventKind::Command, "command " + command);
        startProgramming(command == "pf" ? Memory::Flash : Memory::Eeprom);
    } else if (command == "g") {
        ++startCount_;
        state_ = SimState::ApplicationRunning;
        emit(EventKind::StartCommand, "start command received");
    } else {
        reply(std::string("?\r\n") + kXon);
        emit(EventKind::Command, "unknown command '" + printable(command) + "'");
    }
}

// For "pf" the normal answer is XOFF, "pf+\r\n", XON. OtherMemory sends "pe+" and programs EEPROM,
// Refused sends "pf-" and stays in command mode, and Missing sends at most the junk and XOFF and
// also stays there.
void SimCore::startProgramming(Memory requested) {
    const Memory target = faults.ack == AckFault::OtherMemory ? otherMemory(requested) : requested;
    const bool enters = faults.ack == AckFault::None || faults.ack == AckFault::OtherMemory;
    std::string answer = faults.junkBeforeXoff;
    if (!faults.noXoff) answer += kXoff;
    if (faults.ack != AckFault::Missing) {
        answer += ackText(enters ? target : requested, enters ? '+' : '-') + "\r\n";
        answer += faults.junkBeforeXon;
        if (!faults.noXonAfterAck) answer += kXon;
    }
    reply(answer);
    if (!enters) return;
    state_ = target == Memory::Flash ? SimState::ProgrammingFlash : SimState::ProgrammingEeprom;
    // Each run starts at segment 0 and counts its lines from 1 again; the memory keeps its earlier
    // contents.
    segment_ = 0;
    linesThisRun_ = 0;
    emit(EventKind::ProgrammingStarted, target == Memory::Flash ? "programming flash" : "programming eeprom");
}

void SimCore::onProgrammingByte(std::uint8_t byte) {
    if (byte != '\n') {
        appendToLine(byte);
        return;
    }
    const std::string line = std::exchange(line_, {}) + '\n';
    // Empty lines skip handleRecordLine(), so they don't advance the line count used by the faults
    // and are answered even after silentFromLine.
    if (line == "\n" || line == "\r\n") {
        sendReadyForNextLine();  // an empty line just asks whether we are ready
        return;
    }
    handleRecordLine(line);
}

void SimCore::handleRecordLine(const std::string& line) {
    ++linesThisRun_;
    recordLines_.push(line);
    // The closing line is already in the history but is never parsed or stored. The count is at
    // least 1 here, so a setting of 0 can't match.
    if (faults.closeOnLine == linesThisRun_) {
        closeLine();
        return;
    }
    const auto record = parseRecordLine(line);
    if (!record) {
        ++badLineCount_;
        emit(EventKind::BadRecordLine, "bad record line " + printable(withoutLineEnd(line)));
        if (faults.badLine == BadLineReply::Xon && lineIsAnswered(-1)) sendReadyForNextLine();
        return;
    }
    emit(EventKind::RecordLine, "record line " + printable(withoutLineEnd(line)));
    applyRecord(record->type, record->address, record->data);
    if (lineIsAnswered(record->type)) sendReadyForNextLine();
    if (record->type == 0x01) {
        // Has to be read before state_ changes, because programmedMemory() derives the memory from
        // it. The size in the event is the highest end address over all runs: 16 bytes at 0x100
        // alone give 272.
        const Memory m = programmedMemory();
        state_ = SimState::CommandMode;
        emit(EventKind::EndOfFile, "end of file: " + std::to_string(highestAddress(m)) + " bytes");
    }
}

bool SimCore::lineIsAnswered(int type) const {
    if (faults.silentFromLine > 0 && linesThisRun_ >= faults.silentFromLine) return false;
    // A bad line passes -1, which equals the "off" value of silentOnType; without the first test
    // such lines would go unanswered by default.
    return type < 0 || type != faults.silentOnType;
}

// Meaningful only while programming, since every state but ProgrammingEeprom yields Flash.
Memory SimCore::programmedMemory() const {
    return state_ == SimState::ProgrammingEeprom ? Memory::Eeprom : Memory::Flash;
}

// Data 10 00 in a type 0x02 record sets segment 0x1000, so a later address 0x0020 lands at
// 0x10020. Other types, and type 0x02 with another length, change nothing here but are still
// answered like valid lines.
void SimCore::applyRecord(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data) {
    if (type == 0x00) {
        storeData(static_cast<std::uint32_t>(segment_) * 16 + address, data);
    } else if (type == 0x02 && data.size() == 2) {
        segment_ = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    }
}

void SimCore::storeData(std::uint32_t base, const std::vector<std::uint8_t>& data) {
    const Memory m = programmedMemory();
    auto& cells = m == Memory::Flash ? flash_ : eeprom_;
    auto& highest = m == Memory::Flash ? flashHighest_ : eepromHighest_;
    for (std::size_t j = 0; j < data.size(); ++j) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(j);
        // Checked per byte, so a record may be stored in part: 16 bytes at EEPROM address 0xFFF8
        // fill the last 8 cells and count 8 as out of range.
        if (address >= cells.size()) {
            ++outOfRangeBytes_;
            continue;
        }
        cells[address] = data[j];
        highest = std::max(highest, address + 1);
    }
}

// The close request joins the reply queue, so answers queued earlier keep their place ahead of it.
void SimCore::closeLine() {
    state_ = SimState::LineClosed;
    Reply close;
    close.closeLine = true;
    replies_.push_back(close);
    emit(EventKind::LineClosed, "line closed");
}

void SimCore::sendReadyForNextLine() { reply(faults.replyGarbage + kXon, faults.lineDelayMs); }

void SimCore::reply(std::string bytes, int delayMs) {
    if (bytes.empty()) return;
    Reply r;
    r.bytes = std::move(bytes);
    r.delayMs = std::max(0, delayMs);
    replies_.push_back(std::move(r));
}

void SimCore::onApplicationByte(std::uint8_t byte) {
    // Once re-armed, the same byte is handed on to the autobaud handler, so a 'U' that wakes the
    // target can also be answered.
    if (!rearmAfterStart || requireResetPulse_) return;  // a reset-only target needs its pulse
    enterWaitingForAutobaud();
    onAutobaudByte(byte);
}

void SimCore::emit(EventKind kind, std::string text) { events_.push_back({kind, std::move(text)}); }

}  // namespace ventrik_sim
