// The serial layer over real pseudo-terminals: the termios settings the far end sees,
// the read deadlines and their outcomes, flushing, exclusivity and a vanishing device.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime.h"
#include "platform/serial/serial_line.h"
#include "tests/support/test_home.h"

namespace {

// The tests act as both ends of a line: they call the numbered Com functions on the slave side and
// play the device through the PtyPair's master. The fixture links number 9 to the slave but leaves
// it closed, so a test that needs a session calls open first, and TearDown closes it whatever
// happened. Read time and last outcome are set and asked by port number. PortMap opens nothing and
// looks only at how numbers become device names.
constexpr int kPort = 9;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { home.linkPort(kPort, pty.slavePath()); }
    void TearDown() override { CloseCom(kPort); }
    int open(long baud = 19200) { return OpenComConfig(kPort, "", baud, 0, 8, 1, 512, 44); }

    TestHome home;
    PtyPair pty;
};

TEST_F(SerialTest, MissingPortFailsWithoutTouchingAnOpenSession) {
    ASSERT_EQ(open(), 0);
    EXPECT_LT(OpenComConfig(12, "", 19200, 0, 8, 1, 512, 44), 0);  // no link, no /dev/ttyS11 UART
    // A failed open must not leave number 12 half open.
    EXPECT_EQ(CloseCom(12), kComErrNotOpen);
    // The open session still carries bytes.
    EXPECT_EQ(ComWrtByte(kPort, 'U'), 1);
    EXPECT_EQ(pty.read(1.0, 1), "U");
}

TEST_F(SerialTest, LineIsRaw8N1AtTheChosenRateIncludingNonStandardOnes) {
    // 250000 has no B constant in termios, so it cannot be set the way the other three can.
    for (long baud : {19200L, 250000L, 500000L, 2400L}) {
        ASSERT_EQ(open(baud), 0) << baud;
        SerialLineSettings s{};
        // The master of a pseudo-terminal reports the slave's settings.
        ASSERT_EQ(serialReadSettings(pty.master(), &s), 0);
        EXPECT_EQ(s.baudRate, baud);
        EXPECT_EQ(s.dataBits, 8);
        EXPECT_EQ(s.parity, 'N');
        EXPECT_EQ(s.stopBits, 1);
        EXPECT_FALSE(s.hardwareFlowControl);
        EXPECT_FALSE(s.softwareFlowControl);
        EXPECT_TRUE(s.raw);
        // Needed before the next rate, as a second open of an open number is refused.
        CloseCom(kPort);
    }
}

TEST_F(SerialTest, ControlBytesPassUnchangedBothWays) {
    ASSERT_EQ(open(), 0);
    // The length 8 keeps the zero byte, at which a C string would end. Others are bytes a terminal
    // may act on, such as XON, XOFF and Ctrl-C.
    const std::string all = std::string("\x11\x13\r\n\x03\x7f\x00\xff", 8);
    pty.write(all);
    char buffer[16];
    // Terminator -1 matches no byte: were 0xff taken for it as a signed char, the result would be
    // 7, not 8.
    EXPECT_EQ(ComRdTerm(kPort, buffer, 8, -1), 8);
    EXPECT_EQ(std::string(buffer, 8), all);
    EXPECT_EQ(ComWrt(kPort, all.data(), 8), 8);
    EXPECT_EQ(pty.read(1.0, 8), all);
}

TEST_F(SerialTest, ReadByteGivesTimeoutCodeAfterTheDeadline) {
    ASSERT_EQ(open(), 0);
    double start = Timer();
    EXPECT_EQ(ComRdByte(kPort), kComErrTimeout);
    double waited = Timer() - start;
    EXPECT_GE(waited, 0.99);
    EXPECT_LT(waited, 1.5);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTimeout);
    pty.write("A");
    EXPECT_EQ(ComRdByte(kPort), 'A');
}

TEST_F(SerialTest, ReadTermTellsTerminatorCountAndDeadlineApart) {
    ASSERT_EQ(open(), 0);
    SetComTime(kPort, 0.3);
    char buffer[32] = {};

    pty.write("vtk07 1.3\r\n>rest");
    // The '>' is taken from the queue but neither stored nor counted: 9 characters and CR LF make
    // 11.
    EXPECT_EQ(ComRdTerm(kPort, buffer, 20, '>'), 11);
    EXPECT_EQ(std::string(buffer, 11), "vtk07 1.3\r\n");
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTerminator);

    EXPECT_EQ(ComRdTerm(kPort, buffer, 3, '>'), 3);  // what followed the terminator stayed
    EXPECT_EQ(std::string(buffer, 3), "res");
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadCountReached);

    // Only the "t" of "rest" is left. A deadline still hands over what came, and the outcome tells
    // it from a full read.
    EXPECT_EQ(ComRdTerm(kPort, buffer, 10, 0x11), 1);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTimeout);

    double start = Timer();
    EXPECT_EQ(ComRdTerm(kPort, buffer, 10, 0x11), 0);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTimeout);
    EXPECT_GE(Timer() - start, 0.29);
}

