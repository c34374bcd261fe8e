// A simulated ventrik bootloader inside this process, on an in-process serial line listed
// as a port of its own ("simulated ventrik bootloader"), so the tool can be tried without
// a board and without a pseudo-terminal, on every system. The line carries DTR and RTS:
// a reset pulse on either restarts the simulated target.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/sim_types.h"

class SimulatedTargetView;
class SimulatedTarget;

// One simulated bootloader on a port number of its own, for as long as the object lives;
// any number of them may be mapped at once.
class SimulatedBootloaderPort {
public:
    // Maps a fresh simulated target to the lowest free port number (none: number() 0).
    SimulatedBootloaderPort();
    ~SimulatedBootloaderPort();
    SimulatedBootloaderPort(const SimulatedBootloaderPort&) = delete;
    SimulatedBootloaderPort& operator=(const SimulatedBootloaderPort&) = delete;

    int number() const { return number_; }
    SimulatedTargetView& target();
    // With `required`, the target runs its bootloader only for a short while after a
    // reset pulse, like a board whose reset the adapter's DTR or RTS drives.
    void setNeedsReset(bool required);

private:
    std::shared_ptr<SimulatedTarget> target_;
    int number_ = 0;
};

// The program's simulator (the --simulator of both programs): starts it and maps it to a
// free port number. Returns that number, or 0 when no number is free. Calling it again
// returns the same port.
int startSimulatedPort(void);

// With `required`, the simulated target runs its bootloader only for a short while after
// a reset pulse, like a board whose reset the adapter's DTR or RTS drives.
void setSimulatedPortNeedsReset(bool required);

// Stops the simulator and removes its port.
void stopSimulatedPort(void);

// What the simulated target holds, for tests; safe from any thread.
class SimulatedTargetView {
public:
    virtual ~SimulatedTargetView() = default;
    virtual std::vector<uint8_t> memoryRange(ventrik_sim::Memory which, uint32_t address, size_t length) const = 0;
    virtual int startCount() const = 0;
    virtual ventrik_sim::SimState state() const = 0;
    // True once `condition` holds; checked again whenever the target has taken a byte.
    virtual bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const = 0;
};

// The simulator behind the port, or null when none runs.
SimulatedTargetView* simulatedBootloader(void);
