// Port numbers to devices: mappings made inside this process first, then links in ports/
// beside the settings file, then the fixed device families. Enumeration asks Qt Serial Port which fixed-family devices
// are real serial ports (every /dev/ttyS* node exists whether or not a UART is behind it).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSerialPortInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "platform/char_device.h"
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

// Guards mappedDevices; the helpers named ...Locked expect it held.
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

std::string linkPath(int port) {
    std::string folder = portsFolder();
    return folder.empty() ? std::string() : folder + "/com" + std::to_string(port);
}

// What can be said about the entry ports/comN. A user who cannot search the settings
// folder (or a folder above it) cannot see whether the entry exists: that is Unknown,
// never Absent, because taking it for absent would open the fixed-family device of the
// same number, which is not the device the link names.
enum class EntryState { Absent, Present, Unknown };

EntryState entryState(const std::string& path) {
    if (path.empty()) return EntryState::Absent;  // no settings folder, so no links
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) return EntryState::Present;
    return (errno == ENOENT || errno == ENOTDIR) ? EntryState::Absent : EntryState::Unknown;
}

EntryState linkState(int port) { return entryState(linkPath(port)); }

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x, y;
    if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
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

// The first line of a small regular file, or "". Opened without blocking and checked
// before reading, so that a FIFO or a device under that name cannot stall the port list.
std::string readFirstLine(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string();
    struct stat info;
    char text[256];
    ssize_t length = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) length = read(fd, text, sizeof text);
    close(fd);
    if (length <= 0) return std::string();
    std::string line(text, static_cast<size_t>(length));
    return line.substr(0, line.find_first_of("\r\n"));
}

std::string describeLink(const std::string& link, const std::string& target) {
    std::string label = readFirstLine(link + ".description");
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
        // Only a terminal can be a port: a link to a file or to /dev/null, or a dangling
        // one, is not.
        struct stat info;
        char target[PATH_MAX];
        if (stat(link.c_str(), &info) != 0 || !mayBeTerminal(info.st_mode, info.st_rdev)) continue;
        if (realpath(link.c_str(), target) == nullptr) continue;
        ports[n] = ComPortInfo{n, target, describeLink(link, target), ""};
    }
    closedir(dir);
}

void addMappedPorts(std::map<int, ComPortInfo>& ports) {
    std::lock_guard<std::mutex> guard(mappedLock);
    for (auto& entry : mappedDevices)
        ports[entry.first] = ComPortInfo{entry.first, entry.second.device, entry.second.description, ""};
}

std::vector<ComPortInfo> scanSystemPorts() {
    std::vector<ComPortInfo> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        std::string device = info.systemLocation().toStdString();
        int n = familyPort(device);
        if (n == 0) continue;
        std::string description = info.description().toStdString();
        if (description.empty()) description = info.manufacturer().toStdString();
        found.push_back(ComPortInfo{n, device, description, info.serialNumber().toStdString()});
    }
    return found;
}

// Asking the system for its serial ports walks every tty device (milliseconds of CPU);
// the list is refreshed every 2 s, so the answer is kept until /dev changes, which it
// does whenever a device node comes or goes. A folder's time stamp ticks coarsely: a
// node added in the same tick as a scan would leave the stamp as the scan saw it, so a
// scan made within a second of the last change is not trusted the next time.
std::mutex systemPortsLock;
bool systemPortsTrusted = false;
timespec devChangedAt{};
std::vector<ComPortInfo> systemPorts;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::vector<ComPortInfo> currentSystemPorts() {
    struct stat dev;
    bool devKnown = stat("/dev", &dev) == 0;
    std::lock_guard<std::mutex> guard(systemPortsLock);
    if (devKnown && systemPortsTrusted && sameTime(dev.st_mtim, devChangedAt)) return systemPorts;
    timespec scannedAt{};
    clock_gettime(CLOCK_REALTIME, &scannedAt);
    systemPorts = scanSystemPorts();
    systemPortsTrusted = devKnown && scannedAt.tv_sec - dev.st_mtim.tv_sec >= 2;
    if (devKnown) devChangedAt = dev.st_mtim;
    return systemPorts;
}

void addSystemPorts(std::map<int, ComPortInfo>& ports) {
    for (const ComPortInfo& port : currentSystemPorts()) {
        if (ports.count(port.number) || linkState(port.number) != EntryState::Absent) continue;
        ports[port.number] = port;
    }
}

// A number for a new mapping: the mapping will win over any link of that number, so a
// link that cannot be examined does not make it taken; a visible one does, so as not to
// hide the user's own port.
bool freeNumberLocked(int n) { return mappedDevices.count(n) == 0 && linkState(n) != EntryState::Present; }

int lowestFreeNumberLocked() {
    for (int n = 97; n <= kMaxComPort; ++n)
        if (freeNumberLocked(n)) return n;
    return 0;
}

// True when ports/comN exists (or cannot be examined) and is not `device` itself.
bool linkClaimsOtherDevice(int n, const std::string& device) {
    std::string link = linkPath(n);
    switch (entryState(link)) {
        case EntryState::Absent: return false;
        case EntryState::Present: return !sameFile(link, device);
        case EntryState::Unknown: return true;
    }
    return true;
}

}  // namespace

std::string ComPortDevicePath(int port) {
    if (port < 1 || port > kMaxComPort) return std::string();
    MappedDevice mapped;
    if (mappedDevice(port, &mapped)) return mapped.device;
    std::string link = linkPath(port);
    if (entryState(link) != EntryState::Absent) return link;
    return familyDevice(port);
}

std::vector<ComPortInfo> ListComPorts() {
    std::map<int, ComPortInfo> ports;
    addLinkedPorts(ports);
    addMappedPorts(ports);  // a mapping overrides a link of the same number
    addSystemPorts(ports);
    std::vector<ComPortInfo> list;
    for (auto& entry : ports) list.push_back(entry.second);
    return list;
}

int SetComPortDevice(int port, const std::string& device, const std::string& description) {
    if (port < 1 || port > kMaxComPort) return kComErrBadArg;
    std::lock_guard<std::mutex> guard(mappedLock);
    if (device.empty())
        mappedDevices.erase(port);
    else
        mappedDevices[port] = MappedDevice{device, description};
    return 0;
}

int FreeComPortNumber() {
    std::lock_guard<std::mutex> guard(mappedLock);
    return lowestFreeNumberLocked();
}

int ComPortNumberOfDevice(const std::string& device) { return familyPort(device); }

int ComPortNumberForDevice(const std::string& device, const std::string& description) {
    if (device.empty()) return 0;
    std::lock_guard<std::mutex> guard(mappedLock);
    for (const auto& entry : mappedDevices)
        if (entry.second.device == device) return entry.first;
    int n = familyPort(device);
    if (n == 0 || mappedDevices.count(n) != 0 || linkClaimsOtherDevice(n, device)) n = lowestFreeNumberLocked();
    if (n != 0) mappedDevices[n] = MappedDevice{device, description};
    return n;
}
