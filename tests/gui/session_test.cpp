// Sessions through the real window against the simulator: connect, program, start the
// application, stop or fail an attempt, and the quit rule in each state.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "image/hex_image.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

using ventrik_sim::Memory;

namespace {

// The image a hex file describes, as the bytes from address 0 to its highest address.
std::vector<uint8_t> imageOf(const std::string& path) {
    // The image is erased before the load, so nothing in it comes from before the file was read.
    HexImage* image = createHexImage();
    eraseHexImage(image);
    // A plain EXPECT, because googletest's ASSERT macros need a function returning void. After a
    // failed load the function goes on and returns what the image holds, so callers have to check
    // the result themselves.
    EXPECT_EQ(loadHexFile(path.c_str(), image, nullptr), kHexLoadLoaded);
    // highestAddress is used as an exclusive end: with 16 the copy holds bytes 0 to 15, and with 0
    // it is empty. The copy is made before the release, so the result does not depend on the
    // image's memory.
    std::vector<uint8_t> bytes(image->bytes, image->bytes + image->highestAddress);
    releaseHexImage(image);
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int textColor(int panel, int control) {
    // Starts at a value that is neither -1 nor 0xC00000, the two the tests compare with, so a call
    // that fills in no colour fails the comparison instead of passing by chance.
    int color = -2;
    GetCtrlAttribute(panel, control, ATTR_TEXT_COLOR, &color);
    return color;
}

}  // namespace

using SessionTest = GuiTest;

// One session from the first click to the saved settings. The order matters: the pre-string has to
// be set before connecting, because its controls are dimmed afterwards, and the settings file is
// read after the window has ended.
TEST_F(SessionTest, ConnectProgramFlashAndEepromThenStartTheApplication) {
    const std::string flash = exampleFile("blink-flash.hex");
    const std::string eeprom = exampleFile("settings-eeprom.hex");
    startSim();
    // A failed ASSERT in here returns from the lambda alone; the checks after runWindow still run.
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(eeprom));
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled()) << "no session yet";

        // A pre-string typed as hex, with a short wait, goes out ahead of the autobaud byte.
        click(pageButton(CTRL_TOGGLE_SEND_PRESTRING));
        click(pageButton(CTRL_BUTTON_PRESTRING_HEX));
        // Typed as hex, 41 54 0d are the bytes 'A', 'T' and carriage return. The simulator must
        // receive them as "AT\r" below, and the settings file must show them as readable text with
        // an escaped \r.
        typeInto(pageEntry(CTRL_STRING_PRESTRING), "41540d");
        auto* wait = qobject_cast<QSpinBox*>(pageWidget(CTRL_PRESTRING_WAIT_MS));
        wait->setFocus();
        // Selecting the old number makes the typed 50 replace it rather than join its digits;
        // Return then commits the value, which is read from the setting itself straight after.
        wait->selectAll();
        QTest::keyClicks(wait, "50");
        QTest::keyClick(wait, Qt::Key_Return);
        EXPECT_EQ(milliseconds, 50);

        // A fatal failure inside a helper returns from that helper only; this wrapper stops the
        // lambda too, so the checks below never run without a session.
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        EXPECT_TRUE(ledOn());
        EXPECT_EQ(ledColor(), kColorGreen);
        EXPECT_EQ(connectLabel(), "Disconnect Bootloader");
        EXPECT_EQ(sim->preString(), "AT\r");
        EXPECT_FALSE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_FALSE(pageWidget(CTRL_STRING_PRESTRING)->isEnabled());

        struct Run {
            int button;
            Memory memory;
            const std::string& file;
        };
        // Both memories are programmed in the same session, flash first. Each run is checked
        // against its own file, so data sent to the wrong memory would show.
        for (const Run& run : {Run{CTRL_BUTTON_PROGRAM_FLASH, Memory::Flash, flash},
                               Run{CTRL_BUTTON_PROGRAM_EEPROM, Memory::Eeprom, eeprom}}) {
            ASSERT_TRUE(pageButton(run.button)->isEnabled());
            click(pageButton(run.button));
            // The label alone is not enough: the run counts as finished once programmingActive is
            // clear and no window task is pending, so the checks below look at a settled window.
            ASSERT_TRUE(waitUntil([&] {
                return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0;
            })) << logText();
            EXPECT_EQ(ledColor(), kColorGreen);
            // The bar is read twice, from the toolkit's model and from the Qt widget, to show that
            // the two agree. The model holds a floating-point number and QProgressBar an int,
            // hence the rounding.
            ControlState bar;
            ToolkitControl(tabPanelHandle, CTRL_PROGRESS_BAR, &bar);
            EXPECT_EQ(bar.number, 100.0);
            EXPECT_EQ(qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR))->value(), std::lround(bar.number));
            std::vector<uint8_t> expected = imageOf(run.file);
            // An empty image would make the next comparison match zero bytes with zero bytes and
            // prove nothing.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(sim->memoryRange(run.memory, 0, expected.size()), expected);
            ledSetLabel("Status");  // so the second run has to reach "Done!" again
        }
        EXPECT_TRUE(contains(logText(), "+\nUpload successful!\n")) << logText();

        // The log window: shown, closed with its close box, shown again with its text, cleared.
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        QWidget* logWindow = CurrentQtToolkitView()->panelWidget(logPanelHandle);
        auto* logBox = qobject_cast<QPlainTextEdit*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_TEXT));
        // Both pointers are used without further checks below, so the lambda stops here if either
        // is null.
        ASSERT_TRUE(logWindow && logBox);
        EXPECT_TRUE(logWindow->isVisible());
        EXPECT_TRUE(logBox->toPlainText().contains("Found ventrik bootloader version 1.3"));
        // Closing has to hide the window, not destroy it: the same logWindow and logBox pointers
        // are used again after it is shown a second time.
        logWindow->close();
        EXPECT_FALSE(logWindow->isVisible());
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        EXPECT_TRUE(logWindow->isVisible());
        std::string shown;
        GetTextBoxShownText(logPanelHandle, LOG_TEXT, &shown);
        // Compares the text in the Qt widget with what the toolkit reports as shown, so a reopened
        // window with stale text would fail.
        EXPECT_EQ(logBox->toPlainText().toStdString(), shown);
        // Clearing must empty the widget as well as the log behind it. From here on logText()
        // holds only later entries, so the check after the start cannot match older text.
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLEAR)));
        EXPECT_TRUE(logBox->toPlainText().isEmpty());
        EXPECT_EQ(logText(), "");
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLOSE)));
        EXPECT_FALSE(logWindow->isVisible());

        click(pageButton(CTRL_BUTTON_START_APPLICATION));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader" && !bootloaderConnected; }));
        // The simulator counts the start at its own end of the line, which may come later than the
        // window's change of label, so the count is waited for.
        EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(ledLabel(), "Status");
        EXPECT_FALSE(ledOn());
        EXPECT_EQ(qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR))->value(), 0);
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_TRUE(contains(logText(), "Starting application...\nDisconnecting bootloader.\n")) << logText();
        // The start says so where the eyes are, not only in the log, until the next task.
        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(
            waitUntil([&] { return note->text() == "Application started; the bootloader is disconnected."; }, 2))
            << note->text().toStdString();
        // -1 is the colour of an ordinary note; the failure tests below expect 0xC00000 from the
        // same control.
        EXPECT_EQ(textColor(tabPanelHandle, CTRL_STATUS_NOTE), -1);
        // The session is already closed here, so this exit must not send a second start command,
        // which the count after the window confirms.
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(sim->startCount(), 1) << "nothing more is sent at exit";
    std::string saved = settingsFile();
    // Each entry is looked up together with its line ending, so that "milliseconds = 50" cannot
    // match a longer number such as 500. The pre-string is expected as a backslash and an r, not
    // as a raw carriage return.
    for (const std::string& line : {std::string("selectedComPort = 7"), "pathToFlashHexfile = \"" + flash + "\"",
                                    "pathToEepromHexfile = \"" + eeprom + "\"", std::string("preString = \"AT\\r\""),
                                    std::string("flagPreStringIsHex = 1"), std::string("flagPreStringIsAscii = 0"),
                                    std::string("flagSendPreString = 1"), std::string("milliseconds = 50")})
        EXPECT_TRUE(contains(saved, line + "\r\n")) << line << "\n" << saved;
}

