/*
 * Plays the flashing tool against a simulated serial bootloader and checks both the exact bytes on
 * the line and what the simulator recorded. SimTest starts a simulator on a pseudo terminal and
 * opens a ToolPort on its device. A typical session autobauds with 'U', reads the reply up to '>',
 * sends "pf" or "pe" to start programming, then sends hex record lines answered by XON. The
 * simulator works concurrently with the test, so tests wait on its byte count, line count or state
 * before changing faults or resetting it. Parameterized suites run one such session over tables of
 * faults, lines or settings.
 */
#include "sim/bootloader_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/tool_port.h"

using namespace ventrik_sim;
using ventrik_sim_test::ToolPort;
using namespace std::chrono_literals;

namespace {

const std::string kXon = "\x11";
const std::string kXoff = "\x13";
// Ends in '>', which is what readUntil stops at. Its length of 12 bytes is also the basis of the
// time expected in the paced reply test.
const std::string kReply = "vtk07 1.3\r\n>";

// A data record line with the checksum worked out here, independently of the simulator.
std::string dataLine(unsigned address, const std::vector<unsigned>& bytes) {
    // Enough for the longest piece, the 9-character header plus its NUL. This holds while the
    // count fits in two hex digits and the address in four, so callers pass at most 255 bytes and
    // a 16-bit address.
    char buffer[16];
    // The sum covers the count, both address bytes and the data; the record type is 00 and adds
    // nothing.
    unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF);
    std::snprintf(buffer, sizeof buffer, ":%02X%04X00", static_cast<unsigned>(bytes.size()), address);
    std::string line = buffer;
    for (unsigned b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        line += buffer;
        sum += b;
    }
    // Two's complement of the low byte of the sum. For address 0 and AA BB 01 02 the sum is 0x16C,
    // so the checksum is 0x100 - 0x6C = 0x94. The outer mask turns 0x100 into 00 when the low byte
    // is zero, which keeps the field at two digits.
    std::snprintf(buffer, sizeof buffer, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buffer;
}

class SimTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the bodies use sim and tool
    // without checking them.
    void SetUp() override {
        sim = BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        sim->start();
        tool = std::make_unique<ToolPort>(sim->devicePath());
        ASSERT_TRUE(tool->isOpen());
    }

    // The count includes what earlier steps of the test sent, so callers add those bytes up: after
    // connect() and "g\n", a further "UUU" is awaited as 1 + 2 + 3.
    bool received(std::size_t count) {
        return sim->waitFor([&] { return sim->receivedCount() >= count; }, 2s);
    }

    void connect() {
        tool->send("U");
        ASSERT_EQ(tool->readUntil('>'), kReply);
    }

    // Leaves the target ready for record lines with nothing unread, because the answer is consumed
    // up to its closing XON.
    void enterFlashProgramming() {
        connect();
        tool->send("pf\n");
        ASSERT_EQ(tool->readUntil(kXon[0]), kXoff + "pf+\r\n" + kXon);
    }

    // Reads until the line has been quiet for `quiet`; what the simulator sent before.
    std::string drainInput(std::chrono::milliseconds quiet = 100ms) {
        // Each pass collects for at most `quiet` from its own start, so the loop ends at the first
        // whole window in which nothing arrived.
        std::string got;
        for (std::string chunk; !(chunk = tool->readBytes(1 << 16, quiet)).empty();) got += chunk;
        return got;
    }

    // Lifts every fault and sends a lone LF answered by "#" XON; whatever
    // arrives before that probe answer is what the faulty lines got.
    std::string answersUpToProbe() {
        // Starts from default faults, so setting it replaces whatever silence the test had
        // configured. The '#' marks the probe's answer, which a bare XON could not be told from
        // the answer to a record.
        Faults probe;
        probe.replyGarbage = "#";
        sim->setFaults(probe);
        tool->send("\n");
        std::string got;
        // Answers are gathered one XON at a time until the text ends in the marker. With one
        // answered record the chunks are XON, then "#" XON.
        while (got.size() < 2 || got.compare(got.size() - 2, 2, "#" + kXon) != 0) {
            const std::string chunk = tool->readUntil(kXon[0]);
            // An empty chunk means the read timed out; returning what came lets the caller's
            // comparison fail instead of looping forever.
            if (chunk.empty()) break;
            got += chunk;
        }
        return got;
    }

    // Declared before tool, so on destruction the tool's descriptor is closed first, while the
    // simulator still exists.
    std::unique_ptr<BootloaderSim> sim;
    std::unique_ptr<ToolPort> tool;
};

