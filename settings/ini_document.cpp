#include "settings/ini_document.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/system/files.h"

struct IniItem {
    std::string name;
    std::string raw;  // as in the file, one pair of enclosing quotes removed
    bool quoted = false;
    std::string comment;  // whole comment lines joined by CR LF
};

struct IniSection {
    std::string name;
    std::string comment;
    std::vector<IniItem> items;
};

struct IniDocument {
    bool sorted = true;
    std::string header;
    std::string trailer;
    std::vector<IniSection> sections;
};

namespace {

constexpr size_t kMaxLineBytes = 255;
constexpr size_t kChunkBytes = 80;
const char kLineEnd[] = "\r\n";

// ---------------------------------------------------------------- names

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
    return std::string(begin, end);
}

std::string trimmed(const std::string& text) { return trimmed(text.data(), text.data() + text.size()); }

// Byte order with ASCII letter case ignored; a prefix sorts first.
int compareNames(const std::string& a, const std::string& b) {
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        unsigned char x = static_cast<unsigned char>(lowerAscii(a[i]));
        unsigned char y = static_cast<unsigned char>(lowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool sameName(const std::string& a, const std::string& b) { return compareNames(a, b) == 0; }

bool nameLess(const std::string& a, const std::string& b) { return compareNames(a, b) < 0; }

// Same-named sections stay apart; a lookup takes the first item in the first section.
const IniItem* findItem(IniDocument* document, const std::string& section, const std::string& key) {
    for (const IniSection& candidate : document->sections) {
        if (!sameName(candidate.name, section)) continue;
        for (const IniItem& item : candidate.items)
            if (sameName(item.name, key)) return &item;
    }
    return nullptr;
}

// ---------------------------------------------------------------- values

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    char lower = lowerAscii(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

bool isBlankText(const std::string& text) { return std::all_of(text.begin(), text.end(), isBlank); }

// [blanks][+|-]digits[blanks], within the signed 32-bit range.
bool parseInteger(const std::string& text, int* value) {
    size_t i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n || !isDigit(text[i])) return false;
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long magnitude = 0;
    for (; i < n && isDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > limit) return false;
    }
    while (i < n && isBlank(text[i])) ++i;
    if (i != n) return false;
    *value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

std::string escaped(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char byte = static_cast<unsigned char>(*p);
        switch (byte) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += static_cast<char>(byte);
                }
        }
    }
    return out;
}

// Writes the unescaped text into `out` (room for raw.size() + 1 bytes: it never grows).
void unescapeInto(const std::string& raw, char* out) {
    size_t n = raw.size();
    for (size_t i = 0; i < n; ++i) {
        char c = raw[i];
        if (c != '\\') {
            *out++ = c;
            continue;
        }
        if (++i == n) break;  // a backslash ending the value is dropped
        char next = raw[i];
        if (next == 'n') {
            *out++ = '\n';
        } else if (next == 'r') {
            *out++ = '\r';
        } else if (next == 't') {
            *out++ = '\t';
        } else if (next == 'x' && i + 2 < n && hexValue(raw[i + 1]) >= 0 && hexValue(raw[i + 2]) >= 0) {
            char byte = static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
            if (byte != '\0') *out++ = byte;  // a text cannot hold a zero byte
            i += 2;
        } else {
            *out++ = next;  // also 'x' without two hex digits after it
        }
    }
    *out = '\0';
}

// ---------------------------------------------------------------- reading

// Classifies the name ending " Line" + digits: 0 none, 1 the number one, 2 another.
int lineSuffixKind(const std::string& name, size_t* baseLength) {
    size_t end = name.size();
    size_t digits = end;
    while (digits > 0 && isDigit(name[digits - 1])) --digits;
    static const char kMarker[] = " Line";
    const size_t markerLength = sizeof kMarker - 1;
    if (digits == end || digits < markerLength) return 0;
    if (name.compare(digits - markerLength, markerLength, kMarker) != 0) return 0;
    *baseLength = digits - markerLength;
    size_t firstNonZero = digits;
    while (firstNonZero < end && name[firstNonZero] == '0') ++firstNonZero;
    return (firstNonZero == end - 1 && name[firstNonZero] == '1') ? 1 : 2;
}

void appendComment(std::string& target, const std::string& comment) {
    if (comment.empty()) return;
    if (!target.empty()) target += kLineEnd;
    target += comment;
}

