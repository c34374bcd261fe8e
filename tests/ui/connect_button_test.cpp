// The connect button against the end of an attempt: a click that meets the worker's
// reset of connectState must be a stop (the attempt still ran) or a click on an idle
// button, never a stop request that stays behind with no attempt to see it, after which
// every click would be swallowed. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "platform/toolkit/toolkit_model.h"
#include "ui/app_state.h"
#include "ui/session_buttons.h"
#include "ui/ventrik_gui_ids.h"

namespace {

class ConnectButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ToolkitReset();
        resetApplicationState();
    }
};

// The worker ends each attempt at a moment that sweeps, round by round, across the time
// the click takes; the window in which a test-then-set would leave a stop request behind
// is a few nanoseconds wide, so it takes many rounds to meet it.
TEST_F(ConnectButtonTest, AClickThatMeetsTheEndOfAnAttemptLeavesNoStopRequestBehind) {
    constexpr int kRounds = 100000;
    std::atomic<int> go{-1};
    std::atomic<int> ended{-1};
    std::thread worker([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (go.load() != round) (void)connectState.load();
            for (volatile int spin = 0; spin < round % 16; spin = spin + 1) {
            }
            connectState = 0;  // the attempt ends, whatever was asked of it
            ended = round;
        }
    });
    int leftBehind = 0;
    int connects = 0;
    for (int round = 0; round < kRounds; ++round) {
        connectState = 1;  // an attempt runs
        go = round;
        ConnectClick click = decideConnectClick();
        while (ended.load() != round) std::this_thread::yield();
        if (click == ConnectClick::Connect) {
            ++connects;  // the attempt had ended first: this click starts a new one
            EXPECT_EQ(connectState.exchange(0), 1);
        } else if (connectState.load() != 0) {
            ++leftBehind;
            connectState = 0;
        }
    }
    worker.join();
    EXPECT_EQ(leftBehind, 0) << "stop requests left with no attempt to see them, in " << kRounds << " rounds";
    printf("%d of %d clicks came after the attempt's end\n", connects, kRounds);
}

// Every order of click and end, one at a time, and what the button does then.
TEST_F(ConnectButtonTest, EachStateTakesTheClickItsOwnWay) {
    struct Case {
        int state;
        int connected;
        ConnectClick click;
        int after;
    };
    for (const Case& c : {Case{1, 0, ConnectClick::StopAttempt, 2}, Case{1, 1, ConnectClick::StopAttempt, 2},
                          Case{2, 1, ConnectClick::StopAskedAlready, 2}, Case{0, 1, ConnectClick::Disconnect, 0},
                          Case{0, 0, ConnectClick::Connect, 1}}) {
        SCOPED_TRACE(c.state * 10 + c.connected);
        connectState = c.state;
        bootloaderConnected = c.connected;
        EXPECT_EQ(decideConnectClick(), c.click);
        EXPECT_EQ(connectState.load(), c.after);
    }
}

}  // namespace
