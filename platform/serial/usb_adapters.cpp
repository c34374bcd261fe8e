// The identity words and their lookup, the same on every system; the list itself comes
// from the system's file (udev, SetupAPI) chosen in CMake.
#include "platform/serial/usb_adapters.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/serial/port_registry.h"

namespace {

// Resolves text such as usb:0403:6001:A1B2C3 to an adapter in three steps: parse the text into
// words, list the adapters present, keep those that match. findUsbAdapter chains the steps and
// accepts only a single match; deviceNamedNow reduces its result to a device name. The list comes
// from systemUsbAdapters() unless SetUsbAdapterList has stored a replacement, which is the only
// state shared between calls and is guarded by listLock.
constexpr char kScheme[] = "usb:";
// sizeof counts the terminating null, so one is taken off: 4 for "usb:".
constexpr size_t kSchemeLength = sizeof kScheme - 1;
const char kForms[] = "usb:SERIAL or usb:VID:PID[:SERIAL], VID and PID in hex";

std::mutex listLock;
// An empty vector here means no adapters at all; only nullopt lets the system be asked.
std::optional<std::vector<UsbAdapter>> givenList;

// Changes ASCII letters only, whatever the locale, so UTF-8 bytes compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool sameNoCase(const std::string& a, const std::string& b) {
    // The sizes must be compared first, because std::equal reads as many characters from b as a
    // has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// 1 to 4 hex digits after an optional 0x, or -1.
int hexId(std::string text) {
    if (text.size() > 2 && text[0] == '0' && lower(text[1]) == 'x') text.erase(0, 2);
    // Checked before std::stoul, which would throw on text without digits and accept a sign or
    // leading spaces. Four digits end at 0xFFFF, so the result fits an int and -1 stays free for
    // failure.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return -1;
    return static_cast<int>(std::stoul(text, nullptr, 16));
}

std::string hex4(int id) {
    char text[8];
    snprintf(text, sizeof text, "%04x", id & 0xFFFF);
    return text;
}

Error<UsbWordsProblem> malformed(const std::string& what) {
    return failure(UsbWordsProblem::Malformed, what + " (" + kForms + ")");
}

// "serial number A1B2C3", "0403:6001", "0403:6001 and serial number A1B2C3".
std::string wordsLabel(const UsbAdapterWords& w) {
    // The product ID is read on the strength of the vendor ID alone: the two must be set together,
    // as parseUsbAdapterWords does.
    std::string ids = w.vendorId ? hex4(*w.vendorId) + ":" + hex4(*w.productId) : std::string();
    std::string serial = w.serialNumber.empty() ? std::string() : "serial number " + w.serialNumber;
    if (ids.empty() || serial.empty()) return ids + serial;
    return ids + " and " + serial;
}

std::string labels(const std::vector<UsbAdapter>& adapters) {
    std::string text;
    for (const UsbAdapter& a : adapters) text += (text.empty() ? "" : "; ") + usbAdapterLabel(a);
    return text;
}

// Natural order for one family of names: COM2 before COM10, ttyUSB2 before ttyUSB10.
bool deviceBefore(const UsbAdapter& a, const UsbAdapter& b) {
    // Length decides before text, also between families; /dev/ttyACM0 and /dev/ttyUSB0 are equally
    // long, so there the letters decide.
    if (a.device.size() != b.device.size()) return a.device.size() < b.device.size();
    return a.device < b.device;
}

// "VID_0403" -> 0x0403, or -1.
int instanceId(const std::string& part, const char* prefix) {
    if (part.size() != 8 || !sameNoCase(part.substr(0, 4), prefix)) return -1;
    return hexId(part.substr(4));
}

}  // namespace

// Splits at the first and last backslash: USB\VID_0403&PID_6001\A1B2C3 has them at 3 and 21, which
// leaves 17 characters of IDs between them and the serial number after. On false the adapter is
// left unchanged; on true its device and description are still the caller's to fill.
bool parseUsbInstanceId(const std::string& id, UsbAdapter* adapter) {
    size_t first = id.find('\\');
    size_t last = id.rfind('\\');
    if (first == std::string::npos || first == last || !sameNoCase(id.substr(0, first), "USB")) return false;
    std::string ids = id.substr(first + 1, last - first - 1);
    size_t amp = ids.find('&');
    if (amp == std::string::npos) return false;
    int vendor = instanceId(ids.substr(0, amp), "VID_");
    // Takes everything after the first &, so a further part such as &MI_00 breaks the length of 8
    // and the ID is refused.
    int product = instanceId(ids.substr(amp + 1), "PID_");
    if (vendor < 0 || product < 0) return false;
    adapter->vendorId = vendor;
    adapter->productId = product;
    std::string serial = id.substr(last + 1);
    // Windows puts an & into the last part when it makes one up for a device without a serial
    // number, so such text must not pass for one.
    adapter->serialNumber = serial.find('&') == std::string::npos ? serial : std::string();
    return true;
}

