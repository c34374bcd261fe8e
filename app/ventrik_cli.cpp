// ventrik: the command line front end for scripts and production lines. It runs the same
// tasks as the window, on the headless toolkit; the log goes to standard output as the
// window's log shows it, the upload progress to standard error when that is a terminal.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/app_state.h"
#include "app/simulated_port.h"
#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/toolkit_model.h"
#include "ui/panel_resource.h"
#include "ui/prestring.h"
#include "ui/status_display.h"
#include "ui/ventrik_gui_ids.h"

namespace {

enum ExitStatus {
    kExitOk = 0,
    kExitUsage = 64,
    kExitNoPort = 2,
    kExitNoBootloader = 3,
    kExitWrongBootloader = 4,
    kExitHandshake = 5,
    kExitFileError = 6,
    kExitUploadError = 7,
    kExitInterrupted = 130
};

const char* kExitHelp =
    "Exit status:\n"
    "  0    every requested step succeeded\n"
    "  2    no port: the serial port cannot be opened\n"
    "  3    no bootloader answered (time-out)\n"
    "  4    wrong bootloader: the answer was not the ventrik identification\n"
    "  5    handshake failed: the bootloader did not enter programming mode\n"
    "  6    file error: the hex file cannot be read or has a checksum error\n"
    "  7    upload error: a record line went unanswered, or the line failed\n"
    "  64   wrong command line\n"
    "  130  stopped by Ctrl+C\n";

struct Options {
    std::string port;
    int baud = 19200;
    bool rs485 = false;
    std::string preText;
    std::string preHex;
    int waitMs = 1000;
    std::string flash;
    std::string eeprom;
    bool start = false;
    bool listPorts = false;
    bool simulator = false;
};

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) {
    interrupted = 1;
    connectState.store(connectState.load() != 0 ? 2 : 0);
    uploadStopRequest.store(1);
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void drawProgress(double percentage) {
    const int width = 40;
    int filled = static_cast<int>(percentage / 100.0 * width + 0.5);
    fprintf(stderr, "\r[%.*s%*s] %6.2f %%", filled, "########################################", width - filled, "",
            percentage);
    fflush(stderr);
}

// The window's log, LED and progress bar, echoed on the terminal.
void echoToolkit(const ToolkitChange& change) {
    static bool progressShown = false;
    if (change.kind == ChangeKind::TextAppended && change.panel == logPanelHandle) {
        if (progressShown) fputc('\n', stderr);
        progressShown = false;
        fputs(change.text.c_str(), stdout);
        fflush(stdout);
    } else if (change.kind == ChangeKind::Percentage && change.panel == tabPanelHandle && stderrIsTerminal()) {
        drawProgress(change.number);
        progressShown = true;
    }
}

bool setUpPanels() {
    registerVentrikPanelResources();
    panelHandle = LoadPanel(0, kResourceFile, PANEL_MAIN);
    logPanelHandle = LoadPanel(0, kResourceFile, PANEL_LOG);
    helpPanelHandle = LoadPanel(0, kResourceFile, PANEL_HELP);
    if (panelHandle < 0 || logPanelHandle < 0 || helpPanelHandle < 0) return false;
    if (GetPanelHandleFromTabPage(panelHandle, MAIN_TABS, 0, &tabPanelHandle) < 0) return false;
    progressBarSetUp();
    SetToolkitObserver(echoToolkit);
    SetHeadlessMessageHandler([](const std::string&, const std::string& message) {
        fprintf(stderr, "%s\n", message.c_str());
    });
    return true;
}

std::string statusWord() {
    ControlState led;
    ToolkitControl(tabPanelHandle, CTRL_LED_STATUS, &led);
    return led.label;
}

std::string statusColourName() {
    ControlState led;
    ToolkitControl(tabPanelHandle, CTRL_LED_STATUS, &led);
    if (!led.value) return "off";
    switch (led.onColor) {
        case kColorGreen: return "green";
        case kColorRed: return "red";
        case kColorYellow: return "yellow";
        default: return "on";
    }
}

int statusForConnect() {
    std::string word = statusWord();
    if (word == "Connected!") return kExitOk;
    if (interrupted || word == "Stopped") return kExitInterrupted;
    if (word == "No Port") return kExitNoPort;
    if (word == "Failed") return kExitWrongBootloader;
    return kExitNoBootloader;
}

int statusForProgramming() {
    std::string word = statusWord();
    if (word == "Done!") return kExitOk;
    if (interrupted) return kExitInterrupted;
    if (word == "XOFF Error" || word == "Mode Fail" || word == "XON Error") return kExitHandshake;
    if (word == "Upload Error") return kExitUploadError;
    return kExitFileError;
}

// A port given by number, or by device path (mapped to its fixed-family number when it
// has one, else to a free number of its own).
int resolvePort(const std::string& port) {
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
        int n = std::atoi(port.c_str());
        return n >= 1 && n <= kMaxComPort ? n : 0;
    }
    int n = ComPortNumberOfDevice(port);
    if (n > 0) return n;
    n = FreeComPortNumber();
    if (n > 0) SetComPortDevice(n, port, "named on the command line");
    return n;
}

