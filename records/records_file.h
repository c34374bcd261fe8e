// A station's records file: one line of JSON per board, appended and put on the disk
// before the station takes the next board, so that a power cut loses at most the board in
// progress. The command line's --records and the window's station write the same lines.
#pragma once

#include <string>

#include "platform/system/files.h"

class RecordsFile {
public:
    // `called` names the file in the problems it reports, before its path (the command
    // line's option by default).
    explicit RecordsFile(std::string called = "--records") : called_(std::move(called)) {}

    // Opens `path` for appending: a regular file, kept as it is, or a new one; never a
    // FIFO, a device, a folder or what a dangling link points at. A last line that lacks its
    // line end (a power cut in the middle of a write) is ended first, so that the next
    // record starts a line of its own. Returns false with `problem` for the user.
    bool open(const std::string& path, std::string* problem);
    bool isOpen() const { return file_.isOpen(); }
    // Appends `line` and a line end and puts them on the disk. Returns false with `problem`.
    bool append(const std::string& line, std::string* problem);

private:
    bool writeDurably(const std::string& text, std::string* problem);

    std::string called_;
    File file_;
    std::string path_;
};
