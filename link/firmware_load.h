// A programming run's firmware file: read whole into an image before anything goes out,
// and, where it cannot be used, the words that say why (in the log of a run, in a
// station's few words). The one place the dialogue loads a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/firmware_image.h"
#include "image/hex_image.h"
#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

using ImageOwner = HexImageOwner;

// A file as a run of one memory reads it (image/firmware_image.h).
struct LoadedFile {
    HexLoadResult result = kHexLoadCannotOpen;  // kHexLoadLoaded, or what the loader found wrong
    HexLoadReport report{};                     // loaded: what the file holds
    std::string path;
    FirmwareRequest request;       // the path, the format chosen, the offset
    Error<FirmwareFault> fault{};  // not loaded: why, and the run's sentence
};

// Reads the file of `target` (1 flash, 2 EEPROM) of `c` completely into `image` (erased
// first), so that a file that cannot be used never leaves the bootloader in programming
// mode waiting for records. c.abortRequest, when set, stops the reading.
LoadedFile loadFirmwareFile(const SessionConfig& c, int target, HexImage* image);

// A run's file as the caller hands it to Session::program: the image (null when there
// was no memory for one) and how the file read. Its owner may change the image's bytes
// before the run (a board's own data placed into it).
struct FirmwareLoad {
    ImageOwner image;
    LoadedFile file;
    bool loaded() const { return image && file.result == kHexLoadLoaded; }
};
FirmwareLoad loadRunFirmware(const SessionConfig& c, int target);

// The log line that names the file a run sends: "Loading hex file F..." for Intel HEX
// (and a file read by its content), "Loading S-record file F...", "Loading binary file F
// at 0x8000...".
void logLoading(Reporter& r, const LoadedFile& f);

// The line that says the reading has begun: "Parsing hex file..." for Intel HEX (and a
// file whose format is not known), "Parsing S-record file...", "Parsing ELF file...".
std::string parsingLine(const LoadedFile& f);
// How the upload names the file in "Uploading hex file to bootloader:": "hex", "ELF"...
const char* uploadWord(const LoadedFile& f);

// How a run tells a file that did not load, as the run would have written it up to the
// failure: after logLoading, the lines in `linesBefore`; then, when `readingBegan`, the
// reading's status ("Reading...", "Parsing hex file..."); then the run ends with
// `outcome` (FileError, or Stopped for a reading that was stopped) and `sentence` as its
// cause, which it logs first unless `sentenceLogged`.
struct FileFailure {
    std::vector<std::string> linesBefore;
    bool readingBegan = false;
    Outcome outcome = Outcome::FileError;
    std::string sentence;
    bool sentenceLogged = false;
};
FileFailure explainFileFailure(const LoadedFile& f);

// Why a file loaded as `report` says cannot go to a station's board, in a few words:
// "no end-of-file record: the file is incomplete or cut short" for an Intel HEX or
// S-record text that ended without its end record, "holds no data" for a file without
// data records; "" when it can. A single run takes either all the same.
std::string wholeFileProblem(const HexLoadReport& report);

// The digest a station names an image by: the SHA-256 of the cells the data lines carry,
// 16 bytes each from address 0 on.
std::string sentBytesSha256(const HexImage& image);

// A firmware file read as a programming run of `target` (1 flash, 2 EEPROM) on `config`
// reads it, and judged as a station's run judges it.
struct FirmwareCheck {
    Outcome outcome = Outcome::Done;  // Done, FileError or MemoryError
    std::string problem;              // why not Done, in a few words ("checksum error at line 3")
    // The problem is what a file being written shows (cut short, emptied, changed while it
    // was read), so it may go away on its own.
    bool changing = false;
    std::string sha256;   // Done: of the cells the data lines carry, as a station's session demands it
    std::string summary;  // Done: "Intel HEX, 1024 bytes"
};
FirmwareCheck checkFirmwareFile(const SessionConfig& config, int target);
