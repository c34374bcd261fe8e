/*
 * Turns the command line's words for a board's unique data into a UniqueDataScheme, and a place
 * number into the bytes and text that board gets. SchemeReader fills the scheme in a fixed order:
 * place, format, size, then the counter or the list file, and last the check against the reach,
 * because each step leans on fields set before it. The first refusal ends the reading and is
 * returned with its sentence. Afterwards the scheme's methods only read those fields: a counter's
 * value is computed on demand, a list's is looked up.
 */
#include "records/unique_data.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "platform/system/files.h"
#include "records/sha256.h"
#include "records/whole_file.h"

namespace {

constexpr unsigned kLongestBinary = 8;  // a 64-bit integer
constexpr unsigned kLongestText = 32;   // 20 digits hold any 64-bit value; the rest is padding
constexpr unsigned kLongestListValue = 255;
// Handed to readWholeFile as its limit, so a larger list is refused before its text is allocated.
constexpr uint64_t kLargestListFile = 64ull * 1024 * 1024;

struct FormatName {
    const char* name;
    UniqueFormat format;
};

// Read in both directions: readFormat looks up a word, uniqueFormatName a format. A format added
// to the enum needs its row here, or it prints as "?" and cannot be chosen.
const FormatName kFormats[] = {{"le", UniqueFormat::LittleEndian}, {"be", UniqueFormat::BigEndian},
                               {"dec", UniqueFormat::Decimal},     {"hex", UniqueFormat::Hex},
                               {"bytes", UniqueFormat::ListBytes}, {"text", UniqueFormat::ListText}};

Error<UniqueDataProblem> wrong(const std::string& sentence) { return failure(UniqueDataProblem::WrongWords, sentence); }

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed: tolower is undefined for negative values, which a plain
    // char above 0x7F can have.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Also serves decimal input; parseNumber then refuses digits above 9 itself.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "4096", "0x1000": a number below 2^64 and nothing else (no sign, no blanks).
bool parseNumber(const std::string& text, uint64_t* value) {
    // A bare "0x" is too short to count as hex, is read as decimal, and fails at the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    uint64_t base = hex ? 16 : 10, result = 0;
    for (char c : digits) {
        int digit = hexDigit(c);
        if (digit < 0 || (!hex && digit > 9)) return false;
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5
        // gives exactly 2^64 - 1 and passes; for a final 6 the bound drops to 1844674407370955160
        // and the number is refused. `*value` is written only on success.
        if (result > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
        result = result * base + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

bool isBinary(UniqueFormat f) { return f == UniqueFormat::LittleEndian || f == UniqueFormat::BigEndian; }

// The largest value `size` bytes or digits hold.
uint64_t largestValue(UniqueFormat format, unsigned size) {
    unsigned base = isBinary(format) ? 256 : format == UniqueFormat::Decimal ? 10 : 16;
    uint64_t largest = 1;
    for (unsigned i = 0; i < size; ++i) {
        // Stops before the product would wrap. Three decimal digits give 1000 - 1 = 999; eight
        // bytes reach 2^56 after seven rounds, the next would make 2^64, and so the answer is
        // UINT64_MAX.
        if (largest > UINT64_MAX / base) return UINT64_MAX;
        largest *= base;
    }
    return largest - 1;
}

std::string sizeWords(UniqueFormat format, unsigned size) {
    const char* unit = isBinary(format) || format == UniqueFormat::ListBytes ? "byte" : "character";
    return std::to_string(size) + " " + unit + (size == 1 ? "" : "s");
}

std::string hexAddress(uint64_t address) {
    char text[24];
    // At least four digits, more when needed: 16 gives 0x0010. The buffer has room for all 16
    // digits of a 64-bit value.
    snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(address));
    return text;
}

std::string memoryWord(const std::string& memory) { return memory == "eeprom" ? "EEPROM" : "flash"; }

// Pairs of hex digits, with at most one ':', '-' or blank between two pairs.
bool parseHexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    size_t i = 0;
    while (i < text.size()) {
        // A pair must be complete, so "001" fails at its last digit. Separators may be mixed or
        // left out: "00:1A", "00-1A" and "001A" give the same two bytes.
        if (i + 1 >= text.size() || hexDigit(text[i]) < 0 || hexDigit(text[i + 1]) < 0) return false;
        bytes->push_back(static_cast<uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
        i += 2;
        if (i < text.size() && (text[i] == ':' || text[i] == '-' || text[i] == ' ')) {
            ++i;
            // A separator must stand between two pairs, so one at the end is refused; two in a row
            // fail at the next pair.
            if (i == text.size()) return false;
        }
    }
    return !bytes->empty();
}

std::string trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

bool hasControlBytes(const std::string& text) {
    // Read as unsigned, so bytes from 0x80 up, as in UTF-8 text, pass. A tab counts as a control
    // byte.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

}  // namespace

const char* uniqueFormatName(UniqueFormat format) {
    for (const FormatName& f : kFormats)
        if (f.format == format) return f.name;
    return "?";
}

std::string lowerHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// Fills a scheme from its words, one step at a time; each step refuses what it cannot use.
class SchemeReader {
public:
    // Keeps a reference, so the scheme must outlive the reader. After a refusal the scheme is half
    // filled and must not be used.
    explicit SchemeReader(UniqueDataScheme& scheme) : s_(scheme) {}

    Result<void, UniqueDataProblem> readWords(const UniqueDataWords& w) {
        s_.words_ = w;
        if (!w.serial.empty() && !w.list.empty()) return wrong("Give --serial or --serial-list, not both.");
        if (w.serial.empty() && w.list.empty())
            return wrong(
                "--serial-at, --serial-size and --serial-format need --serial FIRST[:STEP] or "
                "--serial-list FILE.");
        if (w.at.empty()) return wrong("--serial-at flash|eeprom:ADDRESS is needed: it says where the value goes.");
        // The order matters: readSize takes its limit and default from the format, and readCounter
        // needs both format and size to know the largest value.
        Result<void, UniqueDataProblem> read = readPlace(w.at);
        if (read) read = readFormat(w.format, !w.list.empty());
        if (read) read = readSize(w.size);
        if (read && !w.serial.empty()) read = readCounter(w.serial);
        return read;
    }

    Result<void, UniqueDataProblem> checkReach(uint32_t reach) const {
        // Added in 64 bits, because an address near 2^32 plus the size would wrap in 32. The end
        // is exclusive: 4 bytes at 0x0010 end at 0x0014, which a reach of 0x0014 still allows. A
        // list without a given size must have been read first, or its size is still 0.
        uint64_t end = static_cast<uint64_t>(s_.address_) + s_.size_;
        if (end <= reach) return {};
        return failure(UniqueDataProblem::AddressOutOfReach,
                       "The unique data at " + memoryWord(s_.memory_) + " " + hexAddress(s_.address_) + " takes " +
                           sizeWords(s_.format_, s_.size_) + " and so ends at " + hexAddress(end) + ", beyond the " +
                           hexAddress(reach) + " the record lines reach.");
    }

    Result<void, UniqueDataProblem> readList() {
        const std::string& path = s_.words_.list;
        Result<std::string, WholeFileProblem> whole = readWholeFile(path, kLargestListFile);
        if (!whole)
            return failure(UniqueDataProblem::ListUnreadable,
                           "Cannot read the list " + path + ": " + whole.sentence() + ".");
        const std::string& text = whole.value();
        Result<void, UniqueDataProblem> read;
        s_.listName_ = fileNameOfPath(path);
        // Hashes the file's bytes as read, before lines are split, so even a change of line ends
        // or blank lines gives another hash.
        s_.listSha256_ = sha256Hex(text.data(), text.size());
        std::map<std::vector<uint8_t>, unsigned> seen;  // value -> its line
        unsigned lineNumber = 0;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // Steps over the line feed. A last line without one is still read, and a closing line
            // feed adds no empty line after it.
            start = end + 1;
            ++lineNumber;
            // Takes off the carriage return of a CRLF line end, which the text format would
            // otherwise refuse as a control character.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A blank line has been counted, so messages name the line an editor shows, but it
            // takes no place in the list.
            if (trimmed(line).empty()) continue;
            read = readListLine(line, lineNumber, seen);
            if (!read) return read;
        }
        if (s_.list_.empty()) return failure(UniqueDataProblem::ListBadLine, "The list " + path + " holds no value.");
        return {};
    }

private:
    Result<void, UniqueDataProblem> readPlace(const std::string& at) {
        size_t colon = at.find(':');
        std::string memory = lowerCase(at.substr(0, colon));
        uint64_t address = 0;
        // The missing colon is tested first, so the address is parsed only when there is one. The
        // address is compared in 64 bits before it is narrowed; 0x100000000 is refused rather than
        // cut to 0.
        if (colon == std::string::npos || (memory != "flash" && memory != "eeprom") ||
            !parseNumber(at.substr(colon + 1), &address) || address > UINT32_MAX)
            return wrong("--serial-at " + at + " is not flash:ADDRESS or eeprom:ADDRESS (decimal, or hex led by 0x).");
        s_.memory_ = memory;
        s_.address_ = static_cast<uint32_t>(address);
        return {};
    }

    Result<void, UniqueDataProblem> readFormat(const std::string& word, bool list) {
        s_.format_ = list ? UniqueFormat::ListBytes : UniqueFormat::LittleEndian;
        if (word.empty()) return {};
        for (const FormatName& f : kFormats) {
            bool forList = f.format == UniqueFormat::ListBytes || f.format == UniqueFormat::ListText;
            // Both the name and the kind must match: "hex" with a list is refused, though it is a
            // known format. Case does not matter.
            if (lowerCase(word) == f.name && forList == list) {
                s_.format_ = f.format;
                return {};
            }
        }
        if (list) return wrong("--serial-format " + word + " does not read a list: its lines are bytes or text.");
        return wrong("--serial-format " + word + " is not a counter's: le, be, dec or hex.");
    }

    Result<void, UniqueDataProblem> readSize(const std::string& word) {
        unsigned longest = isBinary(s_.format_) ? kLongestBinary : s_.isList() ? kLongestListValue : kLongestText;
        // 0 means not known yet: readListLine replaces it with the length of the first value. A
        // counter takes 4, which lies within the limits of all its formats.
        s_.size_ = s_.isList() ? 0 : 4;  // a list's is its first value's, unless given
        if (word.empty()) return {};
        uint64_t size = 0;
        if (!parseNumber(word, &size) || size == 0 || size > longest)
            return wrong("--serial-size " + word + " is not a size from 1 to " + std::to_string(longest) + " for " +
                         uniqueFormatName(s_.format_) + ".");
        s_.size_ = static_cast<unsigned>(size);
        return {};
    }

    Result<void, UniqueDataProblem> readCounter(const std::string& serial) {
        size_t colon = serial.find(':');
        std::string first = serial.substr(0, colon);
        // Without a colon the step is 1. With a colon and nothing after it, as in "1000:", the
        // step is empty and parseNumber refuses it.
        std::string step = colon == std::string::npos ? "1" : serial.substr(colon + 1);
        if (!parseNumber(first, &s_.first_) || !parseNumber(step, &s_.step_))
            return wrong("--serial " + serial + " is not FIRST[:STEP], two numbers (decimal, or hex led by 0x).");
        if (s_.step_ == 0)
            return failure(UniqueDataProblem::ZeroStep,
                           "--serial " + serial + " has the step 0, which would give every board the same value.");
        s_.largest_ = largestValue(s_.format_, s_.size_);
        // Keeps first_ at or below largest_, which placeCount() needs for its unsigned
        // subtraction.
        if (s_.first_ > s_.largest_)
            return failure(UniqueDataProblem::ValueTooLarge,
                           "The first value " + std::to_string(s_.first_) + " does not fit " +
                               sizeWords(s_.format_, s_.size_) + " of " + uniqueFormatName(s_.format_) +
                               ": the largest is " + std::to_string(s_.largest_) + ".");
        return {};
    }

    Result<void, UniqueDataProblem> readListLine(const std::string& line, unsigned number,
                                                 std::map<std::vector<uint8_t>, unsigned>& seen) {
        std::string where = "The list " + s_.words_.list + ", line " + std::to_string(number);
        UniqueValue value;
        // The place is the index the value will have in list_, so valueAt() can use a place
        // directly as an index.
        value.place = s_.list_.size();
        if (s_.format_ == UniqueFormat::ListBytes) {
            value.shown = trimmed(line);
            if (!parseHexBytes(value.shown, &value.bytes))
                return failure(UniqueDataProblem::ListBadLine,
                               where + ": \"" + value.shown + "\" is not pairs of hex digits.");
        } else {
            if (hasControlBytes(line))
                return failure(UniqueDataProblem::ListBadLine, where + ": holds a control character.");
            // Text is kept as it stands, with leading and trailing blanks, and these count towards
            // the size.
            value.shown = line;
            value.bytes.assign(line.begin(), line.end());
        }
        // Comes before the size is taken from the first line, so that line cannot set a size above
        // the limit either.
        if (value.bytes.size() > kLongestListValue)
            return failure(UniqueDataProblem::ListBadLine,
                           where + ": longer than " + sizeWords(s_.format_, kLongestListValue) + ".");
        if (s_.size_ == 0) s_.size_ = static_cast<unsigned>(value.bytes.size());
        if (value.bytes.size() != s_.size_)
            return failure(UniqueDataProblem::ListBadLine,
                           where + ": " + sizeWords(s_.format_, static_cast<unsigned>(value.bytes.size())) +
                               ", where every value has " + sizeWords(s_.format_, s_.size_) + ".");
        // Compares the bytes, not the spelling: "00:1A" and "001a" are the same value and the
        // second is refused.
        auto earlier = seen.find(value.bytes);
        if (earlier != seen.end())
            return failure(UniqueDataProblem::ListBadLine, where + ": the value of line " +
                                                               std::to_string(earlier->second) +
                                                               " again, which would go into two boards.");
        seen.emplace(value.bytes, number);
        s_.list_.push_back(value);
        return {};
    }

    UniqueDataScheme& s_;
};

uint64_t UniqueDataScheme::placeCount() const {
    if (isList()) return list_.size();
    uint64_t steps = (largest_ - first_) / step_;
    // Counts the first value as well: one byte from 250 in steps of 2 gives (255 - 250) / 2 = 2
    // steps, hence 3 places: 250, 252 and 254. The full 64-bit range with step 1 has 2^64 places,
    // one more than the type holds, so the count stays at UINT64_MAX instead of wrapping to 0.
    return steps == UINT64_MAX ? UINT64_MAX : steps + 1;
}

Result<UniqueValue, UniqueDataProblem> UniqueDataScheme::valueAt(uint64_t place) const {
    if (place >= placeCount()) {
        if (isList())
            return failure(UniqueDataProblem::Exhausted, "The list " + words_.list + " is used up: all its " +
                                                             std::to_string(list_.size()) + " values are given.");
        return failure(UniqueDataProblem::Exhausted, "The serial numbers are used up: " + sizeWords(format_, size_) +
                                                         " of " + uniqueFormatName(format_) + " hold none beyond " +
                                                         std::to_string(largest_) + ".");
    }
    if (isList()) return list_[place];
    UniqueValue value;
    value.place = place;
    // Cannot overflow: a place below placeCount() keeps the result at or below largest_.
    uint64_t number = first_ + place * step_;
    if (isBinary(format_)) {
        for (unsigned i = 0; i < size_; ++i) {
            // For 0x1234 in two bytes, little endian shifts by 0 and then 8, giving 34 12; big
            // endian shifts by 8 and then 0, giving 12 34. A size of at most 8 keeps the shift at
            // 56 or less.
            unsigned shift = 8 * (format_ == UniqueFormat::LittleEndian ? i : size_ - 1 - i);
            value.bytes.push_back(static_cast<uint8_t>(number >> shift));
        }
        value.shown = std::to_string(number);
        return value;
    }
    char digits[kLongestText + 1];
    // Pads with zeros to size_ characters: 123 in six digits gives "000123". As no value exceeds
    // largest_, the text is never longer than size_, and the buffer has one more byte for the
    // terminator.
    snprintf(digits, sizeof digits, format_ == UniqueFormat::Decimal ? "%0*llu" : "%0*llX", static_cast<int>(size_),
             static_cast<unsigned long long>(number));
    value.shown = digits;
    // The characters themselves go into the memory, without a terminating zero.
    value.bytes.assign(value.shown.begin(), value.shown.end());
    return value;
}

std::string UniqueDataScheme::logLine(const UniqueValue& value) const {
    return "Serial number " + value.shown + " at " + memoryWord(memory_) + " " + hexAddress(address_);
}

std::string UniqueDataScheme::sequence() const {
    std::string shape = std::string(uniqueFormatName(format_)) + " " + std::to_string(size_);
    if (isList()) return "list " + listName_ + " " + shape;
    return shape + " from " + std::to_string(first_) + " step " + std::to_string(step_);
}

UniqueDataRecord UniqueDataScheme::record(const UniqueValue& value, const Reservation& reservation) const {
    // `place` and the reservation's id are stored along with the value, which ties the record to
    // the reservation it came from.
    return UniqueDataRecord{memory_, address_, value.shown, lowerHex(value.bytes), value.place, reservation.id};
}

Result<UniqueDataScheme, UniqueDataProblem> parseUniqueDataScheme(const UniqueDataWords& words, uint32_t reach) {
    UniqueDataScheme scheme;
    SchemeReader reader(scheme);
    Result<void, UniqueDataProblem> read = reader.readWords(words);
    if (read && scheme.isList()) read = reader.readList();
    // Comes after readList, since a list may get its size only from its first value.
    if (read) read = reader.checkReach(reach);
    if (!read) return read.error();
    return scheme;
}

Result<void, UniqueDataProblem> checkUniqueDataWords(const UniqueDataWords& words) {
    UniqueDataScheme scheme;
    // The scheme here is thrown away; only the verdict counts. For a counter this includes the
    // step and whether the first value fits, for a list nothing about its lines.
    return SchemeReader(scheme).readWords(words);
}
