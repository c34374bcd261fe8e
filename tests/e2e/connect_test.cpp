// Connecting, identifying, stopping and disconnecting, against the simulator.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <thread>

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "tests/e2e/link_fixture.h"
#include "ui/port_lists.h"
#include "ui/session_buttons.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

using ventrik_sim::Faults;
using ventrik_sim::Identity;
using ventrik_sim::SimState;

namespace {

TEST_F(LinkTest, ConnectsInNormalModeAndKeepsThePortOpen) {
    connect();
    EXPECT_EQ(log(),
              "Trying to open port COM7 with 115200 baud...\n"
              "Trying to connect to bootloader at COM7 with 115200 baud...\n"
              "Found ventrik bootloader version 1.3\n");
    EXPECT_EQ(ledLabel(), "Connected!");
    EXPECT_EQ(ledOn(), 1);
    EXPECT_EQ(ledColor(), 0x00FF00);
    EXPECT_EQ(connectLabel(), "Disconnect Bootloader");
    // 0 means that no attempt is running, not that there is no link; the link shows in
    // bootloaderConnected. The tests below write 1 to begin an attempt and 2 to ask it to stop.
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 1);
    EXPECT_TRUE(portOpen());
    EXPECT_EQ(sim->state(), SimState::CommandMode);
    // Connected: configuration dimmed, start usable, program buttons need a file.
    EXPECT_TRUE(dimmed(CTRL_SELECT_COM_PORT));
    EXPECT_TRUE(dimmed(CTRL_SELECT_BAUDRATE));
    EXPECT_TRUE(dimmed(CTRL_TOGGLE_SEND_PRESTRING));
    EXPECT_FALSE(dimmed(CTRL_BUTTON_CONNECT));
    EXPECT_FALSE(dimmed(CTRL_BUTTON_START_APPLICATION));
    EXPECT_TRUE(dimmed(CTRL_BUTTON_PROGRAM_FLASH));
    long baud = 0;
    int bits = 0, stop = 0;
    char parity = 0;
    // Read from the simulator instead of from the program's own settings, so a rate that was
    // selected but not applied to the port would show up here.
    ASSERT_TRUE(sim->readLineSettings(&baud, &bits, &parity, &stop));
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(parity, 'N');
    EXPECT_EQ(stop, 1);
}

TEST_F(LinkTest, ConnectsInRs485ModeWithBurstsAndSpaces) {
    flagRS485 = 1;
    // Must be set before connect(), since the trigger decides what the simulated board answers to.
    sim->setAutobaudTrigger(ventrik_sim::AutobaudTrigger::SpaceAfterU);
    connect();
    EXPECT_EQ(ledLabel(), "Connected!");
    std::string received = sim->receivedBytes();
    ASSERT_GE(received.size(), 11u);
    // Eleven bytes make one burst: ten U and the space after them. Only the first burst is
    // compared; what follows it is left open.
    EXPECT_EQ(received.substr(0, 11), "UUUUUUUUUU ");
}

TEST_F(LinkTest, SendsThePreStringAndWaitsBeforeAutobaud) {
    flagSendPreString = 1;
    storeTextSetting(preString, "AT\r\n");
    milliseconds = 400;
    double start = Timer();
    connect();
    // 400 milliseconds are 0.4 seconds. The clock starts before the whole attempt, so this is a
    // lower bound only: an attempt that skipped the wait could finish sooner.
    EXPECT_GE(Timer() - start, 0.4);
    EXPECT_EQ(sim->preString(), "AT\r\n");
    EXPECT_EQ(ledLabel(), "Connected!");
    // The log shows the string twice, with its control characters escaped and as hex bytes: A, T,
    // carriage return and line feed are 41 54 0D 0A.
    EXPECT_NE(log().find("Sending Prestring: 'AT\\x0d\\x0a'\nPrestring bytes: 41 54 0D 0A\nWaiting 400 milliseconds.\n"),
              std::string::npos)
        << log();
}

// The test sets no string itself, so it relies on the fixture leaving preString empty. The wait is
// judged by its log line, which repeats the stored -5 unchanged, and no time is measured.
TEST_F(LinkTest, EmptyPreStringSendsNothingButStillWaits) {
    flagSendPreString = 1;
    milliseconds = -5;  // a hand-edited negative wait counts as none
    connect();
    EXPECT_EQ(sim->preString(), "");
    EXPECT_NE(log().find("Sending Prestring: ''\nPrestring bytes: (none)\nWaiting -5 milliseconds.\n"),
              std::string::npos);
    EXPECT_EQ(ledLabel(), "Connected!");
}