std::vector<UsbAdapter> ListUsbAdapters() {
    std::optional<std::vector<UsbAdapter>> given;
    {
        // Held only for the copy, so a slow system query never blocks SetUsbAdapterList.
        std::lock_guard<std::mutex> guard(listLock);
        given = givenList;
    }
    std::vector<UsbAdapter> adapters = given ? std::move(*given) : systemUsbAdapters();
    std::stable_sort(adapters.begin(), adapters.end(), deviceBefore);
    return adapters;
}

void SetUsbAdapterList(std::optional<std::vector<UsbAdapter>> adapters) {
    std::lock_guard<std::mutex> guard(listLock);
    givenList = std::move(adapters);
}

bool isUsbAdapterText(const std::string& text) {
    return text.size() >= kSchemeLength && sameNoCase(text.substr(0, kSchemeLength), kScheme);
}

// Without a colon everything is a serial number, so usb:0403 asks for serial 0403, not a vendor.
// For usb:0403:6001:A1:B2 the colons are found at 4 and 9 of the rest, giving 0403, 6001 and the
// serial number A1:B2.
Result<UsbAdapterWords, UsbWordsProblem> parseUsbAdapterWords(const std::string& text) {
    if (!isUsbAdapterText(text)) return failure(UsbWordsProblem::NotUsb, "not a USB adapter's identity");
    std::string rest = text.substr(kSchemeLength);
    // Runs before any message quotes the whole text, so control characters are not echoed. The
    // cast keeps UTF-8 bytes from turning negative and counting as below 0x20.
    for (char c : rest)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return malformed("a control character in " + text.substr(0, kSchemeLength) + "...");
    if (rest.empty()) return malformed("nothing after usb:");
    UsbAdapterWords words;
    size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        words.serialNumber = rest;
        return words;
    }
    size_t second = rest.find(':', colon + 1);
    int vendor = hexId(rest.substr(0, colon));
    int product = hexId(rest.substr(colon + 1, second == std::string::npos ? std::string::npos : second - colon - 1));
    if (vendor < 0 || product < 0) return malformed("no VID:PID in " + text);
    words.vendorId = vendor;
    words.productId = product;
    if (second == std::string::npos) return words;
    words.serialNumber = rest.substr(second + 1);
    // An empty serial number would match any adapter, so a trailing colon is refused instead of
    // widening the search.
    if (words.serialNumber.empty()) return malformed("an empty serial number in " + text);
    return words;
}

std::vector<UsbAdapter> matchingUsbAdapters(const UsbAdapterWords& words, const std::vector<UsbAdapter>& present) {
    std::vector<UsbAdapter> found;
    for (const UsbAdapter& a : present) {
        if (words.vendorId && (a.vendorId != *words.vendorId || a.productId != *words.productId)) continue;
        // An adapter without a serial number fails this test whenever the words contain one.
        if (!words.serialNumber.empty() && !sameNoCase(a.serialNumber, words.serialNumber)) continue;
        found.push_back(a);
    }
    return found;
}

std::string usbAdapterLabel(const UsbAdapter& a) {
    std::string serial = a.serialNumber.empty() ? "no serial number" : "serial number " + a.serialNumber;
    std::string text = a.device + " (" + hex4(a.vendorId) + ":" + hex4(a.productId) + ", " + serial;
    return text + (a.description.empty() ? "" : ", " + a.description) + ")";
}

// The result parses back to the same IDs and serial number. Two adapters of one product without
// serial numbers share the same words, and findUsbAdapter then answers Several.
std::string usbAdapterWords(const UsbAdapter& a) {
    std::string words = kScheme + hex4(a.vendorId) + ":" + hex4(a.productId);
    return a.serialNumber.empty() ? words : words + ":" + a.serialNumber;
}

Result<UsbAdapter, UsbLookupProblem> findUsbAdapter(const std::string& text) {
    auto words = parseUsbAdapterWords(text);
    if (!words) return failure(UsbLookupProblem::Malformed, words.sentence());
    // One snapshot serves both the match and the message, so the adapters listed are those that
    // were searched.
    std::vector<UsbAdapter> present = ListUsbAdapters();
    std::vector<UsbAdapter> found = matchingUsbAdapters(words.value(), present);
    if (found.size() == 1) return found[0];
    if (found.size() > 1)
        return failure(UsbLookupProblem::Several, std::to_string(found.size()) + " USB serial adapters have " +
                                                      wordsLabel(words.value()) + ": " + labels(found) +
                                                      "; name one by its serial number, or by its device");
    std::string there =
        present.empty() ? "there is no USB serial adapter at all" : "adapters there: " + labels(present);
    return failure(UsbLookupProblem::NoMatch,
                   "no USB serial adapter with " + wordsLabel(words.value()) + " is there (" + there + ")");
}

std::string deviceNamedNow(const std::string& device) {
    // Ordinary device names return here without the adapters being listed.
    if (!isUsbAdapterText(device)) return device;
    auto found = findUsbAdapter(device);
    return found ? found->device : device;
}
