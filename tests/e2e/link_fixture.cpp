/*
 * Connects the application's shared state, its panels and a simulated bootloader for one test at a
 * time. Setting up starts the simulator before it loads the panels and resets the state, and ends
 * with a pool of one worker thread. Tests hand tasks to that worker and block until it is idle, so
 * the small readers further down see the settled controls of the log panel and the first tab.
 * Tearing down ends the worker's use of the session before the session and the simulator go.
 */
#include "tests/e2e/link_fixture.h"

#include <cstdint>

#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "platform/toolkit/toolkit_model.h"
#include "ui/modify_controls.h"
#include "ui/panel_resource.h"
#include "ui/session_buttons.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"
#include "ui/window_session.h"

void LinkTest::SetUp() {
    sim = ventrik_sim::BootloaderSim::createPty();
    ASSERT_TRUE(sim);
    // The link name must agree with kPort, 7, which is selected below as the port to open.
    ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));
    sim->start();
    ToolkitReset();
    registerVentrikPanelResources();
    panelHandle = LoadPanel(0, kResourceFile, PANEL_MAIN);
    logPanelHandle = LoadPanel(0, kResourceFile, PANEL_LOG);
    ASSERT_GT(panelHandle, 0);
    ASSERT_EQ(GetPanelHandleFromTabPage(panelHandle, MAIN_TABS, 0, &tabPanelHandle), 0);
    resetApplicationState();
    setSessionTimings(kTestTimings);
    selectedComPort = kPort;
    selectedBaudrate = 115200;
    progressBarSetUp();
    setInitialControlStates();
    ASSERT_EQ(CmtNewThreadPool(1, &threadPoolHandle), 0);
}

void LinkTest::TearDown() {
    // The timings outlive the fixture object, so the defaults go back for whatever test runs next.
    setSessionTimings(LinkTimings{});
    connectState = 2;
    CmtWaitForThreadPoolIdle(threadPoolHandle, 30.0);
    CmtDiscardThreadPool(threadPoolHandle);
    // The session is dropped only once the pool is idle, because a running task could still be
    // using it.
    windowSession().reset();
    keepWindowFlags();
    sim->stop();
}

void LinkTest::runOnWorker(int (*task)(void*), void* data, double limit) {
    // A fatal assertion leaves only this function; the calling test carries on with its own
    // checks.
    ASSERT_EQ(CmtScheduleThreadPoolFunction(threadPoolHandle, task, data, nullptr), 0);
    ASSERT_EQ(CmtWaitForThreadPoolIdle(threadPoolHandle, limit), 0) << "the task hangs";
}

void LinkTest::connect() {
    connectState = 1;
    runOnWorker(connectBootloaderTask, newWindowTask(0));
}

void LinkTest::program(int target) { runOnWorker(programMemoryTask, newWindowTask(target), 90.0); }

std::string LinkTest::hexFile(const std::string& name, const std::string& text) {
    home.writeFile(name, text);
    return home.file(name);
}

namespace {
ControlState control(int panel, int id) {
    ControlState s;
    ToolkitControl(panel, id, &s);
    return s;
}
}  // namespace

std::string LinkTest::log() const { return control(logPanelHandle, LOG_TEXT).text; }
std::string LinkTest::ledLabel() const { return control(tabPanelHandle, CTRL_LED_STATUS).label; }
int LinkTest::ledOn() const { return control(tabPanelHandle, CTRL_LED_STATUS).value; }
int LinkTest::ledColor() const { return control(tabPanelHandle, CTRL_LED_STATUS).onColor; }
std::string LinkTest::connectLabel() const { return control(tabPanelHandle, CTRL_BUTTON_CONNECT).label; }
bool LinkTest::dimmed(int id) const { return control(tabPanelHandle, id).dimmed; }
double LinkTest::progress() const { return control(tabPanelHandle, CTRL_PROGRESS_BAR).number; }

bool LinkTest::portOpen() const { return portOpenHere(kPort); }

void LinkTest::expectSessionControlsRestored() const {
    EXPECT_EQ(programmingActive.load(), 0);
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 1);
    EXPECT_FALSE(dimmed(CTRL_BUTTON_CONNECT));
    EXPECT_FALSE(dimmed(CTRL_BUTTON_START_APPLICATION));
    EXPECT_FALSE(dimmed(CTRL_BUTTON_SELECT_FLASH));
    EXPECT_FALSE(dimmed(CTRL_BUTTON_SELECT_EEPROM));
    // A program button stays dimmed exactly when no file is stored for its memory.
    EXPECT_EQ(dimmed(CTRL_BUTTON_PROGRAM_FLASH), loadTextSetting(pathToFlashHexfile).empty());
    EXPECT_EQ(dimmed(CTRL_BUTTON_PROGRAM_EEPROM), loadTextSetting(pathToEepromHexfile).empty());
    EXPECT_TRUE(portOpen());
}
