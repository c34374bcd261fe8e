// Windows's side of the port map: COMn is the system's own port n, unless a text file
// ports\comN beside the settings file names a network port for it. The ports present are
// the string values under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, where every serial driver
// enters its ports; the adapter's description and serial number come from SetupAPI, where
// the system knows the port as a device of the Ports class or of the COM port interface.
#include <windows.h>
// Need the types windows.h defines:
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/serial_rfc2217.h"
#include "platform/system/files.h"
#include "platform/system/wide_text.h"

namespace {

const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Decimal text with optional blanks around it and an optional sign, nothing else, as the
// port list reads the number after "COM". False when the text is not such a number.
bool decimalNumber(const std::wstring& text, long* value) {
    size_t i = 0;
    while (i < text.size() && iswspace(text[i])) ++i;
    bool negative = i < text.size() && text[i] == L'-';
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) ++i;
    size_t digitsAt = i;
    long number = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        number = number * 10 + (text[i] - L'0');
        if (number > 1000000) return false;
    }
    if (i == digitsAt) return false;
    while (i < text.size() && iswspace(text[i])) ++i;
    if (i != text.size()) return false;
    *value = negative ? -number : number;
    return true;
}

// The port numbers the registry lists now, each with the text stored for it.
std::map<int, std::wstring> registryPorts() {
    std::map<int, std::wstring> ports;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longestName, &longestData,
                         nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<wchar_t> name(longestName + 1);
        std::vector<wchar_t> data(longestData / sizeof(wchar_t) + 2);
        for (DWORD i = 0; i < count; ++i) {
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD dataBytes = static_cast<DWORD>((data.size() - 1) * sizeof(wchar_t));
            DWORD type = 0;
            if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                              &dataBytes) != ERROR_SUCCESS ||
                type != REG_SZ)
                continue;
            std::wstring text(data.data(), dataBytes / sizeof(wchar_t));
            text = text.substr(0, text.find(L'\0'));
            long number = 0;
            if (text.size() > 3 && decimalNumber(text.substr(3), &number) && number >= 1 && number <= kMaxComPort)
                ports[static_cast<int>(number)] = text;
        }
    }
    RegCloseKey(key);
    return ports;
}

struct Adapter {
    std::string description;
    bool usb = false;
    UsbAdapter identity;  // when usb: the ids and serial number
};

std::wstring deviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
    wchar_t text[512];
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type, reinterpret_cast<BYTE*>(text),
                                           sizeof text - sizeof(wchar_t), nullptr) ||
        type != REG_SZ)
        return std::wstring();
    text[511] = L'\0';
    return text;
}

std::wstring portNameOf(HDEVINFO set, SP_DEVINFO_DATA* device) {
    HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE) return std::wstring();
    wchar_t name[64] = L"";
    DWORD bytes = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    LONG read = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_SZ) return std::wstring();
    name[63] = L'\0';
    return name;
}

// "USB Serial Port (COM5)" reads "USB Serial Port" in a list that shows COM5 already.
std::wstring withoutPortSuffix(std::wstring name, const std::wstring& port) {
    std::wstring suffix = L" (" + port + L")";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

// The USB device a port belongs to, by its instance id ("USB\VID_0403&PID_6001\A50285BI").
// The port itself may sit below it (an FTDI bus, a function of a composite device), so
// the parents are asked too.
bool usbIdentity(DEVINST device, UsbAdapter* identity) {
    for (int depth = 0; depth < 3; ++depth) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = L"";
        if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return false;
        if (parseUsbInstanceId(narrow(id), identity)) return true;
        DEVINST parent;
        if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) return false;
        device = parent;
    }
    return false;
}

void addAdapters(const GUID* guid, DWORD flags, std::map<int, Adapter>& adapters) {
    HDEVINFO set = SetupDiGetClassDevsW(guid, nullptr, nullptr, DIGCF_PRESENT | flags);
    if (set == INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::wstring port = portNameOf(set, &device);
        int number = systemPortNumberOfDevice(narrow(port));
        if (number == 0 || adapters.count(number) != 0) continue;
        std::wstring description = withoutPortSuffix(deviceProperty(set, &device, SPDRP_FRIENDLYNAME), port);
        if (description.empty()) description = deviceProperty(set, &device, SPDRP_DEVICEDESC);
        Adapter adapter{narrow(description)};
        adapter.usb = usbIdentity(device.DevInst, &adapter.identity);
        adapter.identity.device = narrow(port);
        adapter.identity.description = adapter.description;
        adapters[number] = adapter;
    }
    SetupDiDestroyDeviceInfoList(set);
}

