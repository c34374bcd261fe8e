// The in-process line through the port sessions: bytes cross it at the configured rate
// and in order, whatever follows a terminator stays queued, a far end that hangs up
// fails the line for the tool, and the modem lines reach the far end.
#include "platform/serial/inprocess_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace {

// A far end that echoes every byte it takes, optionally hanging up after `hangUpAfter`
// bytes, and remembers the modem line changes it saw.
class EchoPeer : public LinePeer {
public:
    void opened(long baud, double) override { baud_ = baud; }
    void closed(double) override { ++closes_; }
    // Queues one output per byte, stamped with the byte's own arrival time, so the echo starts
    // back no earlier than the byte got here. The equality test marks a single output: with
    // hangUpAfter_ at 2, the first echo is plain and the second carries the hang-up.
    void received(uint8_t byte, double arrivedAt) override {
        received_ += static_cast<char>(byte);
        bool hangUp = hangUpAfter_ > 0 && received_.size() == static_cast<size_t>(hangUpAfter_);
        pending_.push_back(Output{std::string(1, static_cast<char>(byte)), arrivedAt, hangUp});
    }
    void modemLine(ModemLine line, bool asserted, double) override {
        lines_.push_back(std::string(line == ModemLine::Dtr ? "DTR" : "RTS") + (asserted ? "+" : "-"));
    }
    // Swapping empties pending_, so an echo is handed over once.
    std::vector<Output> takeOutput(double) override {
        std::vector<Output> out;
        out.swap(pending_);
        return out;
    }
    // A time no test reaches: this peer never speaks on its own, only in answer to received bytes.
    double nextOutputAt() const override { return 1e300; }

    long baud_ = 0;
    int closes_ = 0;
    // Zero or less means the peer never hangs up.
    int hangUpAfter_ = 0;
    std::string received_;
    std::vector<std::string> lines_;

private:
    std::vector<Output> pending_;
};

class InProcessLineTest : public ::testing::Test {
protected:
    static constexpr int kPort = 150;
    // The peer is mapped before the open because the open passes an empty device name, which
    // leaves the mapping of the number to decide what is opened.
    void open(long baud) {
        ASSERT_EQ(SetComPortPeer(kPort, peer, "echo", "echo line"), 0);
        ASSERT_EQ(OpenComConfig(kPort, "", baud, 0, 8, 1, 512, 44), 0);
    }
    void TearDown() override {
        CloseCom(kPort);
        SetComPortPeer(kPort, nullptr, "", "");
    }
    // Shared with the line, so a test can still read what the peer recorded after the port has
    // closed.
    std::shared_ptr<EchoPeer> peer = std::make_shared<EchoPeer>();
};

TEST_F(InProcessLineTest, BytesComeBackInOrderAndNotBeforeTheyCouldCrossTheWire) {
    open(1200);  // 8.3 ms a byte, each way
    EXPECT_EQ(peer->baud_, 1200);
    ASSERT_EQ(ComWrt(kPort, "ab>cd", 5), 5);
    char reply[8] = {};
    // With ten bits a byte, 1200 baud takes 10 / 1200 s = 8.3 ms each way, so the first echo needs
    // about 16.7 ms and a 5 ms timeout must end with nothing.
    SetComTime(kPort, 0.005);
    EXPECT_EQ(ComRdTerm(kPort, reply, 8, '>'), 0) << "an echo cannot arrive within two byte times";
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTimeout);
    SetComTime(kPort, 1.0);
    // The '>' ends the read and is taken off the queue but not counted: of "ab>cd" two bytes are
    // returned and "cd" stays behind.
    EXPECT_EQ(ComRdTerm(kPort, reply, 8, '>'), 2);
    EXPECT_EQ(std::string(reply, 2), "ab");
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadTerminator);
    // A terminator of -1 matches no byte, so this read ends on its count of 2.
    EXPECT_EQ(ComRdTerm(kPort, reply, 2, -1), 2) << "what follows the terminator stays queued";
    EXPECT_EQ(std::string(reply, 2), "cd");
}

TEST_F(InProcessLineTest, FlushDropsOnlyWhatHasArrived) {
    open(115200);
    ASSERT_EQ(ComWrt(kPort, "xyz", 3), 3);
    // A byte takes about 87 microseconds at 115200 baud, so 10 ms is ample for three bytes to go
    // out and come back before the queue is counted.
    Delay(0.01);
    EXPECT_EQ(GetInQLen(kPort), 3);
    EXPECT_EQ(FlushInQ(kPort), 0);
    EXPECT_EQ(GetInQLen(kPort), 0);
    EXPECT_EQ(ComRdByte(kPort), kComErrTimeout);
}

TEST_F(InProcessLineTest, AFarEndThatHangsUpFailsTheLineAfterItsLastByte) {
    peer->hangUpAfter_ = 2;
    open(115200);
    ASSERT_EQ(ComWrt(kPort, "12", 2), 2);
    EXPECT_EQ(ComRdByte(kPort), '1');
    EXPECT_EQ(ComRdByte(kPort), '2');
    // The hang-up travels with the second echo, so both bytes are read normally and only the next
    // read reports the failure. From then on the queue length is negative instead of 0, and writes
    // fail too.
    EXPECT_EQ(ComRdByte(kPort), kComErrIo);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadDeviceError);
    EXPECT_LT(GetInQLen(kPort), 0);
    EXPECT_EQ(ComWrtByte(kPort, 'x'), kComErrIo);
}

TEST_F(InProcessLineTest, ModemLinesReachTheFarEndAndClosingDeliversWhatWasSent) {
    open(9600);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, true), 0);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Rts, false), 0);
    EXPECT_EQ(peer->lines_, (std::vector<std::string>{"DTR+", "RTS-"}));
    ASSERT_EQ(ComWrt(kPort, "g\n", 2), 2);
    // Closing follows the write at once, while two bytes at 9600 baud need about 2 ms to cross, so
    // the close itself has to see them delivered.
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(peer->received_, "g\n") << "bytes handed to the line still cross it when it closes";
    EXPECT_EQ(peer->closes_, 1);
}

TEST_F(InProcessLineTest, TheMappedPortIsListedAndOpenedByNumberOnly) {
    ASSERT_EQ(SetComPortPeer(kPort, peer, "echo", "echo line"), 0);
    bool listed = false;
    // The flag turns true only if the entry exists and carries both the device and the description
    // given to the mapping.
    for (const ComPortInfo& p : ListComPorts())
        if (p.number == kPort) listed = p.device == "echo" && p.description == "echo line";
    EXPECT_TRUE(listed);
    EXPECT_EQ(ComPortDevicePath(kPort), "echo");
    EXPECT_EQ(OpenComConfig(kPort, "/nonexistent/echo", 9600, 0, 8, 1, 512, 44), kComErrNoDevice)
        << "a device named explicitly is opened through the system, not the mapping";
}

}  // namespace