// Walks through a whole session: pre-string, autobaud, handshake, records, start. The empty
// commands in the final list are the two lone LFs, and record lines are kept apart from commands.
TEST_F(SimTest, ScriptedFlashSessionIsAnsweredAndStored) {
    tool->send("RESET\r");
    ASSERT_TRUE(received(6));
    tool->send("UUUU");
    EXPECT_EQ(tool->readUntil('>'), kReply);
    tool->send("\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    tool->send("pf\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXoff + "pf+\r\n" + kXon);

    // The type 02 record carries 0x1000, which shifts later addresses by 0x1000 * 16 = 0x10000.
    // The 0x33 sent for address 0 after it therefore lands at 0x10000 and leaves the 0xAA at
    // address 0 alone.
    const std::vector<std::string> lines = {
        dataLine(0x0000, {0xAA, 0xBB, 0x01, 0x02}),
        dataLine(0xFFF0, {0x11, 0x22}),
        ":020000021000EC\n",
        dataLine(0x0000, {0x33}),
        ":00000001FF\n",
    };
    for (const auto& line : lines) {
        tool->send(line);
        ASSERT_EQ(tool->readUntil(kXon[0]), kXon) << line;
    }
    EXPECT_EQ(sim->recordLines(), lines);
    // Five bytes are read though four were written; the last shows that untouched flash reads as
    // 0xFF.
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, 5), (std::vector<std::uint8_t>{0xAA, 0xBB, 1, 2, 0xFF}));
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0xFFF0, 2), (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0x10000, 2), (std::vector<std::uint8_t>{0x33, 0xFF}));
    // The value is one past the last written byte, 0x10000 + 1, so 0 stands for a memory that was
    // not written at all.
    EXPECT_EQ(sim->highestAddress(Memory::Flash), 0x10001u);
    EXPECT_EQ(sim->highestAddress(Memory::Eeprom), 0u);
    // The end-of-file record has taken the target out of programming, which is why "g" is accepted
    // below as a command.
    EXPECT_EQ(sim->state(), SimState::CommandMode);

    tool->send("\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    tool->send("g\n");
    EXPECT_TRUE(sim->waitForState(SimState::ApplicationRunning, 2s));
    EXPECT_EQ(sim->startCount(), 1);
    // The pre-string stops before the first 'U'; the autobaud bytes are not part of it.
    EXPECT_EQ(sim->preString(), "RESET\r");
    EXPECT_EQ(sim->autobaudAnswers(), 1);
    EXPECT_EQ(sim->commands(), (std::vector<std::string>{"", "pf", "", "g"}));
    EXPECT_EQ(sim->badLineCount(), 0);
}

// The two flags are independent: with Auto both the 'U' stream and the blank bring a full reply,
// while the other triggers answer just one of them.
struct Rs485Case {
    // Used as the suffix of the test's name, here and in the other case tables, so it must be
    // unique within its suite and hold only letters, digits and underscores.
    const char* name;
    AutobaudTrigger trigger;
    bool answersUs;
    bool answersSpace;
};

class Rs485AutobaudTest : public SimTest, public ::testing::WithParamInterface<Rs485Case> {};

