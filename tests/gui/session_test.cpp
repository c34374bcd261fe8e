// Sessions through the real window against the simulator: connect, program, start the
// application, stop or fail an attempt, and the quit rule in each state.
#include <signal.h>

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

using ventrik_sim::Memory;

namespace {

// The image a hex file describes, as the bytes from address 0 to its highest address.
std::vector<uint8_t> imageOf(const std::string& path) {
    HexImage* image = createHexImage();
    eraseHexImage(image);
    EXPECT_EQ(loadHexFile(path.c_str(), image, nullptr), kHexLoadLoaded);
    std::vector<uint8_t> bytes(image->bytes, image->bytes + image->highestAddress);
    releaseHexImage(image);
    return bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

using SessionTest = GuiTest;

TEST_F(SessionTest, ConnectProgramFlashAndEepromThenStartTheApplication) {
    const std::string flash = exampleFile("blink-flash.hex");
    const std::string eeprom = exampleFile("settings-eeprom.hex");
    startSim();
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        typeInto(pageEntry(CTRL_STRING_EEPROM_HEXFILE), QString::fromStdString(eeprom));
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled()) << "no session yet";

        // A pre-string typed as hex, with a short wait, goes out ahead of the autobaud byte.
        click(pageButton(CTRL_TOGGLE_SEND_PRESTRING));
        click(pageButton(CTRL_BUTTON_PRESTRING_HEX));
        typeInto(pageEntry(CTRL_STRING_PRESTRING), "41540d");
        auto* wait = qobject_cast<QSpinBox*>(pageWidget(CTRL_PRESTRING_WAIT_MS));
        wait->setFocus();
        wait->selectAll();
        QTest::keyClicks(wait, "50");
        QTest::keyClick(wait, Qt::Key_Return);
        EXPECT_EQ(milliseconds, 50);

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
        for (const Run& run : {Run{CTRL_BUTTON_PROGRAM_FLASH, Memory::Flash, flash},
                               Run{CTRL_BUTTON_PROGRAM_EEPROM, Memory::Eeprom, eeprom}}) {
            ASSERT_TRUE(pageButton(run.button)->isEnabled());
            click(pageButton(run.button));
            ASSERT_TRUE(waitUntil([&] { return ledLabel() == "Done!" && !programmingActive; })) << logText();
            EXPECT_EQ(ledColor(), kColorGreen);
            ControlState bar;
            ToolkitControl(tabPanelHandle, CTRL_PROGRESS_BAR, &bar);
            EXPECT_GT(bar.number, 0.0);
            EXPECT_EQ(qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR))->value(), std::lround(bar.number));
            std::vector<uint8_t> expected = imageOf(run.file);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(sim->memoryRange(run.memory, 0, expected.size()), expected);
            ledSetLabel("Status");  // so the second run has to reach "Done!" again
        }
        EXPECT_TRUE(contains(logText(), "+\nUpload successful!\n")) << logText();

        // The log window: shown, closed with its close box, shown again with its text, cleared.
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        QWidget* logWindow = CurrentQtToolkitView()->panelWidget(logPanelHandle);
        auto* logBox = qobject_cast<QPlainTextEdit*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_TEXT));
        ASSERT_TRUE(logWindow && logBox);
        EXPECT_TRUE(logWindow->isVisible());
        EXPECT_TRUE(logBox->toPlainText().contains("Found ventrik bootloader version 1.3"));
        logWindow->close();
        EXPECT_FALSE(logWindow->isVisible());
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        EXPECT_TRUE(logWindow->isVisible());
        std::string shown;
        GetTextBoxShownText(logPanelHandle, LOG_TEXT, &shown);
        EXPECT_EQ(logBox->toPlainText().toStdString(), shown);
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLEAR)));
        EXPECT_TRUE(logBox->toPlainText().isEmpty());
        EXPECT_EQ(logText(), "");
        click(qobject_cast<QAbstractButton*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_BUTTON_CLOSE)));
        EXPECT_FALSE(logWindow->isVisible());

        click(pageButton(CTRL_BUTTON_START_APPLICATION));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader" && !bootloaderConnected; }));
        EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
        EXPECT_EQ(ledLabel(), "Status");
        EXPECT_FALSE(ledOn());
        EXPECT_EQ(qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR))->value(), 0);
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_TRUE(contains(logText(), "Starting application...\nDisconnecting bootloader.\n")) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(sim->startCount(), 1) << "nothing more is sent at exit";
    std::string saved = settingsFile();
    for (const std::string& line : {std::string("selectedComPort = 7"), "pathToFlashHexfile = \"" + flash + "\"",
                                    "pathToEepromHexfile = \"" + eeprom + "\"", std::string("preString = \"AT\\r\""),
                                    std::string("flagPreStringIsHex = 1"), std::string("flagPreStringIsAscii = 0"),
                                    std::string("flagSendPreString = 1"), std::string("milliseconds = 50")})
        EXPECT_TRUE(contains(saved, line + "\r\n")) << line << "\n" << saved;
}

