// The configuration page's own behaviour in the real window: the port list following the
// ports present, the pre-string views, the file dialogues and the help window.
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "settings/app_state.h"
#include "platform/runtime.h"
#include "platform/toolkit_model.h"
#include "tests/gui/gui_fixture.h"
#include "ui/ventrik_gui_ids.h"

namespace {

std::string modelText(int panel, int control) {
    ControlState state;
    ToolkitControl(panel, control, &state);
    return state.text;
}

}  // namespace

using PanelsTest = GuiTest;

TEST_F(PanelsTest, PortListFollowsPortsThatComeAndGoWhileIdleOnly) {
    PtyPair other;
    startSim();
    runWindow([&] {
        // The 2-second timer, made quick: the refresh it drives is the real one.
        QTimer* timer = CurrentQtToolkitView()->timer(panelHandle, MAIN_TIMER_2SECS);
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), 2000);
        timer->setInterval(40);
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        auto offered = [list](int port) { return list->findData(port) >= 0; };

        home.linkPort(12, other.slavePath());
        ASSERT_TRUE(waitUntil([&] { return offered(12); }, 5));
        unlink(home.file("ports/com12").c_str());
        ASSERT_TRUE(waitUntil([&] { return !offered(12); }, 5));

        // With a port picked, the baud list and its switch can be used.
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        QComboBox* rates = pageList(CTRL_SELECT_BAUDRATE);
        EXPECT_TRUE(rates->isEnabled());
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 18);
        EXPECT_EQ(rates->currentText(), "19200");
        EXPECT_EQ(rates->currentIndex(), 12);
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 11);
        EXPECT_EQ(rates->currentIndex(), 6);
        rates->setFocus();
        QTest::keyClick(rates, Qt::Key_Up);
        EXPECT_EQ(selectedBaudrate, 28800);
        click(pageButton(CTRL_USE_RS485));
        EXPECT_EQ(flagRS485, 1);
        click(pageButton(CTRL_USE_RS485));
        EXPECT_EQ(flagRS485, 0);

        // Connected: the list stays as it is.
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        home.linkPort(12, other.slavePath());
        QTest::qWait(400);
        EXPECT_FALSE(offered(12));
        click(pageButton(CTRL_BUTTON_CONNECT));  // disconnect
        ASSERT_TRUE(waitUntil([&] { return offered(12); }, 10));

        // A port that vanishes leaves the choice as it was until the user picks another.
        unlink(home.file("ports/com12").c_str());
        unlink(home.file("ports/com7").c_str());
        ASSERT_TRUE(waitUntil([&] { return !offered(7) && !offered(12); }, 5));
        if (ListComPorts().empty()) {
            EXPECT_EQ(list->count(), 0);
            EXPECT_EQ(selectedComPort, 0);
            EXPECT_FALSE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
            home.linkPort(12, other.slavePath());
            ASSERT_TRUE(waitUntil([&] { return offered(12); }, 5));
            EXPECT_FALSE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled()) << "not picked yet";
        } else {
            EXPECT_EQ(selectedComPort, kSimPort);
            EXPECT_EQ(list->currentIndex(), 0);
            clickPortList();  // a plain click takes the port shown
            EXPECT_EQ(selectedComPort, list->currentData().toInt());
        }
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_NE(settingsFile().find("selectedBaudrate = 28800\r\n"), std::string::npos);
}

struct HexEntry {
    const char* name;
    QString typed;       // in the hex view
    std::string bytes;   // what the pre-string then holds
    std::string hexAgain;  // the hex view after a round trip through the ASCII view
};

