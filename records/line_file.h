// A file of lines that grows at its end and is put on the disk after every line: the
// records of JSON lines, and the spool.
#pragma once

#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/result.h"

enum class LineFileProblem { NotAFile, Unwritable };

class LineFile {
public:
    // Opens `path` for appending: a regular file, kept as it is, or a new one; never a
    // FIFO, a device, a folder or what a dangling link points at. A last line that lacks
    // its line end (a power cut in the middle of a write) is ended first, so that the next
    // line starts a line of its own. The sentence names the path.
    Result<void, LineFileProblem> open(const std::string& path);
    // Appends `line` and a line end in one write and puts them on the disk.
    Result<void, LineFileProblem> append(const std::string& line);

private:
    Result<void, LineFileProblem> writeDurably(const std::string& text);

    File file_;
    std::string path_;
};

// The lines of `text` that are not empty, without their line ends; the last one may lack
// its end (cut short by a power cut).
std::vector<std::string> nonEmptyLines(const std::string& text);

// The whole of the regular file `path` (links followed); "" for a file that is not there.
Result<std::string, LineFileProblem> readWholeFile(const std::string& path);

// Writes `text` as the whole of `path` so that a reader finds the old file or the new one,
// never part of one: a temporary file beside it, put on the disk and renamed into place.
Result<void, LineFileProblem> replaceWholeFile(const std::string& path, const std::string& text);
