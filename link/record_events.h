// The events of one port's session for its record (records/port_record.h), made from what
// the session tells its reporter: the log line by line with the time since the session
// began, the step running, the upload's progress, the bootloader's version, each file
// loaded with the SHA-256 of the bytes it sends, the lines answered and the outcome. The
// command line sends them to its parent or folds them into its run report; the window's
// station folds them into each board's record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "link/reporter.h"

// Takes one event line, with its LF.
using EventSink = std::function<void(const std::string& line)>;

class RecordEvents {
public:
    // Events go to `sink`; without one nothing is made. The session's time starts now.
    explicit RecordEvents(EventSink sink);

    bool active() const { return static_cast<bool>(sink_); }
    // Log text as the reporter is given it: every line is an event once its LF has come.
    void logText(const std::string& text);
    // The step that begins: "connect", "flash", "eeprom" or "start".
    void stage(const char* name);
    // The upload's progress, told when it has moved by half a percent or reached 100.
    void progress(double percentage);
    void bootloader(const char* version);
    // A file loaded for the step running.
    void image(const ImageSummary& image);
    void acknowledged(uint32_t lines);
    // The outcome's name and exit status, the last event; a log line still open goes first.
    void finish(const char* outcomeName, int exitStatus);
    // An event of the front end's own (what the run was given: its unique data, its job).
    void emit(const std::vector<std::string>& fields);

private:
    EventSink sink_;
    double started_;
    std::string partialLine_;
    std::string stage_;
    double lastProgress_ = -100.0;
};
