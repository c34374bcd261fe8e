// The firmware formats the tool reads, one row each. Everything that names, offers or
// reads a format is made from these rows: the command line's --format words and help,
// the settings file's words, the window's format lists and file dialogues, the run
// report's "format", the log's "Loading ... file" lines, the content marks and the
// loaders. A new format is one enumerator, one row and one loader file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a file's bytes are read, in the order of the rows (a row's index is its value, and
// so is the value of the window's format lists and of the settings that keep a choice).
// Auto tells by content; a format without a content mark (binary) is never guessed: raw
// bytes carry no mark, and a file placed at the wrong address ruins a board.
enum class FirmwareFormat { Auto, IntelHex, SRecord, Elf, Binary };

struct HexImage;
struct HexLoadReport;
struct HexLoadOptions;
enum HexLoadResult : int;

struct FirmwareFormatRow {
    FirmwareFormat format;
    const char* name;          // in messages and the run report: "Intel HEX", "S-record"
    const char* label;         // an item of the window's format lists: "Intel HEX", "Binary"
    const char* settingsWord;  // the settings file's flashFileFormat and eepromFileFormat: "hex"
    const char* optionWord;    // --format, --flash-format, --eeprom-format and a job's files: "hex"
    // In the log's "Loading %s file", "Parsing %s file..." and "Uploading %s file to
    // bootloader:": Intel HEX keeps the "hex" of those lines as they always were.
    const char* logWord;
    // What the file dialogues offer for it, as patterns joined by ';' (null: nothing).
    const char* flashPatterns;
    const char* eepromPatterns;
    // The file holds no addresses: its first byte goes where the user's offset says.
    bool placedByOffset;
    // The content mark. looksLike: the first bytes show the format, which picks the reader
    // when the format is told by content. proves: strict (a whole first record, a whole
    // header), so that real raw bytes never match by chance; it refuses a file of this
    // format chosen as raw bytes. Both null for a format without a mark.
    bool (*looksLike)(const uint8_t* bytes, uint64_t size);
    bool (*proves)(const uint8_t* bytes, size_t size, uint64_t fileSize);
    // Reads a whole file's bytes into the image (hex_image.h's loadHexFile calls it).
    HexLoadResult (*read)(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                          const HexLoadOptions& options);
};

// The rows as a range for loops and indexing.
struct FirmwareFormatRows {
    const FirmwareFormatRow* first;
    size_t count;
    const FirmwareFormatRow* begin() const { return first; }
    const FirmwareFormatRow* end() const { return first + count; }
    size_t size() const { return count; }
    const FirmwareFormatRow& operator[](size_t index) const { return first[index]; }
};

// Every row, Auto first; firmwareFormats()[static_cast<size_t>(f)].format == f.
FirmwareFormatRows firmwareFormats();
const FirmwareFormatRow& firmwareFormatRow(FirmwareFormat format);

// A choice kept as a number (a list's value, a setting): its format, Auto for a number
// that names none (a hand-edited settings file).
FirmwareFormat firmwareFormatOfChoice(int choice);

// The row whose settings word or option word is `word`, letters of either case alike;
// null when none is.
const FirmwareFormatRow* firmwareFormatOfSettingsWord(const std::string& word);
const FirmwareFormatRow* firmwareFormatOfOptionWord(const std::string& word);

// English name for messages: "automatic", "Intel HEX", "S-record", "ELF", "binary".
const char* firmwareFormatName(FirmwareFormat format);

// The names of the formats told by content, joined for a sentence: in the rows' order
// ("Intel HEX, S-record and ELF" with lastJoin " and "), or latest first, as the loader's
// refusals name them ("ELF, S-record or Intel HEX").
std::string markedFormatNames(const char* lastJoin, bool latestFirst = false);

// The option words, joined for a sentence ("auto, hex, srec, elf or bin").
std::string firmwareOptionWords(const char* lastJoin);

// The file dialogue's patterns for the flash (eeprom false) or the EEPROM file: first
// every firmware file the tool reads, as "Firmware files=...", then each format's own
// patterns, in the rows' order; the dialogue adds all files last.
std::string firmwareDialoguePatterns(bool eeprom);