TEST_F(SessionTest, PressingTheButtonAgainStopsAConnectAttempt) {
    ventrik_sim::Faults silent;
    // A target that gives no answer keeps the attempt open until it is stopped, so the second
    // click surely lands while it is still running.
    silent.silent = true;
    sim->setFaults(silent);
    startSim();
    runWindow([this] {
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        // During an attempt the button must stay live, as it is the way to stop, while the port
        // list is locked.
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
        EXPECT_FALSE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(
            waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0 && windowTaskPending == 0; }, 10));
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2)) << "shown as a failure";
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_EQ(bootloaderConnected.load(), 0);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    // No bootloader was connected, so neither the stop nor the exit may send a start command.
    EXPECT_EQ(sim->startCount(), 0);
}

// What stands behind the port when the attempt starts.
enum class Behind { WrongBootloader, Missing, RemovedSinceListed, HeldOpen, PlainFile };

// One row of the table below. The behind field selects the setup; the other fields are
// expectations, matched with different strictness: status and box must match exactly, cause need
// only appear somewhere in the note.
struct FailedAttempt {
    const char* name;
    Behind behind;
    const char* status;
    const char* box;    // the message box's text, "HOME" standing for the test folder; null: no box
    const char* cause;  // beside the LED (a part of it, where it names a device of this machine)
};

// Googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of the raw bytes of the struct.
void PrintTo(const FailedAttempt& c, std::ostream* out) { *out << c.name; }

class SessionFailure : public GuiTest, public ::testing::WithParamInterface<FailedAttempt> {
protected:
    // Fills in the test folder, known only at run time: with the folder at /tmp/x,
    // "HOME/ports/com9" becomes "/tmp/x/ports/com9". Text without the marker comes back unchanged.
    std::string withHome(const char* text) const {
        std::string out = text;
        for (size_t at; (at = out.find("HOME")) != std::string::npos;) out.replace(at, 4, home.path());
        return out;
    }
};

// A failed attempt hands the settings back and says why beside the LED; only an open
// failure with a cause the user must act on elsewhere stops them with a box, which keeps
// its first sentence and names the cause the system gave. A port that is gone needs no
// box and no guess.
TEST_P(SessionFailure, AFailedAttemptReportsAndHandsTheSettingsBack) {
    const FailedAttempt& c = GetParam();
    // Declared at test level so that the pseudo-terminal lives through the whole run. In the
    // removed-port case just the link to it disappears.
    PtyPair elsewhere;
    // The wrong-bootloader and held-open cases need a port that works, so they use the
    // simulator's. The other three use COM9, which the test is free to leave absent, unlink or
    // point at a plain file.
    const int port = c.behind == Behind::WrongBootloader || c.behind == Behind::HeldOpen ? kSimPort : 9;
    if (c.behind == Behind::WrongBootloader) sim->setIdentity(ventrik_sim::Identity{"abcde", "9.9"});
    if (c.behind == Behind::PlainFile) {
        home.writeFile("plain.txt", "not a port\n");
        home.linkPort(9, home.file("plain.txt"));
    }
    if (c.behind == Behind::RemovedSinceListed) home.linkPort(9, elsewhere.slavePath());
    // Written before the window starts, so that it comes up with COM9 already selected; this is
    // how even a port that does not exist can be the one tried.
    if (port == 9) home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 9\r\n");
    startSim();
    int boxes = 0;
    QString message;
    runWindow([&] {
        if (port == kSimPort) {
            ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        }
        if (c.behind == Behind::Missing) {
            EXPECT_EQ(pageList(CTRL_SELECT_COM_PORT)->currentText(), "COM9  (not present)");
        }
        if (c.behind == Behind::RemovedSinceListed) {
            EXPECT_NE(
                pageList(CTRL_SELECT_COM_PORT)->currentText().indexOf(QString::fromStdString(elsewhere.slavePath())),
                -1);
            // The list was filled while the link existed, so the window still offers COM9 when the
            // button is pressed and finds out about the loss during the attempt.
            unlink(home.file("ports/com9").c_str());
        }
        if (c.behind == Behind::HeldOpen) {
            // The test opens the port first, so the window's own attempt finds it busy. It is
            // closed again below, before the window exits.
            ASSERT_EQ(OpenComConfig(kSimPort, "", 19200, 0, 8, 1, 512, 44), 0);
        }
        // Set up before the click, so a box is answered whenever it appears. If none comes, boxes
        // stays 0, which is what rows with a null box expect.
        answerNextDialog([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box == nullptr) return;
            ++boxes;
            // Title and text are joined with a bar so that one comparison at the end covers both.
            message = box->windowTitle() + "|" + box->text();
            box->accept();
        });
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([&] { return ledLabel() == c.status && connectState == 0 && windowTaskPending == 0; }))
            << logText();
        EXPECT_TRUE(ledOn());
        EXPECT_EQ(ledColor(), kColorRed);
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_EQ(bootloaderConnected.load(), 0);
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_TOGGLE_SEND_PRESTRING)->isEnabled());
        EXPECT_FALSE(pageWidget(CTRL_BUTTON_START_APPLICATION)->isEnabled());
        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE));
        ASSERT_NE(note, nullptr);
        const std::string cause = withHome(c.cause);
        // The note may be drawn a little after the LED label changes, so it gets a short wait of
        // its own.
        EXPECT_TRUE(waitUntil([&] { return contains(note->text().toStdString(), cause); }, 2))
            << note->text().toStdString();
        EXPECT_EQ(textColor(tabPanelHandle, CTRL_STATUS_NOTE), 0xC00000);
        QTest::qWait(100);  // a box would be up by now
        if (c.behind == Behind::HeldOpen) CloseCom(kSimPort);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    if (c.box == nullptr) {
        EXPECT_EQ(boxes, 0) << message.toStdString();
    } else {
        EXPECT_EQ(boxes, 1);
        EXPECT_EQ(message.toStdString(), "ventrik GUI Message|" + withHome(c.box));
    }
    // These two cases have no device behind the name. The others reach something on the port, so
    // this log line is not asked of them.
    if (c.behind == Behind::Missing || c.behind == Behind::RemovedSinceListed) {
        EXPECT_TRUE(contains(logText(), ": no such device.\n")) << "the log says so too: " << logText();
    }
    EXPECT_TRUE(settingsFileExists());
}

