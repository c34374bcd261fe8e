// USB serial adapters by their identity: the words usb:SERIAL and usb:VID:PID[:SERIAL]
// name an adapter whatever device (Linux) or COM number (Windows) the system gave it
// today. They stand where a port goes (--port, the first line of a file ports/comN) and
// are looked up afresh each time the port is opened or its presence asked.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/result.h"

// A USB serial adapter the system lists now.
struct UsbAdapter {
    int vendorId = 0;          // 0..0xFFFF
    int productId = 0;         // 0..0xFFFF
    std::string serialNumber;  // "" when the adapter has none
    std::string device;        // what opens it: "/dev/ttyUSB0", "COM5"
    std::string description;   // the product as the system names it, or ""
};

// The adapters this system lists now, sorted by device; none where the system has no
// USB (the browser).
std::vector<UsbAdapter> ListUsbAdapters();

// Replaces the system's list for this process with `adapters` (a program or a test that
// knows which adapters to pretend); std::nullopt gives the system's list back.
void SetUsbAdapterList(std::optional<std::vector<UsbAdapter>> adapters);

// What usb:... words ask for. The serial number is compared without regard to letter
// case, as Windows writes it in capitals whatever the adapter says.
struct UsbAdapterWords {
    std::optional<int> vendorId;
    std::optional<int> productId;
    std::string serialNumber;  // "": any
};

// True when `text` starts with "usb:" (in any letter case): meant as an adapter's
// identity, well formed or not.
bool isUsbAdapterText(const std::string& text);

// Reads usb:SERIAL or usb:VID:PID[:SERIAL] (VID and PID in hex, 1 to 4 digits, an
// optional 0x; the serial number is the rest, colons included). The problems of this
// file are in words that follow the port's name in a message ("usb:A1B2C3: no USB serial
// adapter ..."), so they start in lower case and end without a full stop.
enum class UsbWordsProblem { NotUsb, Malformed };
Result<UsbAdapterWords, UsbWordsProblem> parseUsbAdapterWords(const std::string& text);

// The adapters of `present` that `words` names, in the order of `present`.
std::vector<UsbAdapter> matchingUsbAdapters(const UsbAdapterWords& words, const std::vector<UsbAdapter>& present);

// One adapter for a line or a message: "/dev/ttyUSB0 (0403:6001, serial number A1B2C3,
// FT232R USB UART)".
std::string usbAdapterLabel(const UsbAdapter& adapter);

// The words that name `adapter` most closely: "usb:0403:6001:A1B2C3", or "usb:0403:6001"
// for one without a serial number.
std::string usbAdapterWords(const UsbAdapter& adapter);

// The one adapter that the words in `text` name among ListUsbAdapters(), or why not:
// NoMatch lists the adapters that are there, Several lists those that match.
enum class UsbLookupProblem { Malformed, NoMatch, Several };
Result<UsbAdapter, UsbLookupProblem> findUsbAdapter(const std::string& text);

// What opening `device` opens now: for an adapter's identity, the device of the one
// adapter it names (else the words themselves); any other device text as it is.
std::string deviceNamedNow(const std::string& device);
