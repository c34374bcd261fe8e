// USB adapters by their identity, on every system: the words, the lookup among the
// adapters there (given to the process in place of the system's list, as no adapter is
// plugged in here), and a ports/comN file holding the words, seen through the port table
// as the window and the command line see it.
#include "platform/serial/usb_adapters.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "platform/serial/port_registry.h"
#include "tests/platform/temp_home.h"

namespace {

struct WordsCase {
    const char* text;
    bool ok;
    int vendorId;  // -1: none asked
    int productId;
    const char* serialNumber;
};

class UsbWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(UsbWordsTest, ReadAsTheyAreMeant) {
    const WordsCase& c = GetParam();
    auto words = parseUsbAdapterWords(c.text);
    ASSERT_EQ(words.ok(), c.ok) << (words ? "" : words.sentence());
    if (!c.ok) {
        EXPECT_EQ(words.code(), UsbWordsProblem::Malformed);
        EXPECT_TRUE(contains(words.sentence(), "usb:VID:PID[:SERIAL]")) << words.sentence();
        return;
    }
    EXPECT_EQ(words->vendorId.value_or(-1), c.vendorId);
    EXPECT_EQ(words->productId.value_or(-1), c.productId);
    EXPECT_EQ(words->serialNumber, c.serialNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UsbWordsTest,
    ::testing::Values(WordsCase{"usb:A1B2C3", true, -1, -1, "A1B2C3"}, WordsCase{"USB:a1b2c3", true, -1, -1, "a1b2c3"},
                      WordsCase{"usb:0403:6001", true, 0x0403, 0x6001, ""},
                      WordsCase{"usb:0x403:0xFFFF", true, 0x0403, 0xFFFF, ""},
                      // The serial number is everything after VID:PID, colons and all.
                      WordsCase{"usb:0403:6001:A1:B2", true, 0x0403, 0x6001, "A1:B2"},
                      WordsCase{"usb:", false, 0, 0, ""}, WordsCase{"usb:0403", true, -1, -1, "0403"},
                      WordsCase{"usb:0403:", false, 0, 0, ""}, WordsCase{"usb:12345:6001", false, 0, 0, ""},
                      WordsCase{"usb:04g3:6001", false, 0, 0, ""}, WordsCase{"usb:0403:6001:", false, 0, 0, ""},
                      WordsCase{"usb:A1\tB2", false, 0, 0, ""}));

TEST(UsbWords, OtherTextIsNotAnIdentity) {
    for (const char* text : {"/dev/ttyUSB0", "COM5", "rfc2217://host:2217", "usb", "usbA1"}) {
        EXPECT_FALSE(isUsbAdapterText(text)) << text;
        EXPECT_EQ(parseUsbAdapterWords(text).code(), UsbWordsProblem::NotUsb) << text;
    }
}

struct InstanceCase {
    const char* id;
    bool usb;
    int vendorId;
    int productId;
    const char* serialNumber;
};

TEST(UsbInstanceId, GivesTheWholeDevicesIdsAndItsOwnSerialNumberOnly) {
    const InstanceCase cases[] = {
        {"USB\\VID_0403&PID_6001\\A50285BI", true, 0x0403, 0x6001, "A50285BI"},
        {"usb\\vid_10c4&pid_ea60\\0001", true, 0x10C4, 0xEA60, "0001"},
        // Made up by the system for a device without a serial number.
        {"USB\\VID_1A86&PID_7523\\5&2B3E4F&0&3", true, 0x1A86, 0x7523, ""},
        // One function of a composite device, and the FTDI bus below the device: their
        // parent is asked instead.
        {"USB\\VID_2341&PID_8036&MI_00\\6&1A2B&0&0000", false, 0, 0, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", false, 0, 0, ""},
        {"USB\\ROOT_HUB30\\4&1234&0&0", false, 0, 0, ""},
        {"USB\\VID_0403&PID_6001", false, 0, 0, ""},
    };
    for (const InstanceCase& c : cases) {
        UsbAdapter adapter;
        adapter.serialNumber = "left over";
        ASSERT_EQ(parseUsbInstanceId(c.id, &adapter), c.usb) << c.id;
        if (!c.usb) continue;
        EXPECT_EQ(adapter.vendorId, c.vendorId) << c.id;
        EXPECT_EQ(adapter.productId, c.productId) << c.id;
        EXPECT_EQ(adapter.serialNumber, c.serialNumber) << c.id;
    }
}

// Two FT232R adapters and a CP2102 that has no serial number, on the devices of ports
// 33, 34 and 35 as this system names them.
class UsbAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        adapters = {{0x0403, 0x6001, "A1B2C3", ComPortDevicePath(34), "FT232R USB UART"},
                    {0x0403, 0x6001, "Z9Y8X7", ComPortDevicePath(33), "FT232R USB UART"},
                    {0x10C4, 0xEA60, "", ComPortDevicePath(35), "CP2102 USB to UART Bridge Controller"}};
        SetUsbAdapterList(adapters);
    }
    void TearDown() override {
        SetUsbAdapterList(std::nullopt);
        for (int n = 1; n <= kMaxComPort; ++n) SetComPortDevice(n, "", "");
    }
    TempHome home;
    std::vector<UsbAdapter> adapters;
};

TEST_F(UsbAdapterTest, WordsFindTheOneAdapterTheyName) {
    const struct {
        const char* words;
        int index;
    } cases[] = {{"usb:A1B2C3", 0}, {"usb:a1b2c3", 0}, {"usb:0403:6001:Z9Y8X7", 1}, {"usb:10c4:ea60", 2}};
    for (const auto& c : cases) {
        auto found = findUsbAdapter(c.words);
        ASSERT_TRUE(found) << c.words << ": " << found.sentence();
        EXPECT_EQ(found->device, adapters[c.index].device) << c.words;
        EXPECT_EQ(deviceNamedNow(c.words), adapters[c.index].device) << c.words;
    }
    // The words each adapter is shown with find it again.
    for (const UsbAdapter& a : adapters) {
        auto found = findUsbAdapter(usbAdapterWords(a));
        EXPECT_TRUE(found && found->device == a.device) << usbAdapterWords(a);
    }
    EXPECT_EQ(usbAdapterWords(adapters[2]), "usb:10c4:ea60");
    // Listed in the order of their devices, whatever order the system gave.
    std::vector<UsbAdapter> listed = ListUsbAdapters();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].device, ComPortDevicePath(33));
    EXPECT_EQ(listed[2].device, ComPortDevicePath(35));
}