// One reply of the simulated board and what the window must make of it. The name becomes part of
// the test's name, so it must be unique and made of letters and digits.
struct ReplyCase {
    const char* name;
    std::string identification;
    std::string version;
    int leadingNuls;
    const char* expectedLog;
    const char* expectedLabel;
};

// Test names show the case, not its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReplyTest : public LinkTest, public ::testing::WithParamInterface<ReplyCase> {};

// The board's identity and faults are set before connect(), because the reply comes during the
// attempt. The expected label then decides which end state is checked: a link that stays open, or
// a closed port with the configuration usable again.
TEST_P(ReplyTest, JudgesTheIdentification) {
    const ReplyCase& c = GetParam();
    sim->setIdentity(Identity{c.identification, c.version});
    Faults f;
    f.leadingNuls = c.leadingNuls;
    sim->setFaults(f);
    connect();
    EXPECT_NE(log().find(c.expectedLog), std::string::npos) << log();
    EXPECT_EQ(ledLabel(), c.expectedLabel);
    EXPECT_EQ(connectState.load(), 0);
    // "Connected!" is the one label that stands for success; a case with another label is held to
    // the failure checks below.
    bool identified = std::string(c.expectedLabel) == "Connected!";
    EXPECT_EQ(bootloaderConnected.load(), identified ? 1 : 0);
    EXPECT_EQ(portOpen(), identified);
    if (!identified) {
        EXPECT_EQ(ledColor(), 0xFF0000);
        EXPECT_EQ(ledOn(), 1);
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_FALSE(dimmed(CTRL_SELECT_COM_PORT));
        EXPECT_FALSE(dimmed(CTRL_SELECT_BAUDRATE));
    }
}

