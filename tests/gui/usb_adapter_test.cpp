// A USB adapter given a port number by its identity in ports/comN: the window offers the
// number while the adapter is there, under the adapter's name, and connects through it to
// whatever device the adapter has today. The adapters are given to the port list's source
// in place of the system's (none is plugged in here); the device is the simulator's line.
#include <QComboBox>
#include <QTimer>
#include <filesystem>

#include "platform/runtime.h"
#include "platform/serial/usb_adapters.h"
#include "platform/toolkit/toolkit_model.h"
#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

namespace {

constexpr int kAdapterPort = 40;

class UsbAdapterPortTest : public GuiTest {
protected:
    void TearDown() override {
        SetUsbAdapterList(std::nullopt);
        GuiTest::TearDown();
    }
};

TEST_F(UsbAdapterPortTest, TheNumberIsOfferedWhileTheAdapterIsThereAndConnectsToIt) {
    std::filesystem::create_directories(home.file("ports"));
    home.writeFile("ports/com40", "usb:0403:6001:A1B2C3\n");
    const UsbAdapter adapter{0x0403, 0x6001, "A1B2C3", sim->devicePath(), "FT232R USB UART"};
    SetUsbAdapterList(std::vector<UsbAdapter>{adapter});
    sim->start();
    runWindow([&] {
        QTimer* timer = CurrentQtToolkitView()->timer(panelHandle, MAIN_TIMER_2SECS);
        ASSERT_NE(timer, nullptr);
        timer->setInterval(40);
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        int at = list->findData(kAdapterPort);
        ASSERT_GE(at, 0) << "COM40 is not offered";
        EXPECT_TRUE(list->itemText(at).contains(QString::fromStdString("FT232R USB UART on " + sim->devicePath())))
            << list->itemText(at).toStdString();

        ASSERT_NO_FATAL_FAILURE(pickPort(kAdapterPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Connected!" && connectState.load() == 0; })) << logText();
        click(pageButton(CTRL_BUTTON_CONNECT));  // disconnect
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader" && connectState == 0; }));

        // Unplugged, the chosen number is shown as not present; plugged in again, it is the
        // adapter once more.
        auto shown = [list] {
            int item = list->findData(kAdapterPort);
            return item >= 0 ? list->itemText(item).toStdString() : std::string("(no item)");
        };
        SetUsbAdapterList(std::vector<UsbAdapter>{});
        EXPECT_TRUE(waitUntil([&] { return shown() == "COM40  (not present)"; }, 5)) << shown();
        SetUsbAdapterList(std::vector<UsbAdapter>{adapter});
        EXPECT_TRUE(waitUntil([&] { return shown().find("FT232R USB UART on ") != std::string::npos; }, 5)) << shown();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    sim->stop();
    // The settings keep the number, which names the adapter whatever device it gets.
    EXPECT_NE(settingsFile().find("selectedComPort = 40\r\n"), std::string::npos) << settingsFile();
}

}  // namespace
