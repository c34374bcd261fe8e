// Which device a port number opens: in-process mappings over ports/ links over the fixed
// families, a link that cannot be examined never giving way to another device, and the
// list of ports present.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/usb_adapters.h"
#include "tests/platform/special_files.h"
#include "tests/support/test_home.h"

namespace {

bool listed(int number, std::string* device = nullptr, std::string* description = nullptr) {
    for (const ComPortInfo& p : ListComPorts()) {
        if (p.number != number) continue;
        if (device) *device = p.device;
        if (description) *description = p.description;
        return true;
    }
    return false;
}

// Mappings are process-wide: each test removes the ones it made.
class PortMapTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (int n = 1; n <= kMaxComPort; ++n) {
            CloseCom(n);
            SetComPortDevice(n, "", "");
        }
        SetUsbAdapterList(std::nullopt);
    }
    TestHome home;
};

// The settings folder sits in a folder that only root may enter (a 0700 temporary or
// home folder, or the root of a chroot made by mktemp): an ordinary user cannot even see
// whether ports/com7 exists. COM7 must still mean the link, and the open must fail on it,
// never on /dev/ttyS6.
struct UnreachableLinkCase {
    const char* name;
    mode_t outerFolderMode;
    bool folderClosed;  // the cause then names a closed folder on the way
};

void PrintTo(const UnreachableLinkCase& c, std::ostream* os) { *os << c.name; }

class UnreachableLinkTest : public PortMapTest, public ::testing::WithParamInterface<UnreachableLinkCase> {};

TEST_P(UnreachableLinkTest, PortMeansTheLinkAndTheOpenSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to examine the link as another user";
    const UnreachableLinkCase& c = GetParam();
    std::string settings = home.path() + "/settings";
    ASSERT_EQ(mkdir(settings.c_str(), 0755), 0);
    setenv("VENTRIK_HOME", settings.c_str(), 1);
    PtyPair pty;
    ASSERT_EQ(chmod(pty.slavePath().c_str(), 0600), 0);
    ASSERT_EQ(chmod(home.path().c_str(), c.outerFolderMode), 0);
    std::string link = settings + "/ports/com7";
    std::filesystem::create_directories(settings + "/ports");
    ASSERT_EQ(symlink(pty.slavePath().c_str(), link.c_str()), 0);

    int status = runAsNobody([&] {
        if (ComPortDevicePath(7) != link) {
            fprintf(stderr, "COM7 maps to %s\n", ComPortDevicePath(7).c_str());
            return 1;
        }
        if (OpenComConfig(7, "", 19200, 0, 8, 1, 512, 44) != kComErrPermission) return 2;
        std::string cause = ComOpenFailureText(7);
        fprintf(stderr, "cause: %s\n", cause.c_str());
        if (c.folderClosed) {
            // The test folder, or a folder above it where the machine closes them all.
            std::string lead = link + ": permission denied (the folder ";
            std::string tail = " cannot be searched)";
            if (cause.rfind(lead, 0) != 0 || cause.size() < lead.size() + tail.size()) return 3;
            std::string folder = cause.substr(lead.size(), cause.size() - lead.size() - tail.size());
            if (cause.substr(cause.size() - tail.size()) != tail || home.path().rfind(folder, 0) != 0) return 3;
        } else {
            if (!folderOpenToMe(home.path())) return kCannotShow;
            if (cause != link + ": permission denied") return 3;
        }
        std::string device;
        if (listed(7, &device) && device != pty.slavePath()) return 4;  // never /dev/ttyS6
        if (FreeComPortNumber() == 0) return 5;
        return 0;
    });
    if (status == kCannotShow) GTEST_SKIP() << "the folders above the test folder are closed to ordinary users";
    EXPECT_EQ(status, 0) << "1: COM7 is not the link; 2: not a permission failure; 3: wrong cause; "
                            "4: listed as another device; 5: no free number";
}

INSTANTIATE_TEST_SUITE_P(Folders, UnreachableLinkTest,
                         ::testing::Values(UnreachableLinkCase{"unsearchableFolder", 0700, true},
                                           UnreachableLinkCase{"deviceWithoutAccess", 0755, false}),
                         [](const ::testing::TestParamInfo<UnreachableLinkCase>& info) { return info.param.name; });

// A mapping made in the process wins over a link of the same number, in the path, the
// list and the open.
TEST_F(PortMapTest, MappingWinsOverALinkOfTheSameNumber) {
    PtyPair linked, mapped;
    home.linkPort(1, linked.slavePath());
    ASSERT_EQ(SetComPortDevice(1, mapped.slavePath(), "named on the command line"), 0);
    EXPECT_EQ(ComPortDevicePath(1), mapped.slavePath());
    std::string device, description;
    ASSERT_TRUE(listed(1, &device, &description));
    EXPECT_EQ(device, mapped.slavePath());
    EXPECT_EQ(description, "named on the command line");
    ASSERT_EQ(OpenComConfig(1, "", 19200, 0, 8, 1, 512, 44), 0);
    ASSERT_EQ(ComWrt(1, "mapped", 6), 6);
    EXPECT_EQ(mapped.read(1.0, 6), "mapped");
    EXPECT_EQ(linked.read(0.1), "");
}

