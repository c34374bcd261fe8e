// The command line's ports given as a USB adapter's identity, resolved in this process
// against adapters given in place of the system's list (no adapter is plugged in here):
// the adapter's own number, the refusals that make a wrong command line, and the same
// words in a ports/comN file.
#include <gtest/gtest.h>

#include "app/cli_ports.h"
#include "platform/runtime.h"
#include "platform/serial/usb_adapters.h"
#include "tests/platform/temp_home.h"

namespace {

// Two FT232R adapters on the devices of ports 33 and 34 as this system names them.
class CliPortWords : public ::testing::Test {
protected:
    void SetUp() override {
        SetUsbAdapterList(
            std::vector<UsbAdapter>{{0x0403, 0x6001, "A1B2C3", ComPortDevicePath(33), "FT232R USB UART"},
                                    {0x0403, 0x6001, "Z9Y8X7", ComPortDevicePath(34), "FT232R USB UART"}});
    }
    void TearDown() override {
        SetUsbAdapterList(std::nullopt);
        for (int n = 1; n <= kMaxComPort; ++n) SetComPortDevice(n, "", "");
    }
    TempHome home;
};

TEST_F(CliPortWords, AnAdapterFoundIsItsOwnPortNumberWithWhatTheSystemSaysOfIt) {
    std::vector<PortTarget> ports;
    std::string problem;
    ASSERT_TRUE(resolvePorts({"usb:z9y8x7", "usb:0403:6001:A1B2C3"}, &ports, &problem)) << problem;
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].number, 34);
    EXPECT_EQ(ports[0].device, "usb:z9y8x7");
    EXPECT_EQ(ports[1].number, 33);
    describeAdapters(&ports);
    EXPECT_EQ(ports[0].serialNumber.value_or(""), "Z9Y8X7");
    EXPECT_EQ(ports[0].description.value_or(""), "FT232R USB UART");
    EXPECT_EQ(portLabel(ports[0].given), "usb:z9y8x7");
}

TEST_F(CliPortWords, WordsThatCanNeverOpenAreAWrongCommandLine) {
    home.writePortFile(120, "usb:0403:6001\n");
    const struct {
        std::vector<std::string> given;
        const char* says;
    } cases[] = {
        {{"usb:0403:6001"}, "port usb:0403:6001: 2 USB serial adapters have 0403:6001: "},
        {{"120"}, "port COM120: 2 USB serial adapters have 0403:6001: "},
        {{"usb:0403:"}, "port usb:0403:: no VID:PID in usb:0403:"},
        {{"usb:"}, "port usb:: nothing after usb:"},
        // One adapter by two names: its identity and its number.
        {{"usb:A1B2C3", "33"}, "is given twice"},
        {{"usb:A1B2C3", "usb:0403:6001:a1b2c3"}, "is given twice"},
    };
    for (const auto& c : cases) {
        std::vector<PortTarget> ports;
        std::string problem;
        EXPECT_FALSE(resolvePorts(c.given, &ports, &problem)) << c.given[0];
        EXPECT_TRUE(contains(problem, c.says)) << problem;
        for (int n = 1; n <= kMaxComPort; ++n) SetComPortDevice(n, "", "");
    }
    std::vector<PortTarget> ports;
    std::string problem;
    ASSERT_FALSE(resolvePorts({"usb:0403:6001"}, &ports, &problem));
    EXPECT_TRUE(contains(problem, ComPortDevicePath(33) + " (0403:6001, serial number A1B2C3, FT232R USB UART)"));
    EXPECT_TRUE(contains(problem, ComPortDevicePath(34) + " (0403:6001, serial number Z9Y8X7, FT232R USB UART)"));
}

// An adapter that is not there is what an unplugged one is: the run goes on to say "No
// Port" when it opens, with the adapters that are there.
TEST_F(CliPortWords, AnAdapterNotThereIsLeftToTheOpen) {
    home.writePortFile(121, "usb:NOT-THERE\n");
    std::vector<PortTarget> ports;
    std::string problem;
    ASSERT_TRUE(resolvePorts({"usb:0403:6015", "121"}, &ports, &problem)) << problem;
    EXPECT_GT(ports[0].number, 96);
    EXPECT_EQ(ports[1].device, "usb:NOT-THERE");
    EXPECT_EQ(OpenComConfig(ports[0].number, "", 19200, 0, 8, 1, 512, 44), kComErrNoDevice);
    EXPECT_TRUE(contains(ComOpenFailureText(ports[0].number),
                         "no USB serial adapter with 0403:6015 is there (adapters there: " + ComPortDevicePath(33)))
        << ComOpenFailureText(ports[0].number);
}

}  // namespace
