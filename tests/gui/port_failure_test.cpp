// An adapter pulled in the middle of an upload: the session is over, the window says so
// in words a person understands, and connecting again is the one way on.
#include <unistd.h>

#include <QLabel>
#include <QTest>

#include "link/reporter.h"
#include "platform/runtime.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"

namespace {

using PortFailureTest = GuiTest;

TEST_F(PortFailureTest, APulledAdapterEndsTheSessionAndSaysWhatHappened) {
    const std::string flash = exampleFile("blink-flash.hex");
    ventrik_sim::Faults pulled;
    pulled.closeOnLine = 5;  // the line goes away under the fifth record line
    sim->setFaults(pulled);
    startSim();
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] {
            return ledLabel() == "Port Error" && !programmingActive && windowTaskPending == 0;
        })) << logText();
        EXPECT_TRUE(ledOn());
        EXPECT_EQ(ledColor(), kColorRed);

        // The session is closed, as after a disconnect.
        EXPECT_EQ(bootloaderConnected.load(), 0);
        EXPECT_LT(GetInQLen(kSimPort), 0) << "the port is still open";
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        for (int dimmed : {CTRL_BUTTON_PROGRAM_FLASH, CTRL_BUTTON_PROGRAM_EEPROM, CTRL_BUTTON_START_APPLICATION})
            EXPECT_FALSE(pageWidget(dimmed)->isEnabled()) << dimmed << " would press on a dead port";

        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE));
        ASSERT_NE(note, nullptr);
        const std::string said = "COM7 (" + home.file("ports/com7") +
                                 ") stopped answering to the system: the adapter was unplugged or failed. Plug it "
                                 "in and connect again.";
        EXPECT_TRUE(waitUntil([&] { return note->text().toStdString() == said; }, 2)) << note->text().toStdString();
        EXPECT_FALSE(note->text().contains("uploadHexLine")) << "an internal name as the cause";

        // Plugged in again (here: a fresh target on the same number), it connects.
        auto fresh = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(fresh);
        unlink(home.file("ports/com7").c_str());
        ASSERT_TRUE(fresh->linkAs(home.file("ports/com7")));
        fresh->start();
        click(pageButton(CTRL_BUTTON_CONNECT));
        EXPECT_TRUE(waitUntil([this] {
            return ledLabel() == "Connected!" && connectState == 0 && windowTaskPending == 0;
        })) << logText();
        EXPECT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
        click(mainButton(MAIN_BUTTON_EXIT));
        EXPECT_TRUE(fresh->waitFor([&] { return fresh->startCount() == 1; }, std::chrono::seconds(5)));
        fresh->stop();
    });
}

}  // namespace
