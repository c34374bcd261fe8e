// Network ports in the browser: a page cannot open a TCP connection, so a device server
// on the network (RFC 2217) is out of its reach, and such a port is refused when opened.
#include "platform/serial/serial_rfc2217.h"

bool isNetworkPortText(const std::string& device) { return device.rfind(kNetworkPortScheme, 0) == 0; }

std::unique_ptr<SerialPort> openNetworkPort(const std::string&, const LineSettings&, const ComStopCheck&,
                                            OpenFailure* failure) {
    *failure = {kComErrNoDevice, "a web page cannot reach a device server on the network; use the ventrik program"};
    return nullptr;
}

// A page has no ports/ folder of files that could name a network port.
NetworkPortFile readNetworkPortFile(const std::string&) { return NetworkPortFile{}; }

std::string networkPortTextInFile(const std::string&) { return ""; }
