// Why an open fails, told apart on real files, FIFOs, devices and pseudo-terminals; and
// the modem control lines used to reset a target.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/runtime.h"
#include "tests/platform/special_files.h"
#include "tests/support/test_home.h"

namespace {

constexpr int kPort = 20;

// With an empty device the port number decides what is opened; otherwise the named device is
// opened directly.
int openPort(int port, const char* device = "") { return OpenComConfig(port, device, 19200, 0, 8, 1, 512, 44); }

// What ports/com20 points at, made in the test folder; "%h" stands for that folder.
struct WrongTargetCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    // Runs inside the test, against that test's own folder, and returns the path the link will
    // point at. The "missing" case creates nothing and just names a path.
    std::function<std::string(const TestHome&)> makeTarget;
    int expectedResult;
    // Holds only the part after the link's path and colon, which the test puts in front itself.
    const char* expectedCause;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const WrongTargetCase& c, std::ostream* os) { *os << c.name; }

// Replaces the first "%h" only and returns text without one unchanged. For a folder /tmp/t,
// "%h/gone" becomes "/tmp/t/gone".
std::string expand(std::string text, const TestHome& home) {
    size_t at = text.find("%h");
    return at == std::string::npos ? text : text.replace(at, 2, home.path());
}

class WrongTargetTest : public ::testing::TestWithParam<WrongTargetCase> {
protected:
    // Closes the port even when an open that should have failed succeeded, and does so while the
    // test folder still exists.
    void TearDown() override { CloseCom(kPort); }
    TestHome home;
};

TEST_P(WrongTargetTest, FailsAtOnceWithItsCause) {
    const WrongTargetCase& c = GetParam();
    std::string target = c.makeTarget(home);
    home.linkPort(kPort, target);
    std::unique_ptr<FifoUnblocker> unblocker;
    struct stat info;
    // Opening a FIFO can block until its other end is opened. The unblocker gets 3.0 seconds,
    // longer than the 2.0 allowed below, so an open that waits shows up as a failed time check.
    // For the missing target stat fails and no unblocker is made.
    if (stat(target.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        unblocker = std::make_unique<FifoUnblocker>(target, 3.0);
    double start = Timer();
    EXPECT_EQ(openPort(kPort), c.expectedResult);
    EXPECT_LT(Timer() - start, 2.0) << "the open waited";
    EXPECT_EQ(ComOpenFailureText(kPort), home.path() + "/ports/com20: " + expand(c.expectedCause, home));
    // A refused open must leave no session behind, so there is nothing to close.
    EXPECT_EQ(CloseCom(kPort), kComErrNotOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, WrongTargetTest,
    ::testing::Values(WrongTargetCase{"missing", [](const TestHome& h) { return h.file("gone"); }, kComErrNoDevice,
                                      "no such device (the link points at %h/gone)"},
                      WrongTargetCase{"regularFile",
                                      [](const TestHome& h) {
                                          h.writeFile("plain", "text");
                                          return h.file("plain");
                                      },
                                      kComErrNotSerial, "not a serial port (regular file)"},
                      WrongTargetCase{"readOnlyFile",
                                      [](const TestHome& h) {
                                          h.writeFile("locked", "text");
                                          // Without write permission the cause is still the file's
                                          // kind: the expected result and text equal those of the
                                          // writable file above.
                                          chmod(h.file("locked").c_str(), 0400);
                                          return h.file("locked");
                                      },
                                      kComErrNotSerial, "not a serial port (regular file)"},
                      WrongTargetCase{"folder", [](const TestHome& h) { return h.path(); }, kComErrNotSerial,
                                      "not a serial port (folder)"},
                      WrongTargetCase{"fifo",
                                      [](const TestHome& h) {
                                          mkfifo(h.file("fifo").c_str(), 0600);
                                          return h.file("fifo");
                                      },
                                      kComErrNotSerial, "not a serial port (FIFO)"},
                      WrongTargetCase{"deviceThatIsNoTerminal",
                                      [](const TestHome&) { return std::string("/dev/null"); }, kComErrNotSerial,
                                      "not a serial port (character device that is not a terminal)"}),
    [](const ::testing::TestParamInfo<WrongTargetCase>& info) { return info.param.name; });

class OpenFailureTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseCom(kPort);
        CloseCom(kPort + 1);
    }
    TestHome home;
    PtyPair pty;
};

TEST_F(OpenFailureTest, NumberWithoutAnyDevice) {
    // No device path exists for this number, so the cause starts with "COM200" where the other
    // causes start with a path.
    EXPECT_EQ(openPort(200), kComErrNoDevice);
    EXPECT_EQ(ComOpenFailureText(200), "COM200: no such device (no ports/com200 link and no fixed device family)");
    // The name looks like a serial device but lies in the test folder, so the result does not
    // depend on which ports the machine has.
    EXPECT_EQ(openPort(kPort, home.file("ttyS40").c_str()), kComErrNoDevice);
    EXPECT_EQ(ComOpenFailureText(kPort), home.file("ttyS40") + ": no such device");
}

TEST_F(OpenFailureTest, PortHeldByAnotherProgramIsBusy) {
    // O_NOCTTY keeps the terminal from becoming this process's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier.
    int holder = open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // An flock lock belongs to the open file description, not the process, so this second
    // descriptor conflicts with the port's own open just as another program's would.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    home.linkPort(kPort, pty.slavePath());
    EXPECT_EQ(openPort(kPort), kComErrBusy);
    EXPECT_EQ(ComOpenFailureText(kPort), home.path() + "/ports/com20: busy: held by another program");
    // Closing the only descriptor releases the lock, so the same open now succeeds.
    close(holder);
    EXPECT_EQ(openPort(kPort), 0);
    EXPECT_EQ(ComOpenFailureText(kPort), "") << "a successful open clears the cause";
    // The code is the same as for a foreign holder; only the cause text tells the two apart.
    EXPECT_EQ(openPort(kPort), kComErrBusy);
    EXPECT_EQ(ComOpenFailureText(kPort), home.path() + "/ports/com20: busy: already open in this program");
    EXPECT_EQ(ComWrtByte(kPort, 'k'), 1) << "the open session is untouched";
    EXPECT_EQ(pty.read(1.0, 1), "k");
}

TEST_F(OpenFailureTest, DeviceWithoutPermission) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the port as another user";
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    // Mode 0600 shuts out everyone but the owner. Root passes permission checks regardless, which
    // is why the open is tried as another user.
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0600), 0);
    int status = runAsNobody([&] {
        // If that user cannot reach /dev/pts at all, a refusal would say nothing about the
        // device's own mode, so the test is skipped.
        if (!folderOpenToMe("/dev/pts")) return kCannotShow;
        if (openPort(kPort, pty.slavePath().c_str()) != kComErrPermission) return 1;
        return ComOpenFailureText(kPort) == pty.slavePath() + ": permission denied" ? 0 : 2;
    });
    if (status == kCannotShow) GTEST_SKIP() << "the folders above /dev/pts are closed to ordinary users";
    EXPECT_EQ(status, 0) << "1: not a permission failure; 2: wrong cause";
}

