// The bytes of a serial port on the network (RFC 2217): Telnet's framing of data,
// option negotiation and subnegotiations, and the COM-port option's commands. Pure code
// without I/O, shared by the backend and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace telnet {

constexpr uint8_t kIac = 255;   // interpret as command; doubled, a data byte 0xFF
constexpr uint8_t kDont = 254;  // the sender asks the peer to stop using an option
constexpr uint8_t kDo = 253;    // ... to use an option
constexpr uint8_t kWont = 252;  // the sender refuses, or stops using, an option
constexpr uint8_t kWill = 251;  // ... offers, or agrees to use, an option
constexpr uint8_t kSb = 250;    // a subnegotiation starts: option, bytes, IAC SE
constexpr uint8_t kSe = 240;    // ... ends

constexpr uint8_t kOptionBinary = 0;           // 8-bit data without translation
constexpr uint8_t kOptionSuppressGoAhead = 3;  // full duplex, no GA turns
constexpr uint8_t kOptionComPort = 44;         // RFC 2217

}  // namespace telnet

// The COM-port option's commands as the client sends them; the server answers each with
// the same command plus kComPortReplyOffset and the value it now uses.
namespace comport {

constexpr uint8_t kSetBaudRate = 1;  // 4 bytes, network order
constexpr uint8_t kSetDataSize = 2;  // 5..8
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopSize = 4;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kNotifyLineState = 6;
constexpr uint8_t kNotifyModemState = 7;
constexpr uint8_t kPurgeData = 12;
constexpr uint8_t kCommandCount = 13;
constexpr uint8_t kReplyOffset = 100;

constexpr uint8_t kParityNone = 1;
constexpr uint8_t kControlDtrOn = 8;
constexpr uint8_t kControlDtrOff = 9;
constexpr uint8_t kControlRtsOn = 11;
constexpr uint8_t kControlRtsOff = 12;
constexpr uint8_t kPurgeReceived = 1;  // what the server holds from the serial device

}  // namespace comport

// What the peer says besides data: a negotiation (WILL/WONT/DO/DONT) or a subnegotiation.
struct TelnetCommand {
    uint8_t verb = 0;  // telnet::kWill, kWont, kDo, kDont, or kSb
    uint8_t option = 0;
    std::string payload;  // a subnegotiation's bytes after the option, doubled 0xFF undone
};

// Told of the stream's parts in the order they arrived.
class TelnetListener {
public:
    virtual ~TelnetListener() = default;
    virtual void telnetData(const uint8_t* data, size_t count) = 0;
    virtual void telnetCommand(const TelnetCommand& command) = 0;
};

// Splits a received Telnet stream into data and commands. The stream may be cut anywhere:
// a command or subnegotiation left open at the end of one call is completed by the next.
// Other commands (NOP, GA, ...) are dropped. A subnegotiation keeps at most
// kMaxSubnegotiation bytes; more are dropped up to its end.
class TelnetDecoder {
public:
    static constexpr size_t kMaxSubnegotiation = 64;
    void feed(const uint8_t* bytes, size_t count, TelnetListener& listener);

private:
    enum class State { Data, Command, Option, SubOption, Sub, SubCommand };
    void command(uint8_t byte, TelnetListener& listener);
    State state_ = State::Data;
    TelnetCommand pending_;
};

// `count` data bytes as they go on the connection: every 0xFF doubled.
std::string telnetEscape(const uint8_t* data, size_t count);

// IAC `verb` `option`.
std::string telnetNegotiation(uint8_t verb, uint8_t option);

// IAC SB COM-PORT-OPTION `command` `value` IAC SE, every 0xFF byte of the command and
// the value doubled.
std::string comPortCommand(uint8_t command, const std::string& value);

// The 4 bytes of a SET-BAUDRATE value, most significant first.
std::string baudRateValue(uint32_t baudRate);
