#include "app/simulated_port.h"

#include <memory>

#include "platform/runtime.h"
#include "sim/bootloader_sim.h"

namespace {

std::unique_ptr<ventrik_sim::BootloaderSim> simulator;
int simulatedPort = 0;

}  // namespace

int startSimulatedPort(void) {
    if (simulator) return simulatedPort;
    int port = FreeComPortNumber();
    if (port == 0) return 0;
    simulator = ventrik_sim::BootloaderSim::createPty();
    if (!simulator) return 0;
    // Like a real target: replies take their time on the line, and after the start
    // command a new session can begin.
    simulator->setPacing(true);
    simulator->setRearmAfterStart(true);
    simulator->start();
    SetComPortDevice(port, simulator->devicePath(), "simulated ventrik bootloader");
    SetModemLineObserver([port](int linePort, ModemLine, bool asserted) {
        // The target restarts when the reset line is released.
        if (linePort == port && !asserted && simulator) simulator->resetPulse();
    });
    simulatedPort = port;
    return port;
}

void setSimulatedPortNeedsReset(bool required) {
    if (simulator) simulator->setRequireResetPulse(required);
}

void stopSimulatedPort(void) {
    if (!simulator) return;
    SetModemLineObserver(nullptr);
    SetComPortDevice(simulatedPort, "", "");
    simulator->stop();
    simulator.reset();
    simulatedPort = 0;
}

ventrik_sim::BootloaderSim* simulatedBootloader(void) { return simulator.get(); }
