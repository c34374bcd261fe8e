// One port's session in this process: connect, the programming runs, start, as one board
// sequence (link/board_sequence.h). Its Reporter prints the log as the window shows it
// and, for the run report or the parent of a multi-port run, tells the same run as
// events (records/port_record.h); it keeps the LED's last word as the window's look
// (ui/session_look.h) leaves it, for the status line.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "app/cli_options.h"
#include "link/record_events.h"
#include "link/reporter.h"
#include "link/session.h"
#include "ui/session_look.h"

class CliReporter : public Reporter, public StatusSurface {
public:
    // The log goes to `human` (null: nowhere) and the progress bar to standard error when
    // that is a terminal and `human` is set; events go to `sink` when it is set.
    CliReporter(FILE* human, EventSink sink);

    void appendLine(const std::string& text) override { print(text + "\n"); }
    void appendText(const std::string& text) override { print(text); }
    void ledSwitch(int on) override { ledOn_ = on != 0; }
    void ledColor(int color) override { ledColor_ = color; }
    void ledLabel(const char* label) override { ledLabel_ = label; }
    void connectButtonLabel(const char*) override {}
    void enable(ControlRule, int) override {}
    void portOpenFailed(bool missing, const char* title, const char* text) override;
    void standardOutputLine(const char* text) override { print(text); }
    void progress(double percentage) override;
    void uploadStarted(uint32_t recordLines) override;
    void bootloaderIdentified(const char* version) override;
    void imageLoaded(const ImageSummary& image) override;
    void recordLinesAcknowledged(uint32_t acknowledged) override;

    // The port as the user gave it ("COM5", "/dev/ttyUSB3"), for the open failure.
    void setPortName(const std::string& name) { portName_ = name; }
    // A line of the command line's own ("Port COM5 is /dev/ttyS4.").
    void note(const std::string& line) { print(line + "\n"); }
    // The step that begins: "connect", "flash", "eeprom" or "start".
    void stage(const char* name);
    // The closing status line with the LED's word and colour.
    void printStatus();
    // Shows `label` on the LED and prints the status line, unless the last status line
    // printed already said it.
    void printStatusOnce(const char* label);
    // The run's outcome and exit status; the last event.
    void finish(const char* outcomeName, int exitStatus);
    // An event of the command line's own, as records/port_record.h lays it out.
    void event(const std::vector<std::string>& fields) { events_.emit(fields); }

private:
    void print(const std::string& text);
    std::string portName_;
    const char* colourName() const;

    FILE* human_;
    RecordEvents events_;
    bool progressShown_ = false;
    // The bar belongs to an upload: drawn from its start until the next line is printed,
    // so the progress a disconnect sets back draws nothing after the last step.
    bool uploading_ = false;
    bool ledOn_ = false;
    int ledColor_ = kColorRed;
    std::string ledLabel_ = "Status";
    std::string printedLabel_;
};

// Runs the steps `o` asks for on the port of `c` and returns the exit status: 0, the
// status of the first step that failed, or 130 once `c.abortRequest` was set.
// With `value`, the board gets it: placed into its memory's image after the files have
// been checked.
struct BoardValue;
int runPortSession(const Options& o, const SessionConfig& c, CliReporter& r, const std::optional<BoardValue>& value);

// The events that tell what every board's run was given: the record pause, the job.
void tellRunSettings(const Options& o, CliReporter& r);