// Joins each run "x Line0001", "x Line0002"... into one item "x", in file order.
void joinLineRuns(IniSection& section) {
    std::vector<IniItem> joined;
    joined.reserve(section.items.size());
    std::vector<IniItem>& items = section.items;
    size_t i = 0;
    while (i < items.size()) {
        size_t baseLength = 0;
        if (lineSuffixKind(items[i].name, &baseLength) != 1) {
            joined.push_back(std::move(items[i++]));
            continue;
        }
        IniItem run = std::move(items[i++]);
        run.name = trimmed(run.name.substr(0, baseLength));
        size_t ignored = 0;
        while (i < items.size() && lineSuffixKind(items[i].name, &ignored) == 2) {
            run.raw += items[i].raw;
            appendComment(run.comment, items[i].comment);
            ++i;
        }
        joined.push_back(std::move(run));
    }
    items.swap(joined);
}

void sortDocument(IniDocument& document) {
    auto bySectionName = [](const IniSection& a, const IniSection& b) { return nameLess(a.name, b.name); };
    auto byItemName = [](const IniItem& a, const IniItem& b) { return nameLess(a.name, b.name); };
    std::stable_sort(document.sections.begin(), document.sections.end(), bySectionName);
    for (IniSection& section : document.sections)
        std::stable_sort(section.items.begin(), section.items.end(), byItemName);
}

// Turns lines into sections, items and comment texts.
class LineParser {
public:
    explicit LineParser(IniDocument& document) : document_(document) {}

    void takeLine(const char* line, size_t length) {
        const char* end = line + length;
        const char* p = line;
        while (p < end && isBlank(*p)) ++p;
        if (p < end && *p == ';') {
            appendComment(gathered_, std::string(line, length));
        } else if (!(p < end && *p == '[' && takeSectionHeader(p, end)) && !takeItem(p, end)) {
            takeOtherLine();
        }
    }

    void finish() {
        document_.trailer = gathered_;
        gathered_.clear();
        for (IniSection& section : document_.sections) joinLineRuns(section);
        if (document_.sorted) sortDocument(document_);
    }

private:
    bool takeSectionHeader(const char* p, const char* end) {
        const char* close = end;
        while (close > p && close[-1] != ']') --close;
        if (close == p) return false;
        for (const char* q = close; q < end; ++q)
            if (!isBlank(*q)) return false;
        std::string name = trimmed(p + 1, close - 1);
        if (name.empty()) return false;
        IniSection section;
        section.name = std::move(name);
        section.comment.swap(gathered_);
        document_.sections.push_back(std::move(section));
        return true;
    }

    bool takeItem(const char* p, const char* end) {
        const char* equals = static_cast<const char*>(memchr(p, '=', end - p));
        if (equals == nullptr) return false;
        std::string name = trimmed(p, equals);
        std::string value = trimmed(equals + 1, end);
        if (name.empty() || value.empty()) return false;
        if (document_.sections.empty()) {  // above the first header: dropped
            gathered_.clear();
            return true;
        }
        IniItem item;
        item.name = std::move(name);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            item.raw = value.substr(1, value.size() - 2);
            item.quoted = true;
        } else {
            item.raw = std::move(value);
        }
        item.comment.swap(gathered_);
        document_.sections.back().items.push_back(std::move(item));
        return true;
    }

    void takeOtherLine() {
        if (document_.sections.empty() && !headerTaken_ && !gathered_.empty()) {
            document_.header.swap(gathered_);
            headerTaken_ = true;
        }
    }

    IniDocument& document_;
    std::string gathered_;
    bool headerTaken_ = false;
};

// Cuts the byte stream into lines: CR, LF, CR LF, LF CR and NUL end a line; bytes past
// the first 255 of a line are skipped. Memory stays bounded by one line.
class LineSplitter {
public:
    explicit LineSplitter(LineParser& parser) : parser_(parser) {}

    void feed(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            char c = data[i];
            if ((c == '\n' && previousEnd_ == '\r') || (c == '\r' && previousEnd_ == '\n')) {
                previousEnd_ = 0;  // second half of a CR LF or LF CR pair
                continue;
            }
            if (c == '\r' || c == '\n' || c == '\0') {
                endLine();
                previousEnd_ = c;
                continue;
            }
            previousEnd_ = 0;
            if (length_ < kMaxLineBytes) line_[length_++] = c;
            pending_ = true;
        }
    }

    void finish() {
        if (pending_) endLine();
    }

