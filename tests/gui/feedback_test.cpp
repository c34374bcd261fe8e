// What the window tells while it works and when something fails: the countdown of a
// connection attempt, the cause of a failure beside the LED, the log window's times and
// its Save button, the upload's time, and quit requests that have to wait.
#include <signal.h>
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <regex>
#include <thread>

#include "image/hex_image.h"
#include "platform/toolkit/toolkit_model.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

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

TEST_F(FeedbackTest, AnAttemptCountsDownStopsAtOnceWhenAskedAndOneThatFoundNothingShowsItsCause) {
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

        // Stopped: the window answers before the attempt has ended (its reply read takes
        // up to a second), and the countdown is gone.
        QElapsedTimer sinceClick;
        sinceClick.start();
        click(pageButton(CTRL_BUTTON_CONNECT));
        QCoreApplication::processEvents();
        EXPECT_EQ(noteText(note), "Stopping...");
        EXPECT_LT(sinceClick.elapsed(), 100);
        QTest::qWait(300);
        EXPECT_EQ(noteText(note), "Stopping...") << "the countdown came back";
        ASSERT_TRUE(
            waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0 && windowTaskPending == 0; }, 10));
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2)) << "lit, as a failure";
        EXPECT_TRUE(waitUntil([&] { return noteText(note) == "Connect attempt stopped by the user."; }, 2))
            << noteText(note).toStdString();
        EXPECT_EQ(textColor(tabPanelHandle, CTRL_STATUS_NOTE), -1) << "a stop is no failure of the target";
        EXPECT_EQ(logText().substr(logText().size() - 21), "No bootloader found.\n") << "the log is as before";

        // An attempt that runs out of time: the cause in red, the LED orange.
        LinkTimings quick;
        quick.connectTimeout = 1.0;
        setSessionTimings(quick);
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        EXPECT_TRUE(waitUntil([&] { return countdown.match(noteText(note)).hasMatch() && !ledOn(); }, 2))
            << "the last cause stays: " << noteText(note).toStdString();
        ASSERT_TRUE(
            waitUntil([this] { return ledLabel() == "Timeout" && connectState == 0 && windowTaskPending == 0; }, 10));
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2));
        EXPECT_TRUE(waitUntil([&] { return noteText(note) == "No bootloader found."; }, 2))
            << noteText(note).toStdString();
        EXPECT_EQ(textColor(tabPanelHandle, CTRL_STATUS_NOTE), 0xC00000);
        setSessionTimings(LinkTimings{});
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// The log as a working tool: times on every line, long lines wrapped, the newest line in
// view whenever it opens, and Save... with a name of its own in the folder last used,
// the file in UTF-8 and led by a line that says when, what and where.
TEST_F(FeedbackTest, TheLogWindowShowsLineTimesAndSavesWhatItShows) {
    // A pre-string byte above 0x7E is shown as an escape.
    home.writeFile(
        "ventrik_gui.ini",
        "[basic_configuration]\r\nflagSendPreString = 1\r\npreString = \"AT\\xe9\"\r\nmilliseconds = 10\r\n");
    startSim();
    mkdir(home.file("logs").c_str(), 0700);
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        logAppendLine("A path in Latin-1: caf\xe9.hex");
        for (int i = 0; i < 200; ++i) logAppendLine(("Line " + std::to_string(i) + std::string(300, '-')).c_str());
        logAppendLine("the newest line");
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        auto* box = qobject_cast<QPlainTextEdit*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_TEXT));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QTest::qWait(50);
        EXPECT_EQ(box->horizontalScrollBar()->maximum(), 0) << "long lines scroll sideways";
        QScrollBar* bar = box->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        EXPECT_EQ(bar->value(), bar->maximum()) << "the newest line is not in view";
        EXPECT_TRUE(box->cursorRect().bottom() <= box->viewport()->height());

        const QStringList lines = box->toPlainText().split('\n', Qt::SkipEmptyParts);
        const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  \\S");
        for (const QString& line : lines) EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
        EXPECT_EQ(logText().rfind("Trying to open port COM7", 0), 0u) << "the log text has no times: " << logText();

        // Hidden and shown again after more has come: at the end again.
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLOSE)));
        bar->setValue(0);
        for (int i = 0; i < 50; ++i) logAppendLine("later");
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        QTest::qWait(50);
        EXPECT_EQ(bar->value(), bar->maximum());

        const QRegularExpression suggested("^ventrik-log-\\d{8}-\\d{6}\\.txt$");
        QString firstName, secondFolder;
        answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            firstName = files->findChild<QLineEdit*>("fileNameEdit")->text();
            saveAs(dialog, QString::fromStdString(home.file("logs/first.txt")));
        });
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_SAVE)));
        EXPECT_TRUE(suggested.match(firstName).hasMatch()) << firstName.toStdString();
        answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            secondFolder = files->directory().absolutePath();
            saveAs(dialog, QString::fromStdString(home.file("session.log")));
        });
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_SAVE)));
        EXPECT_EQ(secondFolder.toStdString(), home.file("logs")) << "not the folder last used";

        std::string shown;
        GetTextBoxShownText(logPanelHandle, LOG_TEXT, &shown);
        EXPECT_EQ(box->toPlainText(), QString::fromUtf8(shown.data(), static_cast<int>(shown.size())));
        std::string written = home.readFile("session.log");
        size_t firstLineEnd = written.find('\n');
        ASSERT_NE(firstLineEnd, std::string::npos);
        const std::regex heading(
            "ventrik communication log, saved \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, ventrik \\d+\\.\\d+\\.\\d+, "
            "COM7 \\(.*ports/com7\\) at 19200 baud");
        EXPECT_TRUE(std::regex_match(written.substr(0, firstLineEnd), heading)) << written.substr(0, firstLineEnd);
        EXPECT_TRUE(QString::fromUtf8(written.data(), static_cast<int>(written.size())).toUtf8().toStdString() ==
                    written)
            << "not well-formed UTF-8";
        EXPECT_NE(written.find("Sending Prestring: 'AT\\xe9'"), std::string::npos) << written.substr(0, 400);
        EXPECT_NE(written.find("caf\xEF\xBF\xBD.hex"), std::string::npos)
            << "the byte that is no UTF-8 is not written as U+FFFD";
        EXPECT_NE(written.find("Found ventrik bootloader version 1.3"), std::string::npos);
        EXPECT_EQ(written.substr(written.size() - 6), "later\n");
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

TEST_F(FeedbackTest, ExitDuringProgrammingOffersToStopAndASignalStopsTheRunAndQuits) {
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

        // Exit asks first; kept on, the run goes on and the window stays.
        QString question;
        QStringList answers;
        answerNextDialog([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            question = box->text();
            for (QAbstractButton* button : box->buttons()) answers << button->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Keep Programming") button->click();
        });
        click(mainButton(MAIN_BUTTON_EXIT));
        EXPECT_TRUE(question.startsWith("Programming is under way. Stop it and quit?")) << question.toStdString();
        EXPECT_TRUE(answers.contains("Stop and Quit") && answers.contains("Keep Programming"))
            << answers.join(", ").toStdString();
        QWidget* statusLine = CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE);
        EXPECT_TRUE(mainWindow()->isVisible());
        EXPECT_EQ(programmingActive.load(), 1);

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
