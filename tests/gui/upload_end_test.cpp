// Every upload that says "Done!" ends with the bar full and the time it took, whatever
// the size of its image; files that old tools ended with a DOS end-of-file byte load.
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>

#include "platform/toolkit/toolkit_model.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "tests/support/hex_text.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

struct Ending {
    const char* name;
    std::string text;            // the hex file
    std::vector<uint8_t> first;  // what the target then holds from address 0
};

using UploadEndTest = GuiTest;

TEST_F(UploadEndTest, EveryDoneRunEndsAtOneHundredPercentWithItsTime) {
    const std::string sixteen = ":10000000000102030405060708090A0B0C0D0E0F78\n";
    std::string block;  // 0x100 bytes: by the formula the last block's index shows 94.12 %
    uint8_t bytes[16];
    for (unsigned k = 0; k < 16; ++k) {
        for (unsigned i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(k);
        block += hexRecordText(0, 16 * k, bytes, 16);
    }
    const Ending endings[] = {
        {"two records (the formula ends at 52 %)",
         sixteen + ":10001000101112131415161718191A1B1C1D1E1F68\n:00000001FF\n",
         {0x00, 0x01}},
        {"a 256-byte image (the formula ends at 94.12 %)", block + ":00000001FF\n", {0x00, 0x00}},
        {"one short record (the formula shows 0 %)", ":02000000AABB99\n:00000001FF\n", {0xAA, 0xBB}},
        {"no data at all", ":00000001FF\n", {}},
        {"a DOS end-of-file byte after the last line", ":02000000CCDD55\r\n\x1a", {0xCC, 0xDD}},
        {"blank lines at the end, no end-of-file record", ":02000000EEFF11\r\n\r\n\r\n", {0xEE, 0xFF}},
    };
    LinkTimings quick;
    quick.commandPause = 0.05;  // the pause before each programming command
    setSessionTimings(quick);
    startSim();
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        auto* bar = qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR));
        auto* took = qobject_cast<QLabel*>(pageWidget(CTRL_UPLOAD_TIME));
        ASSERT_TRUE(bar && took);
        const QRegularExpression done("^done in (\\d\\.\\d s|\\d+:\\d\\d)$");
        int n = 0;
        for (const Ending& e : endings) {
            SCOPED_TRACE(e.name);
            std::string name = "file" + std::to_string(n++) + ".hex";
            home.writeFile(name, e.text);
            typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(home.file(name)));
            ASSERT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
            click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
            ASSERT_TRUE(waitUntil([this] {
                return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0;
            })) << logText();
            ControlState model;
            ToolkitControl(tabPanelHandle, CTRL_PROGRESS_BAR, &model);
            EXPECT_EQ(model.number, 100.0);
            EXPECT_TRUE(waitUntil([&] { return bar->value() == 100; }, 2)) << bar->value();
            EXPECT_TRUE(waitUntil([&] { return done.match(took->text()).hasMatch(); }, 2))
                << took->text().toStdString();
            EXPECT_EQ(sim->memoryRange(ventrik_sim::Memory::Flash, 0, e.first.size()), e.first);
            ledSetLabel("Status");  // so the next run has to reach "Done!" again
        }
        // A disconnect leaves no time or progress of the last upload behind.
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader" && !bootloaderConnected; }));
        EXPECT_TRUE(waitUntil([&] { return took->text().isEmpty() && bar->value() == 0; }, 2))
            << took->text().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

}  // namespace