TEST_F(UsbAdapterTest, NoMatchNamesEveryAdapterThereAndSeveralNameThoseThatMatch) {
    auto none = findUsbAdapter("usb:0403:6015:A1B2C3");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.code(), UsbLookupProblem::NoMatch);
    EXPECT_TRUE(contains(none.sentence(), "no USB serial adapter with 0403:6015 and serial number A1B2C3 is there"))
        << none.sentence();
    for (const UsbAdapter& a : adapters) EXPECT_TRUE(contains(none.sentence(), usbAdapterLabel(a))) << none.sentence();
    EXPECT_TRUE(contains(none.sentence(), ComPortDevicePath(35) + " (10c4:ea60, no serial number, CP2102"))
        << none.sentence();

    auto several = findUsbAdapter("usb:0403:6001");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.code(), UsbLookupProblem::Several);
    EXPECT_TRUE(contains(several.sentence(), "2 USB serial adapters have 0403:6001: ")) << several.sentence();
    EXPECT_TRUE(contains(several.sentence(), usbAdapterLabel(adapters[0])));
    EXPECT_TRUE(contains(several.sentence(), usbAdapterLabel(adapters[1])));
    EXPECT_FALSE(contains(several.sentence(), "CP2102")) << several.sentence();
    EXPECT_EQ(deviceNamedNow("usb:0403:6001"), "usb:0403:6001");

    SetUsbAdapterList(std::vector<UsbAdapter>{});
    auto alone = findUsbAdapter("usb:A1B2C3");
    EXPECT_EQ(alone.code(), UsbLookupProblem::NoMatch);
    EXPECT_TRUE(contains(alone.sentence(), "there is no USB serial adapter at all")) << alone.sentence();
}

// The identity takes the number its adapter's device has, so the log shows the port the
// user knows it by.
TEST_F(UsbAdapterTest, NamedOnItsOwnTheIdentityTakesItsAdaptersNumber) {
    EXPECT_EQ(ComPortNumberForDevice("usb:A1B2C3", "named"), 34);
    EXPECT_EQ(ComPortDevicePath(34), "usb:A1B2C3");
    // Not there: a number of its own, above the fixed families.
    int other = ComPortNumberForDevice("usb:NOT-THERE", "named");
    EXPECT_GT(other, 96);
    EXPECT_EQ(ComPortDevicePath(other), "usb:NOT-THERE");
}

TEST_F(UsbAdapterTest, PortFileHoldingTheWordsIsThatAdapterWhileItIsThere) {
    home.writePortFile(120, "  usb:0403:6001:A1B2C3 \r\nignored\n");
    home.writePortFile(121, "usb:NOT-THERE\n");
    home.writePortFile(122, "usb:0403:6001\n");
    home.writePortFile(123, "usb:0403:\n");
    EXPECT_EQ(ComPortDevicePath(120), "usb:0403:6001:A1B2C3");
    EXPECT_TRUE(portPresent("usb:0403:6001:A1B2C3"));

    std::vector<ComPortInfo> listed = ListComPorts();
    auto find = [&listed](int n) {
        for (const ComPortInfo& p : listed)
            if (p.number == n) return p;
        return ComPortInfo{0, "", "", ""};
    };
    EXPECT_EQ(find(120).device, "usb:0403:6001:A1B2C3");
    EXPECT_EQ(find(120).description, "FT232R USB UART on " + adapters[0].device);
    EXPECT_EQ(find(120).serialNumber, "A1B2C3");
    for (int n : {121, 122, 123}) EXPECT_EQ(find(n).number, 0) << "COM" << n << " is listed as " << find(n).device;

    struct {
        int port;
        int code;
        const char* says;
    } refused[] = {
        {121, kComErrNoDevice, "no USB serial adapter with serial number NOT-THERE is there (adapters there: "},
        {122, kComErrBadArg, "2 USB serial adapters have 0403:6001"},
        {123, kComErrBadArg, "no VID:PID in usb:0403:"}};
    for (const auto& r : refused) {
        EXPECT_EQ(OpenComConfig(r.port, "", 19200, 0, 8, 1, 512, 44), r.code) << "COM" << r.port;
        std::string cause = ComOpenFailureText(r.port);
        EXPECT_TRUE(contains(cause, r.says)) << cause;
        EXPECT_EQ(cause.rfind(ComPortDevicePath(r.port) + ": ", 0), 0u) << cause;
    }
}

}  // namespace
