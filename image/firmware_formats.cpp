/*
 * Holds one constant table of firmware formats, answers lookups in it by enum value, list index or
 * word, and builds the texts that list the formats. Enum and index lookups go straight to a row,
 * which works only because a compile-time check ties the row order to the enum. Numbers out of
 * range fall back to the first row, Auto, while an unknown word gives null, so callers can tell a
 * bad word from a choice of Auto.
 */
#include "image/firmware_formats.h"

#include <cctype>
#include <vector>

#include "image/hex_image.h"
#include "image/load_support.h"

using namespace image_loading;

namespace {

// clang-format off
constexpr FirmwareFormatRow kRows[] = {
    {FirmwareFormat::Auto, "automatic", "Automatic", "auto", "auto", "hex", nullptr, nullptr, false,
     nullptr, nullptr, nullptr},
    {FirmwareFormat::IntelHex, "Intel HEX", "Intel HEX", "hex", "hex", "hex", "*.hex;*.a43", "*.hex;*.a43;*.eep", false,
     looksLikeIntelHex, provesIntelHex, readIntelHex},
    {FirmwareFormat::SRecord, "S-record", "S-record", "srec", "srec", "S-record", "*.srec;*.s19;*.s28;*.s37;*.mot",
     "*.srec;*.s19;*.s28;*.s37;*.mot", false, looksLikeSRecord, provesSRecord, readSRecord},
    // An ELF file is what the linker leaves behind, under whatever name its tools give it.
    {FirmwareFormat::Elf, "ELF", "ELF", "elf", "elf", "ELF", "*.elf;*.axf;*.out", "*.elf;*.axf;*.out", false,
     looksLikeElf, provesElf, readElf},
    {FirmwareFormat::Binary, "binary", "Binary", "bin", "bin", "binary", "*.bin", "*.bin", true,
     nullptr, nullptr, readRawBinary},
};
// clang-format on

constexpr bool rowsInTheOrderOfTheirFormats() {
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; ++i)
        if (static_cast<size_t>(kRows[i].format) != i) return false;
    return true;
}
static_assert(rowsInTheOrderOfTheirFormats(), "a row's index is its format's value");

// Both words must end together, so "he" and "hexa" both miss "hex". The casts keep characters
// above 127 from reaching tolower as negative values, which it does not allow.
bool sameWord(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && b[i] == '\0';
}

// The column is a pointer to member, so both word lookups share this loop. It must be non-null in
// every row, since sameWord reads it unchecked.
const FirmwareFormatRow* rowOfWord(const std::string& word, const char* FirmwareFormatRow::*column) {
    for (const FirmwareFormatRow& row : kRows)
        if (sameWord(word, row.*column)) return &row;
    return nullptr;
}

// "a, b and c", "a or b", "a".
std::string joined(const std::vector<std::string>& items, const char* lastJoin) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? lastJoin : ", ";
        text += items[i];
    }
    return text;
}

}  // namespace

constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

FirmwareFormatRows firmwareFormats() { return {kRows, kRowCount}; }

const FirmwareFormatRow& firmwareFormatRow(FirmwareFormat format) {
    size_t index = static_cast<size_t>(format);
    return index < kRowCount ? kRows[index] : kRows[0];
}

FirmwareFormat firmwareFormatOfChoice(int choice) {
    // The sign is tested before the cast to an unsigned type; with five rows, -1 and 5 both give
    // Auto.
    if (choice < 0 || static_cast<size_t>(choice) >= kRowCount) return FirmwareFormat::Auto;
    return kRows[static_cast<size_t>(choice)].format;
}

const FirmwareFormatRow* firmwareFormatOfSettingsWord(const std::string& word) {
    return rowOfWord(word, &FirmwareFormatRow::settingsWord);
}

const FirmwareFormatRow* firmwareFormatOfOptionWord(const std::string& word) {
    return rowOfWord(word, &FirmwareFormatRow::optionWord);
}

const char* firmwareFormatName(FirmwareFormat format) { return firmwareFormatRow(format).name; }

std::string markedFormatNames(const char* lastJoin, bool latestFirst) {
    std::vector<std::string> names;
    // Inserting at the front reverses the rows: S-record goes before Intel HEX, then ELF before
    // both. Auto and binary have no looksLike and drop out.
    for (const FirmwareFormatRow& row : kRows)
        if (row.looksLike != nullptr) names.insert(latestFirst ? names.begin() : names.end(), row.name);
    return joined(names, lastJoin);
}

std::string firmwareOptionWords(const char* lastJoin) {
    std::vector<std::string> words;
    for (const FirmwareFormatRow& row : kRows) words.push_back(row.optionWord);
    return joined(words, lastJoin);
}

std::string firmwareDialoguePatterns(bool eeprom) {
    std::string every;
    std::string each;
    for (const FirmwareFormatRow& row : kRows) {
        const char* patterns = eeprom ? row.eepromPatterns : row.flashPatterns;
        // Auto has no patterns and is passed over. For flash the result runs "Firmware
        // files=*.hex;*.a43;*.srec;...;*.bin|*.hex;*.a43|...|*.bin", with ';' inside an entry and
        // '|' between entries.
        if (patterns == nullptr) continue;
        every += (every.empty() ? "" : ";") + std::string(patterns);
        each += "|" + std::string(patterns);
    }
    return "Firmware files=" + every + each;
}
