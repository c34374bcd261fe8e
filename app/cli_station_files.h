// What a station keeps on disk and watches there: its records file, and the firmware
// files it checks at the start and again whenever they change.
#pragma once

#include <string>

#include "app/cli_options.h"
#include "link/outcome.h"
#include "platform/system/files.h"

// One line of JSON per board, appended and put on the disk before the station takes the
// next board, so that a power cut loses at most the board in progress.
class RecordsFile {
public:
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

    File file_;
    std::string path_;
};

// A firmware file as the station last checked it.
struct CheckedFile {
    const char* memory = "flash";  // or "eeprom"
    std::string path;
    FileChoice choice;
    std::string sha256;    // of the bytes its record lines carry, as a board's session computes it
    std::string summary;   // "Intel HEX, 1024 bytes"
    PathFacts seen;        // the file when it was last looked at
    bool changed = false;  // seen to change since it was checked; checked again once it holds still
};

// Loads `file` as a board's session would and fills in its digest and summary. Returns
// Outcome::Done, or FileError or MemoryError with the reason in `problem`.
Outcome checkFirmwareFile(CheckedFile* file, std::string* problem);

// Looks at the file again. True when it has changed since it was checked and has held still
// since (the same size and time stamp at this look and the one before): time to check it
// again. A file being written is so read once its writer is done.
bool readyForRecheck(CheckedFile* file);
