// The live events of a run (--events): every port's event lines, as its session tells
// them, turned into the JSON lines of records/live_events.h while the run goes on, and a
// station's boards arriving and leaving.
#pragma once

#include <memory>
#include <string>

#include "records/live_events.h"
#include "records/port_record.h"

// One port's events, as one session or one station's port sees them.
class PortEvents {
public:
    // Writes to `writer` (null: nowhere). The port's time starts now.
    PortEvents(EventWriter* writer, const EventPort& port);

    // An event line of the port's session (records/port_record.h), without its LF; a
    // station's board process starts a session anew for every board.
    void take(const std::string& line);
    // A station's board arrived (its session's events follow) or left.
    void boardArrived(unsigned long long board);
    void boardLeft(unsigned long long board);

private:
    void write(const std::string& line);
    EventTime now() const;

    EventWriter* writer_;
    EventPort port_;
    double began_;
    unsigned attempts_ = 0;
    PortRecord seen_;  // the session so far
    ProgressPacer pacer_;
};

// Opens the target of --events into `writer` (none when `target` is empty). False, with
// the problem printed, when it cannot be written.
bool openEventsTarget(const std::string& target, std::unique_ptr<EventWriter>* writer);
