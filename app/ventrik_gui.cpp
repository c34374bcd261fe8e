#include "app/ventrik_gui.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/toolkit/toolkit.h"
#include "settings/settings.h"
#include "ui/app_state.h"
#include "ui/board_data.h"
#include "ui/board_run.h"
#include "ui/job_window.h"
#include "ui/modify_controls.h"
#include "ui/panel_callbacks.h"
#include "ui/panel_resource.h"
#include "ui/port_lists.h"
#include "ui/prestring.h"
#include "ui/session_buttons.h"
#include "ui/settings_view.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"
#include "ui/window_reporter.h"

namespace {

ToolkitInitialiser toolkitInitialiser = nullptr;
int suggestedComPort = 0;
const char* helpText = nullptr;

// Set once a quit request is being carried out: a second close or exit while the first
// waits for the worker is ignored. GUI thread only.
bool quitUnderway = false;
// A termination signal came during a programming run: quit once the run has ended.
bool quitAfterRun = false;

constexpr const char* kQuitRefusedNote = "Programming is under way: the window closes only after it has ended.";
constexpr const char* kQuitLaterNote = "Asked to quit: the window closes as soon as programming has ended.";
constexpr const char* kStopToQuitQuestion =
    "Programming is under way. Stop it and quit?\n\nThe target then holds a partial image: program it again "
    "before you use it.";

int initialiseToolkit(int argc, char* argv[]) { return toolkitInitialiser ? toolkitInitialiser(argc, argv) : 1; }

bool programmingGoesOn() { return programmingActive || programmingRunsPending(); }

// Waits, with the window alive, until the worker has nothing left to do. Anything still
// trying to connect is asked to stop. Returns false when a programming run began in the
// meantime (unless `runsStopped`: the runs were asked to stop and are ending): then
// quitting is refused like any request made during programming.
bool waitForIdleWorker(bool runsStopped) {
    while (CmtWaitForThreadPoolIdle(threadPoolHandle, 0.02) != 0) {
        if (programmingActive && !runsStopped) return false;
        askConnectAttemptToStop();
        // The worker's widget updates and its message box are served meanwhile.
        ProcessSystemEvents();
    }
    return true;
}

enum class QuitAnswer { Quitting, Refused, KeptOn };

// The quit rule. The start command below uses the serial port on this thread, so it must
// not overlap with any task on the worker (a connect attempt, a queued disconnect).
// During programming it is refused, or, when `mayOfferStop`, the user is offered to stop
// the run first: a stopped run ends its session, so the half-programmed target is not
// started.
QuitAnswer applyQuitRule(bool mayOfferStop) {
    if (quitUnderway) return QuitAnswer::Quitting;
    bool runsStopped = false;
    if (stationWaitsForABoard()) {
        // No board in hand: the station ends at once, as the command line's does on Ctrl+C.
        stopProgrammingRuns();
        statusStopAsked();
        runsStopped = true;
    } else if (programmingGoesOn()) {
        if (!mayOfferStop) return QuitAnswer::Refused;
        if (ConfirmPopup("ventrik GUI Message", kStopToQuitQuestion, "Stop and Quit", "Keep Programming") != 1)
            return QuitAnswer::KeptOn;
        stopProgrammingRuns();
        statusStopAsked();
        runsStopped = true;
    }
    quitUnderway = true;
    askConnectAttemptToStop();
    if (!waitForIdleWorker(runsStopped)) {
        quitUnderway = false;
        return QuitAnswer::Refused;
    }
    if (bootloaderConnected) startApplicationNow();
    QuitUserInterface(0);
    return QuitAnswer::Quitting;
}

// The close box and the exit button: during programming they offer to stop the run.
void quitAsAsked() {
    if (applyQuitRule(true) == QuitAnswer::Refused) statusLineNote(kQuitRefusedNote);
}

// Ticks of the status timer: the status area follows the LED and the progress, the file
// facts follow the files, and a quit that a signal asked for during programming is
// carried out once the run is over.
int timerStatusDisplay(int, int, int event, void*, int, int) {
    if (event != EVENT_TIMER_TICK) return 0;
    updateStatusArea();
    showHexFileFacts();  // a file rebuilt since it was chosen
    if (quitAfterRun && !programmingGoesOn() && !quitUnderway) {
        quitAfterRun = false;
        if (applyQuitRule(false) != QuitAnswer::Quitting) quitAfterRun = true;
    }
    return 0;
}

}  // namespace

