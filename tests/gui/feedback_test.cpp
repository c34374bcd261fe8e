// What the window tells while it works and when something fails: the countdown of a
// connection attempt, the cause of a failure beside the LED, the log window's times and
// its Save button, the upload's time, and quit requests that have to wait.
#include <signal.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <thread>

#include "image/hex_image.h"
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

int textColor(int panel, int control) {
    int color = -2;
    GetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, &color);
    return color;
}

// Answers a save dialogue with `path`.
void saveAs(QWidget* dialog, const QString& path) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
    files->findChild<QLineEdit*>("fileNameEdit")->setText(path);
    QAbstractButton* save = files->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([save] { return save->isEnabled(); }, 5000));
    QTest::mouseClick(save, Qt::LeftButton);
}

}  // namespace

using FeedbackTest = GuiTest;

TEST_F(FeedbackTest, AnAttemptCountsDownAndOneThatFoundNothingShowsAsAFailureWithItsCause) {
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    startSim();
    runWindow([this] {
        QWidget* note = pageWidget(CTRL_STATUS_NOTE);
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        // The dialogue tells the window, from the worker, when its autobaud stream begins.
        const QRegularExpression countdown(
            QString::fromUtf8("^Connecting\\.\\.\\. (\\d+) s left \u2014 reset the target now$"));
        ASSERT_TRUE(waitUntil([&] { return countdown.match(noteText(note)).hasMatch(); }, 2))
            << noteText(note).toStdString();
        int first = countdown.match(noteText(note)).captured(1).toInt();
        EXPECT_GE(first, 14);
        EXPECT_LE(first, 15);
        ASSERT_TRUE(waitUntil([&] { return countdown.match(noteText(note)).captured(1).toInt() == first - 1; }, 3))
            << "not counted down: " << noteText(note).toStdString();
        EXPECT_EQ(ledLabel(), "Status") << "the status word stays as it is";

        click(pageButton(CTRL_BUTTON_CONNECT));  // stop
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0; }, 10));
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2)) << "looks like a failure";
        EXPECT_TRUE(waitUntil([&] { return noteText(note) == "No bootloader found."; }, 2))
            << noteText(note).toStdString();
        EXPECT_EQ(textColor(tabPanelHandle, CTRL_STATUS_NOTE), 0xC00000);
        EXPECT_EQ(logText().substr(logText().size() - 21), "No bootloader found.\n") << "the log is as before";

        // The next attempt takes the cause and the warning away again and counts down anew.
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        EXPECT_TRUE(waitUntil([&] { return countdown.match(noteText(note)).hasMatch() && !ledOn(); }, 2))
            << noteText(note).toStdString();
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0; }, 10));
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(FeedbackTest, TheLogWindowShowsLineTimesAndSavesWhatItShows) {
    startSim();
    const QString saved = QString::fromStdString(home.file("session.log"));
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        auto* box = qobject_cast<QPlainTextEdit*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_TEXT));
        ASSERT_NE(box, nullptr);
        const QStringList lines = box->toPlainText().split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 3);
        const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\S");
        for (const QString& line : lines) EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
        EXPECT_TRUE(lines.last().endsWith("Found ventrik bootloader version 1.3"));
        EXPECT_EQ(logText().rfind("Trying to open port COM7", 0), 0u) << "the log text has no times: " << logText();

        answerNextDialog([&](QWidget* dialog) { saveAs(dialog, saved); });
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_SAVE)));
        std::string shown;
        GetTextBoxShownText(logPanelHandle, LOG_TEXT, &shown);
        EXPECT_EQ(box->toPlainText().toStdString(), shown);
        EXPECT_EQ(home.readFile("session.log"), shown);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(FeedbackTest, ExitDuringProgrammingSaysWhyAndASignalStopsTheRunAndQuits) {
    const std::string flash = exampleFile("blink-flash.hex");
    ventrik_sim::Faults slow;
    slow.lineDelayMs = 100;  // about two seconds of upload
    sim->setFaults(slow);
    startSim();
    bool fallbackFired = false;
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Uploading"; })) << logText();

        click(mainButton(MAIN_BUTTON_EXIT));
        QWidget* statusLine = CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE);
        EXPECT_TRUE(noteText(statusLine).contains("Programming is under way")) << noteText(statusLine).toStdString();
        EXPECT_TRUE(statusLine->isVisible());
        EXPECT_TRUE(mainWindow()->isVisible());

        // The upload's own time, beside the bar.
        QWidget* uploadTime = pageWidget(CTRL_UPLOAD_TIME);
        EXPECT_TRUE(waitUntil(
            [&] { return noteText(uploadTime).contains(QRegularExpression("^0:0\\d elapsed, about 0:\\d\\d left$")); },
            3))
            << noteText(uploadTime).toStdString();

        // A termination signal now is not dropped: the window goes once the run is over.
        QTimer::singleShot(20000, mainWindow(), [&fallbackFired] {
            fallbackFired = true;
            QuitUserInterface(-1);
        });
        raise(SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return noteText(statusLine).contains("as soon as programming has ended"); }, 2))
            << noteText(statusLine).toStdString();
    });
    EXPECT_FALSE(fallbackFired) << "the signal was dropped";
    // The signal stops the run at its next wait and nothing more is sent: the quit that
    // follows does not start a half-programmed target.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sim->startCount(), 0) << "a stopped run's target was started";
    EXPECT_TRUE(settingsFileExists());
    HexImage* image = createHexImage();
    eraseHexImage(image);
    ASSERT_EQ(loadHexFile(flash.c_str(), image, nullptr), kHexLoadLoaded);
    EXPECT_NE(sim->memoryRange(ventrik_sim::Memory::Flash, 0, image->highestAddress),
              std::vector<uint8_t>(image->bytes, image->bytes + image->highestAddress))
        << "the run was not stopped";
    releaseHexImage(image);
}