// The RS485 tool sends ten 'U', drops what came meanwhile, sends a blank and listens.
TEST_P(Rs485AutobaudTest, AnswersWhereTheTriggerSays) {
    const Rs485Case& c = GetParam();
    sim->setAutobaudTrigger(c.trigger);
    tool->send(std::string(10, 'U'));
    // All ten bytes must be in before the else branch can say that the simulator stayed quiet on
    // them.
    ASSERT_TRUE(received(10));
    if (c.answersUs) {
        EXPECT_EQ(tool->readUntil('>'), kReply);  // what the tool's flush would drop
    } else {
        EXPECT_EQ(sim->sentBytes(), "");
    }
    tool->send(" ");
    if (c.answersSpace) {
        EXPECT_EQ(tool->readUntil('>'), kReply);
    }
    // With FirstU the blank has brought no reply, so the bare XON also shows that it was not taken
    // as the start of an unknown command, which would be answered with "?".
    tool->send("\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);  // no second, stray reply in front
    EXPECT_EQ(sim->preString(), "");
}

INSTANTIATE_TEST_SUITE_P(Triggers, Rs485AutobaudTest,
                         ::testing::Values(Rs485Case{"Auto", AutobaudTrigger::Auto, true, true},
                                           Rs485Case{"SpaceAfterU", AutobaudTrigger::SpaceAfterU, false, true},
                                           Rs485Case{"FirstU", AutobaudTrigger::FirstU, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IdentCase {
    const char* name;
    Identity identity;
    Faults faults;
    std::string expected;
};

class IdentificationTest : public SimTest, public ::testing::WithParamInterface<IdentCase> {};

TEST_P(IdentificationTest, ReplyBytesAreExact) {
    const IdentCase& c = GetParam();
    sim->setIdentity(c.identity);
    sim->setFaults(c.faults);
    // Taken before the send, so the measured span is sure to contain the whole configured delay.
    // For the cases without a delay the check is trivially true.
    const auto sentAt = std::chrono::steady_clock::now();
    tool->send("UUU");
    EXPECT_EQ(tool->readUntil('>'), c.expected);
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(c.faults.identDelayMs));
}

Faults withNuls(int n) {
    Faults f;
    f.leadingNuls = n;
    return f;
}
Faults withDelay(int ms) {
    Faults f;
    f.identDelayMs = ms;
    return f;
}

// The two NULs are built with an explicit length, since a string made from the plain literal would
// end at the first NUL and be empty.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdentificationTest,
    ::testing::Values(IdentCase{"Default", {}, {}, kReply},
                      IdentCase{"LeadingNuls", {}, withNuls(2), std::string("\0\0", 2) + kReply},
                      IdentCase{"WrongCase", {"VTK07", "1.3"}, {}, "VTK07 1.3\r\n>"},
                      IdentCase{"OtherLoader", {"abc12", "9"}, {}, "abc12 9\r\n>"},
                      IdentCase{"LongerThan20", {"vtk07", "1.3-build-20240101"}, {}, "vtk07 1.3-build-20240101\r\n>"},
                      IdentCase{"Slow", {}, withDelay(150), kReply}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, SilentTargetIgnoresAutobaudUntilTheFaultIsLifted) {
    Faults dead;
    dead.silent = true;
    sim->setFaults(dead);
    tool->send("UUUU");
    ASSERT_TRUE(received(4));
    EXPECT_EQ(sim->state(), SimState::WaitingForAutobaud);
    sim->setFaults({});
    // The new identity dates the reply: an answer prepared for the first four 'U' would carry the
    // default text and stand in front of this one.
    sim->setIdentity({"probe", "2"});
    tool->send("U");
    EXPECT_EQ(tool->readUntil('>'), "probe 2\r\n>");  // nothing was sent while silent
}

struct HandshakeCase {
    const char* name;
    std::string command;
    Faults faults;
    // Holds the complete answer including its own XON where there is one, as the faults decide.
    std::string expectedAnswer;  // up to, not including, the XON that answers the probe LF
    SimState expectedState;
};

class HandshakeTest : public SimTest, public ::testing::WithParamInterface<HandshakeCase> {};

// Sends one command under the case's faults, then checks the bytes, the resulting mode and, if
// programming began, which memory a record reaches.
TEST_P(HandshakeTest, AnswerAndModeFollowTheFaults) {
    const HandshakeCase& c = GetParam();
    connect();
    sim->setFaults(c.faults);
    tool->send(c.command + "\n");
    // Counts the 'U' from connect(), the command and its LF: 4 bytes for "pf". Lifting the faults
    // before they arrived would let the command be answered without them.
    ASSERT_TRUE(received(1 + c.command.size() + 1));
    sim->setFaults({});
    tool->send("\n");  // answered by a lone XON in either mode
    // Read by count because a terminator would not do: the answer holds no XON when it or the
    // acknowledgement is suppressed. For "NoXon" that is 6 bytes plus the probe's XON.
    EXPECT_EQ(tool->readBytes(c.expectedAnswer.size() + 1), c.expectedAnswer + kXon);
    EXPECT_EQ(sim->state(), c.expectedState);

    if (c.expectedState == SimState::CommandMode) return;
    // The target follows the mode actually entered, not the command sent. In "OtherMemory" the
    // tool asks for flash with "pf", is told "pe+", and the record must land in EEPROM.
    const Memory target = c.expectedState == SimState::ProgrammingFlash ? Memory::Flash : Memory::Eeprom;
    const Memory other = target == Memory::Flash ? Memory::Eeprom : Memory::Flash;
    tool->send(":02000000AABB99\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    EXPECT_EQ(sim->memoryRange(target, 0, 2), (std::vector<std::uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(sim->highestAddress(other), 0u);
}

// This and the next helpers set one kind of fault and leave the rest at their defaults, so a case
// deviates from a normal handshake in one respect.
Faults ackFault(AckFault a) {
    Faults f;
    f.ack = a;
    return f;
}
Faults noXoff() {
    Faults f;
    f.noXoff = true;
    return f;
}
Faults noXon() {
    Faults f;
    f.noXonAfterAck = true;
    return f;
}
Faults junk(std::string beforeXoff, std::string beforeXon) {
    Faults f;
    f.junkBeforeXoff = std::move(beforeXoff);
    f.junkBeforeXon = std::move(beforeXon);
    return f;
}

// A missing acknowledgement leaves XOFF as the whole answer and the target in command mode,
// whereas a missing XOFF or XON does not keep it from programming. An unknown command gets "?"
// without a preceding XOFF.
INSTANTIATE_TEST_SUITE_P(
    Commands, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"Flash", "pf", {}, kXoff + "pf+\r\n" + kXon, SimState::ProgrammingFlash},
        HandshakeCase{"Eeprom", "pe", {}, kXoff + "pe+\r\n" + kXon, SimState::ProgrammingEeprom},
        HandshakeCase{"OtherMemory", "pf", ackFault(AckFault::OtherMemory), kXoff + "pe+\r\n" + kXon,
                      SimState::ProgrammingEeprom},
        HandshakeCase{"Refused", "pf", ackFault(AckFault::Refused), kXoff + "pf-\r\n" + kXon, SimState::CommandMode},
        HandshakeCase{"AckMissing", "pe", ackFault(AckFault::Missing), kXoff, SimState::CommandMode},
        HandshakeCase{"NoXoff", "pf", noXoff(), "pf+\r\n" + kXon, SimState::ProgrammingFlash},
        HandshakeCase{"NoXon", "pf", noXon(), kXoff + "pf+\r\n", SimState::ProgrammingFlash},
        HandshakeCase{"Junk", "pf", junk("ab", "\n!"), "ab" + kXoff + "pf+\r\n\n!" + kXon, SimState::ProgrammingFlash},
        HandshakeCase{"Unknown", "px", {}, "?\r\n" + kXon, SimState::CommandMode}),
    [](const auto& info) { return std::string(info.param.name); });

struct LineCase {
    const char* name;
    std::string line;
    bool valid;
};

class RecordLineTest : public SimTest, public ::testing::WithParamInterface<LineCase> {};

// XON says merely that a line was taken, so validity has to be read from the bad line count and
// from memory, where a rejected record leaves 0xFF.
TEST_P(RecordLineTest, OnlyValidRecordsAreStoredButAllAreAnswered) {
    const LineCase& c = GetParam();
    enterFlashProgramming();
    tool->send(c.line);
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    EXPECT_EQ(sim->badLineCount(), c.valid ? 0 : 1);
    const std::vector<std::uint8_t> stored =
        c.valid ? std::vector<std::uint8_t>{0xAA, 0xBB} : std::vector<std::uint8_t>{0xFF, 0xFF};
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, 2), stored);
    // Lines are kept as received, with their CR, letter case and terminator, even when they are
    // malformed.
    EXPECT_EQ(sim->recordLines(), std::vector<std::string>{c.line});
}