void setToolkitInitialiser(ToolkitInitialiser initialiser) { toolkitInitialiser = initialiser; }

void setSuggestedComPort(int port) { suggestedComPort = port; }

void setHelpText(const char* text) { helpText = text; }

void registerVentrikCallbacks(void) {
    RegisterPanelCallback("panelCB", panelCB);
    RegisterPanelCallback("panelLogCB", panelLogCB);
    RegisterPanelCallback("panelHelpCB", panelHelpCB);
    RegisterControlCallback("buttonExit", buttonExit);
    RegisterControlCallback("buttonShowCommunicationLog", buttonShowCommunicationLog);
    RegisterControlCallback("buttonCloseCommunicationLog", buttonCloseCommunicationLog);
    RegisterControlCallback("buttonHelp", buttonHelp);
    RegisterControlCallback("buttonClearCommunicationLog", buttonClearCommunicationLog);
    RegisterControlCallback("buttonSaveCommunicationLog", buttonSaveCommunicationLog);
    RegisterControlCallback("timerStatusDisplay", timerStatusDisplay);
    RegisterControlCallback("stringFlashHexfile", stringFlashHexfile);
    RegisterControlCallback("stringEepromHexfile", stringEepromHexfile);
    RegisterControlCallback("buttonSelectFlashHexfile", buttonSelectFlashHexfile);
    RegisterControlCallback("buttonSelectEepromHexfile", buttonSelectEepromHexfile);
    RegisterControlCallback("tabs", tabs);
    RegisterControlCallback("textCommunicationLog", textCommunicationLog);
    RegisterControlCallback("ledConnectBootloader", ledConnectBootloader);
    RegisterControlCallback("buttonReadEeprom", buttonReadEeprom);
    RegisterControlCallback("selectComPort", selectComPort);
    RegisterControlCallback("selectInitialBaudrate", selectInitialBaudrate);
    RegisterControlCallback("selectResetLine", selectResetLine);
    RegisterControlCallback("toggleNonStandardBaudrates", toggleNonStandardBaudrates);
    RegisterControlCallback("useHalfDuplexRS485", useHalfDuplexRS485);
    RegisterControlCallback("timer2secs", timer2secs);
    RegisterControlCallback("buttonConnectBootloader", buttonConnectBootloader);
    RegisterControlCallback("buttonProgramFlash", buttonProgramFlash);
    RegisterControlCallback("buttonProgramEeprom", buttonProgramEeprom);
    RegisterControlCallback("buttonStartApplication", buttonStartApplication);
    RegisterControlCallback("stringPreString", stringPreString);
    RegisterControlCallback("buttonPreStringAscii", buttonPreStringAscii);
    RegisterControlCallback("buttonPreStringHex", buttonPreStringHex);
    RegisterControlCallback("preStringWaitMilliseconds", preStringWaitMilliseconds);
    RegisterControlCallback("toggleSendPreString", toggleSendPreString);
    RegisterControlCallback("selectFlashFormat", selectFlashFormat);
    RegisterControlCallback("selectEepromFormat", selectEepromFormat);
    RegisterControlCallback("stringFlashOffset", stringFlashOffset);
    RegisterControlCallback("stringEepromOffset", stringEepromOffset);
    RegisterControlCallback("buttonProgramBoard", buttonProgramBoard);
    RegisterControlCallback("toggleThenStart", toggleThenStart);
    RegisterControlCallback("toggleRepeatForNextBoard", toggleRepeatForNextBoard);
    RegisterControlCallback("stringRecordsFile", stringRecordsFile);
    RegisterControlCallback("buttonSelectRecordsFile", buttonSelectRecordsFile);
    RegisterControlCallback("recordPauseMilliseconds", recordPauseMilliseconds);
    RegisterControlCallback("stringUniqueSerial", stringUniqueSerial);
    RegisterControlCallback("stringUniqueList", stringUniqueList);
    RegisterControlCallback("stringUniqueAt", stringUniqueAt);
    RegisterControlCallback("stringUniqueSize", stringUniqueSize);
    RegisterControlCallback("stringUniqueFormat", stringUniqueFormat);
    RegisterControlCallback("buttonOpenJob", buttonOpenJob);
}