int listPorts() {
    for (const ComPortInfo& p : ListComPorts())
        printf("COM%-3d %s%s%s\n", p.number, p.device.c_str(), p.description.empty() ? "" : "  ",
               p.description.c_str());
    return kExitOk;
}

void applyOptions(const Options& o, int port) {
    selectedComPort = port;
    selectedBaudrate = o.baud;
    flagRS485 = o.rs485 ? 1 : 0;
    milliseconds = o.waitMs;
    bool hasPreString = !o.preText.empty() || !o.preHex.empty();
    flagSendPreString = hasPreString ? 1 : 0;
    std::string bytes = o.preHex.empty() ? o.preText : preStringFromHexText(o.preHex);
    storeTextSetting(preString, bytes.c_str());
    storeTextSetting(pathToFlashHexfile, o.flash.c_str());
    storeTextSetting(pathToEepromHexfile, o.eeprom.c_str());
}

int programStep(int target) {
    if (interrupted) return kExitInterrupted;
    programMemoryTask(reinterpret_cast<void*>(static_cast<intptr_t>(target)));
    return statusForProgramming();
}

int runSession(const Options& o) {
    connectState = 1;
    connectBootloaderTask(nullptr);
    int status = statusForConnect();
    if (status == kExitOk && !o.flash.empty()) status = programStep(1);
    if (status == kExitOk && !o.eeprom.empty()) status = programStep(2);
    printf("Status: %s (%s)\n", statusWord().c_str(), statusColourName().c_str());
    fflush(stdout);
    if (bootloaderConnected && o.start && status == kExitOk) startApplicationTask(nullptr);
    // Without --start the bootloader is left waiting; the port is closed all the same.
    if (bootloaderConnected) {
        CloseCom(selectedComPort);
        bootloaderConnected = 0;
    }
    return status;
}

void parse(CLI::App& app, Options& o) {
    app.add_option("--port", o.port, "serial port: its number N (COMn) or a device path");
    app.add_option("--baud", o.baud, "baud rate in bits per second")->check(CLI::PositiveNumber);
    app.add_flag("--rs485", o.rs485, "half-duplex RS485 pacing");
    auto* text = app.add_option("--pre-string", o.preText, "text sent to the target before connecting");
    auto* hex = app.add_option("--pre-string-hex", o.preHex, "the same, given as pairs of hex digits");
    text->excludes(hex);
    app.add_option("--wait", o.waitMs, "milliseconds to wait after the pre-string");
    app.add_option("--flash", o.flash, "Intel HEX file to write into flash");
    app.add_option("--eeprom", o.eeprom, "Intel HEX file to write into EEPROM");
    app.add_flag("--start", o.start, "start the application (and end the session) at the end");
    app.add_flag("--list-ports", o.listPorts, "list the serial ports present and exit");
    app.add_flag("--simulator", o.simulator, "use a simulated bootloader instead of a port");
    app.set_version_flag("--version", "ventrik 1.0.0");
    app.footer(kExitHelp);
}

}  // namespace

int main(int argc, char* argv[]) {
    CLI::App app{"ventrik: programs microcontrollers that carry the ventrik serial bootloader."};
    Options o;
    parse(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (o.listPorts) return listPorts();
    if (o.simulator) {
        int n = startSimulatedPort();
        if (n == 0) return kExitNoPort;
        o.port = std::to_string(n);
    }
    if (o.port.empty()) {
        fprintf(stderr, "ventrik: --port (or --simulator) is required; see --help\n");
        return kExitUsage;
    }
    int port = resolvePort(o.port);
    if (port == 0) {
        fprintf(stderr, "ventrik: no such port: %s\n", o.port.c_str());
        return kExitUsage;
    }
    resetApplicationState();
    applyOptions(o, port);
    if (!setUpPanels()) return kExitUsage;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    int status = runSession(o);
    stopSimulatedPort();
    return status;
}