// The valid record adds up to 02 + AA + BB = 0x167, hence checksum 99. "CountTooLarge" has a
// checksum that is right for its bytes, 0x168 + 0x98 = 0x200, so it can fail only because three
// data bytes are announced and two are present.
INSTANTIATE_TEST_SUITE_P(Lines, RecordLineTest,
                         ::testing::Values(LineCase{"Upper", ":02000000AABB99\n", true},
                                           LineCase{"Lower", ":02000000aabb99\n", true},
                                           LineCase{"CrLf", ":02000000AABB99\r\n", true},
                                           LineCase{"BadChecksum", ":02000000AABB98\n", false},
                                           LineCase{"ShortByOneDigit", ":02000000AABB9\n", false},
                                           LineCase{"CountTooLarge", ":03000000AABB98\n", false},
                                           LineCase{"NoColon", "02000000AABB99\n", false},
                                           LineCase{"NotHex", ":02000000AXBB99\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SilenceCase {
    const char* name;
    Faults faults;
    std::vector<std::string> lines;
    int answeredLines;
};

class SilenceTest : public SimTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilenceTest, UnansweredLinesSendNothing) {
    const SilenceCase& c = GetParam();
    enterFlashProgramming();
    sim->setFaults(c.faults);
    // Sent back to back without awaiting XON, since some of these lines will not be answered.
    for (const auto& line : c.lines) tool->send(line);
    // Unanswered lines are recorded too, so this tells when all were handled under the case's
    // faults; answersUpToProbe() then replaces those faults.
    ASSERT_TRUE(sim->waitForRecordLines(c.lines.size(), 2s));
    EXPECT_EQ(answersUpToProbe(), std::string(static_cast<std::size_t>(c.answeredLines), kXon[0]) + "#" + kXon);
    EXPECT_EQ(sim->recordLines(), c.lines);
}

// Counted from 1 over the record lines, not the commands: 2 lets the first record be answered and
// silences the rest.
Faults silentFrom(int n) {
    Faults f;
    f.silentFromLine = n;
    return f;
}
Faults silentOn(int type) {
    Faults f;
    f.silentOnType = type;
    return f;
}
Faults badLinesSilent() {
    Faults f;
    f.badLine = BadLineReply::Silence;
    return f;
}

// Silence by type or for a bad line affects that line alone, so the records before and after it
// are still answered and the count is 2. The bad line needs checksum FE, as 01 + 01 = 02, but
// carries FF.
INSTANTIATE_TEST_SUITE_P(
    Faults, SilenceTest,
    ::testing::Values(
        SilenceCase{"FromSecondLine", silentFrom(2), {dataLine(0, {1}), dataLine(16, {2}), dataLine(32, {3})}, 1},
        SilenceCase{"OnSegmentLine", silentOn(2), {dataLine(0, {1}), ":020000021000EC\n", dataLine(0, {2})}, 2},
        SilenceCase{"OnEndOfFile", silentOn(1), {dataLine(0, {1}), ":00000001FF\n"}, 1},
        SilenceCase{"OnBadLine", badLinesSilent(), {dataLine(0, {1}), ":0100000001FF\n", dataLine(16, {2})}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, GarbageAndLineDelayPrecedeEachXon) {
    enterFlashProgramming();
    Faults f;
    f.replyGarbage = "zz";
    f.lineDelayMs = 50;
    sim->setFaults(f);
    const auto sentAt = std::chrono::steady_clock::now();
    tool->send(dataLine(0, {7}));
    EXPECT_EQ(tool->readUntil(kXon[0]), "zz" + kXon);
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 50ms);
}

TEST_F(SimTest, ClosingTheLineHangsUpTheToolsEnd) {
    enterFlashProgramming();
    Faults f;
    f.closeOnLine = 2;
    sim->setFaults(f);
    tool->send(dataLine(0, {1}));
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    tool->send(dataLine(16, {2}));
    EXPECT_TRUE(tool->waitForHangup(2s));
    EXPECT_EQ(sim->state(), SimState::LineClosed);
    // The line that triggers the closing is still recorded before the hangup.
    EXPECT_EQ(sim->recordLines().size(), 2u);
    EXPECT_FALSE(sim->readLineSettings(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(SimTest, AfterStartNothingIsAnsweredUntilReset) {
    connect();
    tool->send("g\n");
    ASSERT_TRUE(sim->waitForState(SimState::ApplicationRunning, 2s));
    tool->send("\npf\n");
    // Adds up 'U', "g\n" and "\npf\n". The reset must come after these 7 bytes, or some of them
    // could reach the restarted bootloader instead of the running application.
    ASSERT_TRUE(received(1 + 2 + 4));
    sim->reset();
    tool->send("U");
    EXPECT_EQ(tool->readUntil('>'), kReply);  // the LF and "pf" were not answered
}

TEST_F(SimTest, RearmedTargetTakesANewPreStringAndAutobaudAfterStart) {
    sim->setRearmAfterStart(true);
    connect();
    tool->send("g\n");
    ASSERT_TRUE(sim->waitForState(SimState::ApplicationRunning, 2s));
    tool->send("boot!U");
    EXPECT_EQ(tool->readUntil('>'), kReply);
    // The second pre-string replaces the first, while the autobaud count runs on across the
    // restart.
    EXPECT_EQ(sim->preString(), "boot!");
    EXPECT_EQ(sim->autobaudAnswers(), 2);
}

struct ResetOnlyCase {
    const char* name;
    std::chrono::milliseconds window;
    std::chrono::milliseconds autobaudAfter;  // from the pulse to the first 'U'
    bool answered;
};

class ResetOnlyTest : public SimTest, public ::testing::WithParamInterface<ResetOnlyCase> {};

// A board whose reset hangs on DTR or RTS: its bootloader runs only right after a pulse.
TEST_P(ResetOnlyTest, AutobaudIsAnsweredOnlyInTheWindowAfterAPulse) {
    const ResetOnlyCase& c = GetParam();
    sim->setRequireResetPulse(true);
    sim->setAutobaudWindow(c.window);
    tool->send("UUUU");
    // The application must have swallowed these four before the pulse; arriving later, they would
    // be answered as autobaud.
    ASSERT_TRUE(received(4));
    EXPECT_EQ(tool->readBytes(1, 150ms), "");  // the application ignores autobaud
    EXPECT_EQ(sim->state(), SimState::ApplicationRunning);

    sim->resetPulse();
    // Checked without waiting, so resetPulse() has to have changed the state by the time it
    // returns.
    EXPECT_EQ(sim->state(), SimState::WaitingForAutobaud);
    std::this_thread::sleep_for(c.autobaudAfter);
    tool->send("U");
    if (c.answered) {
        EXPECT_EQ(tool->readUntil('>'), kReply);
        EXPECT_EQ(sim->state(), SimState::CommandMode);
    } else {
        EXPECT_EQ(tool->readBytes(1, 300ms), "");
        EXPECT_EQ(sim->state(), SimState::ApplicationRunning);
    }
    // A window that runs out also ends in the application, but the start count stays at zero
    // because no "g" was sent.
    EXPECT_EQ(sim->startCount(), 0);
}

// Sleeps can overrun, so the late case leaves 150 ms before its window closes; the missed case
// sends 200 ms after the end.
INSTANTIATE_TEST_SUITE_P(Windows, ResetOnlyTest,
                         ::testing::Values(ResetOnlyCase{"RightAfterThePulse", 400ms, 0ms, true},
                                           ResetOnlyCase{"LateInTheWindow", 400ms, 250ms, true},
                                           ResetOnlyCase{"AfterTheWindow", 200ms, 400ms, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, ResetOnlyBootloaderStartsTheApplicationWhenItsWindowEnds) {
    sim->setRequireResetPulse(true);
    sim->setAutobaudWindow(300ms);
    const auto pulsedAt = std::chrono::steady_clock::now();
    sim->resetPulse();
    ASSERT_TRUE(sim->waitForState(SimState::ApplicationRunning, 2s));  // with no byte to wake it
    EXPECT_GE(std::chrono::steady_clock::now() - pulsedAt, 300ms);
}

TEST_F(SimTest, ResetOnlyTargetNeedsAnotherPulseAfterStart) {
    sim->setRequireResetPulse(true);
    sim->setRearmAfterStart(true);  // does not apply: only a pulse brings the bootloader back
    sim->resetPulse();
    connect();
    std::this_thread::sleep_for(kDefaultAutobaudWindow / 4);  // a connected bootloader stays
    tool->send("\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
    tool->send("g\n");
    ASSERT_TRUE(sim->waitForState(SimState::ApplicationRunning, 2s));
    tool->send("UUU");
    // 'U', LF, "g\n" and "UUU" make 7 bytes; once they are in, silence means the application
    // ignored the new autobaud attempt.
    ASSERT_TRUE(received(1 + 1 + 2 + 3));
    EXPECT_EQ(tool->readBytes(1, 150ms), "");
    // Joined at once, so the pulse is complete before connect() sends its 'U'.
    std::thread([this] { sim->resetPulse(); }).join();  // the harness may pulse from its own thread
    connect();
    EXPECT_EQ(sim->autobaudAnswers(), 2);
    EXPECT_EQ(sim->startCount(), 1);
}

TEST_F(SimTest, PulseDropsAReplyNotYetSent) {
    Faults slow;
    slow.identDelayMs = 300;
    sim->setFaults(slow);
    tool->send("U");
    ASSERT_TRUE(received(1));
    sim->resetPulse();
    // Listens for longer than the 300 ms delay, so a reply that survived the pulse would show up
    // here.
    EXPECT_EQ(tool->readBytes(1, 500ms), "");
    sim->setFaults({});
    connect();
}

TEST_F(SimTest, NewConnectAttemptAfterAPauseIsAnsweredAgain) {
    connect();
    tool->send("UU");  // the tail of the same stream: ignored
    ASSERT_TRUE(received(3));
    std::this_thread::sleep_for(300ms);  // longer than the quiet gap that marks a new attempt
    tool->send("U");
    EXPECT_EQ(tool->readUntil('>'), kReply);
    // One answer for each attempt; the two trailing 'U' added none.
    EXPECT_EQ(sim->autobaudAnswers(), 2);
}

struct FloodCase {
    const char* name;
    // A generator rather than the bytes, so the megabytes are made when the test runs and not when
    // the cases are registered.
    std::string (*traffic)(std::size_t size);
    std::size_t size;
    bool silent;       // a dead target, as during a connect attempt that times out
    bool programming;  // the flood arrives as record lines
};

std::string randomBytes(std::size_t size) {
    // A fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 generator(20240611);
    // The distribution is over int because the standard does not allow character types there; both
    // bounds are included.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

std::string autobaudBytes(std::size_t size) { return std::string(size, 'U'); }

class FloodTest : public SimTest, public ::testing::WithParamInterface<FloodCase> {};

// Hours of autobaud streams or line noise must not make the simulator grow: it keeps
// bounded histories and still answers afterwards.
TEST_P(FloodTest, KeptDataStaysBoundedAndTheTargetStillAnswers) {
    const FloodCase& c = GetParam();
    constexpr std::size_t kWindow = 64 * 1024;
    constexpr std::size_t kMostKept = 10 * 1024 * 1024;
    if (c.programming) enterFlashProgramming();
    Faults faults;
    faults.silent = c.silent;
    sim->setFaults(faults);
    const std::string traffic = c.traffic(c.size);
    const std::uint64_t before = sim->receivedCount();

    // send() returns once the terminal has taken all bytes, so the simulator has to keep reading
    // even while its own replies pile up unread.
    tool->send(traffic);  // replies are left unread: the simulator's queue must not grow either
    ASSERT_TRUE(sim->waitFor([&] { return sim->receivedCount() == before + traffic.size(); }, 30s))
        << sim->receivedCount() - before << " of " << traffic.size();

    EXPECT_LE(sim->keptBytes(), kMostKept);
    // The history must be the tail of the stream: exactly the last 65536 bytes, with the oldest
    // dropped.
    const std::string newest = sim->receivedBytes();
    EXPECT_EQ(newest.size(), kWindow);
    EXPECT_TRUE(newest == traffic.substr(traffic.size() - kWindow)) << "not the newest bytes";  // no megabyte diff
    EXPECT_LE(sim->sentBytes().size(), kWindow);
    EXPECT_LE(sim->preString().size(), 4u * 1024);
    if (c.programming) {
        EXPECT_GT(sim->recordLineCount(), sim->recordLines().size());  // the oldest lines went
    }

    // Noise can leave the target in any mode and an earlier case leaves it silent, so faults are
    // lifted and the target reset first. Draining comes after that, because an old '>' would end
    // the read below too early.
    sim->setFaults({});
    sim->reset();
    drainInput();  // the replies the tool left unread
    tool->send("U");
    EXPECT_EQ(tool->readUntil('>'), kReply);
}

INSTANTIATE_TEST_SUITE_P(Traffic, FloodTest,
                         ::testing::Values(FloodCase{"NoiseFromPowerUp", randomBytes, 8u << 20, false, false},
                                           FloodCase{"NoiseAsRecordLines", randomBytes, 10u << 20, false, true},
                                           FloodCase{"AutobaudToASilentTarget", autobaudBytes, 8u << 20, true, false},
                                           FloodCase{"AutobaudAfterTheAnswer", autobaudBytes, 8u << 20, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, ToolCanCloseAndReopenTheLine) {
    connect();
    // Closes the old port first. The assignment alone would open the new one before destroying the
    // old, and the line would not be without a tool in between. The session survives: LF is
    // answered without another 'U'.
    tool.reset();
    tool = std::make_unique<ToolPort>(sim->devicePath());
    ASSERT_TRUE(tool->isOpen());
    tool->send("\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), kXon);
}

struct SettingsCase {
    const char* name;
    long baud;
    int dataBits;
    char parity;
    int stopBits;
};

class LineSettingsTest : public SimTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(LineSettingsTest, SlaveSettingsAreReadFromTheSimulatorsSide) {
    const SettingsCase& c = GetParam();
    ASSERT_TRUE(ventrik_sim_test::setCustomLine(tool->fd(), c.baud, c.dataBits, c.parity, c.stopBits));
    // Starting values that no case expects, so an output left unwritten is noticed.
    long baud = 0;
    int dataBits = 0;
    char parity = '?';
    int stopBits = 0;
    ASSERT_TRUE(sim->readLineSettings(&baud, &dataBits, &parity, &stopBits));
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(dataBits, c.dataBits);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(stopBits, c.stopBits);
}

// Linux ptys force CS8 and drop parity on every set, so only 8N framings can round-trip.
INSTANTIATE_TEST_SUITE_P(Framings, LineSettingsTest,
                         ::testing::Values(SettingsCase{"Custom250000_8N1", 250000, 8, 'N', 1},
                                           SettingsCase{"Std19200_8N2", 19200, 8, 'N', 2},
                                           SettingsCase{"Custom31250_8N1", 31250, 8, 'N', 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers rates set through a B constant, next to the arbitrary ones from setCustomLine(). The
// unwanted outputs are passed as null.
TEST_F(SimTest, StandardTermiosRateIsSeenToo) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(tool->fd(), &tio), 0);
    ::cfsetospeed(&tio, B57600);
    ::cfsetispeed(&tio, B57600);
    ASSERT_EQ(::tcsetattr(tool->fd(), TCSANOW, &tio), 0);
    long baud = 0;
    ASSERT_TRUE(sim->readLineSettings(&baud, nullptr, nullptr, nullptr));
    EXPECT_EQ(baud, 57600);
}

TEST_F(SimTest, PacedReplyTakesAtLeastItsTimeOnTheWire) {
    ASSERT_TRUE(ventrik_sim_test::setCustomLine(tool->fd(), 1200, 8, 'N', 1));
    sim->setPacing(true);
    const auto sentAt = std::chrono::steady_clock::now();
    tool->send("U");
    EXPECT_EQ(tool->readUntil('>'), kReply);
    // 12 bytes of 10 bits at 1200 baud are 100 ms; only the lower bound is certain.
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 80ms);
}

TEST_F(SimTest, PacedInputIsAnsweredOnlyAfterTheLineCrossedTheWire) {
    // Connects before the slow rate and input pacing are set, so the time measured below belongs
    // to the command alone.
    tool->send("U");
    ASSERT_EQ(tool->readUntil('>'), kReply);
    ASSERT_TRUE(ventrik_sim_test::setCustomLine(tool->fd(), 1200, 8, 'N', 1));
    sim->setInputPacing(true);
    const auto sentAt = std::chrono::steady_clock::now();
    tool->send("abcdefghijk\n");
    EXPECT_EQ(tool->readUntil(kXon[0]), "?\r\n" + kXon);
    // The command is whole only when its 12th byte is in: 100 ms at 1200 baud. Only the
    // lower bound is certain.
    EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 90ms);
    EXPECT_EQ(sim->commands().back(), "abcdefghijk");
}

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/ventrik-sim-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(LinkTest, LinkReachesTheSimulatorAndGoesAwayWithIt) {
    // The "ports" directory does not exist yet, so linkAs() has to create it.
    const auto link = dir / "ports" / "com9";
    {
        auto sim = BootloaderSim::createPty();
        ASSERT_TRUE(sim);
        ASSERT_TRUE(sim->linkAs(link.string()));
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim->devicePath());
        sim->start();
        ToolPort tool(link.string());
        ASSERT_TRUE(tool.isOpen());
        tool.send("U");
        EXPECT_EQ(tool.readUntil('>'), kReply);
    }
    // symlink_status looks at the link itself. Following it would report a dangling link as absent
    // and hide one that was left behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST_F(LinkTest, ARealFileIsNeverReplaced) {
    const auto file = dir / "com3";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // linkAs() meets it.
    std::ofstream(file) << "keep";
    auto sim = BootloaderSim::createPty();
    ASSERT_TRUE(sim);
    EXPECT_FALSE(sim->linkAs(file.string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
}

TEST(AttachTest, SimulatorWorksOnAnExistingDevice) {
    // A pty made here stands in for a serial device: the simulator takes the
    // slave, the test plays the tool on the master.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    auto sim = BootloaderSim::attach(::ptsname(master), 115200);
    ASSERT_TRUE(sim);
    sim->start();
    ASSERT_EQ(::write(master, "U", 1), 1);
    std::string got;
    char c = 0;
    // The 2000 ms limit applies to each byte, not to the whole reply.
    pollfd p{master, POLLIN, 0};
    while (c != '>' && ::poll(&p, 1, 2000) > 0 && ::read(master, &c, 1) == 1) got.push_back(c);
    EXPECT_EQ(got, kReply);
    sim = nullptr;  // stop the simulator before its device goes away
    ::close(master);
}

}  // namespace
