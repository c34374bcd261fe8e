// A newcomer without a board: the window started with the simulated bootloader lists
// it, and an example file goes into its flash by clicks alone.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/simulated_port.h"
#include "app/ventrik_gui.h"
#include "image/hex_image.h"
#include "settings/app_state.h"
#include "sim/bootloader_sim.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"

namespace {

using FirstMinuteTest = GuiTest;

// The fixture's own simulator is never linked or started here, so the only board the window can
// find is the one behind startSimulatedPort, which the test starts and stops itself.
TEST_F(FirstMinuteTest, ExampleFileGoesIntoTheSimulatedBootloaderByClicks) {
    int port = startSimulatedPort();
    ASSERT_GT(port, 0);
    // The suggestion has to be in place before the window is built, because the list makes its
    // first choice then. It is process-wide state, so it goes back to 0 after the run and cannot
    // steer later tests.
    setSuggestedComPort(port);
    const std::string example = std::string(VENTRIK_EXAMPLES_DIR) + "/blink-flash.hex";
    runWindow([&] {
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        int item = list->findData(port);
        ASSERT_GE(item, 0) << "the simulated port is not listed";
        EXPECT_NE(list->itemText(item).indexOf("simulated ventrik bootloader"), -1)
            << list->itemText(item).toStdString();
        // With no port saved yet, the simulator is the one chosen, ready to connect.
        EXPECT_EQ(list->currentIndex(), item);
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());

        // Armed before the click below: the click does not return until the file dialogue has
        // closed, so nothing after it could answer the dialogue.
        answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(example));
            QAbstractButton* open = files->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
            // The Open button may become enabled only some time after the name is set, and a click
            // on a disabled button would do nothing.
            ASSERT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }, 5000));
            QTest::mouseClick(open, Qt::LeftButton);
        });
        click(pageButton(CTRL_BUTTON_SELECT_FLASH));
        ASSERT_EQ(loadTextSetting(pathToFlashHexfile), example);

        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Connected!" && windowTaskPending == 0; })) << logText();
        ASSERT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0; }))
            << logText();
        click(pageButton(CTRL_BUTTON_START_APPLICATION));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader"; })) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    setSuggestedComPort(0);

    HexImage* image = createHexImage();
    eraseHexImage(image);
    ASSERT_EQ(loadHexFile(example.c_str(), image, nullptr), kHexLoadLoaded);
    SimulatedTargetView* sim = simulatedBootloader();
    ASSERT_NE(sim, nullptr);
    // highestAddress serves as a count, one past the last byte used: with 100 bytes the comparison
    // covers addresses 0 to 99.
    EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, 0, image->highestAddress),
              std::vector<uint8_t>(image->bytes, image->bytes + image->highestAddress));
    // Starting the application runs outside this thread's control, so the count gets up to two
    // seconds to reach one.
    EXPECT_TRUE(sim->waitFor([sim] { return sim->startCount() == 1; }, std::chrono::seconds(2)));
    releaseHexImage(image);
    stopSimulatedPort();
}

}  // namespace