TEST_F(SerialTest, DeadlineIsNotReArmedByTrickle) {
    ASSERT_EQ(open(), 0);
    SetComTime(kPort, 0.5);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            pty.write("x");
            Delay(0.05);
        }
    });
    char buffer[512];
    double start = Timer();
    // With a byte each 50 ms, about 10 come in 0.5 s; a deadline started anew by each would last
    // until 500 bytes, some 25 s.
    int n = ComRdTerm(kPort, buffer, 500, '>');
    double waited = Timer() - start;
    stop = true;
    trickle.join();
    EXPECT_GT(n, 3);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTimeout);
    EXPECT_LT(waited, 0.7);
}

TEST_F(SerialTest, FlushDropsWaitingBytesAndQueueLengthSeesThem) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);
    pty.write("garbage");
    double until = Timer() + 1.0;
    while (GetInQLen(kPort) < 7 && Timer() < until) Delay(0.001);
    EXPECT_EQ(GetInQLen(kPort), 7);
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);
    SetComTime(kPort, 0.1);
    EXPECT_EQ(ComRdByte(kPort), kComErrTimeout);
}

TEST_F(SerialTest, SecondOpenOfTheSameDeviceIsRefused) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(open(), kComErrBusy);  // same number, same process
    // Another number for the same device: the refusal goes by the device.
    home.linkPort(10, pty.slavePath());
    EXPECT_EQ(OpenComConfig(10, "", 19200, 0, 8, 1, 512, 44), kComErrBusy);  // same device
    ComWrtByte(kPort, 'k');
    EXPECT_EQ(pty.read(1.0, 1), "k");
}

TEST_F(SerialTest, FarEndClosingFailsReadsAndWritesPromptly) {
    ASSERT_EQ(open(), 0);
    pty.closeMaster();
    double start = Timer();
    EXPECT_EQ(ComRdByte(kPort), kComErrIo);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadDeviceError);
    char buffer[8];
    EXPECT_EQ(ComRdTerm(kPort, buffer, 8, 0x11), kComErrIo);
    EXPECT_LT(GetInQLen(kPort), 0);
    EXPECT_LT(ComWrt(kPort, "abc", 3), 0);
    // Below the default read time of about 1 s, so the errors came without waiting for a deadline.
    EXPECT_LT(Timer() - start, 0.5);
    EXPECT_EQ(CloseCom(kPort), 0);
}

TEST_F(SerialTest, OperationsOnAClosedPortSayNotOpen) {
    char buffer[4];
    EXPECT_EQ(ComRdByte(kPort), kComErrNotOpen);
    EXPECT_EQ(ComRdTerm(kPort, buffer, 4, -1), kComErrNotOpen);
    EXPECT_EQ(ComWrtByte(kPort, 1), kComErrNotOpen);
    EXPECT_EQ(GetInQLen(kPort), kComErrNotOpen);
    EXPECT_EQ(CloseCom(kPort), kComErrNotOpen);
}

TEST(PortMap, LinksWinOverTheFixedFamilies) {
    TestHome home;
    // Three blocks of 32: 1 to 32 give ttyS(n-1), 33 to 64 ttyUSB(n-33), 65 to 96 ttyACM(n-65), so
    // 96 is ttyACM31. Numbers outside have no path.
    EXPECT_EQ(ComPortDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(32), "/dev/ttyS31");
    EXPECT_EQ(ComPortDevicePath(33), "/dev/ttyUSB0");
    EXPECT_EQ(ComPortDevicePath(65), "/dev/ttyACM0");
    EXPECT_EQ(ComPortDevicePath(96), "/dev/ttyACM31");
    EXPECT_EQ(ComPortDevicePath(97), "");
    EXPECT_EQ(ComPortDevicePath(0), "");
    PtyPair pty;
    home.linkPort(33, pty.slavePath());
    // The path is the link itself, while the list below gives the device it leads to.
    EXPECT_EQ(ComPortDevicePath(33), home.path() + "/ports/com33");
    bool found = false;
    for (const ComPortInfo& p : ListComPorts()) {
        if (p.number != 33) continue;
        found = true;
        EXPECT_EQ(p.device, pty.slavePath());
        EXPECT_EQ(p.description, "pseudo-terminal");
    }
    EXPECT_TRUE(found);
    home.linkPort(40, "/dev/does-not-exist");
    for (const ComPortInfo& p : ListComPorts()) EXPECT_NE(p.number, 40);
}

}  // namespace
