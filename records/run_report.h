// The run report: a JSON record of what went into which board (its layout is in the
// README, "Production line"). The file appears whole or not at all: it is written to a
// temporary file beside it, flushed to disk and put in the final name's place in one step
// (platform/system/files.h: rename, MoveFileExW).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "records/port_record.h"

struct RunReport {
    std::string started;  // ISO 8601, UTC
    int exitStatus = 0;
    std::vector<PortRecord> ports;  // in the order given
};

std::string reportJson(const RunReport& report);

// One board of a station as one line of JSON, without its line end: the station's count
// of the board and the time its record was made (ISO 8601, UTC), then the members of the
// report's port object, the same keys in the same order.
std::string boardRecordJson(unsigned long long board, const std::string& time, const PortRecord& port);

// "2024-05-17T08:30:00.250Z"
std::string isoTimeUtc(std::chrono::system_clock::time_point when);

class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Removes the temporary file of a report never committed.
    ~ReportFile();

    // Checks that `path` names a regular file or nothing yet (a symbolic link counts when
    // it leads to a regular file, which is then replaced in its own folder) and creates
    // the temporary file beside it ("-": standard output, nothing to create), so that a
    // path that takes no report is known before any board is touched. Returns false
    // with `problem` for the user.
    bool open(const std::string& path, std::string* problem);
    // Writes `text`, flushes it to disk and puts it in the final name's place. Returns false
    // with `problem` for the user; the final name is then left as it was.
    bool commit(const std::string& text, std::string* problem);

private:
    std::string path_;
    std::string target_;  // the file replaced: path_, or where its links end
    std::string temporary_;
    File file_;  // the temporary file, open until the report is committed
};
