// The window's station ("Repeat for the next board"): boards arriving one after another on
// COM7, each programmed once and started, its verdict in view until the next board's,
// a line for each in the log and in the records file; the port refresh and the ways to
// end the window while it runs.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "image/hex_image.h"
#include "link/session.h"
#include "records/sha256.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

using ventrik_sim::BootloaderSim;
using ventrik_sim::Faults;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The SHA-256 of what an upload of `path` sends: its image from 0 in whole record lines.
std::string sentSha256(const std::string& path) {
    HexImage* image = createHexImage();
    eraseHexImage(image);
    loadHexFile(path.c_str(), image, nullptr);
    std::string digest = sha256Hex(image->bytes, (image->highestAddress + 15u) / 16u * 16u);
    releaseHexImage(image);
    return digest;
}

}  // namespace

class StationTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        LinkTimings quick;
        quick.commandPause = 0.05;
        quick.startPause = 0.05;
        setSessionTimings(quick);
        link = home.path() + "/ports/com7";
    }
    // A station's settings: COM7, the example flash file, then start, repeat.
    void stationSettings(const std::string& extra = "") {
        flash = exampleFile("blink-flash.hex");
        home.writeFile("ventrik_gui.ini",
                       "[basic_configuration]\r\nselectedComPort = 7\r\nselectedBaudrate = "
                       "115200\r\npathToFlashHexfile = \"" +
                           flash + "\"\r\nflagThenStart = 1\r\nflagRepeatForNextBoard = 1\r\n" + extra);
    }
    QString label(int control) const { return qobject_cast<QLabel*>(pageWidget(control))->text(); }
    QString boardNote() const { return label(CTRL_BOARD_COUNTS); }
    QString statusNote() const { return label(CTRL_STATUS_NOTE); }
    int color(int control) const {
        int value = -2;
        GetCtrlAttribute(tabPanelHandle, control, ATTR_TEXT_COLOR, &value);
        return value;
    }
    // What the port list shows for COM7.
    QString portItem() const {
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        int at = list->findData(kSimPort);
        return at >= 0 ? list->itemText(at) : QString("(no item)");
    }
    // The 2-second refresh of the port list, at once.
    void refreshPorts() const { UserTimerTick(panelHandle, MAIN_TIMER_2SECS); }
    std::string link;
    std::string flash;
};

