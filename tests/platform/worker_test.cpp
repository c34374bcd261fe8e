// The one-thread pool, the clock and the delay.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"

namespace {

std::mutex orderLock;
std::vector<int> order;
// Tasks inside recordTask right now; a task that enters and finds it above zero counts as an
// overlap.
std::atomic<int> running{0};
std::atomic<int> overlaps{0};

int recordTask(void* data) {
    if (running.fetch_add(1) != 0) overlaps++;
    // Keeps the task inside long enough for a second thread to be caught.
    Delay(0.01);
    {
        std::lock_guard<std::mutex> guard(orderLock);
        order.push_back(static_cast<int>(reinterpret_cast<intptr_t>(data)));
    }
    running.fetch_sub(1);
    return 0;
}

TEST(ThreadPool, RunsTasksInOrderOneAtATime) {
    int pool = 0;
    ASSERT_EQ(CmtNewThreadPool(1, &pool), 0);
    EXPECT_GT(pool, 0);
    double start = Timer();
    for (intptr_t i = 0; i < 20; ++i)
        ASSERT_EQ(CmtScheduleThreadPoolFunction(pool, recordTask, reinterpret_cast<void*>(i), nullptr), 0);
    // The twenty tasks need at least 20 * 0.01 = 0.2 s, so a scheduler that waited for them would
    // exceed this limit.
    EXPECT_LT(Timer() - start, 0.05);  // scheduling does not wait for the tasks
    // The order is read without its lock below, which is sound only once the pool is idle.
    ASSERT_EQ(CmtWaitForThreadPoolIdle(pool, 10.0), 0);
    EXPECT_EQ(overlaps.load(), 0);
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(CmtIsPoolThread(pool));
    EXPECT_EQ(CmtDiscardThreadPool(pool), 0);
    // A discarded pool's handle must be refused, not run the task.
    EXPECT_LT(CmtScheduleThreadPoolFunction(pool, recordTask, nullptr, nullptr), 0);
}

TEST(ThreadPool, OnlyOneThreadIsOffered) {
    int pool = 0;
    EXPECT_LT(CmtNewThreadPool(2, &pool), 0);
}

TEST(Timing, DelayIsPreciseAndTimerMonotonic) {
    for (double seconds : {0.008, 0.1}) {
        double start = Timer();
        Delay(seconds);
        double took = Timer() - start;
        // A delay may run up to 20 ms over but never short.
        EXPECT_GE(took, seconds);
        EXPECT_LT(took, seconds + 0.02);
    }
    double start = Timer();
    // A negative time returns at once.
    Delay(-1.0);
    EXPECT_LT(Timer() - start, 0.005);
}

}  // namespace
