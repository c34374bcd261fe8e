// How the ports of a page in the browser are named. The user grants the page serial
// ports through the browser's chooser; the page keeps them, in the order granted, in
// the list Module.serialPorts, and COMn is the n-th of them, named "web-serial:n".
#pragma once

#include <cstdlib>
#include <string>

constexpr char kWebSerialDevicePrefix[] = "web-serial:";

inline std::string webSerialDeviceText(int port) { return kWebSerialDevicePrefix + std::to_string(port); }

// The port number a device text names, or 0 when it names no port of the page.
inline int webSerialPortOfDevice(const std::string& device) {
    const std::string prefix = kWebSerialDevicePrefix;
    if (device.compare(0, prefix.size(), prefix) != 0 || device.size() == prefix.size()) return 0;
    char* end = nullptr;
    long number = std::strtol(device.c_str() + prefix.size(), &end, 10);
    if (*end != '\0' || number < 1 || number > kMaxComPort) return 0;
    return static_cast<int>(number);
}

// How many ports the page holds now.
int webSerialPortCount();
