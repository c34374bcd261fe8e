// Start-up and shutdown of the real window: defaults, the settings file read and
// written, the element lock, and the stored pre-string view.
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "app/ventrik_gui.h"
#include "platform/toolkit/toolkit_model.h"
#include "tests/gui/gui_fixture.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

namespace {

// Controls expected to be dimmed while flagLockElements is 1. The locked test walks the list
// twice, once after start-up and once after a disconnect. CTRL_BUTTON_CONNECT stays out because
// that test needs it usable again after the session.
const int kLockedControls[] = {
    CTRL_SELECT_COM_PORT,      CTRL_SELECT_BAUDRATE,     CTRL_TOGGLE_NONSTANDARD,    CTRL_USE_RS485,
    CTRL_STRING_FLASH_HEXFILE, CTRL_BUTTON_SELECT_FLASH, CTRL_STRING_EEPROM_HEXFILE, CTRL_BUTTON_SELECT_EEPROM,
    CTRL_TOGGLE_SEND_PRESTRING};

// Reads the text from the toolkit's model of the control instead of the Qt widget.
std::string modelText(int panel, int control) {
    ControlState state;
    ToolkitControl(panel, control, &state);
    return state.text;
}

// A string item in the long form the settings file uses past 80 bytes.
std::string longItem(const std::string& key, const std::string& value) {
    std::string lines;
    // Each piece holds at most 80 characters and pieces are numbered from 1: 512 characters give
    // Line0001 to Line0007, the last with 32. An empty value gives no line. The cut ignores
    // escapes, so a value with a backslash sequence across a multiple of 80 would be split inside
    // it.
    for (size_t at = 0, n = 1; at < value.size(); at += 80, ++n) {
        char name[16];
        snprintf(name, sizeof name, " Line%04zu", n);
        lines += key + name + " = \"" + value.substr(at, 80) + "\"\r\n";
    }
    return lines;
}

std::string repeated(const std::string& part, size_t times) {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += part;
    return text;
}

}  // namespace

using StartupTest = GuiTest;

TEST_F(StartupTest, FirstRunShowsTheDefaultsAndWritesTheExampleFileOnClose) {
    flagRS485 = 1;  // left on by an earlier start in this process: no file says so now
    startSim();
    runWindow([this] {
        ASSERT_NE(mainWindow(), nullptr);
        EXPECT_TRUE(mainWindow()->isVisible());
        struct Expectation {
            int control;
            bool enabled;
        };
        // No port chosen yet: nothing that needs one is usable; sending is off.
        const Expectation expectations[] = {
            {CTRL_SELECT_COM_PORT, true},       {CTRL_USE_RS485, true},
            {CTRL_STRING_FLASH_HEXFILE, true},  {CTRL_BUTTON_SELECT_FLASH, true},
            {CTRL_STRING_EEPROM_HEXFILE, true}, {CTRL_BUTTON_SELECT_EEPROM, true},
            {CTRL_TOGGLE_SEND_PRESTRING, true}, {CTRL_SELECT_BAUDRATE, false},
            {CTRL_TOGGLE_NONSTANDARD, false},   {CTRL_BUTTON_CONNECT, false},
            {CTRL_BUTTON_PROGRAM_FLASH, false}, {CTRL_BUTTON_PROGRAM_EEPROM, false},
            {CTRL_BUTTON_READ_EEPROM, false},   {CTRL_BUTTON_START_APPLICATION, false},
            {CTRL_STRING_PRESTRING, false},     {CTRL_BUTTON_PRESTRING_ASCII, false},
            {CTRL_BUTTON_PRESTRING_HEX, false}, {CTRL_PRESTRING_WAIT_MS, false},
        };
        for (const Expectation& e : expectations) {
            // ASSERT leaves only the lambda, before the null pointer is used on the next line; the
            // checks after runWindow are still reached.
            ASSERT_NE(pageWidget(e.control), nullptr) << "control " << e.control;
            EXPECT_EQ(pageWidget(e.control)->isEnabled(), e.enabled) << "control " << e.control;
        }
        QComboBox* rates = pageList(CTRL_SELECT_BAUDRATE);
        EXPECT_EQ(rates->count(), 11);
        EXPECT_EQ(rates->currentIndex(), 6);
        EXPECT_EQ(rates->currentText(), "19200");
        // findData gives -1 for a port that is not listed, so 0 or more means the simulated port
        // was found.
        EXPECT_GE(pageList(CTRL_SELECT_COM_PORT)->findData(kSimPort), 0);
        EXPECT_EQ(ledLabel(), "Status");
        EXPECT_FALSE(ledOn());
        EXPECT_EQ(connectLabel(), "Connect to Bootloader");
        EXPECT_TRUE(pageButton(CTRL_BUTTON_PRESTRING_ASCII)->isChecked());
        EXPECT_FALSE(pageButton(CTRL_BUTTON_PRESTRING_HEX)->isChecked());
        EXPECT_EQ(qobject_cast<QSpinBox*>(pageWidget(CTRL_PRESTRING_WAIT_MS))->value(), 1000);
        EXPECT_EQ(qobject_cast<QProgressBar*>(pageWidget(CTRL_PROGRESS_BAR))->value(), 0);
        EXPECT_FALSE(pageButton(CTRL_USE_RS485)->isChecked());
        // The 1 set before the start must be gone from the variable too, not just from the button.
        EXPECT_EQ(flagRS485, 0);
        // Clicking a dimmed button does nothing.
        click(pageButton(CTRL_BUTTON_CONNECT));
        EXPECT_EQ(connectState.load(), 0);
        mainWindow()->close();
    });
    // Read only after runWindow has returned, since closing the window is what writes the file.
    // The whole text is compared, so one extra or changed setting fails here.
    EXPECT_EQ(settingsFile(), kDefaultSettingsFile);
}