private:
    void endLine() {
        parser_.takeLine(line_, length_);
        length_ = 0;
        pending_ = false;
    }

    LineParser& parser_;
    char line_[kMaxLineBytes];
    size_t length_ = 0;
    bool pending_ = false;
    char previousEnd_ = 0;
};

// The bound holds even for a file that grows after it was opened.
int parseFile(File& file, IniDocument& document) {
    LineParser parser(document);
    LineSplitter splitter(parser);
    std::vector<char> buffer(1 << 16);
    long long count;
    long total = 0;
    while ((count = file.read(buffer.data(), buffer.size())) > 0) {
        total += static_cast<long>(count);
        if (total > kIniMaxFileBytes) return kIniErrTooLarge;
        splitter.feed(buffer.data(), static_cast<size_t>(count));
    }
    if (count < 0) return kIniErrIo;
    splitter.finish();
    parser.finish();
    return 0;
}

// ---------------------------------------------------------------- writing the text

void appendItemLine(std::string& out, const std::string& name, const std::string& value, bool quoted) {
    out += name;
    out += " = ";
    if (quoted) out += '"';
    out += value;
    if (quoted) out += '"';
    out += kLineEnd;
}

void appendItem(std::string& out, const IniItem& item) {
    if (!item.comment.empty()) {
        out += item.comment;
        out += kLineEnd;
    }
    if (item.raw.size() <= kChunkBytes) {
        appendItemLine(out, item.name, item.raw, item.quoted);
        return;
    }
    char suffix[32];
    unsigned long lineNumber = 1;
    for (size_t start = 0; start < item.raw.size(); start += kChunkBytes, ++lineNumber) {
        snprintf(suffix, sizeof suffix, " Line%04lu", lineNumber);
        appendItemLine(out, item.name + suffix, item.raw.substr(start, kChunkBytes), item.quoted);
    }
}

std::string documentText(const IniDocument& document) {
    std::string out;
    if (!document.header.empty()) {
        out += document.header;
        out += kLineEnd;
        out += kLineEnd;
    }
    for (const IniSection& section : document.sections) {
        if (!section.comment.empty()) {
            out += section.comment;
            out += kLineEnd;
        }
        out += '[';
        out += section.name;
        out += ']';
        out += kLineEnd;
        for (const IniItem& item : section.items) appendItem(out, item);
        out += kLineEnd;
    }
    if (!document.trailer.empty()) {
        out += document.trailer;
        out += kLineEnd;
    }
    return out;
}

// ---------------------------------------------------------------- putting

bool hasLineBreak(const std::string& name) { return name.find_first_of("\r\n") != std::string::npos; }

bool validSectionName(const std::string& name) { return !name.empty() && !hasLineBreak(name); }

bool validKey(const std::string& key) {
    return !key.empty() && !hasLineBreak(key) && key.find('=') == std::string::npos && key[0] != '[' && key[0] != ';';
}

IniSection& sectionForPut(IniDocument& document, const std::string& name, const std::string& key) {
    IniSection* firstSameName = nullptr;
    for (IniSection& section : document.sections) {
        if (!sameName(section.name, name)) continue;
        if (firstSameName == nullptr) firstSameName = &section;
        for (const IniItem& item : section.items)
            if (sameName(item.name, key)) return section;
    }
    if (firstSameName != nullptr) return *firstSameName;
    IniSection created;
    created.name = name;
    auto place = document.sections.end();
    if (document.sorted) {
        place = std::upper_bound(document.sections.begin(), document.sections.end(), created,
                                 [](const IniSection& a, const IniSection& b) { return nameLess(a.name, b.name); });
    }
    return *document.sections.insert(place, std::move(created));
}

