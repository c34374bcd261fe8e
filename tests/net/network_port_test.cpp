// A serial port on the network against a server of the tests' own: every byte of the
// negotiation and of each command, the data both ways, and every way a server or the
// network refuses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime.h"
#include "platform/serial/stop_wait.h"
#include "tests/net/scripted_server.h"
#include "tests/support/test_home.h"

namespace {

constexpr int kPort = 30;
using Step = ScriptedServer::Step;

// What the client offers on connecting: WILL COM-PORT-OPTION, WILL and DO BINARY, WILL
// and DO SUPPRESS-GO-AHEAD.
const std::string kClientHello = bytes({255, 251, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3});
// What ser2net says on a connection, less its WILL ECHO / DONT ECHO: it takes every offer.
const std::string kServerTakesAll = bytes({255, 253, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3});

std::string subnegotiation(std::initializer_list<int> commandAndValue) {
    return bytes({255, 250, 44}) + bytes(commandAndValue) + bytes({255, 240});
}

// SET-BAUDRATE 115200, DATASIZE 8, PARITY 1 (none), STOPSIZE 1.
const std::string kLine115200 = subnegotiation({1, 0x00, 0x01, 0xC2, 0x00}) + subnegotiation({2, 8}) +
                                subnegotiation({3, 1}) + subnegotiation({4, 1});
const std::string kLine115200Confirmed = subnegotiation({101, 0x00, 0x01, 0xC2, 0x00}) + subnegotiation({102, 8}) +
                                         subnegotiation({103, 1}) + subnegotiation({104, 1});

// The negotiation and the line at 115200 8N1, as a server that takes it all plays it.
std::vector<Step> openingSteps() { return {{kClientHello, kServerTakesAll}, {kLine115200, kLine115200Confirmed}}; }

std::vector<Step> withOpening(std::vector<Step> more) {
    std::vector<Step> steps = openingSteps();
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

int openPort(const std::string& device, long baud = 115200, int dataBits = 8, int stopBits = 1) {
    return OpenComConfig(kPort, device.c_str(), baud, 0, dataBits, stopBits, 512, 44);
}

class NetworkPortTest : public ::testing::Test {
protected:
    void TearDown() override { CloseCom(kPort); }
};

// ---------------------------------------------------------------- the line settings

struct LineCase {
    const char* name;
    long baud;
    int dataBits;
    int stopBits;
    std::string commands;  // what the client must send after the negotiation
    std::string confirmed;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class NetworkLineSettingsTest : public NetworkPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(NetworkLineSettingsTest, NegotiatesThenSetsTheLineByteForByte) {
    const LineCase& c = GetParam();
    ScriptedServer server({{kClientHello, kServerTakesAll}, {c.commands, c.confirmed}});
    ASSERT_EQ(openPort(server.address(), c.baud, c.dataBits, c.stopBits), 0) << ComOpenFailureText(kPort);
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(ComOpenFailureText(kPort), "");
    EXPECT_EQ(CloseCom(kPort), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, NetworkLineSettingsTest,
    ::testing::Values(LineCase{"rate115200_8N1", 115200, 8, 1, kLine115200, kLine115200Confirmed},
                      // 0x000100FF: the rate's 0xFF byte goes doubled inside the subnegotiation.
                      LineCase{"rateWithAnFFByte_7N2", 0x000100FF, 7, 2,
                               subnegotiation({1, 0x00, 0x01, 0x00, 0xFF, 0xFF}) + subnegotiation({2, 7}) +
                                   subnegotiation({3, 1}) + subnegotiation({4, 2}),
                               subnegotiation({101, 0x00, 0x01, 0x00, 0xFF, 0xFF}) + subnegotiation({102, 7}) +
                                   subnegotiation({103, 1}) + subnegotiation({104, 2})}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- the session

TEST_F(NetworkPortTest, ModemLinesPurgeAndDataGoOutByteForByte) {
    struct Command {
        std::function<int()> call;
        std::string sent;
        std::string answer;
    };
    std::vector<Command> commands{
        {[] { return ComSetModemLine(kPort, ModemLine::Dtr, true); }, subnegotiation({5, 8}), subnegotiation({105, 8})},
        {[] { return ComSetModemLine(kPort, ModemLine::Dtr, false); }, subnegotiation({5, 9}),
         subnegotiation({105, 9})},
        {[] { return ComSetModemLine(kPort, ModemLine::Rts, true); }, subnegotiation({5, 11}),
         subnegotiation({105, 11})},
        {[] { return ComSetModemLine(kPort, ModemLine::Rts, false); }, subnegotiation({5, 12}),
         subnegotiation({105, 12})},
        {[] { return FlushInQ(kPort); }, subnegotiation({12, 1}), subnegotiation({112, 1})},
    };
    std::vector<Step> steps = openingSteps();
    for (const Command& c : commands) steps.push_back({c.sent, c.answer});
    ScriptedServer server(steps);
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].call(), 0) << "command " << i;
    EXPECT_EQ(server.finish(), "");

    const std::string data = bytes({'U', 0xFF, 0x00, 0xFF, 0xFF, '\r', '\n'});
    EXPECT_EQ(ComWrt(kPort, data.data(), static_cast<int>(data.size())), 7);
    const std::string onTheWire = bytes({'U', 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, '\r', '\n'});
    EXPECT_EQ(hex(server.receivedAfterScript(onTheWire.size())), hex(onTheWire));
}

// ser2net in front of a pseudo-terminal never answers SET-CONTROL: the client says the
// line cannot be switched, and the session goes on.
TEST_F(NetworkPortTest, UnconfirmedModemLineIsReportedAndTheSessionGoesOn) {
    ScriptedServer server(withOpening({{subnegotiation({5, 8}), ""}, {subnegotiation({5, 9}), ""}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    double start = Timer();
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, true), kComErrNoModemLines);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, false), kComErrNoModemLines);
    EXPECT_LT(Timer() - start, 5.0) << "waited for the answer too long";
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(ComWrtByte(kPort, 'U'), 1);
    EXPECT_EQ(server.receivedAfterScript(1), "U");
}

// The bytes before the server's PURGE-DATA answer are old, those after it new, also when
// they come in one segment; and what the client already held is dropped too.
TEST_F(NetworkPortTest, FlushDropsEverythingBeforeThePurgeAnswer) {
    ScriptedServer server(
        withOpening({{"", "held"}, {subnegotiation({12, 1}), "stale" + subnegotiation({112, 1}) + "new>"}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    double deadline = Timer() + 5.0;
    while (GetInQLen(kPort) < 4 && Timer() < deadline) Delay(0.001);
    ASSERT_EQ(GetInQLen(kPort), 4) << "the data before the flush did not arrive";
    EXPECT_EQ(FlushInQ(kPort), 0);
    char reply[16] = {};
    EXPECT_EQ(ComRdTerm(kPort, reply, sizeof reply, '>'), 3);
    EXPECT_EQ(std::string(reply, 3), "new");
    EXPECT_EQ(server.finish(), "");
}

// Data nobody reads overruns at 64 KiB, as a serial driver's buffer does, and the
// commands that come after it are still taken.
TEST_F(NetworkPortTest, UnreadDataOverrunsAndCommandsStillCount) {
    ScriptedServer server(
        withOpening({{"", std::string(100000, 'x')}, {subnegotiation({12, 1}), subnegotiation({112, 1}) + "fresh>"}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    double deadline = Timer() + 5.0;
    while (GetInQLen(kPort) < 65536 && Timer() < deadline) Delay(0.001);
    for (int i = 0; i < 40; ++i) GetInQLen(kPort);
    EXPECT_EQ(GetInQLen(kPort), 65536);
    EXPECT_EQ(FlushInQ(kPort), 0);
    char reply[16] = {};
    EXPECT_EQ(ComRdTerm(kPort, reply, sizeof reply, '>'), 5);
    EXPECT_EQ(std::string(reply, 5), "fresh");
    EXPECT_EQ(server.finish(), "");
}

// Closing asks the server a question after the last bytes and waits for the answer, so
// the bytes are handled before the connection ends; a server that never answers holds
// the close only briefly.
TEST_F(NetworkPortTest, CloseWaitsForTheServerToHandleTheLastBytes) {
    const std::string lastBytes = "g\n" + subnegotiation({2, 0});
    ScriptedServer answering(withOpening({{lastBytes, subnegotiation({102, 8})}}));
    ASSERT_EQ(openPort(answering.address()), 0) << ComOpenFailureText(kPort);
    EXPECT_EQ(ComWrt(kPort, "g\n", 2), 2);
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_EQ(answering.finish(), "");

    ScriptedServer silent(withOpening({{lastBytes, ""}}));
    ASSERT_EQ(openPort(silent.address()), 0) << ComOpenFailureText(kPort);
    EXPECT_EQ(ComWrt(kPort, "g\n", 2), 2);
    double start = Timer();
    EXPECT_EQ(CloseCom(kPort), 0);
    EXPECT_LT(Timer() - start, 3.0) << "the close hangs on a server that does not answer";
    EXPECT_EQ(silent.finish(), "");
}

// Telnet commands inside the data, cut into one segment per byte: the data comes out
// whole, the commands are taken out and answered (a request the client does not take
// is refused, a subnegotiation the client does not need is dropped).
TEST_F(NetworkPortTest, CommandsInsideTheDataAreTakenOutAcrossSplitReads) {
    std::string stream = "ab" + subnegotiation({107, 0x30}) + "c" + bytes({255, 255}) + "d" + bytes({255, 241}) +
                         bytes({255, 251, 1}) + "e" + bytes({255, 253, 24}) + bytes({255, 250, 24, 1, 255, 240}) + "f" +
                         bytes({255, 253, 0}) + "\r\n";
    ScriptedServer server(withOpening({{"", stream, true}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    SetComTime(kPort, 5.0);
    char line[32] = {};
    int n = ComRdTerm(kPort, line, sizeof line, '\n');
    EXPECT_EQ(hex(std::string(line, n > 0 ? n : 0)), hex("abc" + bytes({0xFF}) + "def\r"));
    EXPECT_EQ(server.finish(), "");
    // DONT ECHO for its WILL ECHO, WONT TERMINAL-TYPE for its DO; nothing for the DO
    // BINARY already agreed.
    EXPECT_EQ(hex(server.receivedAfterScript(6)), hex(bytes({255, 254, 1, 255, 252, 24})));
}

// ---------------------------------------------------------------- a server that goes away

struct MidSessionCase {
    const char* name;
    std::function<int()> firstCall;
};

void PrintTo(const MidSessionCase& c, std::ostream* os) { *os << c.name; }

class ClosedMidSessionTest : public NetworkPortTest, public ::testing::WithParamInterface<MidSessionCase> {};

TEST_P(ClosedMidSessionTest, EveryCallAfterwardsIsADeviceFailure) {
    ScriptedServer server(withOpening({{"", "last words"}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    ASSERT_EQ(server.finish(), "");
    server.closeConnection();
    Delay(0.1);  // for the end of the connection to reach this side's system
    // What came before the end is still read; the reads after it fail.
    char text[10] = {};
    ASSERT_EQ(ComRdTerm(kPort, text, 10, -1), 10);
    EXPECT_EQ(std::string(text, 10), "last words");
    double start = Timer();
    EXPECT_EQ(GetParam().firstCall(), kComErrIo);
    EXPECT_EQ(ComRdByte(kPort), kComErrIo);
    EXPECT_EQ(ComLastReadOutcome(kPort), kReadDeviceError);
    EXPECT_EQ(ComWrtByte(kPort, 'x'), kComErrIo);
    EXPECT_EQ(GetInQLen(kPort), kComErrIo);
    EXPECT_LT(Timer() - start, 1.0) << "a closed connection was waited on";
}

INSTANTIATE_TEST_SUITE_P(FirstCall, ClosedMidSessionTest,
                         ::testing::Values(MidSessionCase{"read", [] { return ComRdByte(kPort); }},
                                           MidSessionCase{"write",
                                                          [] {
                                                              const char line[] = ":00000001FF\n";
                                                              return ComWrt(kPort, line, 12);
                                                          }},
                                           MidSessionCase{"pendingInput", [] { return GetInQLen(kPort); }},
                                           MidSessionCase{"modemLine",
                                                          [] { return ComSetModemLine(kPort, ModemLine::Dtr, true); }}),
                         [](const ::testing::TestParamInfo<MidSessionCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- refusals

struct RefusalCase {
    const char* name;
    std::vector<Step> script;
    int expectedResult;
    const char* expectedCause;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ServerRefusalTest : public NetworkPortTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerRefusalTest, OpenFailsWithItsCause) {
    const RefusalCase& c = GetParam();
    ScriptedServer server(c.script);
    double start = Timer();
    EXPECT_EQ(openPort(server.address()), c.expectedResult);
    EXPECT_LT(Timer() - start, 8.0) << "the open hangs";
    EXPECT_EQ(ComOpenFailureText(kPort), server.address() + ": " + c.expectedCause);
    EXPECT_EQ(CloseCom(kPort), kComErrNotOpen);
    EXPECT_EQ(server.finish(), "");
}

const char kNoOption[] = "the server refuses the COM-port option (RFC 2217); a ser2net accepter needs telnet(rfc2217)";

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerRefusalTest,
    ::testing::Values(
        RefusalCase{"dontComPortOption",
                    {{kClientHello, bytes({255, 254, 44, 255, 253, 0, 255, 251, 0, 255, 253, 3, 255, 251, 3})}},
                    kComErrNotSerial,
                    kNoOption},
        RefusalCase{"wontComPortOption", {{kClientHello, bytes({255, 252, 44})}}, kComErrNotSerial, kNoOption},
        // ser2net's words when its device cannot be opened, then the end of the connection.
        RefusalCase{"closedDuringNegotiation",
                    {{kClientHello, "Device open failure: Value or file not found\r\n", false, true}},
                    kComErrOpen,
                    "the server closed the connection during the negotiation: \"Device open failure: Value or file "
                    "not found\""},
        RefusalCase{"closedBeforeConfirmingTheLine",
                    {{kClientHello, kServerTakesAll}, {kLine115200, "", false, true}},
                    kComErrOpen,
                    "the server closed the connection during the negotiation"},
        RefusalCase{"otherRate",
                    {{kClientHello, kServerTakesAll},
                     {kLine115200, subnegotiation({101, 0x00, 0x00, 0x25, 0x80}) + subnegotiation({102, 8}) +
                                       subnegotiation({103, 1}) + subnegotiation({104, 1})}},
                    kComErrOpen,
                    "the server refuses 115200 baud with 8 data bits and 1 stop bits"},
        // A raw TCP port: the negotiation goes unanswered.
        RefusalCase{"silent",
                    {{kClientHello, ""}},
                    kComErrNotSerial,
                    "negotiation time-out: the server does not answer the COM-port option (RFC 2217) within 5 s"},
        RefusalCase{"lineNeverConfirmed",
                    {{kClientHello, kServerTakesAll}, {kLine115200, subnegotiation({101, 0x00, 0x01, 0xC2, 0x00})}},
                    kComErrOpen,
                    "negotiation time-out: the server does not confirm the line settings within 5 s"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- the network

TEST_F(NetworkPortTest, ConnectionRefused) {
    int port = unusedLoopbackPort();
    std::string address = "rfc2217://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(openPort(address), kComErrNoDevice);
    EXPECT_EQ(ComOpenFailureText(kPort),
              address + ": connection refused: nothing listens on port " + std::to_string(port) + " of 127.0.0.1");
}

TEST_F(NetworkPortTest, HostNameNotFound) {
    const std::string address = "rfc2217://ventrik-no-such-host.invalid:2217";
    EXPECT_EQ(openPort(address), kComErrNoDevice);
    // The name service may add why (none reachable, say).
    EXPECT_EQ(ComOpenFailureText(kPort).rfind(address + ": host name not found: ventrik-no-such-host.invalid", 0), 0u)
        << ComOpenFailureText(kPort);
}

TEST_F(NetworkPortTest, ConnectTimeOut) {
    FullListener full;
    ASSERT_TRUE(full.ready());
    double start = Timer();
    EXPECT_EQ(openPort(full.address()), kComErrNoDevice);
    EXPECT_LT(Timer() - start, 8.0) << "the connect hangs";
    EXPECT_EQ(ComOpenFailureText(kPort), full.address() + ": connect time-out: no answer from 127.0.0.1 within 5 s");
}

// ---------------------------------------------------------------- the caller's stop

// The stop a test presses, and how long a call took to end after it.
class StopButton {
public:
    ComStopCheck check() const {
        return [this] { return pressed_.load(); };
    }
    void press() {
        pressedAt_ = Timer();
        pressed_ = true;
    }
    double sincePressed() const { return Timer() - pressedAt_.load(); }

private:
    std::atomic<bool> pressed_{false};
    std::atomic<double> pressedAt_{0};
};

// What a stop took to end a call, in the test's log; the old figure was the call's whole
// time-out (5 s for the open).
void reportStopTime(const std::string& what, double seconds) {
    ::testing::Test::RecordProperty("stopToEndMilliseconds", std::to_string(static_cast<int>(seconds * 1000)));
    std::printf("[ measured ] %s: %.1f ms from the stop to the end\n", what.c_str(), seconds * 1000);
}

struct StoppedOpenCase {
    const char* name;
    std::vector<Step> script;  // empty: a listener whose queue is full
};

void PrintTo(const StoppedOpenCase& c, std::ostream* os) { *os << c.name; }

class StoppedOpenTest : public NetworkPortTest, public ::testing::WithParamInterface<StoppedOpenCase> {};

// Whatever the server does, a stop ends the open at once, as a stop: no session is left,
// and the cause says "stopped", never a time-out.
TEST_P(StoppedOpenTest, EndsAtTheStopWhateverTheServerDoes) {
    const StoppedOpenCase& c = GetParam();
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<FullListener> full;
    std::string address;
    if (c.script.empty()) {
        full = std::make_unique<FullListener>();
        ASSERT_TRUE(full->ready());
        address = full->address();
    } else {
        server = std::make_unique<ScriptedServer>(c.script);
        address = server->address();
    }
    StopButton stop;
    int result = 1;
    double took = -1;
    std::thread opener([&] {
        result = OpenComConfig(kPort, address.c_str(), 115200, 0, 8, 1, 512, 44, stop.check());
        took = stop.sincePressed();
    });
    // The server has had what it waits for: the open now waits on it.
    if (server)
        EXPECT_EQ(server->finish(), "");
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.press();
    opener.join();
    EXPECT_EQ(result, kComErrStopped);
    EXPECT_EQ(ComOpenFailureText(kPort), address + ": stopped");
    EXPECT_EQ(CloseCom(kPort), kComErrNotOpen);
    reportStopTime(c.name, took);
    EXPECT_LT(took, 1.5) << "the open went on waiting for the server after the stop";
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedOpenTest,
                         ::testing::Values(StoppedOpenCase{"acceptsAndNeverNegotiates", {{kClientHello, ""}}},
                                           StoppedOpenCase{"neverConfirmsTheLine",
                                                           {{kClientHello, kServerTakesAll}, {kLine115200, ""}}},
                                           StoppedOpenCase{"fullAcceptQueue", {}}),
                         [](const ::testing::TestParamInfo<StoppedOpenCase>& info) { return info.param.name; });

// A stop asked before a call that would wait for the server ends that wait at once: the
// close of a stopped session asks the server nothing and waits for nothing. A stop is the
// caller's, no sign of the server's: an unconfirmed line is still waited for afterwards.
TEST_F(NetworkPortTest, CallsOfAStoppedSessionWaitForNoServer) {
    ScriptedServer server(withOpening({{subnegotiation({12, 1}), ""},
                                       {subnegotiation({5, 8}), ""},
                                       {subnegotiation({5, 9}), subnegotiation({105, 9})}}));
    ASSERT_EQ(openPort(server.address()), 0) << ComOpenFailureText(kPort);
    StopButton stopped;
    stopped.press();
    EXPECT_EQ(FlushInQ(kPort, stopped.check()), 0);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, true, stopped.check()), kComErrNoModemLines);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, false), 0) << "a stopped wait was taken for the server's silence";
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(ComWrt(kPort, "g\n", 2), 2);
    double start = Timer();
    EXPECT_EQ(CloseCom(kPort, stopped.check()), 0);
    reportStopTime("close of a stopped session", Timer() - start);
    // The last bytes went out; the close's question after them did not.
    EXPECT_EQ(server.receivedAfterScript(2 + 6, 0.5), "g\n");
}

// The system's name lookup, which nothing interrupts, is left to itself once the deadline
// passes or the stop comes; whatever it touches stays alive until it ends.
TEST(RunUnlessStopped, LeavesABlockedCallToItselfAtTheDeadlineOrTheStop) {
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        bool done = false;
    };
    auto gate = std::make_shared<Gate>();
    auto blocked = [gate] {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->opened.wait(guard, [&] { return gate->open; });
        gate->done = true;
    };
    double start = Timer();
    EXPECT_FALSE(runUnlessStopped(blocked, Timer() + 0.2, ComStopCheck()));
    EXPECT_GE(Timer() - start, 0.2);
    EXPECT_LT(Timer() - start, 5.0);

    StopButton stop;
    std::thread presser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.press();
    });
    EXPECT_FALSE(runUnlessStopped(blocked, Timer() + 60.0, stop.check()));
    double took = stop.sincePressed();
    presser.join();
    reportStopTime("a name lookup that hangs", took);
    EXPECT_LT(took, 1.5);

    // A call that ends in time is seen to have ended.
    auto result = std::make_shared<int>(0);
    EXPECT_TRUE(runUnlessStopped([result] { *result = 8; }, Timer() + 60.0, ComStopCheck()));
    EXPECT_EQ(*result, 8);

    // The calls left behind end on their own, with what they own: then only this test and
    // its `blocked` hold the gate.
    {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->open = true;
    }
    gate->opened.notify_all();
    for (int i = 0; i < 500 && gate.use_count() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gate.use_count(), 2) << "a thread left behind never ended";
    std::lock_guard<std::mutex> guard(gate->lock);
    EXPECT_TRUE(gate->done);
}

struct AddressCase {
    const char* text;
    const char* why;
};

class MalformedAddressTest : public NetworkPortTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(MalformedAddressTest, IsRefusedWithoutConnecting) {
    EXPECT_EQ(openPort(GetParam().text), kComErrBadArg);
    EXPECT_EQ(ComOpenFailureText(kPort),
              std::string(GetParam().text) + ": not a network port address (rfc2217://HOST:PORT): " + GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MalformedAddressTest,
    ::testing::Values(AddressCase{"rfc2217://", "the host is missing"},
                      AddressCase{"rfc2217://:2217", "the host is missing"},
                      AddressCase{"rfc2217://127.0.0.1", "the port is missing"},
                      AddressCase{"rfc2217://127.0.0.1:", "the port must be a number from 1 to 65535"},
                      AddressCase{"rfc2217://127.0.0.1:0", "the port must be a number from 1 to 65535"},
                      AddressCase{"rfc2217://127.0.0.1:65536", "the port must be a number from 1 to 65535"},
                      AddressCase{"rfc2217://127.0.0.1:22x", "the port must be a number from 1 to 65535"},
                      AddressCase{"rfc2217://127.0.0.1:2217/", "the port must be a number from 1 to 65535"},
                      AddressCase{"rfc2217://host name:2217",
                                  "\"host name\" is not a host name or address (an IPv6 address goes in brackets)"},
                      AddressCase{"rfc2217://::1:2217",
                                  "\"::1\" is not a host name or address (an IPv6 address goes in brackets)"},
                      AddressCase{"rfc2217://[::1:2217", "the IPv6 address has no closing bracket"},
                      AddressCase{"rfc2217://[::1]2217", "the port is missing"}));

}  // namespace
