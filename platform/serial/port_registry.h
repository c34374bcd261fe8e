// Inside the serial room: how a port number becomes something to open, and the hooks
// each system's port map file (chosen in CMake) provides to the shared mapping code.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/inprocess_line.h"
#include "platform/serial/serial_port.h"

// The far end of COM`port` when an in-process line is mapped there, else null.
std::shared_ptr<LinePeer> ComPortPeer(int port);

// A fresh in-process line to `peer`.
std::unique_ptr<SerialPort> openInProcessPort(std::shared_ptr<LinePeer> peer, const LineSettings& settings);

// Tells the observer of SetModemLineObserver, if any, of a modem line request on COM`port`.
void modemLineRequested(int port, ModemLine line, bool asserted);

// ---- provided by the system's port map file

// The device COM`port` names on this system when no in-process mapping claims it (a
// ports/comN link, a fixed device family, the system's own COMn), or "".
std::string systemDevicePath(int port);

// The ports the system reports now, by number; every in-process mapping is added on top.
std::map<int, ComPortInfo> systemPorts();

// The number `device` has by the system's own naming (/dev/ttyUSB0 -> 33, COM7 -> 7), or 0.
int systemPortNumberOfDevice(const std::string& device);

// The number `name` is by itself on this system (Windows: COM7 -> 7), or 0 where names
// of devices are not port numbers (Linux).
int systemPortNumberOfName(const std::string& name);

// True when the system gives number `n` to a device other than `device` (a ports/ link
// that points elsewhere, or one that cannot be examined).
bool systemNumberClaimedByOther(int n, const std::string& device);

// True when a free number must not be `n` because the user's own configuration shows a
// port there (a visible ports/ link).
bool systemNumberVisiblyTaken(int n);
