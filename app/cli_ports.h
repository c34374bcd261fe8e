// The ports a run programs: numbers, ranges and device paths from the command line,
// resolved to port numbers and devices, with what the system says about each adapter.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct PortTarget {
    std::string given;                        // one port as given: "33", "/dev/ttyUSB3", "COM7" (a range is expanded)
    int number = 0;                           // the COMn its session uses
    std::string device;                       // the device that number opens
    bool named = false;                       // given as a device path (not COM7, which is port 7 itself)
    std::optional<std::string> description;   // the adapter, as the system names it
    std::optional<std::string> serialNumber;  // where the system knows it
};

// Expands "N-M" ranges, resolves each port in the order given and maps device paths to
// free numbers in this process. Returns false, with `problem` for the user, when a number
// is out of range, a range is empty or a port comes twice.
bool resolvePorts(const std::vector<std::string>& given, std::vector<PortTarget>* ports, std::string* problem);

// Fills in what the system says about each port's adapter (description, serial number).
void describeAdapters(std::vector<PortTarget>* ports);

// Resolves one port, as given, in a port's own process: a device path takes `number`
// when it is not 0 (the number the parent gave it), else a free one. Returns the number,
// or 0 when there is no such port.
int resolvePort(const std::string& port, int number);

// The port as given, for messages: "COM5" for 5, COM05 and COM5: (and, on Windows, for
// \\.\COM5), else the device as given.
std::string portLabel(const std::string& given);

// Prints the ports present, one a line: number, device, description and the adapter's
// serial number where the system knows them, and the words that name a USB adapter
// ("COM33  /dev/ttyUSB0  FT232R USB UART  #A1B2C3  usb:0403:6001:A1B2C3").
int listPorts();
