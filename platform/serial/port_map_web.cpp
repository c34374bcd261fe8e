// The port map of a page in the browser: COMn is the n-th serial port the user granted
// the page (web_serial_device.h), described by what the browser tells of its adapter.
#include <emscripten.h>

#include <string>

#include "platform/serial/port_registry.h"
#include "platform/serial/web_serial_device.h"

// clang-format off
// The adapter of port `index` as the browser tells it: "USB 0403:6001" for a USB adapter,
// else "serial port".
EM_JS(void, webSerialDescribePort, (int index, char* text, int size), {
    const port = (Module['serialPorts'] || [])[index - 1];
    const info = port && typeof port.getInfo === 'function' ? port.getInfo() : {};
    const hex = n => n.toString(16).toUpperCase().padStart(4, '0');
    const usb = info.usbVendorId !== undefined && info.usbProductId !== undefined;
    stringToUTF8(usb ? 'USB ' + hex(info.usbVendorId) + ':' + hex(info.usbProductId) : 'serial port', text, size);
});
// clang-format on

std::string systemDevicePath(int port) {
    if (port < 1 || port > webSerialPortCount()) return std::string();
    return webSerialDeviceText(port);
}

std::map<int, ComPortInfo> systemPorts() {
    std::map<int, ComPortInfo> ports;
    for (int n = 1, count = webSerialPortCount(); n <= count && n <= kMaxComPort; ++n) {
        char description[64] = "";
        webSerialDescribePort(n, description, sizeof description);
        ports[n] = ComPortInfo{n, webSerialDeviceText(n), description, ""};
    }
    return ports;
}

int systemPortNumberOfDevice(const std::string& device) { return webSerialPortOfDevice(device); }

int systemPortNumberOfName(const std::string&) { return 0; }

bool systemNumberClaimedByOther(int n, const std::string& device) {
    std::string path = systemDevicePath(n);
    return !path.empty() && path != device;
}

bool systemNumberVisiblyTaken(int n) { return !systemDevicePath(n).empty(); }

// A page sees only the ports its user granted it, one by one, never the adapters of the
// machine.
std::vector<UsbAdapter> systemUsbAdapters() { return {}; }