// `--port DEVICE`: the number given to a device opens that device, whatever links exist
// now or appear later.
TEST_F(PortMapTest, NumberForADeviceOpensExactlyThatDevice) {
    PtyPair a, b, c;
    home.linkPort(1, a.slavePath());
    int ttyS0 = ComPortNumberForDevice("/dev/ttyS0", "named on the command line");
    EXPECT_GE(ttyS0, 97) << "COM1 is the link's";
    EXPECT_EQ(ComPortDevicePath(ttyS0), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevicePath(1), home.path() + "/ports/com1");
    EXPECT_EQ(ComPortNumberForDevice("/dev/ttyS0", "again"), ttyS0) << "one device, one number";

    int ttyS1 = ComPortNumberForDevice("/dev/ttyS1", "named on the command line");
    EXPECT_EQ(ttyS1, 2) << "an unclaimed family number is kept";
    home.linkPort(2, a.slavePath());
    EXPECT_EQ(ComPortDevicePath(2), "/dev/ttyS1") << "a later link does not take it over";

    // A device outside the families gets a free number, skipping numbers that links hold.
    home.linkPort(ttyS0 + 1, c.slavePath());
    int n = ComPortNumberForDevice(b.slavePath(), "named on the command line");
    EXPECT_EQ(n, ttyS0 + 2);
    ASSERT_EQ(OpenComConfig(n, "", 19200, 0, 8, 1, 512, 44), 0);
    ASSERT_EQ(ComWrt(n, "only B", 6), 6);
    EXPECT_EQ(b.read(1.0, 6), "only B");
    EXPECT_EQ(a.read(0.1), "");
    EXPECT_EQ(c.read(0.1), "");
}

// Only a link to a terminal is a port; a mapping is listed whatever it names.
TEST_F(PortMapTest, ListShowsLinksToTerminalsOnly) {
    PtyPair pty;
    home.writeFile("plain", "not a port");
    std::string fifo = home.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    home.linkPort(40, home.file("plain"));
    home.linkPort(41, "/etc/hostname");
    home.linkPort(42, pty.slavePath());
    home.linkPort(43, home.file("missing"));
    home.linkPort(44, fifo);
    home.linkPort(45, "/dev/null");
    home.linkPort(46, home.path());
    ASSERT_EQ(SetComPortDevice(47, home.file("plain"), "mapped"), 0);
    // A description that is a FIFO must not stall the list.
    std::string description = home.path() + "/ports/com42.description";
    ASSERT_EQ(mkfifo(description.c_str(), 0600), 0);
    FifoUnblocker unblocker(description, 3.0);

    double start = Timer();
    std::string device, label;
    EXPECT_TRUE(listed(42, &device, &label));
    EXPECT_LT(Timer() - start, 2.0) << "the description FIFO was waited on";
    EXPECT_EQ(device, pty.slavePath());
    EXPECT_EQ(label, "pseudo-terminal");
    for (int n : {40, 41, 43, 44, 45, 46}) EXPECT_FALSE(listed(n)) << "COM" << n;
    EXPECT_TRUE(listed(47));
}

// The adapter a ports/comN file names by its identity is opened wherever it is today,
// and moves with it.
TEST_F(PortMapTest, PortFileNamingAnAdapterOpensItsDeviceOfToday) {
    PtyPair first, second;
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com9", "usb:0403:6001:A1B2C3\n");
    SetUsbAdapterList(std::vector<UsbAdapter>{{0x0403, 0x6001, "A1B2C3", first.slavePath(), "FT232R USB UART"}});
    ASSERT_EQ(OpenComConfig(9, "", 19200, 0, 8, 1, 512, 44), 0) << ComOpenFailureText(9);
    ASSERT_EQ(ComWrt(9, "today", 5), 5);
    EXPECT_EQ(first.read(1.0, 5), "today");
    CloseCom(9);

    SetUsbAdapterList(std::vector<UsbAdapter>{{0x0403, 0x6001, "A1B2C3", second.slavePath(), "FT232R USB UART"}});
    ASSERT_EQ(OpenComConfig(9, "", 19200, 0, 8, 1, 512, 44), 0) << ComOpenFailureText(9);
    ASSERT_EQ(ComWrt(9, "moved", 5), 5);
    EXPECT_EQ(second.read(1.0, 5), "moved");
    EXPECT_EQ(first.read(0.1), "");
}

// The system's own list, from udev, on whatever machine runs the tests (most have no
// adapter): it must agree with what sysfs says of every tty on a USB device.
TEST(UsbAdapterSource, ListsEveryTtyOnUsbWithItsDeviceNode) {
    std::set<std::string> expected;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
        std::filesystem::path device = std::filesystem::canonical(entry.path() / "device", error);
        if (error || device.string().find("/usb") == std::string::npos) continue;
        std::string node = "/dev/" + entry.path().filename().string();
        if (std::filesystem::exists(node)) expected.insert(node);
    }
    std::set<std::string> listed;
    for (const UsbAdapter& a : systemUsbAdapters()) {
        struct stat info;
        ASSERT_EQ(stat(a.device.c_str(), &info), 0) << a.device;
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << a.device;
        EXPECT_TRUE(a.vendorId >= 0 && a.vendorId <= 0xFFFF && a.productId >= 0 && a.productId <= 0xFFFF);
        EXPECT_TRUE(listed.insert(a.device).second) << a.device << " listed twice";
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(ListUsbAdapters().size(), listed.size()) << "nothing given, the list is the system's";
}

}  // namespace