// The version is compared as text, so 2.10 must keep its zero. VTK07 fails although it differs
// from vtk07 only in case, which pins the comparison as case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(ReplyCase{"Plain", "vtk07", "1.3", 0, "Found ventrik bootloader version 1.3\n", "Connected!"},
                      ReplyCase{"LeadingNuls", "vtk07", "2.10", 2, "Found ventrik bootloader version 2.10\n",
                                "Connected!"},
                      ReplyCase{"CapitalLetters", "VTK07", "1.3", 0, "Wrong bootloader found: VTK07.\n", "Failed"},
                      ReplyCase{"OtherDevice", "abc12", "9.9", 0, "Wrong bootloader found: abc12.\n", "Failed"},
                      // Only 20 bytes are judged; the version is cut to what fits before the last two.
                      ReplyCase{"LongReply", "vtk07", "1.3-with-a-long-tail", 0,
                                "Found ventrik bootloader version 1.3-with-a-l\n", "Connected!"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(LinkTest, MissingPortIsSaidInTheLogWithoutAMessageBox) {
    selectedComPort = 12;  // no link, and no such UART here
    // Counted beforehand, so that boxes already in the list do not matter.
    size_t boxes = ToolkitMessages().size();
    connect();
    // A port that is not there needs no box and no guess: the log says what the system said.
    EXPECT_EQ(ToolkitMessages().size(), boxes);
    // COM ports count from 1 and the system's UARTs from 0, so COM12 is looked for at /dev/ttyS11.
    EXPECT_EQ(log(), "Trying to open port COM12 with 115200 baud...\nCannot open /dev/ttyS11: no such device.\n");
    EXPECT_EQ(ledLabel(), "No Port");
    EXPECT_EQ(ledColor(), 0xFF0000);
    EXPECT_EQ(ledOn(), 1);
    EXPECT_EQ(connectLabel(), "Connect to Bootloader");
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_FALSE(dimmed(CTRL_SELECT_COM_PORT));
}

// A port that may not be opened says why in the log: a device without access names the
// dialout group as the remedy; a settings folder that cannot be searched is named as the
// cause instead. Needs root to take the right away: the child drops to an unprivileged
// user.
struct PermissionCase {
    const char* name;
    // Mode given to the test folder. 0755 lets the unprivileged child through to the device, which
    // then refuses it; 0700 stops it at the folder.
    mode_t homeMode;
    const char* says;  // HOME stands for the test folder
    bool dialout;      // the dialout group is named
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class PermissionTest : public LinkTest, public ::testing::WithParamInterface<PermissionCase> {};

// The attempt runs in a forked child because giving up root cannot be undone in the test process.
// Checks made in the child would not count in the parent, so it reports through its exit status: 0
// for the expected log and label, 1 for anything else, 3 when it could not change user.
TEST_P(PermissionTest, NamesTheCause) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to open the port as another user";
    const PermissionCase& c = GetParam();
    // Leaves the device to its owner alone, so that the child cannot open it even where the folder
    // lets it pass.
    ASSERT_EQ(chmod(sim->devicePath().c_str(), 0600), 0);
    ASSERT_EQ(chmod(home.path().c_str(), c.homeMode), 0);
    std::string says = c.says;
    // Each search starts again at the front, so the loop relies on the folder's own path not
    // containing HOME.
    for (size_t at; (at = says.find("HOME")) != std::string::npos;) says.replace(at, 4, home.path());
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        connectState = 1;
        // Called directly, not through the thread pool: after a fork only the calling thread
        // exists in the child, so no worker would pick the task up.
        connectBootloaderTask(newWindowTask(0));
        bool told = log().find(says) != std::string::npos;
        bool dialout = log().find("'dialout' group") != std::string::npos;
        if (!told || dialout != c.dialout) fprintf(stderr, "log: %s\n", log().c_str());
        // _exit skips destructors and exit handlers, so the child does not take down the folder
        // and the simulator that the parent still uses.
        _exit(told && dialout == c.dialout && ledLabel() == "No Port" ? 0 : 1);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(child, &raw, 0), child);
    // Put back before the assertion that can leave the test early.
    chmod(home.path().c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PermissionTest,
    ::testing::Values(PermissionCase{"DeviceWithoutAccess", 0755,
                                     "Permission denied for HOME/ports/com7: add your user to the "
                                     "'dialout' group (sudo usermod -aG dialout $USER), then log in again.\n",
                                     true},
                      PermissionCase{"FolderCannotBeSearched", 0700,
                                     "Cannot open HOME/ports/com7: permission denied (the folder HOME cannot be "
                                     "searched).\n",
                                     false}),
    [](const ::testing::TestParamInfo<PermissionCase>& info) { return info.param.name; });

TEST_F(LinkTest, StopRequestEndsTheAttemptWithStopped) {
    // A board that does not answer keeps the attempt running, so that the stop request has
    // something to end.
    Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    connectState = 1;
    // Scheduled by hand, not through connect(), so that this thread can look at the window and ask
    // for the stop while the attempt is under way.
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, connectBootloaderTask, newWindowTask(0), nullptr), 0);
    Delay(0.3);
    EXPECT_EQ(connectLabel(), "Stop Connecting");
    // Already 1 during the attempt, before any bootloader has been found, and back to 0 once the
    // attempt is stopped.
    EXPECT_EQ(bootloaderConnected.load(), 1);
    double asked = Timer();
    connectState = 2;
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 5.0), 0);
    EXPECT_LT(Timer() - asked, 2.0);  // the reply read's time-out, and no more
    EXPECT_EQ(ledLabel(), "Stopped");
    // A stopped attempt leaves the LED off, unlike a failed one, which leaves it on and red.
    EXPECT_EQ(ledOn(), 0);
    EXPECT_NE(log().find("No bootloader found.\n"), std::string::npos);
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_FALSE(portOpen());
}

TEST_F(LinkTest, SilentTargetTimesOutAfterTheConnectTimeout) {
    Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    double start = Timer();
    connect();
    double took = Timer() - start;
    // The lower bound shows that the attempt kept trying for the full time. The ten seconds
    // allowed above it leave room for a slow machine.
    EXPECT_GE(took, kTestTimings.connectTimeout);
    EXPECT_LT(took, kTestTimings.connectTimeout + 10.0) << "the attempt outlived its time-out";
    EXPECT_EQ(ledLabel(), "Timeout");
    EXPECT_EQ(connectLabel(), "Connect to Bootloader");
    EXPECT_FALSE(portOpen());
}

TEST_F(LinkTest, SlowAnswerAfterTheStopRequestStillConnects) {
    Faults slow;
    slow.identDelayMs = 300;
    sim->setFaults(slow);
    connectState = 1;
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, connectBootloaderTask, newWindowTask(0), nullptr), 0);
    // Waits for the first byte from the program, so the stop cannot come before the board has been
    // addressed and end the attempt early.
    ASSERT_TRUE(sim->waitFor([this] { return sim->receivedBytes().size() > 0; }, std::chrono::seconds(2)));
    // With an answer delayed by 300 ms, a stop about 50 ms after the first byte falls while the
    // answer is still pending. The answer must win over the stop.
    Delay(0.05);
    connectState = 2;  // the bootloader has started to answer
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 5.0), 0);
    EXPECT_EQ(ledLabel(), "Connected!");
}