std::map<int, Adapter> knownAdapters() {
    std::map<int, Adapter> adapters;
    addAdapters(&kComPortInterface, DIGCF_DEVICEINTERFACE, adapters);
    addAdapters(&kPortsClass, 0, adapters);
    return adapters;
}

std::string portsFolder() {
    char dir[MAX_PATH * 3];
    if (GetProjectDir(dir, sizeof dir) != 0) return std::string();
    return std::string(dir) + "\\ports";
}

// The first line of a small regular file, or "".
std::string firstLineOf(const std::string& path) {
    File file;
    uint64_t size = 0;
    char text[256];
    if (!openRegularFileForReading(path, &file, &size, nullptr)) return std::string();
    long long length = file.read(text, sizeof text, nullptr);
    if (length <= 0) return std::string();
    std::string line(text, static_cast<size_t>(length));
    return line.substr(0, line.find_first_of("\r\n"));
}

// "com7" -> 7 (no leading zero, at most kMaxComPort), anything else -> 0.
int portFileNumber(const std::wstring& name) {
    if (name.size() < 4 || name.size() > 6 || _wcsnicmp(name.c_str(), L"com", 3) != 0 || name[3] == L'0') return 0;
    if (name.find_first_not_of(L"0123456789", 3) != std::wstring::npos) return 0;
    int n = std::stoi(name.substr(3));
    return n <= kMaxComPort ? n : 0;
}

std::string portFile(int port) {
    std::string folder = portsFolder();
    return folder.empty() ? std::string() : folder + "\\com" + std::to_string(port);
}

// What a ports\comN file lists: a well-formed network port (the first line of
// comN.description, else "network port HOST:PORT"), or the adapter it names by its
// identity while exactly one matches. False for a file that names neither.
bool addFilePort(std::map<int, ComPortInfo>& ports, int n) {
    std::string file = portFile(n);
    std::string label = firstLineOf(file + ".description");
    std::string words = usbAdapterTextInFile(file);
    if (!words.empty()) {
        auto found = findUsbAdapter(words);
        if (found) ports[n] = usbAdapterPortInfo(n, words, found.value(), label);
        return true;
    }
    std::string address = networkPortTextInFile(file);
    std::string description = networkPortDescription(address);
    if (description.empty()) return false;
    ports[n] = ComPortInfo{n, address, label.empty() ? description : label, ""};
    return true;
}

void addFilePorts(std::map<int, ComPortInfo>& ports) {
    std::string folder = portsFolder();
    if (folder.empty()) return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(folder + "\\com*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        int n = portFileNumber(found.cFileName);
        if (n != 0) addFilePort(ports, n);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

// A ports\comN file that names a network port or an adapter wins over the system's COMn;
// one that is refused stands for itself, so that its open says what is wrong with it.
std::string systemDevicePath(int port) {
    std::string file = portFile(port);
    NetworkPortFile named = file.empty() ? NetworkPortFile{} : readNetworkPortFile(file);
    std::string words = file.empty() ? std::string() : usbAdapterTextInFile(file);
    if (!words.empty()) return words;
    if (!named.names) return "COM" + std::to_string(port);
    return named.problem.empty() ? named.address : file;
}

std::map<int, ComPortInfo> systemPorts() {
    std::map<int, ComPortInfo> ports;
    std::map<int, Adapter> adapters = knownAdapters();
    for (const auto& entry : registryPorts()) {
        int n = entry.first;
        Adapter adapter = adapters.count(n) != 0 ? adapters[n] : Adapter{};
        ports[n] = ComPortInfo{n, systemDevicePath(n), adapter.description, adapter.identity.serialNumber};
    }
    addFilePorts(ports);
    return ports;
}

// "COM7", "com7", "\\.\COM7" -> 7; no leading zero, 1 to kMaxComPort.
int systemPortNumberOfDevice(const std::string& device) {
    std::string name = device;
    if (name.compare(0, 4, "\\\\.\\") == 0) name.erase(0, 4);
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0) return 0;
    std::string digits = name.substr(3);
    if (digits.size() > 3 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    int n = std::stoi(digits);
    return n <= kMaxComPort ? n : 0;
}

int systemPortNumberOfName(const std::string& name) { return systemPortNumberOfDevice(name); }

// Number n is always the system's COMn, so it belongs to another device unless `device`
// is that port.
bool systemNumberClaimedByOther(int n, const std::string& device) { return systemPortNumberOfDevice(device) != n; }

bool systemNumberVisiblyTaken(int n) {
    std::map<int, ComPortInfo> named;
    return registryPorts().count(n) != 0 || addFilePort(named, n);
}

std::vector<UsbAdapter> systemUsbAdapters() {
    std::vector<UsbAdapter> found;
    for (const auto& entry : knownAdapters())
        if (entry.second.usb) found.push_back(entry.second.identity);
    return found;
}
