// The spool: the ends of boards that a database could not take when they came, kept as
// JSON lines (each naming the target it is for) in records.spool.jsonl until the next
// open of that database writes them in. Stations that share a settings folder share the
// spool; a lock file beside it (records.spool.jsonl.lock) lets one of them at a time add
// to it or empty it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "records/line_file.h"
#include "records/records_store.h"

class RecordsSpool {
public:
    explicit RecordsSpool(const std::string& folder);
    const std::string& path() const { return path_; }

    // Appends the end of a board meant for `target` and puts it on the disk.
    Result<void, LineFileProblem> keep(const BoardRecord& record, const std::string& target);

    // Gives every record kept for `target` to `write`, in the order kept, and then takes
    // them out of the spool; records of other targets, and lines that are no record (one
    // cut short by a power cut), stay. The first failure of `write` ends it with the spool
    // as it was. `write` says whether the record was new there; returns how many were.
    using Writer = std::function<Result<bool, RecordsProblem>(const BoardRecord&)>;
    Result<uint64_t, RecordsProblem> writeIn(const std::string& target, const Writer& write);

private:
    Result<void, RecordsProblem> keepOnly(const std::string& lines);

    std::string path_;
};