// The wrong-bootloader row expects "Failed" because its port opens and the answer is what is
// rejected; the other rows never get a port and expect "No Port". The lambda at the end names each
// test after its row, and googletest requires those names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Attempts, SessionFailure,
    ::testing::Values(
        FailedAttempt{"WrongBootloader", Behind::WrongBootloader, "Failed", nullptr, "Wrong bootloader found: abcde."},
        FailedAttempt{"PortMissing", Behind::Missing, "No Port", nullptr, "COM9 is not present ("},
        FailedAttempt{"PortRemovedSinceListed", Behind::RemovedSinceListed, "No Port", nullptr,
                      "): plug in its adapter, or pick another port."},
        FailedAttempt{"PortHeldByAnotherProgram", Behind::HeldOpen, "No Port",
                      "Cannot open Port: COM7!\n\nIt is busy: held by another program.",
                      "Cannot open Port: COM7! It is busy: held by another program."},
        FailedAttempt{"PortIsAPlainFile", Behind::PlainFile, "No Port",
                      "Cannot open Port: COM9!\n\nIt is not a serial device: HOME/ports/com9: not a serial port "
                      "(regular file).",
                      "Cannot open Port: COM9! It is not a serial device: HOME/ports/com9: not a serial port"}),
    [](const ::testing::TestParamInfo<FailedAttempt>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, QuitIsRefusedWhileProgrammingAndHonouredAfterwards) {
    const std::string flash = exampleFile("blink-flash.hex");
    ventrik_sim::Faults slow;
    // Without the delay the upload could finish before both attempts to quit had been made, and
    // the refusal would go untested.
    slow.lineDelayMs = 120;  // about two seconds of upload
    sim->setFaults(slow);
    startSim();
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Uploading"; })) << logText();
        // Both ways out offer to stop the run; kept on, the run goes on to its end.
        int offers = 0;
        // Picks the button by its text, because accepting or rejecting the box would not show
        // which choice was taken. Dialogs of another kind are not counted.
        auto keepProgramming = [&offers](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            if (box == nullptr) return;
            ++offers;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == "Keep Programming") button->click();
        };
        // Armed before each way out. The count is checked right after the second one without
        // waiting, so both dialogs must have been answered by the time close() and click() return.
        answerNextDialog(keepProgramming);
        mainWindow()->close();
        answerNextDialog(keepProgramming);
        click(mainButton(MAIN_BUTTON_EXIT));
        EXPECT_EQ(offers, 2);
        EXPECT_EQ(programmingActive.load(), 1);
        EXPECT_TRUE(mainWindow()->isVisible());
        EXPECT_FALSE(contains(logText(), "Starting application")) << "the quit rule went ahead";
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0; }))
            << logText();
        EXPECT_EQ(sim->startCount(), 0);
        // With the run finished, the same close goes through. The start count was 0 just before
        // it, so the single start found afterwards belongs to this close.
        mainWindow()->close();
    });
    EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
    // The whole image must be in flash, which shows that the two refused quits did not disturb the
    // upload.
    EXPECT_EQ(sim->memoryRange(Memory::Flash, 0, imageOf(flash).size()), imageOf(flash));
    EXPECT_TRUE(settingsFileExists());
}

