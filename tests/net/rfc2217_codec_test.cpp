// The Telnet stream decoder: data and commands come out the same wherever the stream is
// cut between reads.
#include "platform/serial/rfc2217_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/net/scripted_server.h"

namespace {

// The decoder's output as one text: data as it is, each command as <verb option payload>.
class Transcript : public TelnetListener {
public:
    void telnetData(const uint8_t* data, size_t count) override {
        text.append(reinterpret_cast<const char*>(data), count);
    }
    void telnetCommand(const TelnetCommand& c) override {
        text += "<" + std::to_string(c.verb) + " " + std::to_string(c.option) + " " + hex(c.payload) + ">";
    }
    std::string text;
};

std::string decode(const std::string& stream, const std::vector<size_t>& cuts) {
    TelnetDecoder decoder;
    Transcript out;
    size_t from = 0;
    for (size_t cut : cuts) {
        decoder.feed(reinterpret_cast<const uint8_t*>(stream.data()) + from, cut - from, out);
        from = cut;
    }
    decoder.feed(reinterpret_cast<const uint8_t*>(stream.data()) + from, stream.size() - from, out);
    return out.text;
}

TEST(TelnetDecoderTest, EveryCutGivesTheSameDataAndCommands) {
    const std::string stream = "ab" + bytes({255, 255}) + "c" + bytes({255, 251, 1}) + bytes({255, 241}) +
                               bytes({255, 250, 44, 101, 0, 255, 255, 194, 0, 255, 240}) + "d" + bytes({255, 254, 44}) +
                               // A subnegotiation broken off by a command: the command counts.
                               bytes({255, 250, 44, 7, 255, 253, 3}) + "e" + bytes({255});
    const std::string expected = "ab" + bytes({255}) + "c<251 1 ><250 44 65 00 ff c2 00>d<254 44 ><253 3 >e";
    EXPECT_EQ(decode(stream, {}), expected);
    for (size_t i = 0; i <= stream.size(); ++i) {
        for (size_t j = i; j <= stream.size(); ++j)
            ASSERT_EQ(decode(stream, {i, j}), expected) << "cut at " << i << " and " << j;
    }
}

TEST(TelnetDecoderTest, LongSubnegotiationIsCutAndTheStreamGoesOn) {
    std::string stream = bytes({255, 250, 44, 107});
    stream += std::string(1000, 'x') + bytes({255, 240}) + "data";
    std::string payload = hex(bytes({107}) + std::string(TelnetDecoder::kMaxSubnegotiation - 1, 'x'));
    EXPECT_EQ(decode(stream, {500}), "<250 44 " + payload + ">data");
}

// Every 0xFF inside a subnegotiation goes doubled, the command's own byte too, so a
// command always decodes back to the bytes it was made of.
TEST(TelnetDecoderTest, ComPortCommandsDecodeToTheirBytes) {
    EXPECT_EQ(hex(comPortCommand(0xFF, bytes({1, 255}))), hex(bytes({255, 250, 44, 255, 255, 1, 255, 255, 255, 240})));
    EXPECT_EQ(decode(comPortCommand(0xFF, bytes({1, 255})), {4}), "<250 44 " + hex(bytes({255, 1, 255})) + ">");
}

}  // namespace
