// A serial port on a device server, reached over TCP with Telnet's COM-port option (RFC
// 2217): the client offers the option, the server takes it, and from then on the client
// sets the rate, the framing and the modem lines of the server's serial port by
// subnegotiations that travel in the same stream as the data. Every wait runs to the
// caller's deadline or to one of the named time-outs; a connection the server closes is
// a device failure.
#include "platform/serial/serial_rfc2217.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/rfc2217_codec.h"
#include "platform/serial/socket.h"
#include "platform/serial/stop_wait.h"
#include "platform/system/files.h"

namespace {

using namespace telnet;

constexpr size_t kOutboxLimit = 4096;      // escaped bytes held back while the connection has no room
constexpr size_t kInboxLimit = 64 * 1024;  // received data not read yet
constexpr int kReceiveChunk = 4096;
constexpr size_t kServerTextLimit = 120;  // of what a server says before it hangs up

std::string seconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%g s", value);
    return text;
}

// ------------------------------------------------------------------- the address

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool hostNameCharacters(const std::string& host) {
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") ==
           std::string::npos;
}

bool ipv6Characters(const std::string& host) {
    return host.find(':') != std::string::npos &&
           host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

// Splits HOST:PORT or [HOST]:PORT; returns the problem, or "".
std::string splitAddress(const std::string& rest, std::string* host, std::string* port) {
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return "the IPv6 address has no closing bracket";
        *host = rest.substr(1, close - 1);
        if (host->empty()) return "the host is missing";
        if (!ipv6Characters(*host)) return "\"" + *host + "\" is not an IPv6 address";
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return "the port is missing";
        *port = rest.substr(close + 2);
        return std::string();
    }
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return rest.empty() ? "the host is missing" : "the port is missing";
    *host = rest.substr(0, colon);
    *port = rest.substr(colon + 1);
    if (host->empty()) return "the host is missing";
    if (!hostNameCharacters(*host))
        return "\"" + *host + "\" is not a host name or address (an IPv6 address goes in brackets)";
    return std::string();
}

// ------------------------------------------------------------------- the port

enum class OptionState : uint8_t { Off, Requested, On };

bool weOffer(uint8_t option) {
    return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}

bool weAccept(uint8_t option) { return option == kOptionBinary || option == kOptionSuppressGoAhead; }

struct Reply {
    unsigned count = 0;  // answers received to this command
    std::string value;   // the latest one's value
};

class NetworkPort : public SerialPort, private TelnetListener {
public:
    NetworkPort(std::unique_ptr<TcpConnection> connection, long baudRate)
        : connection_(std::move(connection)), byteTime_(10.0 / static_cast<double>(baudRate)) {}

    // A server may cut off what its serial port has not sent yet when the connection ends
    // (ser2net flushes the port), and the last bytes are often the ones that matter (the
    // command that starts the application). So the close waits until the server has
    // answered a question asked after them, and for their time on the line; a stopped
    // session waits for nothing.
    void closing(const ComStopCheck& stop) override {
        StopScope scope(*this, stop);
        if (gone_ || settingUp_ || (stop && stop())) return;
        double deadline = Timer() + kNetworkReplyWait;
        unsigned before = replies_[comport::kSetDataSize].count;
        if (sendCommand(comport::kSetDataSize, std::string(1, '\0'), deadline) > 0)
            awaitReply(comport::kSetDataSize, before, deadline);
        double quietAt = std::min(lineIdleAt_ + kNetworkCloseGrace, Timer() + kNetworkReplyWait);
        waitUnlessStopped(
            [](double until) {
                Delay(until - Timer());
                return 0;
            },
            quietAt, stop);
    }

    // The negotiation and the line settings. Returns true, or false with `failure` filled in.
    bool setUp(const LineSettings& line, const ComStopCheck& stop, OpenFailure* failure);

