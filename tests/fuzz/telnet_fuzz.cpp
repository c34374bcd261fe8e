// fuzz-link: ventrik_platform_serial
// Feeds arbitrary bytes to the Telnet decoder of the network serial port: cut into pieces
// anywhere, a stream must decode to what it decodes to whole; data escaped for the wire
// must decode back to itself and nothing else, and a COM-port command to its own bytes.
//
// The input's first byte gives the number of cuts (up to 15), each of the next that many
// byte pairs the place of one; the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial/rfc2217_codec.h"

namespace {

// What a decoder said, with the data between two commands joined, so that the same stream
// reads the same however it was cut.
class Transcript : public TelnetListener {
public:
    void telnetData(const uint8_t* data, size_t count) override {
        if (count == 0) std::abort();  // an empty run says nothing
        if (events_.empty() || events_.back()[0] != 'd') events_.push_back("d");
        events_.back().append(reinterpret_cast<const char*>(data), count);
    }
    void telnetCommand(const TelnetCommand& command) override {
        if (command.payload.size() > TelnetDecoder::kMaxSubnegotiation) std::abort();
        events_.push_back(std::string("c") + static_cast<char>(command.verb) + static_cast<char>(command.option) +
                          command.payload);
    }
    const std::vector<std::string>& events() const { return events_; }

private:
    std::vector<std::string> events_;
};

std::vector<std::string> decodeWhole(const std::string& stream) {
    TelnetDecoder decoder;
    Transcript transcript;
    decoder.feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), transcript);
    return transcript.events();
}

std::vector<std::string> decodeInPieces(const std::string& stream, std::vector<size_t> cuts) {
    TelnetDecoder decoder;
    Transcript transcript;
    size_t from = 0;
    cuts.push_back(stream.size());
    for (size_t cut : cuts) {
        if (cut > stream.size()) cut = stream.size();
        if (cut < from) cut = from;  // an empty piece is a piece too
        decoder.feed(reinterpret_cast<const uint8_t*>(stream.data()) + from, cut - from, transcript);
        from = cut;
    }
    return transcript.events();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t cutCount = data[0] % 16;
    size_t header = 1 + 2 * cutCount;
    if (size < header) return 0;
    std::string stream(reinterpret_cast<const char*>(data) + header, size - header);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) {
        size_t place = static_cast<size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
        cuts.push_back(stream.empty() ? 0 : place % (stream.size() + 1));
    }

    if (decodeInPieces(stream, cuts) != decodeWhole(stream)) std::abort();

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    const std::string escaped = telnetEscape(bytes, stream.size());
    const std::vector<std::string> plain = decodeInPieces(escaped, cuts);
    if (stream.empty() ? !plain.empty() : plain != std::vector<std::string>{"d" + stream}) std::abort();

    // A COM-port command carries its value through the escaping whatever its bytes, as far
    // as a subnegotiation keeps them.
    if (!stream.empty()) {
        const std::string value = stream.substr(1, TelnetDecoder::kMaxSubnegotiation - 1);
        const std::vector<std::string> command =
            decodeInPieces(comPortCommand(static_cast<uint8_t>(stream[0]), value), cuts);
        const std::string expected = std::string("c") + static_cast<char>(telnet::kSb) +
                                     static_cast<char>(telnet::kOptionComPort) + stream[0] + value;
        if (command != std::vector<std::string>{expected}) std::abort();
    }
    return 0;
}
