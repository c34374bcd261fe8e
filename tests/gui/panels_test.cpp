// The configuration page's own behaviour in the real window: the port list following the
// ports present, the pre-string views, the file dialogues and the help window.
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "settings/app_state.h"
#include "tests/gui/gui_fixture.h"
#include "ui/prestring.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

using PanelsTest = GuiTest;

// Ports appear and vanish here as links under the home folder's ports directory, such as
// ports/com12, so the test can plug and unplug a port at will. The list has to follow those links
// while nothing is connected, stand still during a connection, and catch up after the disconnect.
// The choices made on the way are looked for in the settings file once the window has closed.
TEST_F(PanelsTest, PortListFollowsPortsThatComeAndGoWhileIdleOnly) {
    PtyPair other;
    startSim();
    runWindow([&] {
        // The 2-second timer, made quick: the refresh it drives is the real one.
        QTimer* timer = CurrentQtToolkitView()->timer(panelHandle, MAIN_TIMER_2SECS);
        ASSERT_NE(timer, nullptr);
        // The real interval is checked before it is shortened; after the next line this check
        // could no longer see it.
        EXPECT_EQ(timer->interval(), 2000);
        timer->setInterval(40);
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        // Rows are found by the port number stored as item data, because the text of a row can
        // change, as when a missing port gets its "(not present)" mark.
        auto offered = [list](int port) { return list->findData(port) >= 0; };

        home.linkPort(12, other.slavePath());
        ASSERT_TRUE(waitUntil([&] { return offered(12); }, 5));
        unlink(home.file("ports/com12").c_str());
        ASSERT_TRUE(waitUntil([&] { return !offered(12); }, 5));

        // With a port picked, the baud list and its switch can be used.
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        QComboBox* rates = pageList(CTRL_SELECT_BAUDRATE);
        EXPECT_TRUE(rates->isEnabled());
        // The switch adds 7 rates, 11 becoming 18, and the selection has to follow the rate rather
        // than the row. 19200 moves from row 6 to row 12, so six of the added rates stand above it
        // and one below.
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 18);
        EXPECT_EQ(rates->currentText(), "19200");
        EXPECT_EQ(rates->currentIndex(), 12);
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 11);
        EXPECT_EQ(rates->currentIndex(), 6);
        rates->setFocus();
        // The rates run from high to low around here, so one step up from 19200 lands on 28800.
        // This is also the value expected in the settings file at the end.
        QTest::keyClick(rates, Qt::Key_Up);
        EXPECT_EQ(selectedBaudrate, 28800);
        click(pageButton(CTRL_USE_RS485));
        EXPECT_EQ(flagRS485, 1);
        click(pageButton(CTRL_USE_RS485));
        EXPECT_EQ(flagRS485, 0);

        // Connected: the list stays as it is.
        ASSERT_NO_FATAL_FAILURE(connectThroughWindow());
        home.linkPort(12, other.slavePath());
        // At 40 ms a tick this leaves time for about ten refreshes. Only after such a wait does
        // the absence of port 12 show that the list is held, not merely late.
        QTest::qWait(400);
        EXPECT_FALSE(offered(12));
        click(pageButton(CTRL_BUTTON_CONNECT));  // disconnect
        // The link made during the connection still exists, so the first refresh after the
        // disconnect has to pick it up without any further change to the ports.
        ASSERT_TRUE(waitUntil([&] { return offered(12); }, 10));

        // A chosen port that vanishes stays chosen, and the list shows it as missing.
        unlink(home.file("ports/com12").c_str());
        unlink(home.file("ports/com7").c_str());
        // Asked once both links are gone, since the machine running the test may have serial ports
        // of its own. The answer decides which of two outcomes is expected: with no port left at
        // all the list empties, with others left the lost port keeps a marked row.
        const bool nonePresent = ListComPorts().empty();
        ASSERT_TRUE(waitUntil(
            [&] {
                return !offered(12) &&
                       (nonePresent ? list->count() == 0 : list->currentText() == "COM7  (not present)");
            },
            5));
        if (nonePresent) {
            // With nothing left to list, the choice itself falls back to 0. A port that turns up
            // later is therefore offered but not taken, and connecting stays disabled until the
            // user picks one.
            EXPECT_EQ(selectedComPort, 0);
            EXPECT_FALSE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
            home.linkPort(12, other.slavePath());
            ASSERT_TRUE(waitUntil([&] { return offered(12); }, 5));
            EXPECT_EQ(list->currentIndex(), -1) << "back, but not chosen";
            EXPECT_FALSE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled()) << "not picked yet";
        } else {
            EXPECT_EQ(selectedComPort, kSimPort);
            EXPECT_EQ(list->currentData().toInt(), kSimPort);
            clickPortList();  // a plain click takes the port shown: the same
            EXPECT_EQ(selectedComPort, kSimPort);
        }
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    // Settings are read after runWindow has returned, when the exit button has closed the window.
    // The line endings belong to the expected text.
    EXPECT_NE(settingsFile().find("selectedBaudrate = 28800\r\n"), std::string::npos);
}

