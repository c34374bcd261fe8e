// What a station keeps on disk and watches there: its records file, and the firmware
// files it checks at the start and again whenever they change.
#pragma once

#include <string>

#include "app/cli_options.h"
#include "link/outcome.h"
#include "platform/system/files.h"
#include "records/records_file.h"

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
