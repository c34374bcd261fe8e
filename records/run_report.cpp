/*
 * Builds the JSON texts for a run and for single boards, and writes the run's report to standard
 * output or to a file. ReportFile works in two steps: open checks the target and creates a
 * temporary file beside it, so a bad path shows before there is a report to write, and commit
 * fills that file and puts it in the target's place. An earlier report therefore stays whole until
 * the new one is complete.
 */
#include "records/run_report.h"

#include <cstdio>

#include "platform/system/files.h"
#include "records/json_text.h"

namespace {

// A missing value becomes null, so the key is present in the JSON either way.
Json optionalString(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json fileJson(const FileRecord& f) {
    return Json{{"memory", f.memory},
                {"path", f.path},
                {"format", f.format},
                {"size", f.fileSize},
                {"lowestAddress", f.lowestAddress},
                {"highestAddress", f.highestAddress},
                {"sentBytes", f.sentBytes},
                {"sha256", f.sha256},
                {"recordLines", f.recordLines},
                {"recordLinesSent", f.recordLinesSent}};
}

// The port's recordLinesSent is the sum over its files: 10 and 5 give 15.
Json portJson(const PortRecord& p) {
    Json files = Json::array();
    uint64_t sent = 0;
    for (const FileRecord& f : p.files) {
        files.push_back(fileJson(f));
        sent += f.recordLinesSent;
    }
    Json log = Json::array();
    for (const LogEntry& e : p.log) log.push_back(Json{{"t", e.seconds}, {"text", e.text}});
    return Json{{"port", p.number},
                {"device", p.device},
                {"description", optionalString(p.description)},
                {"serialNumber", optionalString(p.serialNumber)},
                {"bootloaderVersion", optionalString(p.bootloaderVersion)},
                {"files", files},
                {"recordLinesSent", sent},
                {"durationSeconds", p.durationSeconds},
                {"outcome", p.outcome},
                {"exitStatus", p.exitStatus},
                {"log", log}};
}

const char* kindOf(PathKind kind) {
    switch (kind) {
        case PathKind::Folder: return "a folder";
        case PathKind::Fifo: return "a FIFO";
        case PathKind::Socket: return "a socket";
        case PathKind::Device: return "a device";
        case PathKind::Link: return "a symbolic link";
        default: return "not a regular file";
    }
}

// The file a report at `path` replaces: `path` itself when nothing or a regular file is
// there, the end of its chain of links when that is a regular file. Anything else (a
// FIFO, a device, a socket, a folder, a link to one of them or to nothing) is refused:
// replacing it would replace what is not a report, /dev/null for one.
bool reportTarget(const std::string& path, std::string* target, std::string* problem) {
    FileError error;
    // Looks at the path itself and does not follow a link, so that a link can be told from the
    // file behind it.
    PathFacts facts = examinePath(path, false, &error);
    if (facts.kind == PathKind::Missing || facts.kind == PathKind::Regular) {
        *target = path;
        return true;
    }
    if (facts.kind == PathKind::Unknown) {
        *problem = "--report " + path + ": " + error.text;
        return false;
    }
    if (facts.kind == PathKind::Link) {
        // The end of the chain becomes the target, so the link survives and the file behind it is
        // replaced; replacing `path` would put a plain file where the link was.
        std::string resolved = canonicalPath(path);
        if (resolved != path && examinePath(resolved, true).kind == PathKind::Regular) {
            *target = resolved;
            return true;
        }
        *problem = "--report " + path + ": a symbolic link to something that is not a regular file";
        return false;
    }
    *problem = "--report " + path + ": " + kindOf(facts.kind) + ", not a regular file";
    return false;
}

// Still nothing there, or still a regular file: what was checked when the run began.
bool stillReplaceable(const std::string& target) {
    // Links are not followed here either: a link that took the name since the check in open is
    // refused.
    PathKind kind = examinePath(target, false).kind;
    return kind == PathKind::Missing || kind == PathKind::Regular;
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian), so that the time stamp
// needs no calendar of the system's.
void civilDate(long long days, int* year, int* month, int* day) {
    // Moves day 0 to 1 March of year 0. With years that begin in March the leap day comes last, so
    // it shifts no month. Day 0 becomes 719468: era 4, day 135080 of the era, year 369, day 306,
    // month 10 from March, which is 1 January 1970.
    days += 719468;
    // An era is 400 years, or 146097 days. Division in C++ cuts toward zero, so negative days are
    // lowered first to round down.
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    // Takes out the leap days gathered so far, so that dividing by 365 gives the year of the era,
    // 0 to 399.
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, five months in a row have 153 days, which this line inverts. Months 10 and 11
    // are January and February, which belong to the next calendar year; hence the 1 added to the
    // year.
    long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

std::string reportJson(const RunReport& report) {
    Json ports = Json::array();
    for (const PortRecord& p : report.ports) ports.push_back(portJson(p));
    return jsonLayout(Json{{"tool", "ventrik"},
                           {"version", VENTRIK_VERSION},
                           {"started", report.started},
                           {"exitStatus", report.exitStatus},
                           {"ports", ports}});
}

std::string boardRecordJson(unsigned long long board, const std::string& time, const PortRecord& port) {
    Json record{{"board", board}, {"time", time}};
    Json members = portJson(port);
    // Lifts the port's members to the top level beside "board" and "time"; an equal key would
    // overwrite, and portJson uses neither of those two.
    for (const auto& member : members.items()) record[member.key()] = member.value();
    return jsonLine(record);
}

std::string isoTimeUtc(std::chrono::system_clock::time_point when) {
    long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    // Rounds down for times before 1970, as the next division does: -1 ms gives second -1, day -1
    // and second 86399 of that day, so 1969-12-31T23:59:59.999Z.
    long long seconds = millis / 1000 - (millis % 1000 < 0 ? 1 : 0);
    long long days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
    long long ofDay = seconds - days * 86400;
    int year = 0, month = 0, day = 0;
    civilDate(days, &year, &month, &day);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, static_cast<int>(ofDay / 3600),
             static_cast<int>(ofDay / 60 % 60), static_cast<int>(ofDay % 60),
             static_cast<int>(millis - seconds * 1000));
    return text;
}

// A file still open means that commit never ran, so the temporary file is removed. After commit,
// or for "-", there is nothing to do.
ReportFile::~ReportFile() {
    if (!file_.isOpen()) return;
    file_.close();
    removeFile(temporary_);
}

bool ReportFile::open(const std::string& path, std::string* problem) {
    path_ = path;
    if (path == "-") return true;
    if (fileNameOfPath(path).empty()) {
        *problem = "--report " + path + ": names a folder, not a file";
        return false;
    }
    if (!reportTarget(path, &target_, problem)) return false;
    FileError error;
    // Made in the target's own folder, because a rename can replace a file in one step only within
    // one file system.
    if (!createTemporaryFile(folderOfPath(target_), "." + fileNameOfPath(target_) + ".", &file_, &temporary_, &error)) {
        *problem = "--report " + path + ": cannot create a file there (" + error.text + ")";
        return false;
    }
    return true;
}

bool ReportFile::commit(const std::string& text, std::string* problem) {
    if (path_ == "-") {
        // fwrite may only fill the buffer, so a full disk or closed pipe can show first at fflush.
        if (fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0) return true;
        *problem = "cannot write the report to standard output";
        return false;
    }
    // The temporary file starts private; a report is made to be read like any other file.
    FileError error;
    // Stops at the first failure, which leaves its text in `error`. The flush comes before the
    // replacement, so the report's name does not lead to data that is not yet on the disk.
    bool written = file_.setPermissions(-1, &error) && file_.writeAll(text.data(), text.size(), &error) &&
                   file_.flushToDisk(&error);
    // Closes after a failed write too, but then passes no error, so that the first cause is the
    // one reported.
    bool closed = file_.close(written ? &error : nullptr);
    std::string failure = error.text;
    if (written && closed && !stillReplaceable(target_)) {
        closed = false;
        failure = "File exists";  // something other than a report took the name meanwhile
    }
    if (written && closed) {
        if (replaceFile(temporary_, target_, &error)) return true;
        failure = error.text;
    }
    // Failed writes, closes and replacements all end here, with the temporary file removed.
    removeFile(temporary_);
    *problem = "cannot write the report " + path_ + " (" + failure + ")";
    return false;
}
