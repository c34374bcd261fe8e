// The window asked to end by a termination signal while a run waits on a bootloader that
// sends nothing but noise: the run stops at once, and the quit that follows closes the
// session without sending the start command to a half-programmed target.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "app/ventrik_gui.h"
#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "tests/e2e/link_fixture.h"
#include "tests/support/rogue_peer.h"
#include "ui/window_reporter.h"

namespace {

class QuitTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        RogueScript script;
        script.afterCommand = RogueScript::AfterCommand::Noise;
        rogue = std::make_unique<RoguePeer>(script);
        home.linkPort(8, rogue->slavePath());
        selectedComPort = 8;
        connect();
        ASSERT_EQ(bootloaderConnected.load(), 1) << log();
        storeTextSetting(pathToFlashHexfile, hexFile("app.hex", ":02000000AABB99\n:00000001FF\n").c_str());
    }
    void TearDown() override { LinkTest::TearDown(); }
    std::unique_ptr<RoguePeer> rogue;
};

TEST_F(QuitTest, TerminationSignalStopsTheNoisyRunAndTheQuitSendsNothing) {
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, programMemoryTask, newWindowTask(1), nullptr), 0);
    ASSERT_TRUE(rogue->waitFor([this] { return rogue->noiseRunning(); }, 10.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closeMainPanel();  // what the window does on SIGTERM; refused as a quit while the run goes on
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, 5.0), 0) << "the run hangs";
    // The deadline would have ended it as "XOFF Error"; the stop came first, and a stopped
    // run leaves no session behind: the bootloader waits for records nobody sends.
    EXPECT_EQ(ledLabel(), "Stopped") << log();
    EXPECT_EQ(programmingActive.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 0);
    EXPECT_FALSE(portOpenHere(8)) << "the session's port is still open";
    size_t received = rogue->receivedCount();

    closeMainPanel();  // the quit, once the run has ended: no session, nothing to start
    EXPECT_EQ(log().find("Starting application..."), std::string::npos) << log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rogue->receivedCount(), received) << "bytes went out after the stop";
    std::vector<std::string> heard = rogue->commands();
    EXPECT_EQ(std::find(heard.begin(), heard.end(), "g"), heard.end());
}

}  // namespace