// One row of the round trip, its members in the order the test reaches them: digits typed in the
// hex view, bytes stored, text shown in the ASCII view, digits shown on return. The last member
// may be omitted from a row and is then an empty string, which the test reads as "the field keeps
// what was typed".
struct HexEntry {
    const char* name;
    QString typed;         // in the hex view
    std::string bytes;     // what the pre-string then holds
    QString ascii;         // the ASCII view of it: bytes that show nothing as escapes
    std::string hexAgain;  // the hex view after a round trip through the ASCII view
    QString kept;          // the field once the text is taken; empty: as typed
};

// Each row goes from hex to ASCII and back, and the stored bytes must be the same after every
// step. Digits pair up from the left and a last single digit gets a 0 behind it: "abc" becomes ab
// c0, and "4 1" becomes 40 10 because the blank counts as a digit 0. A byte 00 ends the
// pre-string, so "41004243" leaves just 41.
TEST_F(PanelsTest, PreStringIsEditedAsTextOrHexDigits) {
    const HexEntry entries[] = {
        {"hello", "48656c6c6f0d", "Hello\r", "Hello\\r", "48656c6c6f0d"},
        {"upper case", "0D0A", "\r\n", "\\r\\n", "0d0a"},
        {"odd length", "abc", "\xab\xc0", QString::fromLatin1("\xab\xc0"), "abc0"},
        {"zero ends it, and the field with it", "41004243", "A", "A", "41", "41"},
        {"blank counts as 0", "4 1", "\x40\x10", "@\\x10", "4010"},
        {"backslash", "5c78", "\\x", "\\\\x", "5c78"},
        {"empty", "", "", "", ""},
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
            // Every row starts by choosing the hex view, since typed text is read according to the
            // view that is on; the row before may have left either one.
            click(hex);
            EXPECT_TRUE(hex->isChecked());
            EXPECT_FALSE(ascii->isChecked());
            typeInto(field, e.typed);
            EXPECT_EQ(loadTextSetting(preString), e.bytes);
            // Taking the text does not rewrite it in normal form: "0D0A" keeps its capitals and
            // "abc" its odd length. The lower case and the added 0 appear only when the hex view
            // is built again from the bytes. The row with the zero byte is the exception, its
            // field being cut to "41" at once.
            EXPECT_EQ(field->text(), e.kept.isEmpty() ? e.typed : e.kept)
                << "the typed text stays until a view is chosen, less what is not sent";
            click(ascii);
            EXPECT_EQ(field->text(), e.ascii);
            field->setFocus();
            // Return takes the ASCII text as if the user had typed it. This is why a stored
            // backslash is shown doubled: the bytes 5c 78 shown as a plain \x would read as the
            // start of an escape.
            QTest::keyClick(field, Qt::Key_Return);  // the escapes shown type back as the same bytes
            EXPECT_EQ(loadTextSetting(preString), e.bytes);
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
    // A text this long is stored under a key with a line number, not under the plain name
    // preString.
    EXPECT_NE(saved.find("preString Line0001 = \"xxxx"), std::string::npos) << saved;
}

// For each of the two files the test first picks a path and then cancels a second dialogue. The
// order matters: the cancelled dialogue can only prove that the path is kept if there is already
// one to lose.
TEST_F(PanelsTest, FileDialoguesSetThePathsAndCancelKeepsThem) {
    const std::string flash = exampleFile("blink-flash.hex");
    const std::string eeprom = exampleFile("settings-eeprom.hex");
    runWindow([&] {
        struct Pick {
            int browse;
            int field;
            const char* title;
            const char* offered;  // a pattern the dialogue must offer
            // Refers to one of the two strings at the top of the test, which outlive the loop; the
            // member after it points at the setting's own buffer, so the test reads what the
            // application will use.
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
            // The answer is set up before the click that opens the dialogue, and it has run by the
            // time click returns: the title and filters it collects are checked right after. A
            // failed ASSERT inside it leaves only the lambda, and the checks below then see an
            // empty title.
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
                // The Open button may become usable only some time after the name is set, and a
                // click on a disabled button would do nothing, leaving the dialogue open.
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
    // An emptied path is written as an empty string, not left out of the file.
    EXPECT_NE(saved.find("pathToFlashHexfile = \"\"\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("pathToEepromHexfile = \"" + eeprom + "\"\r\n"), std::string::npos) << saved;
}

// Closing the help only hides it: the same widget pointer is used after close(), and the help
// button has to bring that widget back. Both ways of closing are tried, and Escape must not reach
// through to the main window.
TEST_F(PanelsTest, HelpWindowExplainsPortNumbersAndClosesWithItsCloseBoxOrEscape) {
    runWindow([this] {
        click(mainButton(MAIN_BUTTON_HELP));
        QWidget* help = CurrentQtToolkitView()->panelWidget(helpPanelHandle);
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->isVisible());
        auto* text = qobject_cast<QTextBrowser*>(CurrentQtToolkitView()->controlWidget(helpPanelHandle, HELP_TEXT));
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->toPlainText().contains("COM33 to COM64 are /dev/ttyUSB0"));
        // It explains the format list and the offset, Program board with then start, and the station.
        for (const char* part : {"Firmware formats and the offset", "the field at (decimal, or hex led by 0x",
                                 "Program board does with one click", "with then start ticked",
                                 "A station: Repeat for the next board", "Keep records in"})
            EXPECT_TRUE(text->toPlainText().contains(part)) << part;
        help->close();
        EXPECT_FALSE(help->isVisible());
        click(mainButton(MAIN_BUTTON_HELP));
        ASSERT_TRUE(help->isVisible());
        help->activateWindow();
        // Qt delivers shortcuts and focus according to the active window, so the Escape key waits
        // until the help window is the active one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        QTest::keyClick(text, Qt::Key_Escape);  // Escape closes it too
        EXPECT_FALSE(help->isVisible());
        EXPECT_TRUE(mainWindow()->isVisible());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_TRUE(settingsFileExists());
}

TEST_F(PanelsTest, WithNoPortChosenTheListShowsNoneAndConnectSaysWhy) {
    startSim();
    runWindow([this] {
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        QAbstractButton* connect = pageButton(CTRL_BUTTON_CONNECT);
        // The simulator's port is on offer, so the empty selection below means that no port was
        // chosen, not that there was none to choose.
        ASSERT_GE(list->findData(kSimPort), 0);
        EXPECT_EQ(selectedComPort, 0);
        EXPECT_EQ(list->currentIndex(), -1) << "shows " << list->currentText().toStdString();
        EXPECT_EQ(list->placeholderText(), "choose a port");
        EXPECT_FALSE(connect->isEnabled());
        EXPECT_TRUE(connect->toolTip().contains("No serial port is chosen")) << connect->toolTip().toStdString();
        // Guards against a click turning the first row into a choice the user never made.
        clickPortList();  // a plain click on a list that shows nothing takes nothing
        EXPECT_EQ(selectedComPort, 0);

        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        EXPECT_TRUE(connect->isEnabled());
        EXPECT_TRUE(connect->toolTip().contains("autobaud")) << "the panel file's hint is back";
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// Saved values that the lists do not contain must neither be replaced by another row nor vanish
// from view. Each gets a marked row of its own, which lasts only as long as the value is in use.
TEST_F(PanelsTest, ASavedPortAndRateThatAreNotOfferedAreShownAsTheOnesInUse) {
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nselectedComPort = 18\r\nselectedBaudrate = 500000\r\n");
    startSim();
    runWindow([this] {
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        QComboBox* rates = pageList(CTRL_SELECT_BAUDRATE);
        EXPECT_EQ(list->currentText(), "COM18  (not present)");
        EXPECT_EQ(list->currentData().toInt(), 18);
        EXPECT_TRUE(pageButton(CTRL_BUTTON_CONNECT)->isEnabled());
        EXPECT_EQ(rates->currentText(), "500000  (non-standard)");
        // The 11 standard rates and the marked one.
        EXPECT_EQ(rates->count(), 12);
        EXPECT_EQ(selectedBaudrate, 500000);

        // Offered once non-standard rates are on; off again, it is marked again.
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 18);
        EXPECT_EQ(rates->currentText(), "500000");
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->currentText(), "500000  (non-standard)");

        // Another choice: the marked items go at the next change of either list.
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
        rates->setFocus();
        // The End key goes to the last row. That is 2400, so the marked 500000 is not simply
        // appended at the bottom.
        QTest::keyClick(rates, Qt::Key_End);
        EXPECT_EQ(selectedBaudrate, 2400);
        // Switching on and off again rebuilds the rate list twice and ends in the original
        // setting. The count is back at 11 because 500000 is no longer in use and its marked row
        // is not made again.
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        click(pageButton(CTRL_TOGGLE_NONSTANDARD));
        EXPECT_EQ(rates->count(), 11);
        EXPECT_EQ(rates->currentText(), "2400");
        // Calls the timer's callback directly, which refreshes the port list at once instead of
        // after up to two seconds.
        UserTimerTick(panelHandle, MAIN_TIMER_2SECS);
        EXPECT_LT(list->findData(18), 0);
        EXPECT_EQ(list->currentData().toInt(), kSimPort);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// A refresh that rebuilt the list while it is open would move the highlight or change the port
// behind a row, and Return would then take a port the user did not mean. The test lets refreshes
// run against an open list, first with nothing changed and then with a new port, and expects them
// to wait until it closes.
TEST_F(PanelsTest, TheRefreshLeavesAnOpenPortListAndItsKeyboardChoiceAlone) {
    PtyPair other;
    home.linkPort(12, other.slavePath());
    startSim();
    runWindow([&] {
        QTimer* timer = CurrentQtToolkitView()->timer(panelHandle, MAIN_TIMER_2SECS);
        ASSERT_NE(timer, nullptr);
        timer->setInterval(40);
        QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
        ASSERT_GE(list->findData(12), 0);
        // The row is looked up, not assumed, as other ports of the machine may stand before it. It
        // stays valid below because the list must not be rebuilt while open.
        const int row12 = list->findData(12);

        list->setFocus();
        list->showPopup();
        QAbstractItemView* items = list->view();
        ASSERT_TRUE(waitUntil([items] { return items->isVisible(); }, 5));
        items->setFocus();
        QTest::keyClick(items, Qt::Key_Home);
        // The number of rows bounds the walk, so a highlight that does not move ends in the failed
        // assertion below instead of an endless loop.
        for (int step = 0; step < list->count() && items->currentIndex().row() != row12; ++step)
            QTest::keyClick(items, Qt::Key_Down);
        ASSERT_EQ(items->currentIndex().row(), row12);

        // Ticks with nothing changed, then a port that comes while the list is open.
        QTest::qWait(300);
        EXPECT_EQ(items->currentIndex().row(), row12);
        // Port 13 leads to the same terminal as port 12. That is enough here, since the test never
        // opens either of them; it needs one more name to be offered.
        home.linkPort(13, other.slavePath());
        QTest::qWait(300);
        EXPECT_LT(list->findData(13), 0) << "rebuilt while open";
        EXPECT_EQ(items->currentIndex().row(), row12);

        QTest::keyClick(items, Qt::Key_Return);
        EXPECT_EQ(selectedComPort, 12);
        EXPECT_TRUE(waitUntil([list] { return list->findData(13) >= 0; }, 5)) << "refreshed once closed";
        EXPECT_EQ(list->currentData().toInt(), 12);
        click(mainButton(MAIN_BUTTON_EXIT));
    });
    EXPECT_NE(settingsFile().find("selectedComPort = 12\r\n"), std::string::npos);
}

// The ASCII view shows one character per byte, so é stands for the single byte e9, however the
// typed text was encoded before. Characters that have no such byte are reported and dropped, bytes
// that show nothing are written as escapes, and a trip through the view must not change anything
// stored.
TEST_F(PanelsTest, TheAsciiViewKeepsEveryByteAndStoresTypedTextAsTheBytesItShows) {
    home.writeFile("ventrik_gui.ini", "[basic_configuration]\r\nflagSendPreString = 1\r\npreString = \"AT\\xe9\"\r\n");
    runWindow([this] {
        QLineEdit* field = pageEntry(CTRL_STRING_PRESTRING);
        QAbstractButton* ascii = pageButton(CTRL_BUTTON_PRESTRING_ASCII);
        QAbstractButton* hex = pageButton(CTRL_BUTTON_PRESTRING_HEX);
        ASSERT_EQ(loadTextSetting(preString), "AT\xe9");
        click(ascii);
        EXPECT_EQ(field->text(), QString::fromLatin1("AT\xe9"));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, "X");
        QTest::keyClick(field, Qt::Key_Return);
        click(hex);
        // The byte e9 came through an edit next to it: 41 54 for "AT", then e9, then 58 for the
        // typed X.
        EXPECT_EQ(field->text(), "4154e958");

        click(ascii);
        typeInto(field, QString::fromUtf8("caf\xc3\xa9"));
        EXPECT_EQ(loadTextSetting(preString), "caf\xe9") << "typed text is stored as the bytes shown";

        // A character without a byte of its own is marked while it is typed; taken, the
        // text loses it, the note says so, and the rest is stored.
        QWidget* note = pageWidget(CTRL_PRESTRING_NOTE);
        auto* noteLabel = qobject_cast<QLabel*>(note);
        ASSERT_NE(noteLabel, nullptr);
        field->setFocus();
        // The field is emptied and filled with single keys because typeInto also takes the text,
        // as the checks right after its other uses show. Here the note has to be seen before
        // anything is taken.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, "5 ");
        // The euro sign is sent as the text of a key event, with no key code that would fit it. It
        // lies outside the 256 characters a single byte can stand for.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString::fromUtf8("\xe2\x82\xac"), Qt::NoModifier);
        QTest::keyClicks(field, "x");
        EXPECT_TRUE(noteLabel->text().contains(QString::fromUtf8("\xe2\x82\xac"))) << noteLabel->text().toStdString();
        EXPECT_TRUE(noteLabel->isVisible());
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), "5 x");
        EXPECT_TRUE(noteLabel->text().contains("was left out")) << noteLabel->text().toStdString();
        EXPECT_EQ(loadTextSetting(preString), "5 x");
        click(hex);
        EXPECT_EQ(field->text(), "352078") << "nothing valid was dropped on the way";
        click(ascii);

        // Escapes type in bytes that show nothing; one that would be the byte 00 is left out.
        typeInto(field, "a\\rb\\x01c\\x00d\\qe\\\\");
        // \r and \x01 become one byte each, \x00 is dropped, \q is no known escape and keeps its
        // backslash, and the doubled backslash becomes one. The expected literal is split after
        // \x01 because a C++ hex escape takes in every hex digit that follows, here the c and the
        // d.
        EXPECT_EQ(loadTextSetting(preString),
                  "a\rb\x01"
                  "cd\\qe\\");
        // The field loses only the \x00. The rest stays as typed, with \q still showing a single
        // backslash.
        EXPECT_EQ(field->text(), "a\\rb\\x01cd\\qe\\\\");

        // Every byte from 01 to ff survives a trip through the ASCII view untouched.
        std::string all;
        // Starts at 1 because a 00 would end the pre-string. The counter is an int: a one-byte
        // counter could never exceed 0xFF and the loop would not end. The 255 bytes make 510
        // digits, and they stay below the hex view's limit of 511 bytes.
        for (int byte = 1; byte <= 0xFF; ++byte) all += static_cast<char>(byte);
        click(hex);
        typeInto(field, QString::fromStdString(preStringHexText(all)));
        ASSERT_EQ(loadTextSetting(preString), all);
        click(ascii);
        // No note means that each of these bytes can be shown, either as a character or as an
        // escape.
        EXPECT_TRUE(noteLabel->text().isEmpty());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);  // confirmed as shown
        EXPECT_EQ(loadTextSetting(preString), all);
        click(hex);
        EXPECT_EQ(field->text().toStdString(), preStringHexText(all));
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// The note follows every key, while the setting changes only when the text is taken. Marking is a
// warning and not a filter: text with wrong characters is still decoded and stored, and the note
// stays until the text itself is in order.
TEST_F(PanelsTest, TheHexViewMarksCharactersThatAreNoHexDigitsWhileTheyAreTyped) {
    home.writeFile("ventrik_gui.ini",
                   "[basic_configuration]\r\nflagSendPreString = 1\r\nflagPreStringIsHex = 1\r\n"
                   "flagPreStringIsAscii = 0\r\n");
    runWindow([this] {
        QLineEdit* field = pageEntry(CTRL_STRING_PRESTRING);
        auto* note = qobject_cast<QLabel*>(pageWidget(CTRL_PRESTRING_NOTE));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().isEmpty());
        field->setFocus();
        QTest::keyClicks(field, "4");
        EXPECT_TRUE(note->text().contains("odd number")) << note->text().toStdString();
        QTest::keyClicks(field, "1zz");
        // Not committed yet, and already marked.
        EXPECT_EQ(loadTextSetting(preString), "");
        // Positions count from 1. The text is now "41zz", four characters long, so the remark
        // about an odd number has given way to the one about wrong characters.
        EXPECT_TRUE(note->text().contains("2 characters are not a hex digit: 'z' at 3, 'z' at 4"))
            << note->text().toStdString();
        QTest::keyClick(field, Qt::Key_Return);
        // The first pair gives 41, the letter A. The two z are not skipped but decoded together
        // into one byte, 53.
        EXPECT_EQ(loadTextSetting(preString), "A\x53") << "decoded as always";
        EXPECT_FALSE(note->text().isEmpty()) << "the mark stays with the text";

        typeInto(field, "4 1");
        // With one wrong character the note changes to the singular. The blank is named although
        // it decodes as a 0, giving 40 10.
        EXPECT_TRUE(note->text().contains("1 character is not a hex digit: ' ' at 2")) << note->text().toStdString();
        EXPECT_EQ(loadTextSetting(preString), "\x40\x10");
        typeInto(field, "0D0a");
        EXPECT_TRUE(note->text().isEmpty()) << note->text().toStdString();
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}

// The log and the help share the same checks through their common scroll area base. Both are
// filled well past one window before the loop, since without overflow there would be no scroll
// range to test.
TEST_F(PanelsTest, LogAndHelpScrollbarsFollowTheTextToItsEnd) {
    runWindow([this] {
        click(mainButton(MAIN_BUTTON_SHOW_LOG));
        auto* log = qobject_cast<QPlainTextEdit*>(CurrentQtToolkitView()->controlWidget(logPanelHandle, LOG_TEXT));
        ASSERT_NE(log, nullptr);
        for (int i = 0; i < 300; ++i) logAppendLine(("Trying line " + std::to_string(i)).c_str());
        click(mainButton(MAIN_BUTTON_HELP));
        auto* help = qobject_cast<QTextBrowser*>(CurrentQtToolkitView()->controlWidget(helpPanelHandle, HELP_TEXT));
        ASSERT_NE(help, nullptr);
        QTest::qWait(100);
        for (QAbstractScrollArea* box :
             {static_cast<QAbstractScrollArea*>(log), static_cast<QAbstractScrollArea*>(help)}) {
            SCOPED_TRACE(box->metaObject()->className());
            QScrollBar* bar = box->verticalScrollBar();
            ASSERT_GT(bar->maximum(), 0) << "more text than the window shows";
            // Paged down to the end, as with the keyboard.
            box->setFocus();
            // Back to the top first, as the log may already stand at its end after the lines added
            // above; the paging would then prove nothing.
            bar->setValue(0);
            // The limit of 100 pages makes a bar that never reaches its end fail the check below
            // instead of hanging the test.
            for (int page = 0; page < 100 && bar->value() < bar->maximum(); ++page)
                QTest::keyClick(box, Qt::Key_PageDown);
            QTest::qWait(50);
            EXPECT_EQ(bar->value(), bar->maximum());
            EXPECT_TRUE(bar->isVisible());
            // The bar stands at the box's right edge along the whole text area.
            QRect inBox(bar->mapTo(box, QPoint(0, 0)), bar->size());
            EXPECT_TRUE(box->rect().contains(inBox)) << inBox.x() << "," << inBox.y();
            // QRect::right() is the last column inside the rectangle, so a bar that directly
            // adjoins the text area starts one pixel beyond it.
            EXPECT_GE(inBox.x(), box->viewport()->geometry().right());
            EXPECT_EQ(bar->height(), box->viewport()->height());
            EXPECT_GT(bar->pageStep(), 0);
        }
        // Lines that come while the view is at the end keep it there.
        for (int i = 0; i < 50; ++i) logAppendText("No bootloader found.\r\n");
        QTest::qWait(50);
        EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
        click(mainButton(MAIN_BUTTON_EXIT));
    });
}
