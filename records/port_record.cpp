/*
 * Turns events into lines and folds lines back into a PortRecord. On the way out, uniqueDataEvent
 * and its siblings list the fields, and eventLine escapes and joins them. On the way in,
 * applyEvent splits the line, picks a branch by kind and field count, and has numbers checked
 * before they are stored. The record is the only state, and order matters: a stage clears the
 * percent, and an acknowledged count goes to the image folded last.
 */
#include "records/port_record.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The backslash is escaped too, or a path holding \x41 as plain text would come back as A.
bool needsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\'; }

std::string escapeField(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (!needsEscape(c)) {
            out += static_cast<char>(c);
            continue;
        }
        char escaped[5];
        snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool unescapeField(const std::string& field, std::string* text) {
    text->clear();
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            *text += field[i];
            continue;
        }
        // An escape takes four characters, so its last digit at i + 3 must lie inside the field:
        // \x4 at the end is refused.
        if (i + 3 >= field.size() || field[i + 1] != 'x') return false;
        int high = hexValue(field[i + 2]);
        int low = hexValue(field[i + 3]);
        if (high < 0 || low < 0) return false;
        *text += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return true;
}

// Splits at raw TABs before unescaping, so an escaped TAB stays inside its field. An empty line
// still gives one empty field, so applyEvent can read f[0] without a check.
bool splitFields(const std::string& line, std::vector<std::string>* fields) {
    fields->clear();
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        std::string text;
        if (!unescapeField(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start), &text))
            return false;
        fields->push_back(text);
        if (tab == std::string::npos) return true;
        start = tab + 1;
    }
}

bool toNumber(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *value = strtod(text.c_str(), &end);
    // strtod accepts inf and nan, which isfinite refuses; errno catches a value out of range, and
    // *end catches trailing text such as 5x.
    return errno == 0 && *end == '\0' && std::isfinite(*value);
}

bool toUnsigned(const std::string& text, unsigned long long limit, unsigned long long* value) {
    // strtoull would take a sign and turn -1 into the largest value, so only digits get through.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    *value = strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && *value <= limit;
}

bool toU32(const std::string& text, uint32_t* value) {
    unsigned long long wide = 0;
    if (!toUnsigned(text, UINT32_MAX, &wide)) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
}

// Fills a local FileRecord and appends it only once its numbers have parsed, as toUnsigned may
// write its output before it refuses. The caller has checked that there are ten fields.
bool applyImage(PortRecord& record, const std::vector<std::string>& f) {
    FileRecord file;
    file.memory = f[1];
    file.path = f[2];
    if (!toUnsigned(f[3], UINT64_MAX, &file.fileSize) || !toU32(f[4], &file.lowestAddress) ||
        !toU32(f[5], &file.highestAddress) || !toU32(f[6], &file.sentBytes) || !toU32(f[7], &file.recordLines))
        return false;
    file.sha256 = f[8];
    file.format = f[9];
    record.files.push_back(file);
    return true;
}

bool isLowerHex(const std::string& text) { return text.find_first_not_of("0123456789abcdef") == std::string::npos; }

bool applyUniqueData(PortRecord& record, const std::vector<std::string>& f) {
    UniqueDataRecord unique;
    // uint64_t is unsigned long on some systems, and toUnsigned would not take its address, so the
    // place is read into a local first.
    unsigned long long place = 0;
    // isLowerHex accepts empty text, so the emptiness test stands beside it; the even length keeps
    // two digits to each byte.
    if ((f[1] != "flash" && f[1] != "eeprom") || !toU32(f[2], &unique.address) || f[4].empty() ||
        f[4].size() % 2 != 0 || !isLowerHex(f[4]) || !toUnsigned(f[5], UINT64_MAX, &place))
        return false;
    unique.memory = f[1];
    unique.value = f[3];
    unique.bytes = f[4];
    unique.place = place;
    unique.reservation = f[6];
    record.uniqueData = unique;
    return true;
}

bool applyJob(PortRecord& record, const std::vector<std::string>& f) {
    if (f[2].size() != 64 || !isLowerHex(f[2])) return false;
    record.job = JobRecord{f[1], f[2]};
    return true;
}

}  // namespace

// The order here is the one applyUniqueData reads by index, so the two change together.
std::vector<std::string> uniqueDataEvent(const UniqueDataRecord& u) {
    return {"unique", u.memory, std::to_string(u.address), u.value, u.bytes, std::to_string(u.place), u.reservation};
}

std::vector<std::string> recordPauseEvent(int milliseconds) { return {"pause", std::to_string(milliseconds)}; }

std::vector<std::string> jobEvent(const JobRecord& job) { return {"job", job.name, job.checksum}; }

std::string eventLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += '\t';
        line += escapeField(fields[i]);
    }
    return line + "\n";
}

bool splitEvent(const std::string& line, std::vector<std::string>* fields) { return splitFields(line, fields); }

bool applyEvent(PortRecord& record, const std::string& line) {
    std::vector<std::string> f;
    if (!splitFields(line, &f)) return false;
    const std::string& kind = f[0];
    if (kind == "log" && f.size() == 3) {
        double seconds = 0;
        if (!toNumber(f[1], &seconds)) return false;
        record.log.push_back(LogEntry{seconds, f[2]});
        return true;
    }
    if (kind == "stage" && f.size() == 2) {
        record.stage = f[1];
        // The old percent belongs to the stage before, so it goes back to negative, meaning none
        // yet.
        record.percent = -1;
        return true;
    }
    if (kind == "progress" && f.size() == 2) {
        double percent = 0;
        if (!toNumber(f[1], &percent)) return false;
        record.percent = percent;
        return true;
    }
    if (kind == "bootloader" && f.size() == 2) {
        record.bootloaderVersion = f[1];
        return true;
    }
    if (kind == "image" && f.size() == 10) return applyImage(record, f);
    if (kind == "acknowledged" && f.size() == 2) {
        if (record.files.empty()) return false;
        // The count replaces the old one rather than adding to it, and toU32 leaves it untouched
        // on a bad number.
        return toU32(f[1], &record.files.back().recordLinesSent);
    }
    if (kind == "unique" && f.size() == 7) return applyUniqueData(record, f);
    if (kind == "pause" && f.size() == 2) {
        unsigned long long pause = 0;
        if (!toUnsigned(f[1], 100, &pause)) return false;
        record.recordPauseMs = static_cast<int>(pause);
        return true;
    }
    if (kind == "job" && f.size() == 3) return applyJob(record, f);
    if (kind == "outcome" && f.size() == 3) {
        unsigned long long status = 0;
        if (f[1].empty() || !toUnsigned(f[2], 255, &status)) return false;
        record.outcome = f[1];
        record.exitStatus = static_cast<int>(status);
        record.finished = true;
        return true;
    }
    return false;
}
