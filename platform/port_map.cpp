// Port numbers to devices: links in ports/ beside the settings file first, then the
// fixed device families. Enumeration asks Qt Serial Port which fixed-family devices are
// real serial ports (every /dev/ttyS* node exists whether or not a UART is behind it).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/runtime.h"

namespace {

struct DeviceFamily {
    const char* prefix;
    int firstPort;
};

const DeviceFamily kFamilies[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kFamilySize = 32;

struct MappedDevice {
    std::string device;
    std::string description;
};

std::mutex mappedLock;
std::map<int, MappedDevice> mappedDevices;

bool mappedDevice(int port, MappedDevice* found) {
    std::lock_guard<std::mutex> guard(mappedLock);
    auto it = mappedDevices.find(port);
    if (it == mappedDevices.end()) return false;
    if (found) *found = it->second;
    return true;
}

std::string portsFolder() {
    char dir[PATH_MAX];
    if (GetProjectDir(dir, sizeof dir) != 0) return std::string();
    return std::string(dir) + "/ports";
}

std::string linkPath(int port) { return portsFolder() + "/com" + std::to_string(port); }

bool linkExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string familyDevice(int port) {
    for (const DeviceFamily& f : kFamilies) {
        if (port >= f.firstPort && port < f.firstPort + kFamilySize)
            return f.prefix + std::to_string(port - f.firstPort);
    }
    return std::string();
}

// The port number of a fixed-family device such as /dev/ttyUSB3 (35), or 0.
int familyPort(const std::string& device) {
    for (const DeviceFamily& f : kFamilies) {
        size_t length = strlen(f.prefix);
        if (device.compare(0, length, f.prefix) != 0 || device.size() == length) continue;
        std::string digits = device.substr(length);
        if (digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
        int index = std::atoi(digits.c_str());
        return index < kFamilySize ? f.firstPort + index : 0;
    }
    return 0;
}

// "comN" -> N, anything else -> 0.
int linkNumber(const char* name) {
    if (strncmp(name, "com", 3) != 0 || name[3] == '\0' || name[3] == '0') return 0;
    if (strspn(name + 3, "0123456789") != strlen(name + 3) || strlen(name + 3) > 3) return 0;
    int n = std::atoi(name + 3);
    return n <= kMaxComPort ? n : 0;
}

std::string readTextFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string describeLink(const std::string& link, const std::string& target) {
    std::string label = readTextFile(link + ".description");
    if (!label.empty()) return label;
    if (target.compare(0, 9, "/dev/pts/") == 0) return "pseudo-terminal";
    return std::string();
}

void addLinkedPorts(std::map<int, ComPortInfo>& ports) {
    std::string folder = portsFolder();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        int n = linkNumber(entry->d_name);
        if (n == 0) continue;
        std::string link = folder + "/" + entry->d_name;
        char target[PATH_MAX];
        if (realpath(link.c_str(), target) == nullptr) continue;  // dangling: not present
        ports[n] = ComPortInfo{n, target, describeLink(link, target)};
    }
    closedir(dir);
}

void addMappedPorts(std::map<int, ComPortInfo>& ports) {
    std::lock_guard<std::mutex> guard(mappedLock);
    for (auto& entry : mappedDevices)
        ports[entry.first] = ComPortInfo{entry.first, entry.second.device, entry.second.description};
}

std::vector<ComPortInfo> scanSystemPorts() {
    std::vector<ComPortInfo> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        std::string device = info.systemLocation().toStdString();
        int n = familyPort(device);
        if (n == 0) continue;
        std::string description = info.description().toStdString();
        if (description.empty()) description = info.manufacturer().toStdString();
        found.push_back(ComPortInfo{n, device, description});
    }
    return found;
}

// Asking the system for its serial ports walks every tty device (milliseconds of CPU);
// the list is refreshed every 2 s, so the answer is kept until /dev changes, which it
// does whenever a device node comes or goes.
std::mutex systemPortsLock;
bool systemPortsKnown = false;
timespec devChangedAt{};
std::vector<ComPortInfo> systemPorts;

std::vector<ComPortInfo> currentSystemPorts() {
    struct stat dev;
    bool devKnown = stat("/dev", &dev) == 0;
    std::lock_guard<std::mutex> guard(systemPortsLock);
    bool unchanged = devKnown && systemPortsKnown && dev.st_mtim.tv_sec == devChangedAt.tv_sec &&
                     dev.st_mtim.tv_nsec == devChangedAt.tv_nsec;
    if (!unchanged) {
        systemPorts = scanSystemPorts();
        systemPortsKnown = devKnown;
        if (devKnown) devChangedAt = dev.st_mtim;
    }
    return systemPorts;
}

void addSystemPorts(std::map<int, ComPortInfo>& ports) {
    for (const ComPortInfo& port : currentSystemPorts()) {
        if (ports.count(port.number) || linkExists(linkPath(port.number))) continue;
        ports[port.number] = port;
    }
}

}  // namespace

std::string ComPortDevicePath(int port) {
    if (port < 1 || port > kMaxComPort) return std::string();
    MappedDevice mapped;
    if (mappedDevice(port, &mapped)) return mapped.device;
    std::string link = linkPath(port);
    if (linkExists(link)) return link;
    return familyDevice(port);
}

std::vector<ComPortInfo> ListComPorts() {
    std::map<int, ComPortInfo> ports;
    addLinkedPorts(ports);
    addMappedPorts(ports);
    addSystemPorts(ports);
    std::vector<ComPortInfo> list;
    for (auto& entry : ports) list.push_back(entry.second);
    return list;
}

int SetComPortDevice(int port, const std::string& device, const std::string& description) {
    if (port < 1 || port > kMaxComPort) return kComErrBadArg;
    std::lock_guard<std::mutex> guard(mappedLock);
    if (device.empty()) mappedDevices.erase(port);
    else mappedDevices[port] = MappedDevice{device, description};
    return 0;
}

int FreeComPortNumber() {
    for (int n = 97; n <= kMaxComPort; ++n)
        if (!mappedDevice(n, nullptr) && !linkExists(linkPath(n))) return n;
    return 0;
}

int ComPortNumberOfDevice(const std::string& device) { return familyPort(device); }