TEST_F(SessionTest, ClosingWhileConnectedStartsTheApplicationBeforeTheSettingsAreWritten) {
    // The disconnect is logged after the start command went out on the line.
    std::atomic<int> settingsExistedAtDisconnect{-1};
    SetToolkitObserver([&](const ToolkitChange& change) {
        if (change.kind == ChangeKind::TextAppended && contains(change.text, "Disconnecting bootloader."))
            settingsExistedAtDisconnect = settingsFileExists();
    });
    startSim();
    runWindow([this] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        mainWindow()->close();
    });
    // The observer holds a reference to a local variable of this test, so it is removed before
    // that variable goes out of scope.
    SetToolkitObserver(nullptr);
    EXPECT_EQ(settingsExistedAtDisconnect.load(), 0) << "the session was closed after the save, or never";
    ASSERT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
    std::vector<std::string> commands = sim->commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "g"), commands.end());
    EXPECT_TRUE(contains(settingsFile(), "selectedComPort = 7\r\n"));
}

TEST_F(SessionTest, ClosingDuringAConnectAttemptStopsItThenQuits) {
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    startSim();
    runWindow([this] {
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        mainWindow()->close();  // waits for the attempt with the window alive
        // Checked with no wait after close(), so close() must not return before the attempt is
        // over.
        EXPECT_EQ(connectState.load(), 0);
        EXPECT_EQ(bootloaderConnected.load(), 0);
        ControlState led;  // the window may not have drawn the last word yet: it is quitting
        ToolkitControl(tabPanelHandle, CTRL_LED_STATUS, &led);
        EXPECT_EQ(led.label, "Stopped");
    });
    EXPECT_EQ(sim->startCount(), 0);
    EXPECT_TRUE(settingsFileExists());
}