    int read(uint8_t* buffer, int maxCount, double deadline) override {
        for (;;) {
            if (!inbox_.empty()) {
                int n = std::min(maxCount, static_cast<int>(inbox_.size()));
                memcpy(buffer, inbox_.data(), static_cast<size_t>(n));
                inbox_.erase(0, static_cast<size_t>(n));
                return n;
            }
            if (gone_) return kComErrIo;
            if (pump(deadline) == 0) return 0;
        }
    }

    int write(const uint8_t* data, int count, double deadline) override {
        // A connection the server has closed takes a write or two before the system
        // notices; its end, already received, tells at once.
        if (gone_ || pump(0) < 0) return kComErrIo;
        int accepted = 0;
        while (accepted < count) {
            while (accepted < count && outbox_.size() < kOutboxLimit) {
                outbox_ += static_cast<char>(data[accepted]);
                if (data[accepted++] == kIac) outbox_ += static_cast<char>(kIac);
            }
            int sent = flushOutbox(deadline);
            if (sent < 0) return kComErrIo;
            if (sent == 0) break;
        }
        lineIdleAt_ = std::max(lineIdleAt_, Timer()) + accepted * byteTime_;
        return accepted;
    }

    int pendingOutput() override {
        if (gone_ || flushOutbox(0) < 0) return kComErrIo;
        return static_cast<int>(outbox_.size()) + connection_->unsentBytes();
    }

    int pendingInput() override {
        if (!gone_) pump(0);
        if (!inbox_.empty()) return static_cast<int>(inbox_.size());
        return gone_ ? kComErrIo : 0;
    }

    int flushInput(const ComStopCheck& stop) override;
    int setModemLine(ModemLine line, bool asserted, const ComStopCheck& stop) override;

private:
    // The caller's stop check, for the length of one call that waits on the server.
    class StopScope {
    public:
        StopScope(NetworkPort& port, const ComStopCheck& stop) : port_(port) { port_.stop_ = &stop; }
        ~StopScope() { port_.stop_ = nullptr; }
        StopScope(const StopScope&) = delete;
        StopScope& operator=(const StopScope&) = delete;

    private:
        NetworkPort& port_;
    };
    // Waits for the connection to be readable or writable, as TcpConnection does, or
    // kWaitStopped once the stop check of the call in progress says so.
    int awaitSocket(bool writable, double deadline) {
        auto wait = [this, writable](double until) {
            return writable ? connection_->waitWritable(until) : connection_->waitReadable(until);
        };
        return waitUnlessStopped(wait, deadline, stop_ != nullptr ? *stop_ : noStop_);
    }

    // Data nobody reads is dropped past a limit, as a serial driver's buffer overruns,
    // while the commands around it are still taken.
    void telnetData(const uint8_t* data, size_t count) override {
        size_t room = inbox_.size() < kInboxLimit ? kInboxLimit - inbox_.size() : 0;
        inbox_.append(reinterpret_cast<const char*>(data), std::min(count, room));
    }
    void telnetCommand(const TelnetCommand& command) override;
    void answerNegotiation(uint8_t verb, uint8_t option);
    void takeReply(const std::string& payload);

    void request(uint8_t verb, uint8_t option) {
        (verb == kWill ? ours_ : theirs_)[option] = OptionState::Requested;
        outbox_ += telnetNegotiation(verb, option);
    }
    // Queues a COM-port command and sends what is queued. Returns 1, 0 at the deadline
    // with bytes still queued, kComErrStopped, or kComErrIo.
    int sendCommand(uint8_t command, const std::string& value, double deadline) {
        outbox_ += comPortCommand(command, value);
        return flushOutbox(deadline);
    }
    int flushOutbox(double deadline);
    int pump(double deadline);
    int awaitReply(uint8_t command, unsigned before, double deadline);
    bool lineAsAsked(const LineSettings& line) const;
    std::string serverText() const;