TEST_F(StationTest, EachBoardsVerdictStaysInViewUntilTheNextAndEveryBoardIsRecorded) {
    const std::string records = home.file("records.jsonl");
    stationSettings("pathToRecordsFile = \"" + records + "\"\r\n");
    startSim();
    runWindow([&] {
        QAbstractButton* stop = pageButton(CTRL_BUTTON_CONNECT);
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] { return boardNote().startsWith("Board 1: PASS in "); })) << logText();
        EXPECT_TRUE(boardNote().contains("Passed 1, failed 0, ")) << boardNote().toStdString();
        EXPECT_TRUE(boardNote().contains("boards per hour")) << boardNote().toStdString();
        EXPECT_EQ(color(CTRL_BOARD_COUNTS), 0x008000);
        EXPECT_TRUE(waitUntil([&] { return ledLabel() == "PASS" && ledOn() && ledColor() == 0x00FF00; }, 2));
        EXPECT_TRUE(contains(logText(), "Board 1: PASS in ")) << logText();
        EXPECT_TRUE(label(CTRL_UPLOAD_TIME).startsWith("done in ")) << label(CTRL_UPLOAD_TIME).toStdString();
        EXPECT_TRUE(waitUntil([&] { return statusNote() == "Done: take the board away."; }, 5))
            << statusNote().toStdString();
        // The board stays a while: it is not taken again.
        QTest::qWait(600);
        EXPECT_EQ(sim->startCount(), 1);

        // Gone: the station waits for the next board, its port gone from the system; the
        // refresh keeps the chosen port and Stop.
        unlink(link.c_str());
        ASSERT_TRUE(waitUntil([&] { return statusNote().startsWith("Waiting for a board"); }, 10))
            << statusNote().toStdString();
        refreshPorts();
        EXPECT_EQ(selectedComPort.load(), kSimPort);
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_EQ(connectLabel(), "Stop");
        EXPECT_EQ(ledLabel(), "PASS") << "the last verdict stays until the next";
        EXPECT_TRUE(boardNote().startsWith("Board 1: PASS in ")) << boardNote().toStdString();

        // The next board answers, slowly, and stops answering in the middle of its upload.
        auto second = BootloaderSim::createPty();
        Faults failing;
        failing.lineDelayMs = 100;
        failing.silentFromLine = 6;
        second->setFaults(failing);
        ASSERT_TRUE(second->linkAs(link));
        second->start();
        ASSERT_TRUE(waitUntil([&] { return programmingActive.load() == 1; })) << logText();
        refreshPorts();
        EXPECT_FALSE(portItem().contains("not present")) << portItem().toStdString();
        EXPECT_TRUE(stop->isEnabled());
        ASSERT_TRUE(waitUntil([&] { return boardNote().startsWith("Board 2: FAIL at Program Flash"); })) << logText();
        EXPECT_TRUE(boardNote().contains("Passed 1, failed 1")) << boardNote().toStdString();
        EXPECT_EQ(color(CTRL_BOARD_COUNTS), 0xC00000);
        EXPECT_TRUE(waitUntil([&] { return ledLabel() == "FAIL" && ledOn() && ledColor() == 0xFF0000; }, 2));
        EXPECT_TRUE(contains(logText(), "Board 2: FAIL at Program Flash: Error during upload. Record line 6 of "))
            << logText();
        EXPECT_TRUE(label(CTRL_UPLOAD_TIME).startsWith("failed after ")) << label(CTRL_UPLOAD_TIME).toStdString();
        EXPECT_EQ(second->startCount(), 0) << "a failed board is not started";

        // Stop ends the station; what it waited for goes, its boards stay.
        click(stop);
        ASSERT_TRUE(waitUntil([] { return boardRunActive.load() == 0 && windowTaskPending == 0; }, 10));
        EXPECT_TRUE(statusNote().isEmpty()) << statusNote().toStdString();
        EXPECT_TRUE(boardNote().startsWith("Board 2: FAIL at Program Flash")) << boardNote().toStdString();
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_BOARD)->isEnabled());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    // One line of JSON per board, as the command line's --records writes them.
    std::vector<nlohmann::json> lines;
    std::istringstream text(home.readFile("records.jsonl"));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(lines.size(), 2u) << home.readFile("records.jsonl");
    EXPECT_EQ(lines[0]["board"], 1);
    EXPECT_EQ(lines[0]["port"], kSimPort);
    EXPECT_EQ(lines[0]["outcome"], "Started");
    EXPECT_EQ(lines[0]["exitStatus"], 0);
    ASSERT_EQ(lines[0]["files"].size(), 1u);
    EXPECT_EQ(lines[0]["files"][0]["memory"], "flash");
    EXPECT_EQ(lines[0]["files"][0]["sha256"], sentSha256(flash));
    EXPECT_EQ(lines[0]["bootloaderVersion"], "1.3");
    EXPECT_TRUE(contains(lines[0]["log"].dump(), "Found ventrik bootloader version 1.3")) << lines[0]["log"].dump();
    EXPECT_EQ(lines[1]["board"], 2);
    EXPECT_EQ(lines[1]["outcome"], "UploadError");
    EXPECT_EQ(lines[1]["exitStatus"], 7);
    EXPECT_EQ(lines[1]["recordLinesSent"], 5);
    EXPECT_TRUE(contains(settingsFile(), "pathToRecordsFile = \"" + records + "\"\r\n")) << settingsFile();
}

