// Runs the program's own entry procedure with the Qt toolkit, in a temporary
// VENTRIK_HOME whose ports/com7 is the simulator, and drives the window from inside its
// event loop the way a user would.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit/toolkit_qt.h"
#include "sim/bootloader_sim.h"
#include "tests/support/default_settings.h"
#include "tests/support/test_home.h"

class GuiTest : public ::testing::Test {
protected:
    static constexpr int kSimPort = 7;

    void SetUp() override;
    void TearDown() override;

    // Links the simulator as COM7 and starts it (after faults and listeners are set).
    void startSim();
    // Runs ventrikGuiMain; `script` runs inside its event loop and must end the window
    // (exit button, close box...). A script that fails fatally ends it without saving.
    void runWindow(const std::function<void()>& script);

    // Widgets of the configuration page, the main panel and the log panel.
    QWidget* pageWidget(int control) const;
    QAbstractButton* pageButton(int control) const;
    QLineEdit* pageEntry(int control) const;
    QComboBox* pageList(int control) const;
    QAbstractButton* mainButton(int control) const;
    QWidget* mainWindow() const;

    void click(QAbstractButton* button) const;
    // Types `text` (any characters) over the field's contents and presses Enter.
    void typeInto(QLineEdit* field, const QString& text) const;
    // The access key Alt+`key`, pressed where the focus is.
    void altKey(char key) const;
    // Drops `path` on `field` as a file manager does: the field's window routes the drop to
    // the field under the pointer.
    void dropOn(QWidget* field, const std::string& path) const;
    // Clicks the port list (which takes the item shown) and closes the list again.
    void clickPortList() const;
    // The pauses of the link before a command and before the start command, cut to 50 ms.
    static void shortenLinkPauses();
    // Spins the event loop until `condition` holds; false after `seconds`.
    bool waitUntil(const std::function<bool()>& condition, double seconds = 20.0) const;

    QString ledLabel() const;
    bool ledOn() const;
    int ledColor() const;  // the model's on-colour 0xRRGGBB
    QString connectLabel() const;
    std::string logText() const;
    std::string settingsFile() const { return home.readFile("ventrik_gui.ini"); }
    bool settingsFileExists() const;

    // Hands the next modal dialogue (message box, file dialogue) to `answer` once it shows.
    void answerNextDialog(std::function<void(QWidget*)> answer) const;

    // Picks `port` in the port list with the arrow keys, as a user would.
    void pickPort(int port) const;
    // Connects through the window: picks COM7 if needed, presses connect, waits for "Connected!".
    void connectThroughWindow();
    // Writes one of the example hex files into the test folder; returns its path.
    std::string exampleFile(const std::string& name) const;

    TestHome home;
    std::unique_ptr<ventrik_sim::BootloaderSim> sim;
};
