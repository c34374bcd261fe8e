#include "app/cli_ports.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/runtime.h"
#include "platform/serial/usb_adapters.h"
#include "platform/system/files.h"

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Digits and dashes only ("-1", "1-", "99999999", "3-4-5"): meant as a number or a
// range, never a device path, whether or not it is a good one.
bool looksNumeric(const std::string& text) { return text.find_first_not_of("0123456789-") == std::string::npos; }

// "33-40" -> 33 and 40; anything else is a single port.
bool isRange(const std::string& text, int* first, int* last) {
    size_t dash = text.find('-');
    if (dash == std::string::npos) return false;
    std::string from = text.substr(0, dash), to = text.substr(dash + 1);
    if (!allDigits(from) || !allDigits(to)) return false;
    *first = std::atoi(from.c_str());
    *last = std::atoi(to.c_str());
    return true;
}

bool validNumber(int n) { return n >= 1 && n <= kMaxComPort; }

// "COM5", "com05", "COM5:" (the colon as DOS wrote device names): the name this tool
// shows port 5 by, on every system, its digits read as a number. -1 for a text of
// another form; 0 for COM0 or a number beyond the ports.
int comNameNumber(const std::string& text) {
    std::string name = !text.empty() && text.back() == ':' ? text.substr(0, text.size() - 1) : text;
    if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return -1;
    std::string digits = name.substr(3);
    if (!allDigits(digits)) return -1;
    int n = std::atoi(digits.c_str());
    return validNumber(n) ? n : 0;
}

// The number a port given by name is by itself: COMn on every system, and whatever else
// the system names its ports by (on Windows \\.\COM7).
int numberOfName(const std::string& given) {
    int com = comNameNumber(given);
    return com >= 0 ? com : ComPortNumberOfName(given);
}

// Meant as a number, a range or a port's name, never a device path, whether or not it
// is a good one.
bool meantAsNumber(const std::string& text) { return looksNumeric(text) || comNameNumber(text) >= 0; }

void describeAdapter(PortTarget& port, const std::vector<ComPortInfo>& present) {
    if (isUsbAdapterText(port.device)) {
        auto found = findUsbAdapter(port.device);
        if (!found) return;
        if (!found->description.empty()) port.description = found->description;
        if (!found->serialNumber.empty()) port.serialNumber = found->serialNumber;
        return;
    }
    std::string device = canonicalPath(port.device);
    for (const ComPortInfo& info : present) {
        // A named device is listed under its own number too, described as named: not that.
        bool same = port.named ? info.number != port.number && canonicalPath(info.device) == device
                               : info.number == port.number;
        if (!same) continue;
        if (!info.description.empty()) port.description = info.description;
        if (!info.serialNumber.empty()) port.serialNumber = info.serialNumber;
        return;
    }
}

// An adapter's identity that can never open: words that do not read, or that fit several
// adapters (opening one of them at random could program the wrong board). An adapter that
// is not there is no such fault: the run says "No Port", as for an unplugged adapter.
bool usbAdapterUsable(const std::string& words, const std::string& port, std::string* problem) {
    auto found = findUsbAdapter(words);
    if (found || found.code() == UsbLookupProblem::NoMatch) return true;
    *problem = "port " + port + ": " + found.sentence();
    return false;
}

bool addPort(const std::string& given, std::vector<PortTarget>* ports, std::string* problem) {
    if (isUsbAdapterText(given) && !usbAdapterUsable(given, given, problem)) return false;
    PortTarget port;
    port.given = given;
    port.number = numberOfName(given);
    port.named = port.number == 0 && !meantAsNumber(given);
    if (!port.named && port.number == 0) {
        port.number = allDigits(given) ? std::atoi(given.c_str()) : 0;
        if (!validNumber(port.number)) {
            *problem = "no such port: " + given + " (a number from 1 to " + std::to_string(kMaxComPort) +
                       ", a range N-M or a device path)";
            return false;
        }
    }
    ports->push_back(port);
    return true;
}

