// A simulated ventrik bootloader on a pseudo-terminal inside this process, listed as a
// port of its own ("simulated ventrik bootloader"), so the tool can be tried without a
// board.
#pragma once

// Starts the simulator and maps it to a free port number. Returns that number, or 0
// when no pseudo-terminal can be had. Calling it again returns the same port. A DTR or
// RTS pulse the tool makes on that port reaches the simulator as a target reset (a
// pseudo-terminal carries no modem lines, so the serial layer's observer carries it).
int startSimulatedPort(void);

// With `required`, the simulated target runs its bootloader only for a short while after
// a reset pulse, like a board whose reset the adapter's DTR or RTS drives.
void setSimulatedPortNeedsReset(bool required);

// Stops the simulator and removes its port.
void stopSimulatedPort(void);

namespace ventrik_sim {
class BootloaderSim;
}

// The simulator behind the port, or null (tests look at what it received).
ventrik_sim::BootloaderSim* simulatedBootloader(void);
