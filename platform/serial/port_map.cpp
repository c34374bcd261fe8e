// Port numbers to what they open: mappings made inside this process first (a device
// named on the command line, an in-process line to a simulated target), then whatever
// the system's own port map file says (ports/ links and device families on Linux, the
// system's COMn on Windows).
#include <map>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/system/files.h"

namespace {

struct Mapping {
    std::string device;
    std::string description;
    std::shared_ptr<LinePeer> peer;  // null: `device` is opened through the system
};

// Guards mappings; the helpers named ...Locked expect it held.
std::mutex mappingsLock;
std::map<int, Mapping> mappings;

bool validPort(int port) { return port >= 1 && port <= kMaxComPort; }

bool findMapping(int port, Mapping* found) {
    std::lock_guard<std::mutex> guard(mappingsLock);
    auto it = mappings.find(port);
    if (it == mappings.end()) return false;
    *found = it->second;
    return true;
}

// A number for a new mapping: the mapping will win over any link of that number, so a
// link that cannot be examined does not make it taken; a visible one does, so as not to
// hide the user's own port.
bool freeNumberLocked(int n) { return mappings.count(n) == 0 && !systemNumberVisiblyTaken(n); }

int lowestFreeNumberLocked() {
    for (int n = 97; n <= kMaxComPort; ++n)
        if (freeNumberLocked(n)) return n;
    return 0;
}

int setMapping(int port, Mapping mapping) {
    if (!validPort(port)) return kComErrBadArg;
    std::lock_guard<std::mutex> guard(mappingsLock);
    if (mapping.device.empty() && !mapping.peer)
        mappings.erase(port);
    else
        mappings[port] = std::move(mapping);
    return 0;
}

}  // namespace

std::string portFileFirstLine(const std::string& path) {
    File file;
    uint64_t size = 0;
    if (!openRegularFileForReading(path, &file, &size, nullptr)) return std::string();
    char text[256];
    long long length = file.read(text, sizeof text - 1, nullptr);
    if (length <= 0) return std::string();
    std::string line(text, static_cast<size_t>(length));
    line = line.substr(0, line.find_first_of("\r\n"));
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
}

std::string usbAdapterTextInFile(const std::string& path) {
    std::string line = portFileFirstLine(path);
    return isUsbAdapterText(line) ? line : std::string();
}

ComPortInfo usbAdapterPortInfo(int number, const std::string& words, const UsbAdapter& adapter,
                               const std::string& label) {
    std::string description =
        adapter.description.empty() ? adapter.device : adapter.description + " on " + adapter.device;
    return ComPortInfo{number, words, label.empty() ? description : label, adapter.serialNumber};
}

std::shared_ptr<LinePeer> ComPortPeer(int port) {
    Mapping mapping;
    return findMapping(port, &mapping) ? mapping.peer : nullptr;
}

std::string ComPortDevicePath(int port) {
    if (!validPort(port)) return std::string();
    Mapping mapping;
    if (findMapping(port, &mapping)) return mapping.device;
    return systemDevicePath(port);
}

std::vector<ComPortInfo> ListComPorts() {
    std::map<int, ComPortInfo> ports = systemPorts();
    {
        std::lock_guard<std::mutex> guard(mappingsLock);
        for (auto& entry : mappings)
            ports[entry.first] = ComPortInfo{entry.first, entry.second.device, entry.second.description, ""};
    }
    std::vector<ComPortInfo> list;
    for (auto& entry : ports) list.push_back(entry.second);
    return list;
}

int SetComPortDevice(int port, const std::string& device, const std::string& description) {
    return setMapping(port, Mapping{device, description, nullptr});
}

int SetComPortPeer(int port, std::shared_ptr<LinePeer> peer, const std::string& device,
                   const std::string& description) {
    if (!peer) return setMapping(port, Mapping{});
    return setMapping(port, Mapping{device.empty() ? "in-process line" : device, description, std::move(peer)});
}

int FreeComPortNumber() {
    std::lock_guard<std::mutex> guard(mappingsLock);
    return lowestFreeNumberLocked();
}

int ComPortNumberOfDevice(const std::string& device) { return systemPortNumberOfDevice(device); }

int ComPortNumberOfName(const std::string& name) { return systemPortNumberOfName(name); }

int ComPortNumberForDevice(const std::string& device, const std::string& description) {
    if (device.empty()) return 0;
    // An adapter's identity takes the number of the device it names now (COM5 on
    // Windows, /dev/ttyUSB0 -> 33 on Linux); the system is asked before the lock is taken.
    std::string numbered = deviceNamedNow(device);
    std::lock_guard<std::mutex> guard(mappingsLock);
    for (const auto& entry : mappings)
        if (!entry.second.peer && entry.second.device == device) return entry.first;
    int n = systemPortNumberOfDevice(numbered);
    if (n == 0 || mappings.count(n) != 0 || systemNumberClaimedByOther(n, numbered)) n = lowestFreeNumberLocked();
    if (n != 0) mappings[n] = Mapping{device, description, nullptr};
    return n;
}