TEST_F(StartupTest, LockedSettingsStayLockedThroughASessionAndSurviveTheSave) {
    std::string flash = exampleFile("blink-flash.hex");
    // Only some settings are given, beside a comment and a foreign section. The checks after the
    // run look for both to see that saving edits the file and does not rebuild it.
    home.writeFile("ventrik_gui.ini",
                   "; written by hand\r\n[basic_configuration]\r\nflagLockElements = 1\r\nselectedComPort = 7\r\n"
                   "selectedBaudrate = 115200\r\npathToFlashHexfile = \"" +
                       flash +
                       "\"\r\n"
                       "[other]\r\nkeep = me\r\n");
    startSim();
    runWindow([this, flash] {
        for (int control : kLockedControls) EXPECT_FALSE(pageWidget(control)->isEnabled()) << "control " << control;
        EXPECT_EQ(pageList(CTRL_SELECT_BAUDRATE)->currentText(), "115200");
        EXPECT_EQ(pageEntry(CTRL_STRING_FLASH_HEXFILE)->text().toStdString(), flash);
        // A fatal failure inside the helper would only leave the helper; the macro makes this
        // lambda stop as well, so nothing below runs without a connection.
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        EXPECT_TRUE(pageButton(CTRL_BUTTON_PROGRAM_FLASH)->isEnabled());
        click(pageButton(CTRL_BUTTON_START_APPLICATION));
        // The label and the flag are both waited for, so the checks below do not run halfway
        // through the disconnect.
        ASSERT_TRUE(waitUntil([this] { return connectLabel() == "Connect to Bootloader" && !bootloaderConnected; }));
        // The disconnect hands the connection settings back, yet the lock keeps them dimmed.
        for (int control : kLockedControls) EXPECT_FALSE(pageWidget(control)->isEnabled()) << "control " << control;
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_NE(saved.find("flagLockElements = 1\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("selectedBaudrate = 115200\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("; written by hand\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[other]\r\nkeep = me\r\n"), std::string::npos) << saved;
    // The board's start is waited for, up to five seconds, as it need not have been counted by the
    // time the window is gone.
    EXPECT_TRUE(sim->waitFor([&] { return sim->startCount() == 1; }, std::chrono::seconds(5)));
}

TEST_F(StartupTest, AnEventLoopEndingWithANegativeCodeLeavesTheSettingsFileAlone) {
    const std::string before = "[basic_configuration]\r\nselectedBaudrate = 9600\r\n";
    home.writeFile("ventrik_gui.ini", before);
    runWindow([] { QuitUserInterface(-1); });
    EXPECT_EQ(settingsFile(), before);
}

// A settings file that cannot be read is said once, on standard error, and left as it is.
TEST_F(StartupTest, ASettingsFileThatCannotBeReadIsSaidOnceAndLeftAsItIs) {
    // One comment line of 16777217 letters after the semicolon, which alone puts the file past the
    // 16 MiB limit.
    const std::string big = ";" + std::string((16u << 20) + 1, 'c') + "\r\n[basic_configuration]\r\n";
    home.writeFile("ventrik_gui.ini", big);
    // Capturing has to begin before the window starts, because the message belongs to start-up;
    // fetching the text below ends it.
    testing::internal::CaptureStderr();
    runWindow([this] { click(mainButton(MAIN_BUTTON_EXIT)); });
    std::string said = testing::internal::GetCapturedStderr();
    size_t at =
        said.find("was not read: it is larger than 16 MiB. It is left as it is; this run's settings are not saved.");
    EXPECT_NE(at, std::string::npos) << said;
    // Searching from one past the first hit finds only a second message. If there was no first
    // hit, npos + 1 wraps to 0 and the whole text is searched.
    EXPECT_EQ(said.find("was not read", at + 1), std::string::npos) << said;
    // Compared inside EXPECT_TRUE so that a failure does not print two texts of 16 MiB.
    EXPECT_TRUE(settingsFile() == big) << "a file that was not read was overwritten";
}

// One case: what the file holds, then what the window must show and save.
struct StoredView {
    const char* name;
    std::string storedPreString;  // as written in the file, escaped
    int storedHexFlag;
    std::string shown;  // text of the pre-string field
    // For both flags, nonzero means the button is checked, while the saved file must hold the
    // exact number: a stored 2 comes back as 2.
    int asciiFlag;
    int hexFlag;
    bool logged;  // the log says why the view changed
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of StoredView.
// Failures then show the case name instead of the raw members.
void PrintTo(const StoredView& c, std::ostream* out) { *out << c.name; }

// GuiTest already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class StartupPreStringView : public GuiTest, public ::testing::WithParamInterface<StoredView> {};

TEST_P(StartupPreStringView, ShowsTheStoredViewOrTheTextViewWhenHexCannotHoldIt) {
    const StoredView& c = GetParam();
    // The text flag is written as the opposite of "hex flag is exactly 1": 1 gives 0, while 2
    // gives 1.
    std::string file = "[basic_configuration]\r\nflagSendPreString = 1\r\nflagPreStringIsAscii = " +
                       std::to_string(c.storedHexFlag == 1 ? 0 : 1) +
                       "\r\nflagPreStringIsHex = " + std::to_string(c.storedHexFlag) + "\r\n";
    // The length counted is that of the escaped text, as it stands in the file; exactly 80 still
    // goes on one line.
    file += c.storedPreString.size() > 80 ? longItem("preString", c.storedPreString)
                                          : "preString = \"" + c.storedPreString + "\"\r\n";
    home.writeFile("ventrik_gui.ini", file);
    runWindow([this, &c] {
        EXPECT_EQ(modelText(tabPanelHandle, CTRL_STRING_PRESTRING), c.shown);
        EXPECT_EQ(pageButton(CTRL_BUTTON_PRESTRING_ASCII)->isChecked(), c.asciiFlag != 0);
        EXPECT_EQ(pageButton(CTRL_BUTTON_PRESTRING_HEX)->isChecked(), c.hexFlag != 0);
        EXPECT_TRUE(pageEntry(CTRL_STRING_PRESTRING)->isEnabled());
        // Compared with the expected value, so a message in a case that keeps its view fails too.
        EXPECT_EQ(logText().find("hex view shows at most 511") != std::string::npos, c.logged) << logText();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_NE(saved.find("flagPreStringIsAscii = " + std::to_string(c.asciiFlag) + "\r\n"), std::string::npos);
    EXPECT_NE(saved.find("flagPreStringIsHex = " + std::to_string(c.hexFlag) + "\r\n"), std::string::npos);
}

// The last two cases sit on either side of the limit: 511 bytes become 1022 hex digits, and one
// byte more falls back to text with both flags rewritten. In HighByteInHex the escape is a single
// byte, so e9 and 41 are shown. Case names become test names and must be unique, without spaces or
// hyphens.
INSTANTIATE_TEST_SUITE_P(
    Views, StartupPreStringView,
    ::testing::Values(StoredView{"HexView", "AT", 1, "4154", 0, 1, false},
                      StoredView{"HighByteInHex", "\\xe9A", 1, "e941", 0, 1, false},
                      StoredView{"OnlyOneSelectsHex", "AT", 2, "AT", 1, 2, false},
                      StoredView{"LongestHexView", std::string(511, 'q'), 1, repeated("71", 511), 0, 1, false},
                      StoredView{"TooLongForHex", std::string(512, 'q'), 1, std::string(512, 'q'), 1, 0, true}),
    [](const ::testing::TestParamInfo<StoredView>& info) { return std::string(info.param.name); });

namespace {
// Takes the place of the usual initialiser and points the toolkit at a resource folder that does
// not exist, so no panel file is found.
int initialiseWithoutPanelFiles(int argc, char* argv[]) { return InitQtToolkit(argc, argv, ":/no-such-folder/"); }
}  // namespace

TEST_F(StartupTest, APanelFileThatCannotBeBuiltEndsStartUpWithoutSaving) {
    const std::string before = "[basic_configuration]\r\nselectedBaudrate = 9600\r\n";
    home.writeFile("ventrik_gui.ini", before);
    bool fallbackFired = false;
    // Context object of the timer: once it is destroyed the callback can no longer fire. Declared
    // after the flag, it goes first, so the captured reference never dangles.
    QObject guard;
    // Turns a start-up that hangs into a failed check after ten seconds. The negative code keeps
    // this way out from saving the settings.
    QTimer::singleShot(10000, &guard, [&fallbackFired] {
        fallbackFired = true;
        QuitUserInterface(-1);
    });
    // Must come before ventrikGuiMain, which does the start-up.
    setToolkitInitialiser(initialiseWithoutPanelFiles);
    // A writable array, because argv takes char* and not a string literal; the null after it ends
    // the list as main's does.
    char name[] = "gui_tests";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(ventrikGuiMain(1, argv), 0);
    EXPECT_FALSE(fallbackFired) << "an invisible window kept the program running";
    EXPECT_EQ(settingsFile(), before);
}
