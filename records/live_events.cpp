/*
 * Builds event lines and writes them out. Each builder starts from stamped, adds the members of
 * its own event and lets line end the object with LF; the builders share no state. The finished
 * string is what EventWriter::write takes, and a writer comes only from EventWriter::open.
 * ProgressPacer stands apart: it remembers the last percent and time it let through and answers
 * whether the next value is worth an event.
 */
#include "records/live_events.h"

#include "records/json_text.h"
#include "records/record_json.h"
#include "records/run_report.h"

namespace {

Json stamped(const char* event, const EventPort& port, const EventTime& time) {
    return Json{{"event", event},
                {"time", isoTimeUtc(time.when)},
                {"port", port.number},
                {"device", port.device},
                {"t", time.seconds}};
}

std::string line(Json event) { return jsonLine(event) + "\n"; }

}  // namespace

std::string attemptStartedEvent(const EventPort& port, const EventTime& time, unsigned attempt) {
    Json event = stamped("attemptStarted", port, time);
    event["attempt"] = attempt;
    return line(event);
}

std::string bootloaderIdentifiedEvent(const EventPort& port, const EventTime& time, const std::string& version) {
    Json event = stamped("bootloaderIdentified", port, time);
    event["version"] = version;
    return line(event);
}

std::string fileLoadedEvent(const EventPort& port, const EventTime& time, const FileRecord& file,
                            const std::optional<UniqueDataRecord>& unique) {
    Json event = stamped("fileLoaded", port, time);
    Json members = fileJson(file);
    members.erase("recordLinesSent");
    // The file's members go beside the stamped ones, not into an object of their own; none of
    // fileJson's names is a stamped name, so nothing is overwritten.
    for (const auto& member : members.items()) event[member.key()] = member.value();
    event["uniqueData"] = uniqueDataJson(unique);
    return line(event);
}

std::string progressEvent(const EventPort& port, const EventTime& time, const std::string& memory, double percent) {
    Json event = stamped("progress", port, time);
    event["memory"] = memory;
    event["percent"] = percent;
    return line(event);
}

std::string taskEndedEvent(const EventPort& port, const EventTime& time, const std::string& outcome, int exitStatus,
                           const std::optional<std::string>& cause) {
    Json event = stamped("taskEnded", port, time);
    event["outcome"] = outcome;
    event["exitStatus"] = exitStatus;
    event["cause"] = cause ? Json(*cause) : Json(nullptr);
    return line(event);
}

std::string boardArrivedEvent(const EventPort& port, const EventTime& time, unsigned long long board) {
    Json event = stamped("boardArrived", port, time);
    event["board"] = board;
    return line(event);
}

std::string boardLeftEvent(const EventPort& port, const EventTime& time, unsigned long long board) {
    Json event = stamped("boardLeft", port, time);
    event["board"] = board;
    return line(event);
}

bool ProgressPacer::due(double percent, double now) {
    bool first = !sent_;
    // The end is let through however small the step: after 97 was sent, 100 is due at once, and a
    // second 100 is not.
    bool end = percent >= 100 && lastPercent_ < 100;
    bool moved = percent != lastPercent_;
    // After 10 was sent at 0 s, 12 at 0.5 s is held back, 12 at 1 s is due, and 15 is due at any
    // time. A refusal leaves the fields alone, so steps and seconds count from the last value
    // sent.
    if (!(first || end || percent - lastPercent_ >= 5 || (moved && now - lastTime_ >= 1))) return false;
    sent_ = true;
    lastPercent_ = percent;
    lastTime_ = now;
    return true;
}

Result<std::unique_ptr<EventWriter>, EventsProblem> EventWriter::open(const std::string& target) {
    if (target == "-") {
        Result<File, FileProblem> out = duplicateStandardOutput();
        if (!out)
            return failure(EventsProblem::CannotOpen,
                           "--events -: cannot write to standard output (" + out.sentence() + ").");
        // The constructor is private, so make_unique cannot reach it. Standard output is written
        // without the file lock.
        return std::unique_ptr<EventWriter>(new EventWriter(std::move(out).value(), target, false));
    }
    File file;
    uint64_t size = 0;
    FileError error;
    if (!openFileForAppending(target, &file, &size, &error))
        return failure(EventsProblem::CannotOpen, "--events " + target + ": " + error.text + ".");
    return std::unique_ptr<EventWriter>(new EventWriter(std::move(file), target, true));
}

Result<void, EventsProblem> EventWriter::write(const std::string& line) {
    // The mutex keeps this writer's threads apart and is taken before the file lock, which holds
    // off other processes.
    std::lock_guard<std::mutex> hold(mutex_);
    std::string where = target_ == "-" ? "standard output" : target_;
    if (locked_) {
        Result<void, FileProblem> locked = file_.lockExclusive();
        if (!locked)
            return failure(EventsProblem::CannotWrite, "Cannot lock " + where + " (" + locked.sentence() + ").");
    }
    FileError error;
    bool written = file_.writeAll(line.data(), line.size(), &error);
    // The outcome is kept in written, so the lock is given back after a failed write as well.
    if (locked_) (void)file_.unlock();  // closing gives it back too
    if (written) return {};
    return failure(EventsProblem::CannotWrite, "Cannot write the events to " + where + " (" + error.text + ").");
}
