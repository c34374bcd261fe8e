// Serial ports on the network: a device text rfc2217://HOST:PORT names the serial port of
// a device server (ser2net and the like) that speaks Telnet's COM-port option (RFC 2217).
#pragma once

#include <memory>
#include <string>

#include "platform/serial/serial_port.h"

// The scheme that makes a device text a network port address.
constexpr char kNetworkPortScheme[] = "rfc2217://";

// How long each stage of the open may take, in seconds.
constexpr double kNetworkConnectTimeout = 5.0;      // the name lookup and the TCP connection
constexpr double kNetworkNegotiationTimeout = 5.0;  // then until the line settings are confirmed
// A server confirms each SET-CONTROL and PURGE-DATA; one that does not within this time
// (ser2net in front of a pseudo-terminal never confirms SET-CONTROL) is taken not to do so.
constexpr double kNetworkReplyWait = 0.5;
// On closing, what the server's line is given beyond the time the last bytes take on it,
// before the connection ends (a server may cut off what its port has not sent).
constexpr double kNetworkCloseGrace = 0.05;

struct NetworkPortAddress {
    std::string host;  // a name, a dotted IPv4 address, or an IPv6 address without brackets
    int port = 0;      // 1..65535
};

// True when `device` starts with the scheme: it is meant as a network port, well formed
// or not.
bool isNetworkPortText(const std::string& device);

// Reads rfc2217://HOST:PORT (an IPv6 host in brackets: rfc2217://[::1]:2217). Returns
// true, or false with `problem` saying what is wrong, in words.
bool parseNetworkPortAddress(const std::string& text, NetworkPortAddress* address, std::string* problem);

// "network port HOST:PORT" for a well-formed address, else "".
std::string networkPortDescription(const std::string& text);

// What the regular file at `path` says of a network port. Nothing but a regular file is
// opened, so a FIFO or a device under that name cannot stall the caller; at most 255
// bytes are read.
struct NetworkPortFile {
    bool names = false;   // its first line, blanks around it left out, starts with the scheme
    std::string address;  // that line, when it names a port and holds no control character
    std::string problem;  // why it is refused: that line holds a NUL byte or a control character
};
NetworkPortFile readNetworkPortFile(const std::string& path);

// readNetworkPortFile's address: "" for a file that names no network port, or is refused.
std::string networkPortTextInFile(const std::string& path);

// Connects, negotiates the COM-port option and sets the line to `settings` (no parity,
// no flow control, modem lines untouched), waiting at most kNetworkConnectTimeout (the
// name lookup included) and then kNetworkNegotiationTimeout; `stop` ends every wait at
// once (kComErrStopped). Returns the port, or null with `failure` filled in.
std::unique_ptr<SerialPort> openNetworkPort(const std::string& address, const LineSettings& settings,
                                            const ComStopCheck& stop, OpenFailure* failure);
