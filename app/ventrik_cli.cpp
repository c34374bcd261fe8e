// ventrik: the command line front end for scripts and production lines. It runs the same
// dialogue as the window and reports through its own Reporter: the log goes to standard
// output as the window's log shows it, the upload progress to standard error when that is
// a terminal, and the exit status comes from the typed outcome of each step.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/simulated_port.h"
#include "link/bootloader.h"
#include "platform/runtime.h"
#include "settings/app_state.h"

namespace {

constexpr size_t kLongestPath = 1023;  // what the window's settings can hold
constexpr int kExitOk = 0;
constexpr int kExitInterrupted = 130;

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

std::atomic<int> interrupted{0};

void onInterrupt(int) {
    interrupted.store(1);
    if (connectState.load() != 0) connectState.store(2);
}

// The log as the window shows it, on standard output; the LED's last state for the
// closing status line.
class TerminalReporter : public Reporter {
public:
    explicit TerminalReporter(std::string portName) : portName_(std::move(portName)) {}
    void appendLine(const std::string& text) override { print(text + "\n"); }
    void appendText(const std::string& text) override { print(text); }
    void ledSwitch(int on) override { ledOn_ = on != 0; }
    void ledColor(int color) override { ledColor_ = color; }
    void ledLabel(const char* label) override { ledLabel_ = label; }
    void connectButtonLabel(const char*) override {}
    void enable(ControlRule, int) override {}
    // The window's message box names a port number, which means little for a device
    // given by path; the log above it holds the cause.
    void messageBox(const char*, const char*) override {
        fprintf(stderr, "ventrik: cannot open the port %s; the log says why\n", portName_.c_str());
    }
    void standardOutputLine(const char* text) override { print(text); }
    void progress(double percentage) override {
        if (!(percentage >= 0.0 && percentage <= 100.0) || isatty(STDERR_FILENO) != 1) return;
        const int width = 40;
        int filled = static_cast<int>(percentage / 100.0 * width + 0.5);
        fprintf(stderr, "\r[%.*s%*s] %6.2f %%", filled, "########################################", width - filled,
                "", percentage);
        fflush(stderr);
        progressShown_ = true;
    }

    void printStatus() {
        printf("Status: %s (%s)\n", ledLabel_.c_str(), colourName());
        fflush(stdout);
    }

private:
    void print(const std::string& text) {
        if (progressShown_) fputc('\n', stderr);
        progressShown_ = false;
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
        fputs(plain.c_str(), stdout);
        fflush(stdout);
    }
    const char* colourName() const {
        if (!ledOn_) return "off";
        switch (ledColor_) {
            case kColorGreen: return "green";
            case kColorRed: return "red";
            case kColorYellow: return "yellow";
            default: return "on";
        }
    }

    std::string portName_;
    bool ledOn_ = false;
    int ledColor_ = kColorRed;
    std::string ledLabel_ = "Status";
    bool progressShown_ = false;
};

int usageError(const std::string& text) {
    fprintf(stderr, "ventrik: %s\n", text.c_str());
    return kExitUsage;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pairs of hex digits, nothing else: a script's typo must not send other bytes.
bool decodeHex(const std::string& hex, std::string* bytes, std::string* problem) {
    for (size_t i = 0; i < hex.size(); ++i) {
        if (hexDigit(hex[i]) < 0) {
            *problem = "'" + std::string(1, hex[i]) + "' at position " + std::to_string(i + 1) +
                       " is not a hex digit";
            return false;
        }
    }
    if (hex.size() % 2 != 0) {
        *problem = "odd number of hex digits (" + std::to_string(hex.size()) + "): the last byte is incomplete";
        return false;
    }
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes->push_back(static_cast<char>(hexDigit(hex[i]) * 16 + hexDigit(hex[i + 1])));
    return true;
}

// A port given by number, or by device path: the device named is the device opened,
// whatever links or families say about numbers.
int resolvePort(const std::string& port) {
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
        int n = std::atoi(port.c_str());
        return n >= 1 && n <= kMaxComPort ? n : 0;
    }
    return ComPortNumberForDevice(port, "named on the command line");
}

int listPorts() {
    for (const ComPortInfo& p : ListComPorts())
        printf("COM%-3d %s%s%s\n", p.number, p.device.c_str(), p.description.empty() ? "" : "  ",
               p.description.c_str());
    return kExitOk;
}

int exitStatusOf(Outcome outcome) {
    if (interrupted.load()) return kExitInterrupted;
    return outcomeInfo(outcome).exitStatus;
}

SessionConfig sessionFrom(const Options& o, int port, const std::string& preString) {
    SessionConfig c;
    c.port = port;
    c.baudrate = o.baud;
    c.rs485 = o.rs485;
    c.sendPreString = !o.preText.empty() || !o.preHex.empty();
    c.preString = preString;
    c.waitMilliseconds = o.waitMs;
    c.flashPath = o.flash;
    c.eepromPath = o.eeprom;
    c.abortRequest = &interrupted;
    return c;
}

int runSession(const Options& o, const SessionConfig& c) {
    TerminalReporter r(o.port.find('/') == std::string::npos ? "COM" + o.port : o.port);
    printf("Port COM%d is %s.\n", c.port, ComPortDevicePath(c.port).c_str());
    connectState = 1;
    int status = exitStatusOf(connectBootloader(c, r));
    if (status == kExitOk && !o.flash.empty()) status = exitStatusOf(programMemory(c, 1, r));
    if (status == kExitOk && !o.eeprom.empty()) status = exitStatusOf(programMemory(c, 2, r));
    r.printStatus();
    if (bootloaderConnected && o.start && status == kExitOk) status = exitStatusOf(startApplication(c, r));
    // Without --start the bootloader is left waiting; the port is closed all the same.
    if (bootloaderConnected) {
        CloseCom(sessionComPort());
        bootloaderConnected = 0;
    }
    return status;
}

std::string exitHelp() {
    std::string help = "Exit status:\n";
    int count = 0;
    const OutcomeInfo* table = outcomeTable(&count);
    for (int status = 0; status <= 255; ++status) {
        for (int i = 0; i < count; ++i) {
            if (table[i].exitStatus != status) continue;
            char line[160];
            snprintf(line, sizeof line, "  %-4d %s\n", status, table[i].meaning);
            help += line;
            break;
        }
        if (status == kExitUsage) help += "  64   wrong command line\n";
    }
    return help;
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
    app.footer(exitHelp());
}

int checkOptions(const Options& o, std::string* preString) {
    for (const std::string* path : {&o.flash, &o.eeprom})
        if (path->size() > kLongestPath)
            return usageError("a hex file path longer than " + std::to_string(kLongestPath) +
                              " bytes is not taken: " + path->substr(0, 40) + "...");
    std::string problem;
    if (!o.preHex.empty() && !decodeHex(o.preHex, preString, &problem))
        return usageError("--pre-string-hex " + o.preHex + ": " + problem);
    if (o.preHex.empty()) *preString = o.preText;
    return kExitOk;
}

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
    std::string preString;
    int checked = checkOptions(o, &preString);
    if (checked != kExitOk) return checked;
    if (o.simulator) {
        int n = startSimulatedPort();
        if (n == 0) return outcomeInfo(Outcome::NoPort).exitStatus;
        o.port = std::to_string(n);
    }
    if (o.port.empty()) return usageError("--port (or --simulator) is required; see --help");
    int port = resolvePort(o.port);
    if (port == 0) return usageError("no such port: " + o.port);
    resetApplicationState();
    catchInterrupts();
    int status = runSession(o, sessionFrom(o, port, preString));
    stopSimulatedPort();
    return status;
}
