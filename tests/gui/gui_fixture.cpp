/*
 * Runs the program's real window procedure inside a test and drives it from within its own event
 * loop. SetUp resets the toolkit and the link timings and creates a simulator, which a test then
 * links with startSim before it calls runWindow. runWindow queues the script and enters
 * ventrikGuiMain, so the test goes on only after the window has ended. The helpers find their
 * widgets through the current toolkit view and the global panel handles, so they belong inside the
 * script. Waiting helpers keep the event loop turning while they poll, and a modal dialogue must
 * have its answer armed before the click that opens it.
 */
#include "tests/gui/gui_fixture.h"

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>
#include <sstream>

#include "app/ventrik_gui.h"
#include "platform/runtime.h"
#include "platform/toolkit/toolkit_model.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

// The toolkit takes 0 as failure and 1 as success. Termination signals are routed to
// closeMainPanel only once Qt is up.
int initialiseQtForTests(int argc, char* argv[]) {
    if (!InitQtToolkit(argc, argv, ":/ventrik_gui/")) return 0;
    QtOnTerminationSignals(closeMainPanel);
    return 1;
}

QtToolkitView* view() { return CurrentQtToolkitView(); }

}  // namespace

void GuiTest::SetUp() {
    ToolkitReset();
    setSessionTimings(LinkTimings{});
    sim = ventrik_sim::BootloaderSim::createPty();
    ASSERT_TRUE(sim);
}

// Runs even when SetUp failed half-way, hence the checks for a missing view and simulator. The
// widgets go first, then the session they worked with, and the simulator at the far end of the
// link stops last.
void GuiTest::TearDown() {
    if (view()) view()->discardAllWidgets();
    windowSession().reset();
    keepWindowFlags();
    if (sim) sim->stop();
}

void GuiTest::startSim() {
    // The number in this name has to agree with kSimPort, which pickPort looks for in the list.
    ASSERT_TRUE(sim->linkAs(home.path() + "/ports/com7"));
    sim->start();
}

void GuiTest::runWindow(const std::function<void()>& script) {
    setToolkitInitialiser(initialiseQtForTests);
    // A zero timer fires only once an event loop runs, so the script starts after ventrikGuiMain
    // has built the window and begun to process events. The lambda holds its own copy of the
    // script.
    QTimer::singleShot(0, [this, script] {
        script();
        // A failed ASSERT only returns from the function it stands in, here the script, which then
        // never reaches its click on the exit button. Without this branch ventrikGuiMain would go
        // on running and the test would hang.
        if (HasFatalFailure()) {
            // Leave without the quit rule and without saving; let the worker finish first.
            connectState = 2;
            taskAbortRequest = 1;
            stopProgrammingRuns();  // a station too
            while (CmtWaitForThreadPoolIdle(threadPoolHandle, 0.02) != 0) ProcessSystemEvents();
            QuitUserInterface(-1);
        }
    });
    // main-style arguments are writable char pointers, so the name is a local array and not a
    // literal. The list ends with a null pointer that the count of 1 leaves out.
    char name[] = "gui_tests";
    char* argv[] = {name, nullptr};
    ventrikGuiMain(1, argv);
}

QWidget* GuiTest::pageWidget(int control) const { return view()->controlWidget(tabPanelHandle, control); }
// The cast gives null when the control is missing or is another kind of widget. click and typeInto
// turn that null into a test failure, but a caller that uses the result directly must be sure of
// the type.
QAbstractButton* GuiTest::pageButton(int control) const { return qobject_cast<QAbstractButton*>(pageWidget(control)); }
QLineEdit* GuiTest::pageEntry(int control) const { return qobject_cast<QLineEdit*>(pageWidget(control)); }
QComboBox* GuiTest::pageList(int control) const { return qobject_cast<QComboBox*>(pageWidget(control)); }
QAbstractButton* GuiTest::mainButton(int control) const {
    return qobject_cast<QAbstractButton*>(view()->controlWidget(panelHandle, control));
}
QWidget* GuiTest::mainWindow() const { return view()->panelWidget(panelHandle); }

// A failed ASSERT in this helper, as in the others here, ends the helper and not the script that
// called it. A script that must stop there wraps the call in ASSERT_NO_FATAL_FAILURE.
void GuiTest::click(QAbstractButton* button) const {
    ASSERT_NE(button, nullptr);
    // A check box takes clicks on its box and text only, not on the rest of its row.
    QPoint at = qobject_cast<QCheckBox*>(button) ? QPoint(6, button->height() / 2) : button->rect().center();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
}

