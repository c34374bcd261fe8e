/*
 * Keeps board records in a shared file of JSON lines, then hands one target's records back through
 * a callback and rewrites the file with what is left. Adding and handing back both take the lock
 * file first and hold it in a local variable until they return, so no station's append falls
 * between another's read and its rewrite. A line leaves the spool only after the callback has
 * accepted its record.
 */
#include "records/records_spool.h"

#include "records/board_json.h"

namespace {

Error<RecordsProblem> spoolFailure(const std::string& path, const std::string& what, const FileError& error) {
    return failure(RecordsProblem::Unreachable, "The spool " + path + " cannot be " + what + " (" + error.text + ").");
}

// Waits for the spool's lock: a file beside it kept for the lock alone (on Windows a
// locked file's bytes cannot be read by others, so the spool itself is never locked).
Result<File, RecordsProblem> lockSpool(const std::string& path) {
    File lock;
    uint64_t size = 0;
    FileError error;
    // Two stations may make the file at once; the one that finds it made opens it.
    if (!openFileForAppending(path, &lock, &size, &error) && !openFileForAppending(path, &lock, &size, &error))
        return spoolFailure(path, "opened", error);
    Result<void, FileProblem> locked = lock.lockExclusive();
    if (!locked)
        return failure(RecordsProblem::Unreachable,
                       "The spool's lock " + path + " cannot be taken (" + locked.sentence() + ").");
    return lock;
}

}  // namespace

std::string spoolPath(const std::string& folder) { return joinPath(folder, "records.spool.jsonl"); }

RecordsSpool::RecordsSpool(const std::string& folder) : path_(spoolPath(folder)) {}

Result<void, LineFileProblem> RecordsSpool::keep(const BoardRecord& record, const std::string& target) {
    Result<File, RecordsProblem> lock = lockSpool(path_ + ".lock");
    if (!lock) return failure(LineFileProblem::Unwritable, lock.sentence());
    LineFile file;
    Result<void, LineFileProblem> opened = file.open(path_);
    if (!opened) return opened;
    return file.append(boardLineJson(record, target));
}

// Takes no lock itself, so the caller must hold it, as writeIn does. With nothing left the file is
// removed, and one already missing counts as success.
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
    Result<File, RecordsProblem> lock = lockSpool(path_ + ".lock");
    if (!lock) return lock.error();
    Result<std::string, LineFileProblem> text = readWholeFile(path_);
    if (!text) return failure(RecordsProblem::Unreachable, "The spool " + text.sentence());
    std::string kept;
    uint64_t written = 0;
    uint64_t taken = 0;
    for (const std::string& line : nonEmptyLines(text.value())) {
        std::string lineTarget;
        std::optional<BoardRecord> record = parseBoardLine(line, &lineTarget);
        if (!record || lineTarget != target) {
            kept += line + "\n";
            continue;
        }
        Result<bool, RecordsProblem> done = write(*record);
        // The file is still untouched here, so records written before the failure are offered
        // again next time; `write` has to cope with a repeat, which it answers with false.
        if (!done) return done.error();
        ++taken;
        if (done.value()) ++written;
    }
    // Counts the records taken, not the new ones: three that the target already holds give taken 3
    // and written 0, and must still leave the spool.
    if (taken == 0) return written;
    Result<void, RecordsProblem> rewritten = keepOnly(kept);
    if (!rewritten) return rewritten.error();
    return written;
}
