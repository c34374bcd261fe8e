// Live events for a test rig's own software (--events FILE|-): one JSON object per line,
// written while the run goes on, for every port. Every event has
//
//   event    what happened: attemptStarted, bootloaderIdentified, fileLoaded, progress,
//            taskEnded, boardArrived, boardLeft
//   time     when, ISO 8601 UTC with milliseconds
//   port     the port's number n (COMn)
//   device   the device the number opened
//   t        seconds since the port's session began (a station's: since it began
//            watching the port)
//
// and then its own members: attemptStarted "attempt" (1, 2, ...); bootloaderIdentified
// "version"; fileLoaded the members of the run report's file object without
// "recordLinesSent", and "uniqueData" (the report's object, or null); progress "memory"
// and "percent"; taskEnded "outcome", "exitStatus" and "cause" (the sentence that says why
// it failed, or null); boardArrived and boardLeft "board", the station's count of it.
// Strings are made valid UTF-8 as in the report (json_text.h).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/system/files.h"
#include "platform/system/result.h"
#include "records/port_record.h"

struct EventPort {
    int number = 0;
    std::string device;
};

// When an event happened: the clock, and seconds since the port's session began.
struct EventTime {
    std::chrono::system_clock::time_point when;
    double seconds = 0;
};

// Each returns the event's line, LF included.
std::string attemptStartedEvent(const EventPort& port, const EventTime& time, unsigned attempt);
std::string bootloaderIdentifiedEvent(const EventPort& port, const EventTime& time, const std::string& version);
std::string fileLoadedEvent(const EventPort& port, const EventTime& time, const FileRecord& file,
                            const std::optional<UniqueDataRecord>& unique);
std::string progressEvent(const EventPort& port, const EventTime& time, const std::string& memory, double percent);
std::string taskEndedEvent(const EventPort& port, const EventTime& time, const std::string& outcome, int exitStatus,
                           const std::optional<std::string>& cause);
std::string boardArrivedEvent(const EventPort& port, const EventTime& time, unsigned long long board);
std::string boardLeftEvent(const EventPort& port, const EventTime& time, unsigned long long board);

// When an upload's progress is worth an event: its first value, every 5 % more than the
// last one sent, once a second at least while it changes, and its end at 100 %. One per
// upload, used by one thread.
class ProgressPacer {
public:
    // `now` in seconds on any steady clock.
    bool due(double percent, double now);

private:
    bool sent_ = false;
    double lastPercent_ = 0;
    double lastTime_ = 0;
};

enum class EventsProblem {
    CannotOpen,   // the target is no regular file or "-", or cannot be opened
    CannotWrite,  // a write failed (a full disk, a pipe whose reader has gone)
};

// Appends event lines to a file or standard output. Each line goes out in one write, so
// lines of many threads (this writer is safe to share) or of many processes (each with a
// writer of its own on the same file or pipe) never mix: a regular file is opened for
// appending, and each line is written under the file's lock (files.h), as not every
// system lands two processes' appends whole (Wine does not); a pipe takes a write of up to
// PIPE_BUF bytes (4096 on Linux) whole. An event line is far shorter, unless a path in it
// is nearly that long.
class EventWriter {
public:
    // `target` "-" is standard output (as it is: a pipe, a file, a terminal); any other
    // target names a regular file, kept and added to, or made when nothing is there.
    // FIFOs, devices, folders and links that lead nowhere are refused.
    static Result<std::unique_ptr<EventWriter>, EventsProblem> open(const std::string& target);

    // Writes `line` (with its LF) in one write.
    Result<void, EventsProblem> write(const std::string& line);

private:
    EventWriter(File file, std::string target, bool locked)
        : file_(std::move(file)), target_(std::move(target)), locked_(locked) {}

    std::mutex mutex_;
    File file_;
    std::string target_;
    bool locked_;  // each line written under the file's lock
};