    std::unique_ptr<TcpConnection> connection_;
    const ComStopCheck* stop_ = nullptr;  // set by a StopScope
    const ComStopCheck noStop_;
    TelnetDecoder decoder_;
    std::array<OptionState, 256> ours_{};    // what we do: WILL, answered by DO
    std::array<OptionState, 256> theirs_{};  // what the server does: DO, answered by WILL
    bool settingUp_ = true;                  // the open is in progress
    bool comPortRefused_ = false;
    std::array<Reply, comport::kCommandCount> replies_;
    bool purgeAwaited_ = false;        // data before the server's PURGE-DATA answer is old
    bool controlUnconfirmed_ = false;  // the server left a SET-CONTROL unanswered
    bool purgeUnconfirmed_ = false;    // ... a PURGE-DATA
    std::string inbox_;                // data received, not read yet
    std::string outbox_;               // bytes for the server the connection has not taken yet, escaped
    bool gone_ = false;                // the server closed the connection, or it failed
    double byteTime_;                  // seconds a byte takes on the server's line
    double lineIdleAt_ = 0;            // when the server's line is done with what was written
};

void NetworkPort::telnetCommand(const TelnetCommand& command) {
    if (command.verb != kSb) {
        answerNegotiation(command.verb, command.option);
    } else if (command.option == kOptionComPort) {
        takeReply(command.payload);
    }
}

// Answers only what changes an option's state, so two sides never echo each other's
// answers back and forth; a request we made is answered, not answered again.
void NetworkPort::answerNegotiation(uint8_t verb, uint8_t option) {
    switch (verb) {
        case kDo:
            if (!weOffer(option)) {
                outbox_ += telnetNegotiation(kWont, option);
            } else if (ours_[option] != OptionState::On) {
                if (ours_[option] == OptionState::Off) outbox_ += telnetNegotiation(kWill, option);
                ours_[option] = OptionState::On;
            }
            break;
        case kDont:
            // The refusal of our offer, before it was taken or after.
            if (option == kOptionComPort) comPortRefused_ = true;
            if (ours_[option] == OptionState::On) outbox_ += telnetNegotiation(kWont, option);
            ours_[option] = OptionState::Off;
            break;
        case kWill:
            if (!weAccept(option)) {
                outbox_ += telnetNegotiation(kDont, option);
            } else if (theirs_[option] != OptionState::On) {
                if (theirs_[option] == OptionState::Off) outbox_ += telnetNegotiation(kDo, option);
                theirs_[option] = OptionState::On;
            }
            break;
        case kWont:
            // A server that says it will not do the COM-port option before it took ours
            // means it has none.
            if (option == kOptionComPort && ours_[option] != OptionState::On) comPortRefused_ = true;
            if (theirs_[option] == OptionState::On) outbox_ += telnetNegotiation(kDont, option);
            theirs_[option] = OptionState::Off;
            break;
    }
}

void NetworkPort::takeReply(const std::string& payload) {
    if (payload.empty()) return;
    int code = static_cast<uint8_t>(payload[0]) - comport::kReplyOffset;
    if (code < 0 || code >= comport::kCommandCount) return;
    Reply& reply = replies_[static_cast<size_t>(code)];
    ++reply.count;
    reply.value = payload.substr(1);
    // Whatever the device sent before the line was set is not for this session.
    if (settingUp_ && code >= comport::kSetBaudRate && code <= comport::kSetStopSize) inbox_.clear();
    if (code == comport::kSetControl) controlUnconfirmed_ = false;
    if (code == comport::kPurgeData) {
        purgeUnconfirmed_ = false;
        if (purgeAwaited_) inbox_.clear();
        purgeAwaited_ = false;
    }
}

int NetworkPort::flushOutbox(double deadline) {
    while (!outbox_.empty()) {
        int n = connection_->send(reinterpret_cast<const uint8_t*>(outbox_.data()), static_cast<int>(outbox_.size()));
        if (n > 0) {
            outbox_.erase(0, static_cast<size_t>(n));
            continue;
        }
        int ready = n < 0 ? kSocketGone : awaitSocket(true, deadline);
        if (ready == 0) return 0;
        if (ready == kWaitStopped) return kComErrStopped;
        if (ready < 0) {
            gone_ = true;
            return kComErrIo;
        }
    }
    return 1;
}

