// A firmware file loaded into an image as every front end loads it (the window's facts
// under a file, a programming run, a station's check), and, where it cannot be used, why:
// a code the caller decides on, the facts its own words are made from, and the run's
// sentence for the log.
//
//   Result<HexLoadReport, FirmwareFault> loaded = loadFirmware(request, image);
//   if (!loaded) return fail(loaded.sentence());   // "Checksum error in file a.hex at line 3; nothing was sent."
//   show(loaded->format, image->highestAddress);
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "image/firmware_formats.h"
#include "image/hex_image.h"
#include "platform/system/result.h"

enum class FirmwareProblem {
    MarkedNotRaw,      // chosen as raw bytes, but its first bytes prove a format with a mark
    OffsetNotAddress,  // chosen as raw bytes, with an offset that is no address: it goes nowhere
    CannotOpen,        // missing, not a regular file, unreadable
    TooLarge,          // larger than kHexMaxFileSize; nothing was read
    UnknownFormat,     // told by content, and its bytes show none of the formats with a mark
    NoData,            // nothing in it to load: empty, blank, an ELF file without loadable bytes
    Checksum,          // a record's checksum does not add up
    Malformed,         // a record or header does not fit its own counts
    OutOfReach,        // data beyond the address limit
    Changed,           // the file changed while it was read
    Stopped,           // the caller's stop request ended the loading
    // What a station demands beyond that (wholeFirmware): a whole file, with data.
    CutShort,       // a text that ends without its end record
    NoDataRecords,  // only an end record, no data
};

// Where a problem is what a file being written shows (cut short, emptied, changed while
// read): it may go away on its own.
bool mayGoAway(FirmwareProblem problem);
// Whether the file was opened and its reading had begun when the problem showed.
bool readingBegan(FirmwareProblem problem);

// What to load and how.
struct FirmwareRequest {
    std::string path;
    FirmwareFormat format = FirmwareFormat::Auto;  // as chosen; Auto: told by content
    // Where a file of a format placed by offset (binary) begins; offsetKnown false: the
    // offset given is no address, and such a file goes nowhere.
    uint32_t offset = 0;
    bool offsetKnown = true;
    uint32_t addressLimit = kHexImageSize;  // one past the highest address a byte may land at
    const std::atomic<int>* stopRequest = nullptr;
    // As HexLoadOptions has them.
    void (*wholeFile)(void* context, const uint8_t* bytes, uint64_t size) = nullptr;
    void* wholeFileContext = nullptr;
};

// Why a file cannot be used.
struct FirmwareFault {
    FirmwareProblem problem = FirmwareProblem::CannotOpen;
    // What loadHexFile returned; kHexLoadCannotOpen for a file refused before it was read,
    // kHexLoadLoaded for a whole-file demand the file does not meet.
    HexLoadResult loaderResult = kHexLoadCannotOpen;
    FirmwareFormat readAs = FirmwareFormat::Auto;  // the format chosen, or found by content
    FirmwareFormat marked = FirmwareFormat::Auto;  // MarkedNotRaw: the format the bytes prove
    // Where and why, without the file's name, for a note beside the file or a station's
    // message: "checksum error at line 3", "line 2: record text is 13 characters, its byte
    // count 16 needs 43", "segment 2: ...", "No such file or directory".
    std::string inFewWords;
    std::string reason;  // the loader's or the system's own words alone, "" when none
};

// Loads the file `request` names into `image` (erased first), read whole and checked
// completely. The value is what loading found (HexLoadReport: the format read, the file's
// size, the lowest address, the data records, whether the end record was missing). The
// error's sentence is the one a run logs: "Checksum error in file F at line 3; nothing was
// sent.", "F: No such file or directory.", "File F looks like an S-record file, not raw
// bytes: choose Automatic to read it by its content; nothing was sent.".
Result<HexLoadReport, FirmwareFault> loadFirmware(const FirmwareRequest& request, HexImage* image);

// A station takes only a whole file that holds data: a loaded file that is cut short
// (CutShort) or holds no data records (NoDataRecords) is refused, with the sentence
// "Error in file F: no end-of-file record: the file is incomplete or cut short; nothing
// was sent." or "File F holds no data; nothing was sent.".
Result<void, FirmwareFault> wholeFirmware(const std::string& path, const HexLoadReport& found);

// The log line that names a file before it goes ("Loading hex file F...", "Loading
// S-record file F...", "Loading binary file F at 0x8000..."), without its line end:
// `readAs` is the format read, found or chosen.
std::string loadingLine(const FirmwareRequest& request, FirmwareFormat readAs);
