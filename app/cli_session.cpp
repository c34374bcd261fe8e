#include "app/cli_session.h"

#include <cmath>

#include "link/bootloader.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "settings/app_state.h"

CliReporter::CliReporter(FILE* human, EventSink sink) : human_(human), events_(std::move(sink)) {}

void CliReporter::print(const std::string& text) {
    events_.logText(text);
    if (human_ == nullptr) return;
    if (progressShown_) fputc('\n', stderr);
    progressShown_ = false;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    fputs(plain.c_str(), human_);
    fflush(human_);
}

// The window's box names a port number, which means little for a device given by path,
// and guesses at a cause that the log above names for certain; so its words stay out of
// the log, which is the window's log line for line.
void CliReporter::messageBox(const char*, const char*) {
    if (human_ != nullptr) fprintf(stderr, "ventrik: cannot open the port %s; the log says why\n", portName_.c_str());
}

void CliReporter::progress(double percentage) {
    if (!(percentage >= 0.0 && percentage <= 100.0)) return;
    events_.progress(percentage);
    if (human_ == nullptr || !isTerminal(stderr)) return;
    const int width = 40;
    int filled = static_cast<int>(percentage / 100.0 * width + 0.5);
    fprintf(stderr, "\r[%.*s%*s] %6.2f %%", filled, "########################################", width - filled, "",
            percentage);
    fflush(stderr);
    progressShown_ = true;
}

void CliReporter::bootloaderIdentified(const char* version) { events_.bootloader(version); }

void CliReporter::imageLoaded(const ImageSummary& s) { events_.image(s); }

void CliReporter::recordLinesAcknowledged(uint32_t acknowledged) { events_.acknowledged(acknowledged); }

void CliReporter::stage(const char* name) { events_.stage(name); }

void CliReporter::printStatus() {
    print("Status: " + ledLabel_ + " (" + colourName() + ")\n");
    printedLabel_ = ledLabel_;
}

void CliReporter::printStatusOnce(const char* label) {
    if (printedLabel_ == label) return;
    ledLabel_ = label;
    printStatus();
}

void CliReporter::finish(const char* outcomeName, int exitStatus) { events_.finish(outcomeName, exitStatus); }

const char* CliReporter::colourName() const {
    if (!ledOn_) return "off";
    switch (ledColor_) {
        case kColorGreen: return "green";
        case kColorRed: return "red";
        case kColorYellow: return "yellow";
        default: return "on";
    }
}

namespace {

// One step of the session: the exit status it leaves, and its outcome for the report.
struct Step {
    const SessionConfig& config;
    CliReporter& reporter;
    Outcome last = Outcome::Connected;
    int status = kExitOk;

    bool stopped() const { return config.abortRequest != nullptr && config.abortRequest->load() != 0; }
    void take(Outcome outcome) {
        last = outcome;
        status = stopped() ? kExitInterrupted : outcomeInfo(outcome).exitStatus;
    }
    bool goesOn() const { return status == kExitOk; }
};

}  // namespace

int runPortSession(const Options& o, const SessionConfig& c, CliReporter& r) {
    Step step{c, r};
    r.note("Port COM" + std::to_string(c.port) + " is " + ComPortDevicePath(c.port) + ".");
    r.stage("connect");
    connectState = 1;
    step.take(connectBootloader(c, r));
    if (step.goesOn() && !o.flash.empty()) {
        r.stage("flash");
        step.take(programMemory(c, 1, r));
    }
    if (step.goesOn() && !o.eeprom.empty()) {
        r.stage("eeprom");
        step.take(programMemory(c, 2, r));
    }
    r.printStatus();
    if (bootloaderConnected && o.start && step.goesOn()) {
        r.stage("start");
        step.take(startApplication(c, r));
    }
    // Without --start the bootloader is left waiting; the port is closed all the same.
    if (bootloaderConnected) {
        CloseCom(sessionComPort());
        bootloaderConnected = 0;
    }
    // A stop that came after a step had ended (during the start's pause, or just after an
    // upload) ends the run with 130: the last status line says so too.
    if (step.stopped()) r.printStatusOnce(outcomeInfo(Outcome::Stopped).ledLabel);
    Outcome outcome = step.stopped() ? Outcome::Stopped : step.last;
    r.finish(outcomeInfo(outcome).name, step.status);
    return step.status;
}
