// A pool of one worker thread: scheduled functions run one at a time, in order.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime.h"

namespace {

struct Job {
    ThreadFunctionPtr function;
    // Handed to the function as it is; the pool neither copies nor frees what it points to.
    void* data;
};

struct Pool {
    std::mutex lock;
    // Shared by the worker, which waits for a job or for stopping, and by callers waiting for
    // idle, hence notify_all at every change.
    std::condition_variable changed;
    std::deque<Job> queue;
    bool running = false;  // a job is executing
    bool stopping = false;
    std::thread worker;

    void run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return stopping || !queue.empty(); });
            if (queue.empty()) return;  // stopping and drained
            Job job = queue.front();
            queue.pop_front();
            running = true;
            // The job runs without the lock, so that it and other threads can schedule more
            // meanwhile; running stays true, so that an empty queue alone is not taken for idle.
            guard.unlock();
            job.function(job.data);
            guard.lock();
            running = false;
            changed.notify_all();
        }
    }
};

std::mutex poolsLock;
std::map<int, std::shared_ptr<Pool>> pools;
int nextPoolHandle = 1;
int nextFunctionId = 1;

std::shared_ptr<Pool> findPool(int handle) {
    std::lock_guard<std::mutex> guard(poolsLock);
    auto it = pools.find(handle);
    return it == pools.end() ? nullptr : it->second;
}

}  // namespace

int CmtNewThreadPool(int maxThreads, int* poolHandle) {
    if (maxThreads != 1 || poolHandle == nullptr) return -1;
    auto pool = std::make_shared<Pool>();
    try {
        // The lambda holds its own shared_ptr, so the Pool outlives its map entry until run
        // returns, also after a detach.
        pool->worker = std::thread([pool] { pool->run(); });
    } catch (...) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(poolsLock);
    *poolHandle = nextPoolHandle++;
    pools[*poolHandle] = pool;
    return 0;
}

int CmtScheduleThreadPoolFunction(int poolHandle, ThreadFunctionPtr function, void* functionData, int* functionId) {
    auto pool = findPool(poolHandle);
    if (!pool || function == nullptr) return -1;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        // A caller may have found the pool just before it was discarded; once stopping is set, no
        // further job gets in.
        if (pool->stopping) return -1;
        pool->queue.push_back(Job{function, functionData});
    }
    pool->changed.notify_all();
    if (functionId != nullptr) {
        std::lock_guard<std::mutex> guard(poolsLock);
        *functionId = nextFunctionId++;
    }
    return 0;
}

// A negative timeout waits without limit, 0 only checks. A job must not wait without limit on its
// own pool: running stays true until that job returns.
int CmtWaitForThreadPoolIdle(int poolHandle, double timeoutSeconds) {
    auto pool = findPool(poolHandle);
    if (!pool) return -1;
    std::unique_lock<std::mutex> guard(pool->lock);
    auto idle = [&pool] { return pool->queue.empty() && !pool->running; };
    if (timeoutSeconds < 0) {
        pool->changed.wait(guard, idle);
        return 0;
    }
    bool done = pool->changed.wait_for(guard, std::chrono::duration<double>(timeoutSeconds), idle);
    return done ? 0 : kComErrTimeout;
}

bool CmtIsPoolThread(int poolHandle) {
    auto pool = findPool(poolHandle);
    return pool && pool->worker.get_id() == std::this_thread::get_id();
}

// The handle is erased first, so a second discard returns -1. The worker still runs what is queued
// before it ends, and the join waits for that.
int CmtDiscardThreadPool(int poolHandle) {
    std::shared_ptr<Pool> pool;
    {
        std::lock_guard<std::mutex> guard(poolsLock);
        auto it = pools.find(poolHandle);
        if (it == pools.end()) return -1;
        pool = it->second;
        pools.erase(it);
    }
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->stopping = true;
    }
    pool->changed.notify_all();
    // A job that discards its own pool is on the worker thread, and a thread cannot join itself.
    if (pool->worker.get_id() == std::this_thread::get_id())
        pool->worker.detach();  // the last task discards its own pool
    else if (pool->worker.joinable())
        pool->worker.join();
    return 0;
}
