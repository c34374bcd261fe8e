#include "app/cli_session.h"

#include <cmath>

#include "app/cli_file_check.h"
#include "app/cli_unique_board.h"
#include "link/board_sequence.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "records/port_record.h"
#include "records/sha256.h"

CliReporter::CliReporter(FILE* human, EventSink sink) : human_(human), events_(std::move(sink)) {}

void CliReporter::print(const std::string& text) {
    events_.logText(text);
    if (human_ == nullptr) return;
    if (progressShown_) fputc('\n', stderr);
    progressShown_ = false;
    uploading_ = false;
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
    // Written by its length: a NUL byte in a text never cuts off the rest of its line.
    fwrite(plain.data(), 1, plain.size(), human_);
    fflush(human_);
}

// The window's box names a port number, which means little for a device given by path,
// and guesses at a cause that the log above names for certain; so its words stay out of
// the log, which is the window's log line for line.
void CliReporter::portOpenFailed(bool, const char*, const char*) {
    if (human_ != nullptr) fprintf(stderr, "ventrik: cannot open the port %s; the log says why\n", portName_.c_str());
}

void CliReporter::progress(double percentage) {
    if (!(percentage >= 0.0 && percentage <= 100.0)) return;
    events_.progress(percentage);
    if (human_ == nullptr || !uploading_ || !isTerminal(stderr)) return;
    const int width = 40;
    int filled = static_cast<int>(percentage / 100.0 * width + 0.5);
    fprintf(stderr, "\r[%.*s%*s] %6.2f %%", filled, "########################################", width - filled, "",
            percentage);
    fflush(stderr);
    progressShown_ = true;
}

void CliReporter::uploadStarted(uint32_t) { uploading_ = true; }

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

void tellRunSettings(const Options& o, CliReporter& r) {
    r.event(recordPauseEvent(o.recordPauseMs));
    if (!o.jobName.empty()) r.event(jobEvent(JobRecord{o.jobName, o.jobChecksum}));
}

int runPortSession(const Options& o, const SessionConfig& c, CliReporter& r, const std::optional<BoardValue>& value) {
    Session session(c);
    LookReporter look(r, r);
    r.note("Port COM" + std::to_string(c.port) + " is " + ComPortDevicePath(c.port) + ".");
    tellRunSettings(o, r);
    // Every file is loaded and checked before the port opens: one that cannot be used
    // ends the run at once, with nothing sent. The board gets these very images.
    BoardFiles files = loadBoardFiles(c);
    Outcome checked = checkFilesBeforeOpening(c, files, value, r);
    BoardEnd end{checked, BoardStep::Connect, false, ""};
    if (checked == Outcome::Connected) {
        BoardPlan plan;
        plan.flash = !o.flash.empty();
        plan.eeprom = !o.eeprom.empty();
        plan.start = o.start;
        plan.flashFile = &files.flash;
        plan.eepromFile = &files.eeprom;
        BoardHooks hooks{[&](BoardStep step) {
                             r.stage(boardStageName(step));
                             if (value && value->scheme.memory() == boardStageName(step)) tellBoardValue(r, *value);
                         },
                         [&r](const BoardEnd&) { r.printStatus(); }};
        end = programBoard(session, plan, look, hooks);
    } else {
        r.printStatus();
    }
    // Without --start the bootloader is left waiting; the port is closed all the same.
    session.closeQuietly();
    // A stop that came after a step had ended (during the start's pause, or just after an
    // upload) ends the run with 130: the last status line says so too.
    bool stopped = session.stop().aborted();
    if (stopped) r.printStatusOnce(outcomeInfo(Outcome::Stopped).ledLabel);
    Outcome outcome = stopped ? Outcome::Stopped : end.outcome;
    int status = stopped ? kExitInterrupted : outcomeInfo(end.outcome).exitStatus;
    r.finish(outcomeInfo(outcome).name, status);
    return status;
}
