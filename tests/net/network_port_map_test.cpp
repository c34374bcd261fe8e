// A file ports/comN whose first line is rfc2217://HOST:PORT makes the network port COMn:
// for the device a number opens, for the port list, and for the open itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/runtime.h"
#include "tests/net/scripted_server.h"
#include "tests/support/test_home.h"

namespace {

constexpr int kPort = 9;

bool listed(int number, ComPortInfo* found) {
    for (const ComPortInfo& p : ListComPorts()) {
        if (p.number != number) continue;
        *found = p;
        return true;
    }
    return false;
}

struct FileCase {
    const char* name;
    const char* contents;
    const char* device;       // what COM9 opens; "" for the file itself
    const char* description;  // in the port list; null when not listed
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class PortFileTest : public ::testing::TestWithParam<FileCase> {
protected:
    void TearDown() override { CloseCom(kPort); }
    TestHome home;
};

TEST_P(PortFileTest, NamesTheDeviceAndTheListEntry) {
    const FileCase& c = GetParam();
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com9", c.contents);
    std::string device = c.device[0] != '\0' ? c.device : home.file("ports/com9");
    EXPECT_EQ(ComPortDevicePath(kPort), device);
    ComPortInfo info;
    bool present = listed(kPort, &info);
    EXPECT_EQ(present, c.description != nullptr);
    if (present && c.description != nullptr) {
        EXPECT_EQ(info.device, device);
        EXPECT_EQ(info.description, c.description);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PortFileTest,
    ::testing::Values(FileCase{"address", "rfc2217://192.0.2.7:4000\n", "rfc2217://192.0.2.7:4000",
                               "network port 192.0.2.7:4000"},
                      FileCase{"blanksAndMoreLines", "  rfc2217://rack-3.example:2217 \t\r\nsecond line\n",
                               "rfc2217://rack-3.example:2217", "network port rack-3.example:2217"},
                      FileCase{"ipv6", "rfc2217://[::1]:2217", "rfc2217://[::1]:2217", "network port [::1]:2217"},
                      // Meant as an address but not one: the open says why; the list leaves it out.
                      FileCase{"badPort", "rfc2217://192.0.2.7:0\n", "rfc2217://192.0.2.7:0", nullptr},
                      // Any other file stays what it was: not a serial port.
                      FileCase{"otherText", "/dev/ttyUSB0\n", "", nullptr}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST(PortFileOpenTest, NumberOpensTheNetworkPortListedUnderItsOwnDescription) {
    TestHome home;
    auto line = [](int command, const std::string& value) {
        return bytes({255, 250, 44, command}) + value + bytes({255, 240});
    };
    std::string rate = bytes({0x00, 0x00, 0x4B, 0x00});  // 19200
    std::string settings = line(1, rate) + line(2, bytes({8})) + line(3, bytes({1})) + line(4, bytes({1}));
    std::string confirmed = line(101, rate) + line(102, bytes({8})) + line(103, bytes({1})) + line(104, bytes({1}));
    ScriptedServer server(
        {{bytes({255, 251, 44, 255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3}), bytes({255, 253, 44})},
         {settings, confirmed}});
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com9", server.address() + "\n");
    home.writeFile("ports/com9.description", "rack 3, slot 1\n");
    ComPortInfo info;
    ASSERT_TRUE(listed(kPort, &info));
    EXPECT_EQ(info.description, "rack 3, slot 1");
    EXPECT_EQ(OpenComConfig(kPort, "", 19200, 0, 8, 1, 512, 44), 0) << ComOpenFailureText(kPort);
    EXPECT_EQ(server.finish(), "");
    EXPECT_EQ(CloseCom(kPort), 0);
}

TEST(PortFileOpenTest, MalformedAddressInTheFileIsRefusedWithItsCause) {
    TestHome home;
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com9", "rfc2217://192.0.2.7:70000\n");
    EXPECT_EQ(OpenComConfig(kPort, "", 19200, 0, 8, 1, 512, 44), kComErrBadArg);
    EXPECT_EQ(ComOpenFailureText(kPort),
              "rfc2217://192.0.2.7:70000: not a network port address (rfc2217://HOST:PORT): the port must be a number "
              "from 1 to 65535");
}

// A file that means to name a network port but holds a byte no address has is refused
// with the cause: the list leaves it out, and its open says what is wrong with it instead
// of taking it for a file that is no serial port, or carrying the byte into the log.
TEST(PortFileOpenTest, ControlCharactersInTheAddressAreRefusedWithTheirCause) {
    struct Case {
        const char* name;
        std::string contents;
        const char* cause;
    };
    const Case cases[] = {
        {"NUL", std::string("rfc2217://127.0.0.1:2217\0junk\n", 30), "a NUL byte at column 25"},
        {"escape sequence", "rfc2217://127.0.0.1:22\x1b[0m17\n", "a control character at column 23 (0x1B)"},
        {"tab inside", "rfc2217://host\t:2217\n", "a control character at column 15 (0x09)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHome home;
        std::filesystem::create_directories(home.file("ports"));
        home.writeFile("ports/com9", c.contents);
        const std::string file = home.file("ports/com9");
        EXPECT_EQ(ComPortDevicePath(kPort), file);
        ComPortInfo info;
        EXPECT_FALSE(listed(kPort, &info));
        EXPECT_EQ(OpenComConfig(kPort, "", 19200, 0, 8, 1, 512, 44), kComErrBadArg);
        EXPECT_EQ(ComOpenFailureText(kPort), file + ": the network port address in this file holds " + c.cause +
                                                 ", which no address has: write rfc2217://HOST:PORT alone on its "
                                                 "first line");
    }
}

}  // namespace