// A station that waits for a board ends at once on a termination signal or the close box,
// as the command line's does on Ctrl+C: nothing is asked, the settings are written.
TEST_F(StationTest, AStationWaitingForABoardEndsAtOnceWhenTheWindowIsEnded) {
    struct Case {
        const char* name;
        int signal;  // 0: the close box
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGINT", SIGINT}, Case{"the close box", 0}}) {
        SCOPED_TRACE(c.name);
        stationSettings();
        bool asked = false;
        bool fallbackFired = false;
        runWindow([&] {
            click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
            ASSERT_TRUE(waitUntil([&] { return statusNote().startsWith("Waiting for a board"); }, 10))
                << statusNote().toStdString();
            // A question would hold the window: it is noted and answered No.
            auto* watch = new QTimer(mainWindow());
            QObject::connect(watch, &QTimer::timeout, [&asked] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    asked = true;
                    box->reject();
                }
            });
            watch->start(20);
            QTimer::singleShot(8000, mainWindow(), [&fallbackFired] {
                fallbackFired = true;
                QuitUserInterface(-1);
            });
            if (c.signal != 0)
                raise(c.signal);
            else
                mainWindow()->close();
        });
        EXPECT_FALSE(fallbackFired) << "the station went on";
        EXPECT_FALSE(asked) << "a question was asked though no board was in hand";
        EXPECT_TRUE(contains(settingsFile(), "flagLockElements = 0\r\n")) << "the settings were not written";
    }
}

// A station that programs a board: the close box asks first, as during an upload; a
// termination signal then stops the board at once, nothing more is sent, and the window
// ends.
TEST_F(StationTest, AStationProgrammingABoardIsEndedAsAnUploadIs) {
    stationSettings();
    Faults slow;
    slow.lineDelayMs = 100;
    sim->setFaults(slow);
    startSim();
    QString question;
    bool fallbackFired = false;
    runWindow([&] {
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] { return programmingActive.load() == 1; })) << logText();
        answerNextDialog([&question](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(box, nullptr);
            question = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Keep Programming") button->click();
        });
        mainWindow()->close();
        EXPECT_TRUE(question.startsWith("Programming is under way. Stop it and quit?")) << question.toStdString();
        EXPECT_EQ(programmingActive.load(), 1) << "kept on";
        QTimer::singleShot(8000, mainWindow(), [&fallbackFired] {
            fallbackFired = true;
            QuitUserInterface(-1);
        });
        raise(SIGTERM);
    });
    EXPECT_FALSE(fallbackFired) << "the signal was dropped";
    QTest::qWait(300);
    EXPECT_EQ(sim->startCount(), 0) << "a stopped board was started";
    EXPECT_LT(sim->recordLineCount(), 12u) << "the upload went on after the signal";
    EXPECT_TRUE(settingsFileExists());
}

// The records file is added to, never replaced: it is chosen without a question about
// replacing the file, and what it holds stays.
TEST_F(StationTest, TheRecordsFileIsChosenWithoutAQuestionAboutReplacingIt) {
    home.writeFile("old.jsonl", "{\"board\": 1}\n");
    const std::string chosen = home.file("old.jsonl");
    runWindow([&] {
        bool noQuestion = false;
        QString accept;
        answerNextDialog([&](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            noQuestion = files->testOption(QFileDialog::DontConfirmOverwrite);
            accept = files->labelText(QFileDialog::Accept);
            files->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(chosen));
            QAbstractButton* choose = files->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
            ASSERT_NE(choose, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([choose] { return choose->isEnabled(); }, 5000));
            QTest::mouseClick(choose, Qt::LeftButton);
        });
        click(pageButton(CTRL_BUTTON_SELECT_RECORDS));
        EXPECT_TRUE(noQuestion);
        EXPECT_EQ(accept, "Choose");
        EXPECT_EQ(loadTextSetting(pathToRecordsFile), chosen);
        EXPECT_EQ(pageEntry(CTRL_STRING_RECORDS_FILE)->text().toStdString(), chosen);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(home.readFile("old.jsonl"), "{\"board\": 1}\n");
}