TEST_F(SessionTest, TerminationSignalActsLikeClosingTheWindow) {
    startSim();
    runWindow([this] {
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        // Should the signal go unnoticed, the window still ends, without saving.
        QTimer::singleShot(15000, mainWindow(), [] { QuitUserInterface(-1); });
        raise(SIGTERM);
    });
    EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(settingsFileExists());
}

TEST_F(SessionTest, AMessageBoxOfTheWorkerIsStillAnsweredWhileAQuitWaitsForIt) {
    // COM9 is a plain file: the attempt ends in the worker's message box, which the quit
    // request, waiting for that attempt, must not block.
    home.writeFile("plain.txt", "not a port\n");
    home.linkPort(9, home.file("plain.txt"));
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 9\r\n");
    QString message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    runWindow([&] {
        // The captured variables live outside runWindow, because the box may appear only once the
        // lambda has moved on to close the window.
        answerNextDialog([&message, &icon](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                message = box->text();
                icon = box->icon();
                box->accept();
            }
        });
        // The close follows the click at once, so the quit request meets an attempt that is still
        // under way.
        click(pageButton(CTRL_BUTTON_CONNECT));
        mainWindow()->close();
    });
    EXPECT_TRUE(message.contains("COM9")) << message.toStdString();
    EXPECT_EQ(icon, QMessageBox::Critical) << "an open failure's box carries the error icon";
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_TRUE(settingsFileExists());
}

// A termination signal while a message box is open closes the box and ends the window.
TEST_F(SessionTest, ATerminationSignalEndsTheWindowWhileAMessageBoxIsOpen) {
    home.writeFile("plain.txt", "not a port\n");
    home.linkPort(9, home.file("plain.txt"));
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 9\r\n");
    bool boxShown = false;
    bool fallbackFired = false;
    runWindow([&] {
        // Once the box shows, the signal comes; the box is left for the signal to close.
        auto* watch = new QTimer(mainWindow());
        QObject::connect(watch, &QTimer::timeout, [watch, &boxShown] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr) return;
            // Stopped before the signal is raised, so that a later tick cannot raise a second one.
            watch->stop();
            boxShown = true;
            raise(SIGTERM);
        });
        watch->start(20);
        QTimer::singleShot(10000, mainWindow(), [&fallbackFired] {
            fallbackFired = true;
            // The box is rejected before quitting, since its own event loop would otherwise keep
            // the window from ending.
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) box->reject();
            QuitUserInterface(-1);
        });
        click(pageButton(CTRL_BUTTON_CONNECT));
    });
    // Without this the test could pass with no box ever shown, having proved nothing about the
    // signal.
    EXPECT_TRUE(boxShown);
    EXPECT_FALSE(fallbackFired) << "the window stayed while the box was open";
    EXPECT_TRUE(settingsFileExists());
}