// ---------------------------------------------------------------- modem lines

using ModemCall = std::tuple<int, ModemLine, bool>;

class ModemLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The observer captures this fixture, so it must be removed before the fixture goes away.
        // The lock is needed because requests may come from other threads, as the worker below
        // does.
        SetModemLineObserver([this](int port, ModemLine line, bool asserted) {
            std::lock_guard<std::mutex> guard(lock);
            calls.emplace_back(port, line, asserted);
        });
        home.linkPort(kPort, pty.slavePath());
    }
    void TearDown() override {
        // Removed first, so that nothing done while closing can reach calls or lock.
        SetModemLineObserver(nullptr);
        CloseCom(kPort);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the lock.
    std::vector<ModemCall> seen() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::mutex lock;
    std::vector<ModemCall> calls;
    TestHome home;
    PtyPair pty;
};

TEST_F(ModemLineTest, PseudoTerminalHasNoLinesAndTheObserverSeesEveryRequest) {
    // The port is not open yet, but the request still reaches the observer and is the first of the
    // four entries expected below.
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, true), kComErrNotOpen);
    ASSERT_EQ(openPort(kPort), 0);
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, true), kComErrNoModemLines);
    std::thread worker([] { EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Rts, false), kComErrNoModemLines); });
    // Joining before the next request fixes the order of the recorded calls, so the worker's Rts
    // entry is always third.
    worker.join();
    EXPECT_EQ(ComSetModemLine(kPort, ModemLine::Dtr, false), kComErrNoModemLines);
    EXPECT_EQ(seen(), (std::vector<ModemCall>{{kPort, ModemLine::Dtr, true},
                                              {kPort, ModemLine::Dtr, true},
                                              {kPort, ModemLine::Rts, false},
                                              {kPort, ModemLine::Dtr, false}}));
    EXPECT_EQ(ComWrtByte(kPort, 'U'), 1) << "the port still works";
    EXPECT_EQ(pty.read(1.0, 1), "U");
    SetModemLineObserver(nullptr);
    // This would be a fifth entry if the observer were still installed.
    ComSetModemLine(kPort, ModemLine::Rts, true);
    EXPECT_EQ(seen().size(), 4u) << "a removed observer hears nothing";
}

}  // namespace
