/*
 * Puts the simulator core at the far end of an in-process serial line and keeps one instance for
 * the program. The line delivers bytes through received() and reset pulses through modemLine();
 * replies wait in pending_ with their due times until takeOutput() hands them over. The mutex
 * lock_ guards both the core and pending_, so observers can look while the line is running.
 * startSimulatedPort creates the program's instance, and stopSimulatedPort destroys it, which
 * unmaps its port.
 */
#include "app/simulated_port.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/runtime.h"
#include "platform/serial/inprocess_line.h"
#include "sim/sim_core.h"

namespace {

using ventrik_sim::SimCore;

// The line's seconds as the simulator's clock: only differences matter to it.
SimCore::Clock::time_point atTime(double seconds) {
    // Seconds count from the clock's epoch, so 1.5 becomes the point 1.5 s after it.
    // nextOutputAt() converts back from the same origin, so the two must change together.
    return SimCore::Clock::time_point(
        std::chrono::duration_cast<SimCore::Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace

// The simulator's state machine on the far end of an in-process line.
class SimulatedTarget : public LinePeer, public SimulatedTargetView {
public:
    SimulatedTarget() {
        // After the start command a new session can begin, as on a board that is reset.
        core_.rearmAfterStart = true;
    }

    void setRequireResetPulse(bool required) {
        std::lock_guard<std::mutex> guard(lock_);
        core_.setRequireResetPulse(required);
    }

    // ---- the line's side
    void opened(long, double) override {}
    void closed(double) override {}

    void received(uint8_t byte, double arrivedAt) override {
        {
            // The inner block releases lock_ before the waiters are woken, since their conditions
            // may call observers that take it.
            std::lock_guard<std::mutex> guard(lock_);
            core_.feed(byte, atTime(arrivedAt));
            queueReplies(arrivedAt);
            core_.takeEvents();
        }
        changed_.notify_all();
    }

    // The target restarts when the reset line is released after a pulse.
    void modemLine(ModemLine, bool asserted, double now) override {
        if (asserted) return;
        std::lock_guard<std::mutex> guard(lock_);
        // A pulse does not revive a closed line. Returning here also leaves pending_ alone, so
        // replies already queued still go out.
        if (core_.state() == ventrik_sim::SimState::LineClosed) return;
        core_.resetPulse(atTime(now));
        pending_.clear();  // a target in reset stops transmitting
    }

    std::vector<Output> takeOutput(double now) override {
        std::lock_guard<std::mutex> guard(lock_);
        core_.tick(atTime(now));
        core_.takeEvents();
        std::vector<Output> due;
        // Hands over the whole queue, including replies whose time is still ahead, as each Output
        // carries its own time. The swap empties pending_, so no reply is handed over twice.
        due.swap(pending_);
        return due;
    }

    double nextOutputAt() const override {
        std::lock_guard<std::mutex> guard(lock_);
        SimCore::Clock::time_point next = core_.nextDeadline();
        // max() is the core's way of saying that it has no deadline; 1e300 seconds says the same
        // to the line.
        if (next == SimCore::Clock::time_point::max()) return 1e300;
        return std::chrono::duration<double>(next.time_since_epoch()).count();
    }

    // ---- observers
    std::vector<uint8_t> memoryRange(ventrik_sim::Memory which, uint32_t address, size_t length) const override {
        std::lock_guard<std::mutex> guard(lock_);
        const std::vector<uint8_t>& memory = core_.memory(which);
        // A range that runs past the end is shortened: with 1024 bytes of memory, address 1020 and
        // length 16 give end 1024, so 4 bytes. An address at or past the end gives none.
        if (address >= memory.size()) return {};
        size_t end = std::min(memory.size(), static_cast<size_t>(address) + length);
        return std::vector<uint8_t>(memory.begin() + address, memory.begin() + static_cast<long>(end));
    }

    int startCount() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return core_.startCount();
    }

    ventrik_sim::SimState state() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return core_.state();
    }

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const override {
        auto until = std::chrono::steady_clock::now() + timeout;
        // Waiting uses a mutex of its own because `condition` may call observers that lock lock_;
        // holding that one here would deadlock.
        std::unique_lock<std::mutex> guard(waitLock_);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            // received() notifies without holding waitLock_, so a wake-up can fall between the
            // check and the wait. The 10 ms limit bounds that delay and also notices changes that
            // no byte caused.
            changed_.wait_for(guard, std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    // The caller must hold lock_. A byte that arrived at 2.0 s and whose reply has a delayMs of 50
    // gives an output due at 2.05 s.
    void queueReplies(double arrivedAt) {
        for (ventrik_sim::Reply& reply : core_.takeReplies())
            pending_.push_back(Output{std::move(reply.bytes), arrivedAt + reply.delayMs / 1000.0, reply.closeLine});
    }

    mutable std::mutex lock_;
    mutable std::mutex waitLock_;
    mutable std::condition_variable changed_;
    SimCore core_;
    std::vector<Output> pending_;
};

namespace {

// The program's own simulator, for --simulator.
std::unique_ptr<SimulatedBootloaderPort> programSimulator;

}  // namespace

SimulatedBootloaderPort::SimulatedBootloaderPort() : target_(std::make_shared<SimulatedTarget>()) {
    number_ = FreeComPortNumber();
    // With no free number the target still exists and target() works, but no line leads to it; the
    // destructor makes the same test before unmapping.
    if (number_ != 0) SetComPortPeer(number_, target_, "simulator", "simulated ventrik bootloader");
}

SimulatedBootloaderPort::~SimulatedBootloaderPort() {
    if (number_ != 0) SetComPortPeer(number_, nullptr, "", "");
}

SimulatedTargetView& SimulatedBootloaderPort::target() { return *target_; }

void SimulatedBootloaderPort::setNeedsReset(bool required) { target_->setRequireResetPulse(required); }

int startSimulatedPort(void) {
    if (!programSimulator) programSimulator = std::make_unique<SimulatedBootloaderPort>();
    int number = programSimulator->number();
    // An instance without a port is dropped, so a later call tries again and simulatedBootloader()
    // returns null meanwhile.
    if (number == 0) programSimulator.reset();
    return number;
}

void setSimulatedPortNeedsReset(bool required) {
    if (programSimulator) programSimulator->setNeedsReset(required);
}

void stopSimulatedPort(void) { programSimulator.reset(); }

// The pointer is valid only until stopSimulatedPort() destroys the instance, so callers must not
// keep it beyond that.
SimulatedTargetView* simulatedBootloader(void) { return programSimulator ? &programSimulator->target() : nullptr; }