int ventrikGuiMain(int argc, char* argv[]) {
    quitUnderway = false;
    quitAfterRun = false;
    panelHandle = 0;
    resetApplicationState();
    // Builds the path beside ports/ and keeps the document until the save. A file left
    // unread is said once; a document that cannot be made leaves the defaults unsaid, as
    // the settings have always done.
    Result<void, SettingsProblem> settings = loadWindowSettings();
    if (!settings && settings.code() == SettingsProblem::LeftUnread)
        fprintf(stderr, "%s\n", settings.sentence().c_str());
    if (selectedComPort == 0) selectedComPort = suggestedComPort;

    if (CmtNewThreadPool(1, &threadPoolHandle) < 0) {
        printf("Cannot create thread pool...\n");
        return 0;
    }

    if (initialiseToolkit(argc, argv) != 0) {
        registerVentrikPanelResources();
        registerVentrikCallbacks();
        panelHandle = LoadPanel(0, kResourceFile, PANEL_MAIN);
        if (panelHandle < 0) panelHandle = 0;
        if (panelHandle > 0) logPanelHandle = LoadPanel(0, kResourceFile, PANEL_LOG);
        if (panelHandle > 0 && logPanelHandle > 0) helpPanelHandle = LoadPanel(0, kResourceFile, PANEL_HELP);
        if (panelHandle > 0 && logPanelHandle > 0 && helpPanelHandle > 0) {
            GetPanelHandleFromTabPage(panelHandle, MAIN_TABS, 0, &tabPanelHandle);
            if (helpText != nullptr) SetCtrlVal(helpPanelHandle, HELP_TEXT, helpText);
            fillComPortList();
            fillResetLineList();
            setInitialControlStates();
            DefaultPanel(panelHandle);
            progressBarSetUp();
            SetCtrlAttribute(tabPanelHandle, CTRL_BUTTON_READ_EEPROM, ATTR_DIMMED, 1);
            showSettingsInControls();
            statusAreaSetUp();
            if (DisplayPanel(panelHandle) >= 0 && RunUserInterface() >= 0) {
                leaveJobSettings();  // the file keeps the window's own settings, never a job's
                saveWindowSettings();
            }
        }
    }

    if (panelHandle > 0) DiscardPanel(panelHandle);
    // The quit rule left the worker idle; ending it here lets the process exit cleanly
    // (a worker thread still running at exit would abort the program).
    CmtDiscardThreadPool(threadPoolHandle);
    return 0;
}

int panelCB(int, int event, void* callbackData, int eventData1, int eventData2) {
    if (event == EVENT_CLOSE) quitAsAsked();
    if (event == EVENT_FILESDROPPED && callbackData != nullptr)
        takeDroppedFiles(*static_cast<const std::vector<std::string>*>(callbackData), eventData2, eventData1);
    return 0;
}

int buttonExit(int, int, int event, void*, int, int) {
    if (event == EVENT_COMMIT) quitAsAsked();
    return 0;
}

void closeMainPanel(void) {
    if (panelHandle <= 0) return;
    // A signal asks the program to end now: a running task stops at its next wait, within
    // 0.1 s, and sends nothing more (no half-programmed target is started either).
    if (programmingActive || connectState != 0 || boardRunActive) {
        taskAbortRequest = 1;
        stopProgrammingRuns();  // a station too, wherever it is
    }
    // A signal is not asked twice: refused now, the quit comes when the run has ended.
    if (applyQuitRule(false) != QuitAnswer::Quitting) {
        quitAfterRun = true;
        statusLineNote(kQuitLaterNote);
    }
}
