// A records file of JSON lines that names itself in its problems as its caller calls it:
// the window's station writes its records through it, as lines of a LineFile.
#pragma once

#include <string>

#include "records/line_file.h"

class RecordsFile {
public:
    // `called` names the file in the problems it reports, before its path.
    explicit RecordsFile(std::string called = "The records file") : called_(std::move(called)) {}

    // Opens `path` for appending, as LineFile::open. Returns false with `problem` for the user.
    bool open(const std::string& path, std::string* problem) { return open_ = done(file_.open(path), problem); }
    bool isOpen() const { return open_; }
    // Appends `line` and a line end and puts them on the disk. Returns false with `problem`.
    bool append(const std::string& line, std::string* problem) { return done(file_.append(line), problem); }

private:
    bool done(const Result<void, LineFileProblem>& result, std::string* problem) const;

    std::string called_;
    LineFile file_;
    bool open_ = false;
};
