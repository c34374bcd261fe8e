// A run that goes up can be stopped: the connect button reads "Stop" while it does, and
// the way out of the window offers the same. A stop sends nothing after the line in
// flight, closes the port and leaves the window idle, saying how far the upload got.
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <thread>

#include "image/hex_image.h"
#include "image/record_lines.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

namespace {

QString noteText(QWidget* widget) {
    auto* label = qobject_cast<QLabel*>(widget);
    return label ? label->text() : QString("(no label)");
}

// The record lines the upload of `path` sends, the end-of-file line included.
uint32_t linesOf(const std::string& path) {
    HexImage* image = createHexImage();
    eraseHexImage(image);
    EXPECT_EQ(loadHexFile(path.c_str(), image, nullptr), kHexLoadLoaded);
    uint32_t lines = recordLineCount(image->highestAddress);
    releaseHexImage(image);
    return lines;
}

class StopTest : public GuiTest {
protected:
    // Connects and starts programming the example file slowly (the simulated target
    // takes 100 ms a line); returns once `lines` record lines have reached it.
    void startSlowUpload(size_t lines) {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([&] { return sim->recordLines().size() >= lines; }, 10)) << logText();
    }
    void SetUp() override {
        GuiTest::SetUp();
        flash = exampleFile("blink-flash.hex");
        ventrik_sim::Faults slow;
        slow.lineDelayMs = 100;
        sim->setFaults(slow);
        startSim();
    }
    std::string flash;
};

TEST_F(StopTest, StopEndsTheUploadAfterTheLineInFlightAndLeavesTheWindowIdle) {
    const uint32_t total = linesOf(flash);
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(startSlowUpload(4));
        QAbstractButton* connect = pageButton(CTRL_BUTTON_CONNECT);
        EXPECT_EQ(connectLabel(), "Stop");
        ASSERT_TRUE(connect->isEnabled()) << "no way to stop the upload";
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());

        QElapsedTimer sinceClick;
        sinceClick.start();
        click(connect);
        EXPECT_EQ(noteText(pageWidget(CTRL_STATUS_NOTE)), "Stopping...");
        ASSERT_TRUE(waitUntil(
            [&] {
                return !programmingActive && windowTaskPending == 0 && !bootloaderConnected &&
                       connectLabel() == "Connect to Bootloader";
            },
            5))
            << logText();
        // One record line (100 ms at this target) plus 100 ms, and a margin for a busy machine.
        qint64 took = sinceClick.elapsed();
        EXPECT_LT(took, 1000) << "from the click to the idle state";
        printf("stop to idle: %lld ms\n", static_cast<long long>(took));

        // Idle, as after a disconnect: connect again, or change the settings; nothing else.
        EXPECT_TRUE(connect->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        for (int dimmed : {CTRL_BUTTON_PROGRAM_FLASH, CTRL_BUTTON_PROGRAM_EEPROM, CTRL_BUTTON_START_APPLICATION})
            EXPECT_FALSE(pageWidget(dimmed)->isEnabled()) << dimmed;
        EXPECT_LT(GetInQLen(kSimPort), 0) << "the port is still open";
        EXPECT_EQ(ledLabel(), "Stopped");
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2));

        // How far it got, in the log and beside the LED: the lines the target answered.
        size_t heard = sim->recordLines().size();
        ASSERT_GE(heard, 4u);
        const std::string end = "; the target holds a partial image: program it again.";
        size_t at = logText().rfind("Upload stopped after ");
        ASSERT_NE(at, std::string::npos) << logText();
        unsigned answered = 0, of = 0;
        ASSERT_EQ(sscanf(logText().c_str() + at, "Upload stopped after %u of %u record lines", &answered, &of), 2);
        EXPECT_EQ(of, total);
        EXPECT_TRUE(answered == heard || answered + 1 == heard) << answered << " answered, " << heard << " heard";
        std::string sentence = logText().substr(at, logText().size() - at - 1);
        EXPECT_EQ(sentence.substr(sentence.size() - end.size()), end);
        EXPECT_TRUE(waitUntil([&] { return noteText(pageWidget(CTRL_STATUS_NOTE)).toStdString() == sentence; }, 2))
            << noteText(pageWidget(CTRL_STATUS_NOTE)).toStdString();
        EXPECT_TRUE(waitUntil([&] { return noteText(pageWidget(CTRL_UPLOAD_TIME)).startsWith("stopped after "); }, 2))
            << noteText(pageWidget(CTRL_UPLOAD_TIME)).toStdString();

        // Nothing more goes out after the line in flight.
        QTest::qWait(400);
        EXPECT_EQ(sim->recordLines().size(), heard);
        EXPECT_EQ(sim->startCount(), 0);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(sim->startCount(), 0) << "a half-programmed target was started at exit";
}

TEST_F(StopTest, ExitDuringTheUploadOffersToStopAndQuitsWithoutStartingTheTarget) {
    const uint32_t total = linesOf(flash);
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(startSlowUpload(3));
        answerNextDialog([](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Stop and Quit") button->click();
        });
        click(mainButton(MAIN_BUTTON_EXIT));  // the window ends here
    });
    EXPECT_EQ(programmingActive.load(), 0);
    EXPECT_EQ(bootloaderConnected.load(), 0);
    size_t heard = sim->recordLines().size();
    EXPECT_LT(heard, total) << "the upload was not stopped";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim->recordLines().size(), heard);
    EXPECT_EQ(sim->startCount(), 0) << "the half-programmed target was started";
    EXPECT_TRUE(settingsFileExists());
}

}  // namespace