int putRaw(IniDocument* document, const char* section, const char* key, std::string raw, bool quoted) {
    if (document == nullptr || section == nullptr || key == nullptr) return kIniErrArgument;
    try {
        std::string sectionName = trimmed(std::string(section));
        std::string keyName = trimmed(std::string(key));
        if (!validSectionName(sectionName) || !validKey(keyName)) return kIniErrArgument;
        IniSection& target = sectionForPut(*document, sectionName, keyName);
        std::vector<IniItem>& items = target.items;
        IniItem item;
        for (const IniItem& old : items)  // the user's comments on a replaced item stay
            if (sameName(old.name, keyName)) appendComment(item.comment, old.comment);
        items.erase(
            std::remove_if(items.begin(), items.end(), [&](const IniItem& old) { return sameName(old.name, keyName); }),
            items.end());
        item.name = std::move(keyName);
        item.raw = std::move(raw);
        item.quoted = quoted;
        auto place = items.end();
        if (document->sorted) {
            place = std::upper_bound(items.begin(), items.end(), item,
                                     [](const IniItem& a, const IniItem& b) { return nameLess(a.name, b.name); });
        }
        items.insert(place, std::move(item));
        return 0;
    } catch (const std::bad_alloc&) {
        return kIniErrNoMemory;
    }
}

}  // namespace

// ---------------------------------------------------------------- public operations

IniDocument* Ini_New(int sorted) {
    IniDocument* document = new (std::nothrow) IniDocument;
    if (document != nullptr) document->sorted = sorted != 0;
    return document;
}

namespace {
int openSettingsFile(const char* path, File* file);  // below, with the other file steps
}

int Ini_ReadFromFile(IniDocument* document, const char* path) {
    if (document == nullptr || path == nullptr) return kIniErrArgument;
    File file;
    int failure = openSettingsFile(path, &file);
    if (failure != 0) return failure;
    int result;
    try {
        IniDocument loaded;
        loaded.sorted = document->sorted;
        result = parseFile(file, loaded);
        if (result == 0) *document = std::move(loaded);
    } catch (const std::bad_alloc&) {
        result = kIniErrNoMemory;
    }
    return result;
}

int Ini_GetInt(IniDocument* document, const char* section, const char* key, int* value) {
    if (document == nullptr || section == nullptr || key == nullptr || value == nullptr) return kIniErrArgument;
    try {
        const IniItem* item = findItem(document, trimmed(std::string(section)), trimmed(std::string(key)));
        if (item == nullptr || isBlankText(item->raw)) return 0;
        return parseInteger(item->raw, value) ? 1 : kIniErrNotInteger;
    } catch (const std::bad_alloc&) {
        return kIniErrNoMemory;
    }
}

int Ini_GetStringCopy(IniDocument* document, const char* section, const char* key, char** out) {
    if (out != nullptr) *out = nullptr;
    if (document == nullptr || section == nullptr || key == nullptr || out == nullptr) return kIniErrArgument;
    try {
        const IniItem* item = findItem(document, trimmed(std::string(section)), trimmed(std::string(key)));
        if (item == nullptr) return 0;
        char* copy = static_cast<char*>(malloc(item->raw.size() + 1));
        if (copy == nullptr) return kIniErrNoMemory;
        unescapeInto(item->raw, copy);
        *out = copy;
        return 1;
    } catch (const std::bad_alloc&) {
        return kIniErrNoMemory;
    }
}

int Ini_PutInt(IniDocument* document, const char* section, const char* key, int value) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", value);
    return putRaw(document, section, key, digits, false);
}

int Ini_PutString(IniDocument* document, const char* section, const char* key, const char* text) {
    if (text == nullptr) return kIniErrArgument;
    try {
        return putRaw(document, section, key, escaped(text), true);
    } catch (const std::bad_alloc&) {
        return kIniErrNoMemory;
    }
}

void Ini_Dispose(IniDocument* document) { delete document; }

namespace {
int writeSettingsFile(const char* path, const std::string& text);  // below, with the other file steps
}

int Ini_WriteToFile(IniDocument* document, const char* path) {
    if (document == nullptr || path == nullptr || path[0] == '\0') return kIniErrArgument;
    try {
        return writeSettingsFile(path, documentText(*document));
    } catch (const std::bad_alloc&) {
        return kIniErrNoMemory;
    }
}

// ==================================================================================
// The file on disk, through the platform's files: only a regular file is read, never
// waited on; the temporary file must be created exclusively (never through a planted
// link), flushed to the disk and put in the target's place in one step, so that a crash
// or a failed step at any moment leaves either the old file or the complete new one.
// ==================================================================================

