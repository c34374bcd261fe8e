// The real tasks against the simulator over a pseudo-terminal linked as COM7 in a
// temporary VENTRIK_HOME, with the panels of the headless toolkit on the tool's side.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/session.h"
#include "sim/bootloader_sim.h"
#include "tests/support/test_home.h"
#include "ui/app_state.h"

class LinkTest : public ::testing::Test {
protected:
    static constexpr int kPort = 7;
    // The line's timing with the long waits shortened, so the tests do not sit through
    // them; the port's own time-out stays as it is.
    static LinkTimings testTimings() {
        LinkTimings t;
        t.connectTimeout = 1.5;
        t.commandPause = 0.2;
        t.startPause = 0.2;
        return t;
    }
    const LinkTimings kTestTimings = testTimings();

    void SetUp() override;
    void TearDown() override;

    // Schedules a task on the worker as the buttons do and waits until the worker is idle.
    void runOnWorker(int (*task)(void*), void* data = nullptr, double limit = 25.0);
    void connect();
    void program(int target);
    // Writes a hex file into the test folder; returns its path.
    std::string hexFile(const std::string& name, const std::string& text);

    std::string log() const;
    std::string ledLabel() const;
    int ledOn() const;
    int ledColor() const;
    std::string connectLabel() const;
    bool dimmed(int control) const;
    double progress() const;
    bool portOpen() const;
    // The dimmed state of the working controls after a run, with a session open.
    void expectSessionControlsRestored() const;

    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
};