TEST_F(LinkTest, StartApplicationSendsStartCommandAndDisconnects) {
    connect();
    // Gives the progress bar a value to lose, so that the 0 checked at the end proves a reset.
    progressBarSetPercentage(50.0);
    double start = Timer();
    runOnWorker(startApplicationTask, newWindowTask(0));
    EXPECT_GE(Timer() - start, kTestTimings.startPause);
    // The start is awaited before the received bytes are read, so that the command is among them.
    ASSERT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    std::string received = sim->receivedBytes();
    // The newline in front shows that g stands on a line of its own, and the end position shows
    // that nothing was sent after it.
    EXPECT_EQ(received.substr(received.size() - 3), "\ng\n");
    EXPECT_NE(log().find("Starting application...\nDisconnecting bootloader.\n"), std::string::npos);
    EXPECT_EQ(ledOn(), 0);
    EXPECT_EQ(ledLabel(), "Status");
    EXPECT_EQ(connectLabel(), "Connect to Bootloader");
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_FALSE(portOpen());
    EXPECT_TRUE(dimmed(CTRL_BUTTON_START_APPLICATION));
    EXPECT_FALSE(dimmed(CTRL_SELECT_COM_PORT));
    EXPECT_DOUBLE_EQ(progress(), 0.0);
}

// Two starts are queued for one connection. The first closes the link, so the second must find
// nothing to do: no second start command and no new attempt to connect.
TEST_F(LinkTest, SecondStartQueuedBehindTheFirstDoesNothing) {
    connect();
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, startApplicationTask, newWindowTask(0), nullptr), 0);
    runOnWorker(startApplicationTask, newWindowTask(0));
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    // waitFor returns as soon as the count is 1; the pause gives a wrong second start time to
    // arrive before the count is read again.
    Delay(0.1);
    EXPECT_EQ(sim->startCount(), 1);
    // The log opens with this very text from the first attempt. Searching from offset 10 skips
    // that match at offset 0, so a hit would mean another attempt.
    EXPECT_EQ(log().find("Trying to open port", 10), std::string::npos);  // no new attempt
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_EQ(connectState.load(), 0);
}

TEST_F(LinkTest, ConnectButtonTogglesBetweenConnectStopAndDisconnect) {
    buttonConnectBootloader(tabPanelHandle, CTRL_BUTTON_CONNECT, EVENT_COMMIT, nullptr, 0, 0);
    // The click's work runs on the pool, so the window is read only when the pool is idle.
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 5.0), 0);
    EXPECT_EQ(ledLabel(), "Connected!");
    ProcessSystemEvents();  // the attempt's end, as the window's event loop runs it
    buttonConnectBootloader(tabPanelHandle, CTRL_BUTTON_CONNECT, EVENT_COMMIT, nullptr, 0, 0);
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 5.0), 0);
    // Every disconnect starts the application.
    EXPECT_TRUE(sim->waitFor([this] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    EXPECT_EQ(bootloaderConnected.load(), 0);
    // Other events are ignored.
    buttonConnectBootloader(tabPanelHandle, CTRL_BUTTON_CONNECT, EVENT_LEFT_CLICK, nullptr, 0, 0);
    EXPECT_EQ(connectState.load(), 0);
}

}  // namespace

// The GUI thread's port refresh and list callbacks may run while a connect task starts on
// the worker: the task works on the copy its click took. Run under ThreadSanitizer.
TEST_F(LinkTest, PortRefreshDuringConnectAttemptsIsRaceFree) {
    // A silent board keeps each attempt alive while this thread plays the GUI thread beside it.
    Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    for (int attempt = 0; attempt < 5; ++attempt) {
        connectState = 1;
        // newWindowTask(0) runs on this thread before the task is scheduled, so the copy is
        // complete before the loop below writes to the settings again.
        ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, connectBootloaderTask, newWindowTask(0), nullptr), 0);
        double until = Timer() + 0.1;
        while (Timer() < until) {
            // Called back to back for 0.1 seconds instead of every two, so that many refreshes
            // overlap the start of the attempt.
            timer2secs(tabPanelHandle, MAIN_TIMER_2SECS, EVENT_TIMER_TICK, nullptr, 0, 0);
            selectedComPort = kPort;
            // Attempts 0, 2 and 4 write 0 here, 1 and 3 write 1. The value matters less than the
            // write, which would race with a task that read the setting itself.
            flagSendPreString = attempt % 2;
        }
        connectState = 2;
        // The attempt must be over before the next round sets connectState to 1, or its stop
        // request would be overwritten.
        ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 10.0), 0);
        EXPECT_EQ(ledLabel(), "Stopped");
        EXPECT_EQ(connectState.load(), 0);
    }
}