namespace {

IniFaultHook faultHook = nullptr;

bool injectedFault(IniWriteStep step) { return faultHook != nullptr && faultHook(step); }

// Opens a regular file of at most kIniMaxFileBytes for reading. Returns 0, or the
// IniResult that tells why not. The platform looks at the path before it opens and again
// at the open file, so nothing that waits (a FIFO, a terminal) is ever opened.
int openSettingsFile(const char* path, File* file) {
    uint64_t size = 0;
    FileError error;
    if (!openRegularFileForReading(path, file, &size, &error)) {
        if (error.problem == FileProblem::NotFound) return kIniErrNoFile;
        return error.problem == FileProblem::NotRegular ? kIniErrNotFile : kIniErrIo;
    }
    if (size > static_cast<uint64_t>(kIniMaxFileBytes)) {
        file->close();
        return kIniErrTooLarge;
    }
    return 0;
}

// The file that a write to `path` must replace: `path` itself, or where its chain of
// symbolic links ends (also when that end does not exist yet). Replacing the link itself
// would cut it off from the file it stands for, which would keep the old settings.
bool resolveLinks(const std::string& path, std::string* resolved) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        FileError error;
        PathFacts facts = examinePath(current, false, &error);
        if (facts.kind != PathKind::Link) {
            *resolved = current;
            return facts.kind != PathKind::Unknown;
        }
        std::string next;
        if (!readLink(current, &next)) return false;
        current = isAbsolutePath(next) ? next : joinPath(folderOfPath(current), next);
    }
    return false;  // a loop of links
}

// An existing target must be a regular file that opens for reading and writing and
// carries a write bit (so that a file marked read-only stays so even for root); a missing
// one must be creatable. A FIFO or a device is never opened.
bool targetWritable(const std::string& path, PathFacts* existing) {
    if (injectedFault(kIniStepCheckTarget)) return false;
    *existing = examinePath(path, false);
    if (existing->kind == PathKind::Unknown) return false;
    if (existing->kind != PathKind::Missing)
        return existing->kind == PathKind::Regular && !existing->readOnly && fileWritable(path);
    File probe;
    if (!createNewFile(path, 0644, &probe, nullptr)) return false;
    probe.close();
    removeFile(path);
    return true;
}

// Creates "ini$$N.CVI" for the first N from 0 to 999 that is free; false when none can be
// had.
bool createTempFile(const std::string& folder, int mode, File* file, std::string* tempPath) {
    if (injectedFault(kIniStepCreateTemp)) return false;
    int denied = 0;
    for (int number = 0; number <= 999; ++number) {
        std::string candidate = joinPath(folder, "ini$$" + std::to_string(number) + ".CVI");
        FileError error;
        if (createNewFile(candidate, mode, file, &error)) {
            *tempPath = candidate;
            return true;
        }
        if (error.problem == FileProblem::Exists) continue;
        if (error.problem == FileProblem::Denied && ++denied <= 100) continue;
        return false;
    }
    return false;
}

bool writeText(File& file, const std::string& text) {
    size_t length = text.size();
    if (injectedFault(kIniStepWrite)) length /= 2;  // what a full disk leaves behind
    return file.writeAll(text.data(), length) && length == text.size();
}

bool flushFile(File& file) { return !injectedFault(kIniStepSync) && file.flushToDisk(); }

bool closeFile(File& file) {
    bool closed = file.close();
    return closed && !injectedFault(kIniStepClose);
}

int writeSettingsFile(const char* linkOrPath, const std::string& text) {
    std::string target;
    if (!resolveLinks(linkOrPath, &target)) return kIniErrIo;
    PathFacts existing;
    if (!targetWritable(target, &existing)) return kIniErrIo;
    // A replaced file keeps its permissions; a new one gets the usual 0644.
    int mode = existing.kind == PathKind::Regular ? existing.permissions : 0644;
    File file;
    std::string tempPath;
    if (!createTempFile(folderOfPath(target), mode, &file, &tempPath)) return kIniErrIo;
    bool written = writeText(file, text) && flushFile(file);
    bool closed = closeFile(file);
    if (!written || !closed || injectedFault(kIniStepReplace) || !replaceFile(tempPath, target, nullptr)) {
        removeFile(tempPath);
        return kIniErrIo;
    }
    return 0;
}

}  // namespace

void Ini_SetWriteFaultHook(IniFaultHook hook) { faultHook = hook; }
