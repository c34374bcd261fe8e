// A job in the window: opened by its access key or by a drop, it brings its settings and
// locks every control it fixes; a file that changed since the job was made is refused
// before anything is sent; closing the job gives the window its own settings back.
#include "records/job.h"

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

namespace {

using ventrik_sim::Memory;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

class JobTest : public GuiTest {
protected:
    // The base SetUp comes first: it creates the simulator and puts the link timings back to their
    // defaults, which would undo shorter pauses set earlier. The window's own settings differ from
    // the job's on purpose, 115200 baud against 57600 and another flash file, so the tests can
    // tell whose values are in force.
    void SetUp() override {
        GuiTest::SetUp();
        shortenLinkPauses();
        mine = exampleFile("settings-eeprom.hex");
        home.writeFile("ventrik_gui.ini",
                       "[basic_configuration]\r\nselectedComPort = 7\r\nselectedBaudrate = "
                       "115200\r\npathToFlashHexfile = \"" +
                           mine + "\"\r\n");
        // The job's folder: its firmware file and the job, as an engineer hands them over.
        mkdir(home.file("line").c_str(), 0755);
        // exampleFile returns a full path, while readFile takes a name within the home folder,
        // hence the step through fileName. The copy in the job's own folder is the one the tests
        // later change.
        home.writeFile("line/app.hex", home.readFile(fileName(exampleFile("blink-flash.hex"))));
        Job job;
        job.name = "Sensor board rev C";
        job.files.push_back(JobFile{"flash", home.file("line/app.hex"), "auto", 0, ""});
        job.baud = 57600;
        job.start = true;
        JobUniqueData unique;
        // These are the words as a user would type them. Serial 1000 in decimal with size 6
        // becomes the six characters 001000 at flash addresses 0x130 to 0x135.
        unique.words.serial = "1000";
        unique.words.at = "flash:0x130";
        unique.words.size = "6";
        unique.words.format = "dec";
        job.uniqueData = unique;
        job.recordPauseMs = 2;
        job.records = home.file("line/boards.jsonl");
        jobPath = home.file("line/rev-c.job");
        // Written after the firmware file exists, and the job is bound to the contents that file
        // has now. Any test that wants a refusal changes the file after this point.
        Result<Job, JobProblem> written = writeJobFile(jobPath, job);
        ASSERT_TRUE(written) << written.sentence();
    }
    static std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    QString jobNote() const { return qobject_cast<QLabel*>(pageWidget(CTRL_JOB_NOTE))->text(); }
    QString statusLine() const {
        return qobject_cast<QLabel*>(CurrentQtToolkitView()->controlWidget(panelHandle, MAIN_STATUS_NOTE))->text();
    }
    // Waits for the run and for the window's task to finish, since the controls are handed back
    // only at the end. The result is returned and not asserted, so the caller's own ASSERT can
    // stop the script.
    bool runOver() const {
        return waitUntil([] { return boardRunActive.load() == 0 && windowTaskPending == 0; });
    }
    // The controls a job fixes, and the port list, which it leaves to the operator.
    void expectLocked(bool locked) const {
        // Takes one or more controls from each group of settings a job fixes. The port list is
        // expected to be enabled in both states.
        for (int control :
             {CTRL_SELECT_BAUDRATE, CTRL_STRING_FLASH_HEXFILE, CTRL_BUTTON_SELECT_FLASH, CTRL_TOGGLE_THEN_START,
              CTRL_STRING_UNIQUE_SERIAL, CTRL_RECORD_PAUSE_MS, CTRL_TOGGLE_SEND_PRESTRING, CTRL_STRING_RECORDS_FILE})
            EXPECT_EQ(pageWidget(control)->isEnabled(), !locked) << "control " << control;
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
    }
    void openByAccessKey() const {
        // Armed before the key is pressed, because the dialogue runs its own event loop and the
        // key press returns only after it has closed.
        answerNextDialog([this](QWidget* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            ASSERT_NE(files, nullptr);
            files->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(jobPath));
            QAbstractButton* open = files->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
            ASSERT_NE(open, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }, 5000));
            QTest::mouseClick(open, Qt::LeftButton);
        });
        pressJobKey();
    }
    // The same key opens a job when none is open and closes the one that is. Only the opening case
    // brings up a dialogue, so closing needs no answer armed.
    void pressJobKey() const {
        mainWindow()->activateWindow();
        // altKey sends its key to the focus widget, and Qt has none until the window is active.
        // The port list takes the focus because it stays enabled while a job locks other controls.
        ASSERT_TRUE(QTest::qWaitForWindowActive(mainWindow()));
        pageWidget(CTRL_SELECT_COM_PORT)->setFocus();
        altKey('j');
    }
    std::string mine;
    std::string jobPath;
};

