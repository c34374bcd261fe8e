/*
 * Runs a call that nothing can interrupt on a detached thread, while the caller sleeps on a
 * condition variable until the call finishes, the deadline passes or the stop check ends the wait.
 */
#include "platform/serial/stop_wait.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Shared by the caller and the thread, which may outlive the caller's wait.
struct Completion {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
};

}  // namespace

bool runUnlessStopped(const std::function<void()>& work, double deadline, const ComStopCheck& stop) {
    auto completion = std::make_shared<Completion>();
    try {
        std::thread([completion, work] {
            work();
            std::lock_guard<std::mutex> guard(completion->lock);
            completion->finished = true;
            completion->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        work();
        return true;
    }
    // The lock is held from the test of finished until wait_for releases it, so the thread cannot
    // set the flag and notify in between, unnoticed.
    std::unique_lock<std::mutex> guard(completion->lock);
    for (;;) {
        if (completion->finished) return true;
        if (stop && stop()) return false;
        double left = deadline - Timer();
        if (left <= 0) return false;
        double slice = stop ? std::min(left, kComStopCheckInterval) : left;
        completion->changed.wait_for(guard, std::chrono::duration<double>(slice));
    }
}