// A board whose bootloader runs only after a reset pulse: the user picks DTR once and
// connects with one click; the choice is kept in the settings file.
TEST_F(SessionTest, ResetThroughDtrConnectsAResetOnlyBoardWithOneClick) {
    sim->setRequireResetPulse(true);
    // Plays the part of the board's reset wiring: the release of DTR on the simulator's port
    // counts as the pulse. Asserting the line, or moving another line or port, does nothing.
    SetModemLineObserver([this](int port, ModemLine line, bool asserted) {
        if (port == kSimPort && line == ModemLine::Dtr && !asserted) sim->resetPulse();
    });
    startSim();
    runWindow([this] {
        QComboBox* reset = pageList(CTRL_SELECT_RESET_LINE);
        ASSERT_NE(reset, nullptr);
        EXPECT_EQ(reset->currentText(), "none");
        reset->setFocus();
        // One step down from "none" selects the DTR entry, which must set resetTargetLine to 1
        // immediately, before any connect.
        QTest::keyClick(reset, Qt::Key_Down);  // as the user picks it
        EXPECT_EQ(reset->currentText(), "DTR line");
        EXPECT_EQ(resetTargetLine, 1);
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        // The log reports that the line could not be used, yet the connect succeeds, because the
        // pulse reached the simulator through the observer.
        EXPECT_TRUE(contains(logText(), "Cannot reset the target through DTR")) << logText();
        EXPECT_FALSE(reset->isEnabled()) << "the reset choice stays put while connected";
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    // The observer captures the fixture, so it must not outlive this test.
    SetModemLineObserver(nullptr);
    EXPECT_TRUE(contains(settingsFile(), "resetTargetLine = 1\r\n")) << settingsFile();
}

// flagRS485 written into the settings file by hand: any value but 0 paces the autobaud
// stream in bursts, and only 1 adds the pause after the programming command.
TEST_F(SessionTest, OnlyRs485FlagOneAddsThePauseAfterTheCommandWhileAnyPacesTheAutobaud) {
    const std::string flash = exampleFile("blink-flash.hex");
    struct Flag {
        int value;
        bool pause;
    };
    LinkTimings t;
    // Set against a commandPause of 0.05 s, a full second leaves a wide gap, and the 900 ms limit
    // below separates the two cases clearly.
    t.rs485Pause = 1.0;  // long enough to be told from the line's own time
    t.commandPause = 0.05;
    for (const Flag& f : {Flag{1, true}, Flag{2, false}}) {
        SCOPED_TRACE(f.value);
        // A fresh target for each value, since the received bytes, commands and record lines are
        // read from the start and must not include those of the previous round. The old link is
        // removed first to free the port's name.
        auto target = ventrik_sim::BootloaderSim::createPty();
        ASSERT_TRUE(target);
        unlink(home.file("ports/com7").c_str());
        ASSERT_TRUE(target->linkAs(home.file("ports/com7")));
        target->start();
        // Rewritten in each round before the window starts, because the previous exit saves its
        // own settings. Port and hex file are preset as well, so the round needs only clicks.
        home.writeFile("ventrik_gui.ini",
                       "[basic_configuration]\r\nselectedComPort = 7\r\nflagRS485 = " + std::to_string(f.value) +
                           "\r\npathToFlashHexfile = \"" + flash + "\"\r\n");
        setSessionTimings(t);
        runWindow([&] {
            click(pageButton(CTRL_BUTTON_CONNECT));
            ASSERT_TRUE(waitUntil([this] {
                return ledLabel() == "Connected!" && connectState == 0 && windowTaskPending == 0;
            })) << logText();
            // The first burst is ten autobaud bytes, 'U', followed by a space. In an unbroken
            // stream the eleventh byte would be another 'U'.
            EXPECT_EQ(target->receivedBytes().substr(0, 11), "UUUUUUUUUU ") << "not paced in bursts";
            click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
            ASSERT_TRUE(waitUntil([&] {
                std::vector<std::string> heard = target->commands();
                return std::find(heard.begin(), heard.end(), "pf") != heard.end();
            }));
            // The clock starts when polling notices the command, slightly after it arrived, so a
            // pause of 1000 ms may measure a little short; the limit of 900 allows for that.
            QElapsedTimer sinceCommand;
            sinceCommand.start();
            ASSERT_TRUE(waitUntil([&] { return !target->recordLines().empty(); })) << logText();
            if (f.pause)
                EXPECT_GE(sinceCommand.elapsed(), 900) << "no pause after the command";
            else
                EXPECT_LT(sinceCommand.elapsed(), 900) << "the pause is added for a value other than 1";
            // The upload is left to finish before the exit, since quitting during programming
            // would bring up a dialog that nothing here answers.
            ASSERT_TRUE(waitUntil([this] {
                return ledLabel() == "Done!" && !programmingActive && windowTaskPending == 0;
            })) << logText();
            click(mainButton(MAIN_BUTTON_EXIT));
        });
        target->stop();
    }
}
