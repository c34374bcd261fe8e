/*
 * Splits an incoming telnet byte stream into plain data and commands, and builds the escaped byte
 * strings for the sending side. The decoder keeps its state and the half-read command between
 * calls, so a sequence may be cut anywhere across two feeds. Data goes to the listener as runs
 * taken straight from the input, in stream order with the commands. On the sending side, values
 * are built raw and escaped once, when the whole command is put together.
 */
#include "platform/serial/rfc2217_codec.h"

using namespace telnet;

void TelnetDecoder::command(uint8_t byte, TelnetListener& listener) {
    switch (byte) {
        case kIac: {
            const uint8_t ff = 0xFF;
            listener.telnetData(&ff, 1);
            state_ = State::Data;
            return;
        }
        case kWill:
        case kWont:
        case kDo:
        case kDont:
            pending_.verb = byte;
            state_ = State::Option;
            return;
        case kSb: state_ = State::SubOption; return;
        default: state_ = State::Data; return;  // NOP, GA and the like carry nothing here
    }
}

// Bytes 41 42 FF FF 43 give three data calls: 41 42, then a single FF from command(), then 43.
void TelnetDecoder::feed(const uint8_t* bytes, size_t count, TelnetListener& listener) {
    size_t runStart = 0;  // first byte of the data run in progress, while in State::Data
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        switch (state_) {
            case State::Data:
                // Skips the runStart update below the switch, so the run keeps growing.
                if (byte != kIac) continue;
                if (i > runStart) listener.telnetData(bytes + runStart, i - runStart);
                state_ = State::Command;
                break;
            case State::Command: command(byte, listener); break;
            case State::Option:
                pending_.option = byte;
                pending_.payload.clear();
                listener.telnetCommand(pending_);
                state_ = State::Data;
                break;
            case State::SubOption:
                pending_.verb = kSb;
                pending_.option = byte;
                pending_.payload.clear();
                state_ = State::Sub;
                break;
            case State::Sub:
                // Past the size limit, bytes are dropped but still parsed, so the end of the
                // subnegotiation is found.
                if (byte == kIac)
                    state_ = State::SubCommand;
                else if (pending_.payload.size() < kMaxSubnegotiation)
                    pending_.payload += static_cast<char>(byte);
                break;
            case State::SubCommand:
                if (byte == kIac) {
                    if (pending_.payload.size() < kMaxSubnegotiation) pending_.payload += static_cast<char>(0xFF);
                    state_ = State::Sub;
                } else if (byte == kSe) {
                    listener.telnetCommand(pending_);
                    state_ = State::Data;
                } else {
                    // A subnegotiation left unfinished: the command that broke in counts.
                    command(byte, listener);
                }
                break;
        }
        // Reached only for bytes that are not plain data, so the next run starts after them.
        runStart = i + 1;
    }
    // Hands over the tail now, since the next call brings a different buffer.
    if (state_ == State::Data && count > runStart) listener.telnetData(bytes + runStart, count - runStart);
}

std::string telnetEscape(const uint8_t* data, size_t count) {
    std::string out;
    out.reserve(count + 8);
    for (size_t i = 0; i < count; ++i) {
        out += static_cast<char>(data[i]);
        if (data[i] == kIac) out += static_cast<char>(kIac);
    }
    return out;
}

std::string telnetNegotiation(uint8_t verb, uint8_t option) {
    return std::string{static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string comPortCommand(uint8_t command, const std::string& value) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kOptionComPort)};
    // The command byte is escaped along with the value; the framing bytes around them must stay
    // single.
    const std::string bytes = static_cast<char>(command) + value;
    out += telnetEscape(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

// Most significant byte first: 115200 gives 00 01 C2 00. A byte of FF is not doubled here, as
// comPortCommand does that.
std::string baudRateValue(uint32_t baudRate) {
    return std::string{static_cast<char>(baudRate >> 24), static_cast<char>(baudRate >> 16),
                       static_cast<char>(baudRate >> 8), static_cast<char>(baudRate)};
}