bool expand(const std::vector<std::string>& given, std::vector<PortTarget>* ports, std::string* problem) {
    for (const std::string& text : given) {
        int first = 0, last = 0;
        if (!isRange(text, &first, &last)) {
            if (!addPort(text, ports, problem)) return false;
            continue;
        }
        if (!validNumber(first) || !validNumber(last) || first > last) {
            *problem = "no such port range: " + text + " (from COM1 up to COM" + std::to_string(kMaxComPort) + ")";
            return false;
        }
        for (int n = first; n <= last; ++n) addPort(std::to_string(n), ports, problem);
    }
    return true;
}

// Two device nodes made for the same device (a copy made with mknod, a container's
// /dev; COM7 and \\.\COM7) open the same port.
bool noPortTwice(const std::vector<PortTarget>& ports, std::string* problem) {
    std::set<int> numbers;
    std::set<std::string> devices;
    std::set<std::string> nodes;
    for (const PortTarget& p : ports) {
        std::string device = canonicalPath(deviceNamedNow(p.device));
        std::string node = deviceIdentity(deviceNamedNow(p.device));
        bool sameNode = !node.empty() && !nodes.insert(node).second;
        if (!numbers.insert(p.number).second || (!device.empty() && !devices.insert(device).second) || sameNode) {
            *problem = "port " + p.given + " is given twice (COM" + std::to_string(p.number) + ", " + p.device + ")";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string portLabel(const std::string& given) {
    if (numberOfName(given) != 0) return "COM" + std::to_string(numberOfName(given));
    return looksNumeric(given) ? "COM" + given : given;
}

int resolvePort(const std::string& port, int number) {
    if (numberOfName(port) != 0) return numberOfName(port);
    if (meantAsNumber(port)) {
        int n = allDigits(port) ? std::atoi(port.c_str()) : 0;
        return validNumber(n) ? n : 0;
    }
    // The device named is the device opened, whatever links or families say about numbers.
    if (number <= 0) return ComPortNumberForDevice(port, "named on the command line");
    return SetComPortDevice(number, port, "named on the command line") == 0 ? number : 0;
}

bool resolvePorts(const std::vector<std::string>& given, std::vector<PortTarget>* ports, std::string* problem) {
    ports->clear();
    if (!expand(given, ports, problem)) return false;
    for (PortTarget& p : *ports) {
        if (p.named) p.number = resolvePort(p.given, 0);
        if (p.number == 0) {
            *problem = "no port number left for " + p.given;
            return false;
        }
        p.device = ComPortDevicePath(p.number);
        if (isUsbAdapterText(p.device) && !usbAdapterUsable(p.device, portLabel(p.given), problem)) return false;
    }
    return noPortTwice(*ports, problem);
}

void describeAdapters(std::vector<PortTarget>* ports) {
    std::vector<ComPortInfo> present = ListComPorts();
    for (PortTarget& p : *ports) describeAdapter(p, present);
}

// The words that name the USB adapter on `device`, or "" (also for a port that such
// words name already).
std::string usbWordsOf(const std::string& device, const std::vector<UsbAdapter>& adapters) {
    if (isUsbAdapterText(device)) return std::string();
    for (const UsbAdapter& a : adapters)
        if (a.device == device) return usbAdapterWords(a);
    return std::string();
}

int listPorts() {
    std::vector<UsbAdapter> adapters = ListUsbAdapters();
    for (const ComPortInfo& p : ListComPorts()) {
        std::string words = usbWordsOf(p.device, adapters);
        printf("COM%-3d %s%s%s%s%s%s%s\n", p.number, p.device.c_str(), p.description.empty() ? "" : "  ",
               p.description.c_str(), p.serialNumber.empty() ? "" : "  #", p.serialNumber.c_str(),
               words.empty() ? "" : "  ", words.c_str());
    }
    return 0;
}
