// Inside the serial room: how a port number becomes something to open, and the hooks
// each system's port map file (chosen in CMake) provides to the shared mapping code.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/serial/inprocess_line.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/usb_adapters.h"

// The far end of COM`port` when an in-process line is mapped there, else null.
std::shared_ptr<LinePeer> ComPortPeer(int port);

// A fresh in-process line to `peer`.
std::unique_ptr<SerialPort> openInProcessPort(std::shared_ptr<LinePeer> peer, const LineSettings& settings);

// Tells the observer of SetModemLineObserver, if any, of a modem line request on COM`port`.
void modemLineRequested(int port, ModemLine line, bool asserted);

// The first line of the regular file at `path`, blanks around it left out, or "". Nothing
// but a regular file is opened, so a FIFO or a device under that name cannot stall the
// caller; at most 255 bytes are read.
std::string portFileFirstLine(const std::string& path);

// That line when it names a USB adapter by its identity (usb:...), else "".
std::string usbAdapterTextInFile(const std::string& path);

// How the port list shows COM`number` when a ports/ file names `adapter` by `words`: the
// words as its device, `label` (the file's .description) or the adapter and its device as
// its description.
ComPortInfo usbAdapterPortInfo(int number, const std::string& words, const UsbAdapter& adapter,
                               const std::string& label);

// Reads a Windows device instance id of a whole USB device, "USB\VID_0403&PID_6001\A50285BI",
// into the adapter's ids and serial number. The system makes up the last part, with '&'
// in it, for a device without a serial number: that gives "". False for anything else,
// one interface of a composite device ("USB\VID_2341&PID_8036&MI_00\...") included.
bool parseUsbInstanceId(const std::string& id, UsbAdapter* adapter);

// ---- provided by the system's port map file

// The USB serial adapters the system lists now (udev, SetupAPI), in any order.
std::vector<UsbAdapter> systemUsbAdapters();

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