// Takes what has arrived, waiting for it until `deadline`: data into the inbox, commands
// answered. Returns 1 when something arrived, 0 at the deadline, kComErrStopped, or
// kComErrIo.
int NetworkPort::pump(double deadline) {
    for (;;) {
        if (gone_) return kComErrIo;
        int ready = awaitSocket(false, deadline);
        if (ready == 0) return 0;
        if (ready == kWaitStopped) return kComErrStopped;
        uint8_t chunk[kReceiveChunk];
        int n = ready < 0 ? kSocketGone : connection_->receive(chunk, sizeof chunk);
        if (n < 0) {
            gone_ = true;
            return kComErrIo;
        }
        if (n == 0) {
            if (Timer() >= deadline) return 0;
            continue;
        }
        decoder_.feed(chunk, static_cast<size_t>(n), *this);
        // Answers to the server's negotiation go out at once, without waiting for room.
        if (flushOutbox(0) < 0) return kComErrIo;
        return 1;
    }
}

// Waits until the server has answered `command` more than `before` times. Returns 1, 0 at
// the deadline, kComErrStopped, or kComErrIo.
int NetworkPort::awaitReply(uint8_t command, unsigned before, double deadline) {
    while (replies_[command].count == before) {
        int r = pump(deadline);
        if (r <= 0) return r;
    }
    return 1;
}

bool NetworkPort::lineAsAsked(const LineSettings& line) const {
    auto byte = [this](uint8_t command) {
        const std::string& v = replies_[command].value;
        return v.size() == 1 ? static_cast<int>(static_cast<uint8_t>(v[0])) : -1;
    };
    return replies_[comport::kSetBaudRate].value == baudRateValue(static_cast<uint32_t>(line.baudRate)) &&
           byte(comport::kSetDataSize) == line.dataBits && byte(comport::kSetParity) == comport::kParityNone &&
           byte(comport::kSetStopSize) == line.stopBits;
}

