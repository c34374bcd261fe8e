// Linux's side of the port map: links in ports/ beside the settings file win (or regular
// files there that name a network port), then the fixed device families. Which family
// devices are real serial ports comes from udev (every /dev/ttyS* node exists whether or
// not a UART is behind it), which also names each USB adapter and its serial number.
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/char_device.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/serial_rfc2217.h"

namespace {

struct DeviceFamily {
    const char* prefix;
    int firstPort;
};

const DeviceFamily kFamilies[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kFamilySize = 32;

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

// A file in ports/ naming a well-formed network port address is that port.
bool addNetworkPort(std::map<int, ComPortInfo>& ports, int n, const std::string& file) {
    std::string address = networkPortTextInFile(file);
    std::string description = networkPortDescription(address);
    if (description.empty()) return false;
    std::string label = readFirstLine(file + ".description");
    ports[n] = ComPortInfo{n, address, label.empty() ? description : label, ""};
    return true;
}

// A file in ports/ naming an adapter by its identity is that adapter while exactly one
// matches it.
bool addUsbAdapterPort(std::map<int, ComPortInfo>& ports, int n, const std::string& file) {
    std::string words = usbAdapterTextInFile(file);
    if (words.empty()) return false;
    auto found = findUsbAdapter(words);
    if (found) ports[n] = usbAdapterPortInfo(n, words, found.value(), readFirstLine(file + ".description"));
    return true;
}

void addLinkedPorts(std::map<int, ComPortInfo>& ports) {
    std::string folder = portsFolder();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        int n = linkNumber(entry->d_name);
        if (n == 0) continue;
        std::string link = folder + "/" + entry->d_name;
        if (addNetworkPort(ports, n, link) || addUsbAdapterPort(ports, n, link)) continue;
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

// A udev property or attribute as text, "" when absent.
std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// What udev's hardware database and the USB descriptors call the adapter; the model's
// encoded form uses '_' for blanks.
std::string describeUdevDevice(udev_device* device) {
    std::string name = text(udev_device_get_property_value(device, "ID_MODEL_FROM_DATABASE"));
    if (name.empty()) name = text(udev_device_get_property_value(device, "ID_MODEL"));
    for (char& c : name)
        if (c == '_') c = ' ';
    if (name.empty()) name = text(udev_device_get_property_value(device, "ID_VENDOR_FROM_DATABASE"));
    return name;
}

// A tty with no parent device is virtual (a console, a pseudo-terminal); a UART slot the
// 8250 driver keeps without hardware behind it has the type 0 (unknown).
bool isRealSerialPort(udev_device* device) {
    udev_device* parent = udev_device_get_parent(device);
    if (parent == nullptr) return false;
    if (text(udev_device_get_driver(parent)) != "serial8250") return true;
    std::string type = text(udev_device_get_sysattr_value(device, "type"));
    return !type.empty() && type != "0";
}

// Calls `visit` with every tty device udev knows.
void forEachTty(const std::function<void(udev_device*)>& visit) {
    udev* context = udev_new();
    if (context == nullptr) return;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    udev_enumerate_add_match_subsystem(enumerate, "tty");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        visit(device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    udev_unref(context);
}

// An adapter's ids as the USB device's descriptors give them (sysfs, so that no udev
// daemon need have seen it), -1 when absent.
int hexAttribute(udev_device* device, const char* name) {
    std::string value = text(udev_device_get_sysattr_value(device, name));
    if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return -1;
    return static_cast<int>(std::strtol(value.c_str(), nullptr, 16));
}

// The USB device a tty sits on (through its interface), as an adapter; false for a tty
// that is not on USB.
bool usbAdapterOf(udev_device* tty, UsbAdapter* adapter) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    if (usb == nullptr) return false;
    adapter->vendorId = hexAttribute(usb, "idVendor");
    adapter->productId = hexAttribute(usb, "idProduct");
    if (adapter->vendorId < 0 || adapter->productId < 0) return false;
    adapter->serialNumber = text(udev_device_get_sysattr_value(usb, "serial"));
    adapter->device = text(udev_device_get_devnode(tty));
    adapter->description = describeUdevDevice(tty);
    if (adapter->description.empty()) adapter->description = text(udev_device_get_sysattr_value(usb, "product"));
    return !adapter->device.empty();
}

// What one walk over the tty devices finds: the serial ports of the fixed families and
// every tty on a USB adapter.
struct SystemScan {
    std::vector<ComPortInfo> ports;
    std::vector<UsbAdapter> adapters;
};

SystemScan scanSystem() {
    SystemScan found;
    forEachTty([&found](udev_device* device) {
        std::string node = text(udev_device_get_devnode(device));
        int n = familyPort(node);
        if (n != 0 && isRealSerialPort(device))
            found.ports.push_back(ComPortInfo{n, node, describeUdevDevice(device),
                                              text(udev_device_get_property_value(device, "ID_SERIAL_SHORT"))});
        UsbAdapter adapter;
        if (usbAdapterOf(device, &adapter)) found.adapters.push_back(adapter);
    });
    return found;
}

// Asking the system for its serial ports and adapters walks every tty device (milliseconds of CPU);
// the list is refreshed every 2 s, so the answer is kept until /dev changes, which it
// does whenever a device node comes or goes. A folder's time stamp ticks coarsely: a
// node added in the same tick as a scan would leave the stamp as the scan saw it, so a
// scan made within a second of the last change is not trusted the next time.
std::mutex systemPortsLock;
bool systemPortsTrusted = false;
timespec devChangedAt{};
SystemScan lastScan;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

SystemScan currentScan() {
    struct stat dev;
    bool devKnown = stat("/dev", &dev) == 0;
    std::lock_guard<std::mutex> guard(systemPortsLock);
    if (devKnown && systemPortsTrusted && sameTime(dev.st_mtim, devChangedAt)) return lastScan;
    timespec scannedAt{};
    clock_gettime(CLOCK_REALTIME, &scannedAt);
    lastScan = scanSystem();
    systemPortsTrusted = devKnown && scannedAt.tv_sec - dev.st_mtim.tv_sec >= 2;
    if (devKnown) devChangedAt = dev.st_mtim;
    return lastScan;
}

void addSystemPorts(std::map<int, ComPortInfo>& ports) {
    for (const ComPortInfo& port : currentScan().ports) {
        if (ports.count(port.number) || linkState(port.number) != EntryState::Absent) continue;
        ports[port.number] = port;
    }
}

}  // namespace

std::string systemDevicePath(int port) {
    std::string link = linkPath(port);
    if (entryState(link) == EntryState::Absent) return familyDevice(port);
    std::string address = networkPortTextInFile(link);
    if (address.empty()) address = usbAdapterTextInFile(link);
    return address.empty() ? link : address;
}

std::map<int, ComPortInfo> systemPorts() {
    std::map<int, ComPortInfo> ports;
    addLinkedPorts(ports);
    addSystemPorts(ports);
    return ports;
}

int systemPortNumberOfDevice(const std::string& device) { return familyPort(device); }

// /dev/ttyUSB0 is COM33 only while no ports/com33 link says otherwise, so a path never
// names a number by itself.
int systemPortNumberOfName(const std::string&) { return 0; }

bool systemNumberClaimedByOther(int n, const std::string& device) {
    std::string link = linkPath(n);
    switch (entryState(link)) {
        case EntryState::Absent: return false;
        case EntryState::Present: return !sameFile(link, device);
        case EntryState::Unknown: return true;
    }
    return true;
}

bool systemNumberVisiblyTaken(int n) { return linkState(n) == EntryState::Present; }

// Asked each time a port named by an adapter's identity opens or is looked for (a station
// asks several times a second), so the walk is kept as for the port list.
std::vector<UsbAdapter> systemUsbAdapters() { return currentScan().adapters; }