TEST_F(JobTest, TheJobRunsAsFixedAndClosingItGivesTheWindowBack) {
    startSim();
    runWindow([&] {
        ASSERT_NO_FATAL_FAILURE(openByAccessKey());
        ASSERT_TRUE(waitUntil([&] { return jobNote().contains("Sensor board rev C"); }, 5))
            << statusLine().toStdString();
        EXPECT_EQ(pageList(CTRL_SELECT_BAUDRATE)->currentText(), "57600");
        EXPECT_EQ(pageEntry(CTRL_STRING_FLASH_HEXFILE)->text().toStdString(), home.file("line/app.hex"));
        EXPECT_EQ(qobject_cast<QSpinBox*>(pageWidget(CTRL_RECORD_PAUSE_MS))->value(), 2);
        expectLocked(true);

        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(runOver());
        EXPECT_TRUE(contains(logText(), "Program board: PASS")) << logText();
        EXPECT_EQ(sim->startCount(), 1) << "the job starts the application";
        std::vector<uint8_t> serial = sim->memoryRange(Memory::Flash, 0x130, 6);
        // The bytes are compared as text: the serial is stored as digits, filled up with zeros on
        // the left to the size of 6.
        EXPECT_EQ(std::string(serial.begin(), serial.end()), "001000");
        expectLocked(true);

        // The file changed since the job was made: nothing is sent.
        home.writeFile("line/app.hex", home.readFile("line/app.hex").substr(0, 44) + ":00000001FF\n");
        uint64_t received = sim->receivedCount();
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        // The refusal comes within the click itself: no task is pending when it returns.
        EXPECT_EQ(windowTaskPending.load(), 0);
        EXPECT_TRUE(statusLine().contains("app.hex")) << statusLine().toStdString();
        // Gives bytes already on their way time to arrive, so an equal count means that nothing
        // was sent and not merely that it had not been received yet.
        QTest::qWait(200);
        EXPECT_EQ(sim->receivedCount(), received);

        ASSERT_NO_FATAL_FAILURE(pressJobKey());  // closes it
        ASSERT_TRUE(waitUntil([&] { return jobNote().isEmpty(); }, 5)) << jobNote().toStdString();
        EXPECT_EQ(pageList(CTRL_SELECT_BAUDRATE)->currentText(), "115200");
        EXPECT_EQ(pageEntry(CTRL_STRING_FLASH_HEXFILE)->text().toStdString(), mine);
        EXPECT_TRUE(pageEntry(CTRL_STRING_UNIQUE_SERIAL)->text().isEmpty());
        expectLocked(false);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    // Read after the window has ended, as the settings are saved on the way out. The job was
    // closed before the exit here; the next test leaves it open.
    std::string file = settingsFile();
    EXPECT_TRUE(contains(file, "selectedBaudrate = 115200\r\n")) << file;
    EXPECT_FALSE(contains(file, "unique")) << "the settings file never takes a job's settings:\n" << file;
}

// Dropped on the window, a job opens as from its button; one whose file changed does not.
// Its station names the job in every board's record.
TEST_F(JobTest, ADroppedJobOpensUnlessItsFilesChangedAndItsBoardsNameIt) {
    startSim();
    runWindow([&] {
        // One added newline changes no record, yet it is enough to refuse the job: the file's
        // contents are compared, not the image they describe.
        home.writeFile("line/app.hex", home.readFile("line/app.hex") + "\n");
        dropOn(pageWidget(CTRL_BOARD_COUNTS), jobPath);
        // Checked without waiting, since dropOn returns only after the window has handled the
        // drop.
        EXPECT_TRUE(jobNote().isEmpty()) << jobNote().toStdString();
        EXPECT_TRUE(statusLine().contains("The job was not opened.")) << statusLine().toStdString();
        expectLocked(false);
        EXPECT_EQ(pageEntry(CTRL_STRING_FLASH_HEXFILE)->text().toStdString(), mine);

        std::string text = home.readFile("line/app.hex");
        // Removing that last character restores the exact contents the job was made with, so the
        // same job file now opens.
        home.writeFile("line/app.hex", text.substr(0, text.size() - 1));
        dropOn(pageWidget(CTRL_BOARD_COUNTS), jobPath);
        EXPECT_TRUE(jobNote().contains("Sensor board rev C")) << statusLine().toStdString();
        expectLocked(true);

        // With repeat on, the run does not end after the first board but waits for the next. The
        // script therefore waits for the first result and then stops the run through the connect
        // button.
        click(pageButton(CTRL_TOGGLE_REPEAT));
        click(pageButton(CTRL_BUTTON_PROGRAM_BOARD));
        ASSERT_TRUE(waitUntil([&] {
            return qobject_cast<QLabel*>(pageWidget(CTRL_BOARD_COUNTS))->text().startsWith("Board 1: PASS");
        })) << logText();
        click(pageButton(CTRL_BUTTON_CONNECT));  // Stop
        ASSERT_TRUE(runOver());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string file = settingsFile();
    EXPECT_TRUE(contains(file, "selectedBaudrate = 115200\r\n") && !contains(file, "unique"))
        << "a job still open at exit leaves the settings file the window's own:\n"
        << file;
    Result<Job, JobProblem> job = readJobFile(jobPath);
    ASSERT_TRUE(job);
    std::string line = home.readFile("line/boards.jsonl");
    // The records file holds one JSON object per line. Only the first line is parsed, which is the
    // record of board 1.
    nlohmann::json record = nlohmann::json::parse(line.substr(0, line.find('\n')));
    EXPECT_EQ(record["job"]["name"], "Sensor board rev C") << line;
    // The checksum is computed from the job as read back from its file, so the record can be
    // traced to exactly that job and not just to its name.
    EXPECT_EQ(record["job"]["checksum"], jobChecksum(job.value())) << line;
    EXPECT_EQ(record["recordPauseMs"], 2) << line;
    EXPECT_EQ(record["uniqueData"]["value"], "001000") << line;
}
