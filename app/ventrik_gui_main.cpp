// main() of the window program: brings up the Qt toolkit for the entry procedure.
//   ventrik_gui [--simulator] [--screenshot FILE] [Qt options]
// --simulator lists a simulated bootloader among the ports, to try the tool without a
// board.
// --screenshot FILE saves a picture of the main window once it is shown, then quits as
// the exit button would.
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/simulated_port.h"
#include "app/ventrik_gui.h"
#include "platform/toolkit/toolkit.h"
#include "platform/toolkit/toolkit_qt.h"
#include "ui/app_state.h"
#include "ui/ventrik_gui_ids.h"

namespace {

QString screenshotFile;

int initialiseQt(int argc, char* argv[]) {
    if (!InitQtToolkit(argc, argv, ":/ventrik_gui/")) return 0;
    QtOnTerminationSignals(closeMainPanel);
    if (!screenshotFile.isEmpty()) {
        QTimer::singleShot(700, [] {
            if (!QtGrabPanel(panelHandle, screenshotFile))
                fprintf(stderr, "ventrik_gui: cannot write %s\n", screenshotFile.toLocal8Bit().constData());
            buttonExit(panelHandle, MAIN_BUTTON_EXIT, EVENT_COMMIT, nullptr, 0, 0);
        });
    }
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--simulator") == 0) {
            int port = startSimulatedPort();
            if (port == 0) fprintf(stderr, "ventrik_gui: no pseudo-terminal for the simulator\n");
            setSuggestedComPort(port);
            continue;
        }
        if (strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            screenshotFile = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        arguments.push_back(argv[i]);
    }
    arguments.push_back(nullptr);
    setToolkitInitialiser(initialiseQt);
    int result = ventrikGuiMain(static_cast<int>(arguments.size()) - 1, arguments.data());
    ShutdownQtToolkit();
    stopSimulatedPort();
    return result;
}