void GuiTest::typeInto(QLineEdit* field, const QString& text) const {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    // The old contents are deleted by a key of its own, so an empty text clears the field instead
    // of leaving it as it was.
    QTest::keyClick(field, Qt::Key_Delete);
    for (QChar c : text) {
        // QTest knows keys for ASCII only; others come as the text of an unnamed key.
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Return confirms the entry. A test that wants to see the field before it is confirmed sends
    // its keys directly instead.
    QTest::keyClick(field, Qt::Key_Return);
}

void GuiTest::altKey(char key) const { QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier); }

void GuiTest::dropOn(QWidget* field, const std::string& path) const {
    QMimeData data;
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    data.setUrls({url});
    data.setText(url.toString());
    QPoint at = field->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent returns only after the event has been handled, so the mime data can live on the
    // stack. The drop is sent only if the field accepted the enter event, as in a real drag.
    QApplication::sendEvent(field, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &drop);
}

void GuiTest::clickPortList() const {
    QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list, Qt::LeftButton);
    list->hidePopup();
}

void GuiTest::shortenLinkPauses() {
    LinkTimings quick;
    quick.commandPause = 0.05;
    quick.startPause = 0.05;
    setSessionTimings(quick);
}

bool GuiTest::waitUntil(const std::function<bool()>& condition, double seconds) const {
    return QTest::qWaitFor(condition, static_cast<int>(seconds * 1000));
}

QString GuiTest::ledLabel() const {
    auto* led = dynamic_cast<StatusLed*>(pageWidget(CTRL_LED_STATUS));
    return led ? led->label() : QString();
}

bool GuiTest::ledOn() const {
    auto* led = dynamic_cast<StatusLed*>(pageWidget(CTRL_LED_STATUS));
    return led && led->isOn();
}

int GuiTest::ledColor() const {
    ControlState state;
    ToolkitControl(tabPanelHandle, CTRL_LED_STATUS, &state);
    return state.onColor;
}

QString GuiTest::connectLabel() const {
    QAbstractButton* button = pageButton(CTRL_BUTTON_CONNECT);
    // The button text carries '&' before its access key. Without it the label can be compared with
    // the words a user sees.
    return button ? button->text().remove(QLatin1Char('&')) : QString();
}

std::string GuiTest::logText() const {
    ControlState state;
    ToolkitControl(logPanelHandle, LOG_TEXT, &state);
    return state.text;
}

bool GuiTest::settingsFileExists() const {
    struct stat info;
    return stat(home.file("ventrik_gui.ini").c_str(), &info) == 0;
}

// Returns at once. A timer looks every 20 ms for an active modal widget, calls the answer for the
// first one it finds and then removes itself, so each call serves one dialogue. The answer runs
// later, inside the dialogue's own event loop, so whatever it captures by reference must live
// until then.
void GuiTest::answerNextDialog(std::function<void(QWidget*)> answer) const {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) return;
        // Stopped before the answer runs: an answer may spin the event loop while it waits for a
        // button, and a further tick would then call it a second time.
        poll->stop();
        poll->deleteLater();
        // Becomes null when the dialogue is destroyed, so the check two seconds later never
        // touches a dead widget.
        QPointer<QWidget> shown = dialog;
        answer(dialog);
        // An answer that failed half-way must not leave the window blocked.
        QTimer::singleShot(2000, [shown] {
            if (auto* left = qobject_cast<QDialog*>(shown.data()); left && left->isVisible()) left->reject();
        });
    });
    poll->start();
}

void GuiTest::pickPort(int port) const {
    QComboBox* list = pageList(CTRL_SELECT_COM_PORT);
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->findData(port), 0) << "COM" << port << " is not offered";
    // Arrow keys walk the list; each step is a choice, as for the user.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    // Bounded by the number of items, so a list that refuses to move ends in the assertion below
    // and not in an endless loop. That assertion reads the program's own setting, since the list
    // could show a port the program has not taken.
    for (int step = 0; step < list->count() && list->currentData().toInt() != port; ++step)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(selectedComPort, port);
}

void GuiTest::connectThroughWindow() {
    // Skipped when COM7 is already the chosen port, for instance from a settings file, so the
    // selection is not walked again.
    if (selectedComPort != kSimPort) {
        ASSERT_NO_FATAL_FAILURE(pickPort(kSimPort));
    }
    click(pageButton(CTRL_BUTTON_CONNECT));
    // The LED turns first; the attempt is over once the task has handed the controls back.
    ASSERT_TRUE(waitUntil([this] {
        return ledLabel() == "Connected!" && connectState.load() == 0 && windowTaskPending == 0 &&
               connectLabel() == "Disconnect Bootloader";
    })) << logText();
}

// The test works on a copy, so it may change or break the file without touching the example.
// Binary mode keeps the line ends as they are.
std::string GuiTest::exampleFile(const std::string& name) const {
    std::ifstream in(std::string(VENTRIK_EXAMPLES_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    home.writeFile(name, text.str());
    return home.file(name);
}