TEST_F(SessionTest, PressingTheButtonAgainStopsAConnectAttempt) {
    ventrik_sim::Faults silent;
    silent.silent = true;
    sim->setFaults(silent);
    startSim();
    runWindow([this] {
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Stop Connecting"; }));
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
        EXPECT_FALSE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Stopped" && connectState == 0; }, 10));
        EXPECT_TRUE(waitUntil([this] { return ledOn() && ledColor() == kColorOrange; }, 2)) << "shown as a failure";
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_EQ(bootloaderConnected.load(), 0);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_EQ(sim->startCount(), 0);
}

struct FailedAttempt {
    const char* name;
    bool wrongIdentity;  // else: the chosen port has no device behind it
    const char* status;
    const char* logged;  // in the log, or in the message box
    const char* cause;   // beside the LED
};

void PrintTo(const FailedAttempt& c, std::ostream* out) { *out << c.name; }

class SessionFailure : public GuiTest, public ::testing::WithParamInterface<FailedAttempt> {};

TEST_P(SessionFailure, AFailedAttemptReportsAndHandsTheSettingsBack) {
    const FailedAttempt& c = GetParam();
    if (c.wrongIdentity)
        sim->setIdentity(ventrik_sim::Identity{"abcde", "9.9"});
    else
        home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 9\r\n");
    startSim();
    QString message;
    runWindow([&] {
        if (c.wrongIdentity) {
            ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        } else {
            // The port from the file is used, and the list shows it as not present.
            EXPECT_EQ(pageList(CTRL_SELECT_COM_PORT)->currentText(), "COM9  (not present)");
            answerNextDialog([&message](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (box == nullptr) return;
                message = box->text();
                box->accept();
            });
        }
        click(pageButton(CTRL_BUTTON_CONNECT));
        ASSERT_TRUE(waitUntil([&] { return ledLabel() == c.status && connectState == 0; })) << logText();
        EXPECT_TRUE(ledOn());
        EXPECT_EQ(ledColor(), kColorRed);
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_EQ(bootloaderConnected.load(), 0);
        EXPECT_TRUE(pageWidget(CTRL_SELECT_COM_PORT)->isEnabled());
        EXPECT_TRUE(pageWidget(CTRL_TOGGLE_SEND_PRESTRING)->isEnabled());
        EXPECT_FALSE(pageWidget(CTRL_BUTTON_START_APPLICATION)->isEnabled());
        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_STATUS_NOTE));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(waitUntil([&] { return note->text() == c.cause; }, 2)) << note->text().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string shown = c.wrongIdentity ? logText() : message.toStdString();
    EXPECT_TRUE(contains(shown, c.logged)) << shown;
    EXPECT_TRUE(settingsFileExists());
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, SessionFailure,
    ::testing::Values(FailedAttempt{"WrongBootloader", true, "Failed", "Wrong bootloader found: abcde.",
                                    "Wrong bootloader found: abcde."},
                      FailedAttempt{"PortCannotBeOpened", false, "No Port", "Cannot open Port: COM9!",
                                    "Cannot open Port: COM9!"}),
    [](const ::testing::TestParamInfo<FailedAttempt>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, QuitIsRefusedWhileProgrammingAndHonouredAfterwards) {
    const std::string flash = exampleFile("blink-flash.hex");
    ventrik_sim::Faults slow;
    slow.lineDelayMs = 120;  // about two seconds of upload
    sim->setFaults(slow);
    startSim();
    runWindow([&] {
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), QString::fromStdString(flash));
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        click(pageButton(CTRL_BUTTON_PROGRAM_FLASH));
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Uploading"; })) << logText();
        mainWindow()->close();
        click(mainButton(MAIN_BUTTON_EXIT));
        EXPECT_EQ(programmingActive.load(), 1);
        EXPECT_TRUE(mainWindow()->isVisible());
        EXPECT_FALSE(contains(logText(), "Starting application")) << "the quit rule went ahead";
        ASSERT_TRUE(waitUntil([this] { return ledLabel() == "Done!" && !programmingActive; })) << logText();
        EXPECT_EQ(sim->startCount(), 0);
        mainWindow()->close();
    });
    EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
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
    // COM9 has no device: the attempt ends in the worker's message box, which the quit
    // request, waiting for that attempt, must not block.
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 9\r\n");
    QString message;
    runWindow([&] {
        answerNextDialog([&message](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                message = box->text();
                box->accept();
            }
        });
        click(pageButton(CTRL_BUTTON_CONNECT));
        mainWindow()->close();
    });
    EXPECT_TRUE(message.contains("COM9")) << message.toStdString();
    EXPECT_EQ(connectState.load(), 0);
    EXPECT_TRUE(settingsFileExists());
}

// A board whose bootloader runs only after a reset pulse: the user picks DTR once and
// connects with one click; the choice is kept in the settings file.
TEST_F(SessionTest, ResetThroughDtrConnectsAResetOnlyBoardWithOneClick) {
    sim->setRequireResetPulse(true);
    SetModemLineObserver([this](int port, ModemLine line, bool asserted) {
        if (port == kSimPort && line == ModemLine::Dtr && !asserted) sim->resetPulse();
    });
    startSim();
    runWindow([this] {
        QComboBox* reset = pageList(CTRL_SELECT_RESET_LINE);
        ASSERT_NE(reset, nullptr);
        EXPECT_EQ(reset->currentText(), "Reset target: none");
        reset->setFocus();
        QTest::keyClick(reset, Qt::Key_Down);  // as the user picks it
        EXPECT_EQ(reset->currentText(), "Reset target: DTR");
        EXPECT_EQ(resetTargetLine, 1);
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        EXPECT_TRUE(contains(logText(), "Cannot reset the target through DTR")) << logText();
        EXPECT_FALSE(reset->isEnabled()) << "the reset choice stays put while connected";
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    SetModemLineObserver(nullptr);
    EXPECT_TRUE(contains(settingsFile(), "resetTargetLine = 1\r\n")) << settingsFile();
}
