#include "records/records_spool.h"

#include "platform/system/file_lock.h"
#include "records/board_json.h"

namespace {

Error<RecordsProblem> spoolFailure(const std::string& path, const std::string& what, const FileError& error) {
    return failure(RecordsProblem::Unreachable, "The spool " + path + " cannot be " + what + " (" + error.text + ").");
}

}  // namespace

std::string spoolPath(const std::string& folder) { return joinPath(folder, "records.spool.jsonl"); }

RecordsSpool::RecordsSpool(const std::string& folder) : path_(spoolPath(folder)) {}

Result<void, LineFileProblem> RecordsSpool::keep(const BoardRecord& record, const std::string& target) {
    FileLock lock;
    FileError error;
    if (!lock.lock(path_ + ".lock", &error))
        return failure(LineFileProblem::Unwritable, path_ + ".lock cannot be locked (" + error.text + ").");
    LineFile file;
    Result<void, LineFileProblem> opened = file.open(path_);
    if (!opened) return opened;
    return file.append(boardLineJson(record, target));
}

Result<void, RecordsProblem> RecordsSpool::keepOnly(const std::string& lines) {
    FileError error;
    if (lines.empty()) {
        if (removeFile(path_, &error) || error.problem == FileProblem::NotFound) return {};
        return spoolFailure(path_, "emptied", error);
    }
    Result<void, LineFileProblem> rewritten = replaceWholeFile(path_, lines);
    if (!rewritten) return failure(RecordsProblem::Unreachable, "The spool " + rewritten.sentence());
    return {};
}

Result<uint64_t, RecordsProblem> RecordsSpool::writeIn(const std::string& target, const Writer& write) {
    FileLock lock;
    FileError error;
    if (!lock.lock(path_ + ".lock", &error)) return spoolFailure(path_ + ".lock", "locked", error);
    Result<std::string, LineFileProblem> text = readWholeFile(path_);
    if (!text) return failure(RecordsProblem::Unreachable, "The spool " + text.sentence());
    std::string kept;
    uint64_t written = 0;
    uint64_t taken = 0;
    size_t start = 0;
    while (start < text->size()) {
        size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        std::string lineTarget;
        std::optional<BoardRecord> record = parseBoardLine(line, &lineTarget);
        if (!record || lineTarget != target) {
            kept += line + "\n";
            continue;
        }
        Result<bool, RecordsProblem> done = write(*record);
        if (!done) return done.error();
        ++taken;
        if (done.value()) ++written;
    }
    if (taken == 0) return written;
    Result<void, RecordsProblem> rewritten = keepOnly(kept);
    if (!rewritten) return rewritten.error();
    return written;
}