// The printable part of what the server sent before it hung up (ser2net says why it
// cannot open its device), trimmed to one short line.
std::string NetworkPort::serverText() const {
    std::string text;
    for (char c : inbox_) {
        if (c == '\r' || c == '\n') {
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else if (c >= 0x20 && c < 0x7F) {
            text += c;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > kServerTextLimit) text = text.substr(0, kServerTextLimit) + "...";
    return text;
}

bool NetworkPort::setUp(const LineSettings& line, const ComStopCheck& stop, OpenFailure* failure) {
    StopScope scope(*this, stop);
    double deadline = Timer() + kNetworkNegotiationTimeout;
    auto fail = [&](int code, const std::string& cause) {
        *failure = {code, cause};
        return false;
    };
    // A wait the stop ended, or a connection the server closed.
    auto ended = [&](int result) {
        if (result == kComErrStopped) return fail(kComErrStopped, "stopped");
        std::string said = serverText();
        return fail(kComErrOpen, "the server closed the connection during the negotiation" +
                                     (said.empty() ? std::string() : ": \"" + said + "\""));
    };
    request(kWill, kOptionComPort);
    request(kWill, kOptionBinary);
    request(kDo, kOptionBinary);
    request(kWill, kOptionSuppressGoAhead);
    request(kDo, kOptionSuppressGoAhead);
    int sent = flushOutbox(deadline);
    if (sent < 0) return ended(sent);
    for (;;) {
        if (comPortRefused_)
            return fail(kComErrNotSerial,
                        "the server refuses the COM-port option (RFC 2217); a ser2net accepter needs telnet(rfc2217)");
        if (ours_[kOptionComPort] == OptionState::On) break;
        int r = pump(deadline);
        if (r < 0) return ended(r);
        if (r == 0)
            return fail(kComErrNotSerial,
                        "negotiation time-out: the server does not answer the COM-port option (RFC "
                        "2217) within " +
                            seconds(kNetworkNegotiationTimeout));
    }
    const uint8_t settingCommands[] = {comport::kSetBaudRate, comport::kSetDataSize, comport::kSetParity,
                                       comport::kSetStopSize};
    unsigned before[comport::kCommandCount] = {};
    for (uint8_t c : settingCommands) before[c] = replies_[c].count;
    outbox_ += comPortCommand(comport::kSetBaudRate, baudRateValue(static_cast<uint32_t>(line.baudRate)));
    outbox_ += comPortCommand(comport::kSetDataSize, std::string(1, static_cast<char>(line.dataBits)));
    outbox_ += comPortCommand(comport::kSetParity, std::string(1, static_cast<char>(comport::kParityNone)));
    outbox_ += comPortCommand(comport::kSetStopSize, std::string(1, static_cast<char>(line.stopBits)));
    sent = flushOutbox(deadline);
    if (sent < 0) return ended(sent);
    for (uint8_t c : settingCommands) {
        int r = awaitReply(c, before[c], deadline);
        if (r < 0) return ended(r);
        if (r == 0)
            return fail(kComErrOpen, "negotiation time-out: the server does not confirm the line settings within " +
                                         seconds(kNetworkNegotiationTimeout));
    }
    if (!lineAsAsked(line))
        return fail(kComErrOpen, "the server refuses " + std::to_string(line.baudRate) + " baud with " +
                                     std::to_string(line.dataBits) + " data bits and " + std::to_string(line.stopBits) +
                                     " stop bits");
    settingUp_ = false;
    return true;
}

// Data the server held before its PURGE-DATA answer is old and is dropped with the
// answer; what follows the answer is new. A server that does not answer in time is not
// waited for again.
// Data the server held before its PURGE-DATA answer is old and is dropped with the
// answer; what follows the answer is new. A server that does not answer in time is not
// waited for again; a wait the caller stopped says nothing about the server.
int NetworkPort::flushInput(const ComStopCheck& stop) {
    StopScope scope(*this, stop);
    if (gone_) return kComErrIo;
    inbox_.clear();
    unsigned before = replies_[comport::kPurgeData].count;
    double deadline = Timer() + kNetworkReplyWait;
    int sent = sendCommand(comport::kPurgeData, std::string(1, static_cast<char>(comport::kPurgeReceived)), deadline);
    if (sent == kComErrIo) return kComErrIo;
    purgeAwaited_ = true;
    int r = sent == kComErrStopped ? sent : awaitReply(comport::kPurgeData, before, purgeUnconfirmed_ ? 0.0 : deadline);
    if (r == kComErrIo) return kComErrIo;
    if (r <= 0) {
        if (r == 0) purgeUnconfirmed_ = true;
        purgeAwaited_ = false;
        inbox_.clear();
    }
    return 0;
}

// A server in front of a port without modem lines never confirms them (ser2net on a
// pseudo-terminal): one unconfirmed line is not waited for again.
int NetworkPort::setModemLine(ModemLine line, bool asserted, const ComStopCheck& stop) {
    StopScope scope(*this, stop);
    if (gone_) return kComErrIo;
    uint8_t value = line == ModemLine::Dtr ? (asserted ? comport::kControlDtrOn : comport::kControlDtrOff)
                                           : (asserted ? comport::kControlRtsOn : comport::kControlRtsOff);
    if (ours_[kOptionComPort] != OptionState::On) return kComErrNoModemLines;
    unsigned before = replies_[comport::kSetControl].count;
    double deadline = Timer() + kNetworkReplyWait;
    int sent = sendCommand(comport::kSetControl, std::string(1, static_cast<char>(value)), deadline);
    if (sent == kComErrIo) return kComErrIo;
    int r =
        sent == kComErrStopped ? sent : awaitReply(comport::kSetControl, before, controlUnconfirmed_ ? 0.0 : deadline);
    if (r == kComErrIo) return kComErrIo;
    if (r <= 0) {
        if (r == 0) controlUnconfirmed_ = true;
        return kComErrNoModemLines;
    }
    return replies_[comport::kSetControl].value == std::string(1, static_cast<char>(value)) ? 0 : kComErrNoModemLines;
}

OpenFailure connectFailure(const NetworkPortAddress& a, const ConnectFailure& f) {
    std::string detail = f.detail.empty() ? std::string() : " (" + f.detail + ")";
    switch (f.error) {
        case ConnectError::HostNotFound: return {kComErrNoDevice, "host name not found: " + a.host + detail};
        case ConnectError::Refused:
            return {kComErrNoDevice,
                    "connection refused: nothing listens on port " + std::to_string(a.port) + " of " + a.host};
        case ConnectError::Unreachable: return {kComErrNoDevice, "host unreachable: " + a.host + detail};
        case ConnectError::TimedOut:
            return {kComErrNoDevice,
                    "connect time-out: no answer from " + a.host + " within " + seconds(kNetworkConnectTimeout)};
        case ConnectError::LookupTimedOut:
            return {kComErrNoDevice, "name lookup time-out: the name service did not answer for " + a.host +
                                         " within " + seconds(kNetworkConnectTimeout)};
        case ConnectError::Stopped: return {kComErrStopped, "stopped"};
        default: return {kComErrOpen, "cannot connect" + (f.detail.empty() ? std::string() : ": " + f.detail)};
    }
}

}  // namespace

bool isNetworkPortText(const std::string& device) { return device.rfind(kNetworkPortScheme, 0) == 0; }

bool parseNetworkPortAddress(const std::string& text, NetworkPortAddress* address, std::string* problem) {
    std::string host, port;
    std::string why = isNetworkPortText(text) ? splitAddress(text.substr(strlen(kNetworkPortScheme)), &host, &port)
                                              : "it does not start with " + std::string(kNetworkPortScheme);
    if (why.empty() && (!allDigits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535))
        why = "the port must be a number from 1 to 65535";
    if (!why.empty()) {
        *problem = "not a network port address (rfc2217://HOST:PORT): " + why;
        return false;
    }
    address->host = host;
    address->port = std::stoi(port);
    return true;
}

NetworkPortFile readNetworkPortFile(const std::string& path) {
    NetworkPortFile named;
    std::string line = portFileFirstLine(path);
    named.names = isNetworkPortText(line);
    if (!named.names) return named;
    // A byte no address has would cut the address short wherever it is shown, the line
    // ends of the log included.
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        char where[96];
        snprintf(where, sizeof where, "%s at column %zu", c == 0 ? "a NUL byte" : "a control character", i + 1);
        if (c != 0) snprintf(where + strlen(where), sizeof where - strlen(where), " (0x%02X)", c);
        named.problem = std::string("the network port address in this file holds ") + where +
                        ", which no address has: write rfc2217://HOST:PORT alone on its first line";
        return named;
    }
    named.address = line;
    return named;
}

std::string networkPortTextInFile(const std::string& path) { return readNetworkPortFile(path).address; }

std::string networkPortDescription(const std::string& text) {
    NetworkPortAddress a;
    std::string problem;
    if (!parseNetworkPortAddress(text, &a, &problem)) return std::string();
    bool ipv6 = a.host.find(':') != std::string::npos;
    return "network port " + (ipv6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

std::unique_ptr<SerialPort> openNetworkPort(const std::string& text, const LineSettings& settings,
                                            const ComStopCheck& stop, OpenFailure* failure) {
    NetworkPortAddress address;
    std::string problem;
    if (!parseNetworkPortAddress(text, &address, &problem)) {
        *failure = {kComErrBadArg, problem};
        return nullptr;
    }
    ConnectFailure refused;
    auto connection = TcpConnection::open(address.host, address.port, Timer() + kNetworkConnectTimeout, stop, &refused);
    if (!connection) {
        *failure = connectFailure(address, refused);
        return nullptr;
    }
    auto port = std::make_unique<NetworkPort>(std::move(connection), settings.baudRate);
    if (!port->setUp(settings, stop, failure)) return nullptr;
    return port;
}
