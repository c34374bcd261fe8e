// A simulated ventrik bootloader on a pseudo-terminal inside this process, listed as a
// port of its own ("simulated ventrik bootloader"), so the tool can be tried without a
// board.
#pragma once

// Starts the simulator and maps it to a free port number. Returns that number, or 0
// when no pseudo-terminal can be had. Calling it again returns the same port.
int startSimulatedPort(void);

// Stops the simulator and removes its port.
void stopSimulatedPort(void);

namespace ventrik_sim {
class BootloaderSim;
}

// The simulator behind the port, or null (tests look at what it received).
ventrik_sim::BootloaderSim* simulatedBootloader(void);