TEST_F(PanelsTest, PreStringIsEditedAsTextOrHexDigits) {
    const HexEntry entries[] = {
        {"hello", "48656c6c6f0d", "Hello\r", "48656c6c6f0d"},
        {"upper case", "0D0A", "\r\n", "0d0a"},
        {"odd length", "abc", "\xab\xc0", "abc0"},
        {"zero ends it", "41004243", "A", "41"},
        {"blank counts as 0", "4 1", "\x40\x10", "4010"},
        {"empty", "", "", ""},
    };
    runWindow([&] {
        QLineEdit* field = pageEntry(CTRL_STRING_PRESTRING);
        QAbstractButton* ascii = pageButton(CTRL_BUTTON_PRESTRING_ASCII);
        QAbstractButton* hex = pageButton(CTRL_BUTTON_PRESTRING_HEX);
        const int group[] = {CTRL_STRING_PRESTRING, CTRL_BUTTON_PRESTRING_ASCII, CTRL_BUTTON_PRESTRING_HEX,
                             CTRL_PRESTRING_WAIT_MS};
        click(pageButton(CTRL_TOGGLE_SEND_PRESTRING));
        for (int control : group) EXPECT_TRUE(pageWidget(control)->isEnabled()) << control;

        for (const HexEntry& e : entries) {
            SCOPED_TRACE(e.name);
            click(hex);
            EXPECT_TRUE(hex->isChecked());
            EXPECT_FALSE(ascii->isChecked());
            typeInto(field, e.typed);
            EXPECT_EQ(loadTextSetting(preString), e.bytes);
            EXPECT_EQ(field->text(), e.typed) << "the typed text stays until a view is chosen";
            click(ascii);
            EXPECT_EQ(modelText(tabPanelHandle, CTRL_STRING_PRESTRING), e.bytes);
            click(hex);
            EXPECT_EQ(field->text().toStdString(), e.hexAgain);
        }

        click(ascii);
        typeInto(field, "abc");
        click(hex);
        EXPECT_EQ(field->text(), "616263");
        click(ascii);
        EXPECT_EQ(field->text(), "abc");
        click(ascii);  // the view already shown is shown again
        EXPECT_TRUE(ascii->isChecked());
        EXPECT_EQ(field->text(), "abc");

        // Longer than the hex view can show: refused, nothing cut, the log says why.
        const QString longText(600, QLatin1Char('x'));
        typeInto(field, longText);
        click(hex);
        EXPECT_TRUE(ascii->isChecked());
        EXPECT_FALSE(hex->isChecked());
        EXPECT_EQ(flagPreStringIsHex, 0);
        EXPECT_EQ(flagPreStringIsAscii, 1);
        EXPECT_EQ(field->text(), longText);
        EXPECT_EQ(loadTextSetting(preString), std::string(600, 'x'));
        EXPECT_NE(logText().find("The pre-string has 600 bytes; the hex view shows at most 511"), std::string::npos)
            << logText();

        click(pageButton(CTRL_TOGGLE_SEND_PRESTRING));
        for (int control : group) EXPECT_FALSE(pageWidget(control)->isEnabled()) << control;
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_NE(saved.find("flagSendPreString = 0\r\n"), std::string::npos);
    EXPECT_NE(saved.find("preString Line0001 = \"xxxx"), std::string::npos) << saved;
}

TEST_F(PanelsTest, FileDialoguesSetThePathsAndCancelKeepsThem) {
    const std::string flash = exampleFile("blink-flash.hex");
    const std::string eeprom = exampleFile("settings-eeprom.hex");
    runWindow([&] {
        struct Pick {
            int browse;
            int field;
            const char* title;
            const char* offered;  // a pattern the dialogue must offer
            const std::string& file;
            char* setting;
        };
        for (const Pick& pick : {Pick{CTRL_BUTTON_SELECT_FLASH, CTRL_STRING_FLASH_HEXFILE, "Select Flash Hexfile",
                                      "*.a43", flash, pathToFlashHexfile},
                                 Pick{CTRL_BUTTON_SELECT_EEPROM, CTRL_STRING_EEPROM_HEXFILE, "Select Eeprom Hexfile",
                                      "*.eep", eeprom, pathToEepromHexfile}}) {
            SCOPED_TRACE(pick.title);
            QString title;
            QStringList filters;
            answerNextDialog([&](QWidget* dialog) {
                auto* files = qobject_cast<QFileDialog*>(dialog);
                ASSERT_NE(files, nullptr);
                title = files->windowTitle();
                filters = files->nameFilters();
                // The path pasted into the dialogue's file name field, then its Open button.
                auto* name = files->findChild<QLineEdit*>("fileNameEdit");
                auto* buttons = files->findChild<QDialogButtonBox*>("buttonBox");
                ASSERT_TRUE(name && buttons);
                name->setText(QString::fromStdString(pick.file));
                QAbstractButton* open = buttons->button(QDialogButtonBox::Open);
                ASSERT_NE(open, nullptr);
                ASSERT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }, 5000));
                QTest::mouseClick(open, Qt::LeftButton);
            });
            click(pageButton(pick.browse));
            EXPECT_EQ(title, pick.title);
            EXPECT_TRUE(filters.join(' ').contains(pick.offered)) << filters.join(' ').toStdString();
            EXPECT_EQ(loadTextSetting(pick.setting), pick.file);
            EXPECT_EQ(pageEntry(pick.field)->text().toStdString(), pick.file);

            answerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
            click(pageButton(pick.browse));
            EXPECT_EQ(loadTextSetting(pick.setting), pick.file) << "a cancelled dialogue keeps the path";
            EXPECT_EQ(pageEntry(pick.field)->text().toStdString(), pick.file);
        }
        // A typed empty path is taken as well.
        typeInto(pageEntry(CTRL_STRING_FLASH_HEXFILE), "");
        EXPECT_EQ(loadTextSetting(pathToFlashHexfile), "");
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    std::string saved = settingsFile();
    EXPECT_NE(saved.find("pathToFlashHexfile = \"\"\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("pathToEepromHexfile = \"" + eeprom + "\"\r\n"), std::string::npos) << saved;
}

TEST_F(PanelsTest, HelpWindowExplainsPortNumbersAndClosesWithItsCloseBoxOrEscape) {
    runWindow([this] {
        click(mainButton(MAIN_BUTTON_HELP));
        QWidget* help = CurrentQtToolkitView()->panelWidget(helpPanelHandle);
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        auto* text = qobject_cast<QTextBrowser*>(CurrentQtToolkitView()->controlWidget(helpPanelHandle, HELP_TEXT));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->toPlainText().contains("COM33 to COM64 are /dev/ttyUSB0"));
        help->close();
        EXPECT_FALSE(help->isVisible());
        click(mainButton(MAIN_BUTTON_HELP));
        ASSERT_TRUE(help->isVisible());
        help->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        QTest::keyClick(text, Qt::Key_Escape);  // Escape closes it too
        EXPECT_FALSE(help->isVisible());
        EXPECT_TRUE(mainWindow()->isVisible());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_TRUE(settingsFileExists());
}
