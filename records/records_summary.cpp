/*
 * Reads the boards of a records target one at a time through a callback that tallies them and,
 * when a CSV path is given, adds a row of text for the board. summarizeRecords runs that read,
 * then orders the tallies and writes the CSV file, so a read that fails part way leaves the CSV
 * path alone. summaryText turns the finished summary into lines without reading anything again,
 * and relies on the order of places that summarizeRecords has set.
 */
#include "records/records_summary.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <tuple>

#include "records/board_json.h"
#include "records/line_file.h"
#include "records/sql_connection.h"
#include "records/sql_store.h"
#include "records/target_text.h"

namespace {

using Take = std::function<void(const BoardRecord&)>;

// The header row. csvRowOf fills its cells by position in this same order, so a column added or
// moved here needs the same change there.
const char* const kCsvColumns[] = {
    "id",           "board",           "station",       "host",           "port",         "device",
    "adapter",      "adapter_serial",  "bootloader",    "outcome",        "exit_status",  "started",
    "ended",        "duration_s",      "unique_memory", "unique_address", "unique_value", "unique_bytes",
    "unique_place", "record_pause_ms", "job",           "job_checksum",   "flash_file",   "flash_sha256",
    "eeprom_file",  "eeprom_sha256"};

// The first ten characters of an ISO 8601 time are its date: "2026-12-16T08:30:00Z" gives
// "2026-12-16". With both times empty the day is "".
std::string dayOf(const BoardRecord& r) { return (r.ended.empty() ? r.started : r.ended).substr(0, 10); }

// Looks at `finished` first, so a board without an end is no pass even if its exit status reads 0.
bool passed(const BoardRecord& r) { return r.port.finished && r.port.exitStatus == 0; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DD, alone or leading an ISO 8601 time.
bool isDate(const std::string& text) {
    // The length is tested first, which keeps the indexed reads inside the text. After the tenth
    // character only a T may follow: "2026-12-16T08" is accepted, "2026-12-16 08" is not.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || (text.size() > 10 && text[10] != 'T')) return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(text[i])) return false;
    return true;
}

Result<uint64_t, RecordsProblem> readJsonLines(const std::string& path, const std::string& since, const Take& take) {
    Result<std::string, LineFileProblem> text = readWholeFile(path);
    if (!text) return failure(RecordsProblem::Unreachable, "The records file " + text.sentence());
    uint64_t unreadable = 0;
    for (const std::string& line : nonEmptyLines(text.value())) {
        std::optional<BoardRecord> record = parseBoardLine(line);
        if (!record) {
            // A line that cannot be parsed is counted and passed over, so one damaged line does
            // not hide the rest of the file.
            ++unreadable;
            continue;
        }
        // ISO 8601 times in UTC sort as plain text, and a longer text sorts after its own
        // beginning: "2026-12-16T08:00:00Z" is not below "2026-12-16", so the whole first day is
        // taken. An empty `since` lets everything through.
        if ((record->ended.empty() ? record->started : record->ended) >= since) take(*record);
    }
    return unreadable;
}

// Returns the number of unreadable lines, which only a file of JSON lines can have; a database
// read returns 0 or its error.
Result<uint64_t, RecordsProblem> readBoards(const std::string& target, const std::string& since, const Take& take) {
    TargetText text = parseTargetText(target);
    if (text.kind == TargetKind::JsonLines) return readJsonLines(text.rest, since, take);
    Result<std::unique_ptr<SqlConnection>, RecordsProblem> connection =
        text.kind == TargetKind::Sqlite ? openSqlite(text.rest, 10, false) : openPostgresql(text.rest, 10);
    if (!connection) return connection.error();
    std::string shown = text.kind == TargetKind::Sqlite ? target : shownRecordsTarget(target);
    Result<void, RecordsProblem> read = readSqlBoards(*connection.value(), shown, since, take);
    if (!read) return read.error();
    return uint64_t{0};
}

// Pads to four digits and grows beyond that: 31 gives 0x001F, 65536 gives 0x10000. The longest
// 32-bit value needs 11 bytes with its end, so 16 are enough.
std::string hexAddress(uint32_t address) {
    char text[16];
    snprintf(text, sizeof text, "0x%04X", address);
    return text;
}

// Takes the first file recorded for the memory; with none the cell stays empty.
std::string fileOf(const BoardRecord& r, const char* memory, bool digest) {
    for (const FileRecord& f : r.port.files)
        if (f.memory == memory) return digest ? f.sha256 : f.path;
    return "";
}

std::string csvRow(const std::vector<std::string>& cells) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) row += (i > 0 ? "," : "") + csvCell(cells[i]);
    return row + "\r\n";
}

// An unfinished board leaves its exit status and duration blank, since a 0 there would read as a
// pass that took no time. Blank cells still get their comma, which keeps later cells under their
// headings.
std::string csvRowOf(const BoardRecord& r) {
    const std::optional<UniqueDataRecord>& u = r.port.uniqueData;
    const std::optional<JobRecord>& job = r.port.job;
    char duration[40];
    snprintf(duration, sizeof duration, "%.3f", r.port.durationSeconds);
    return csvRow({r.id,
                   std::to_string(r.board),
                   r.station,
                   r.host,
                   std::to_string(r.port.number),
                   r.port.device,
                   r.port.description.value_or(""),
                   r.port.serialNumber.value_or(""),
                   r.port.bootloaderVersion.value_or(""),
                   r.port.outcome,
                   r.port.finished ? std::to_string(r.port.exitStatus) : "",
                   r.started,
                   r.ended,
                   r.port.finished ? duration : "",
                   u ? u->memory : "",
                   u ? hexAddress(u->address) : "",
                   u ? u->value : "",
                   u ? u->bytes : "",
                   u ? std::to_string(u->place) : "",
                   std::to_string(r.port.recordPauseMs),
                   job ? job->name : "",
                   job ? job->checksum : "",
                   fileOf(r, "flash", false),
                   fileOf(r, "flash", true),
                   fileOf(r, "eeprom", false),
                   fileOf(r, "eeprom", true)});
}

// Failed boards are not counted here; summaryText derives them. The key's order of day, station
// and outcome is also the order in which the map is later copied into the summary, and a new key
// starts at 0.
void count(RecordsSummary& summary, std::map<std::tuple<std::string, std::string, std::string>, uint64_t>& counts,
           const BoardRecord& r) {
    ++summary.boards;
    if (!r.port.finished) ++summary.unfinished;
    if (passed(r)) ++summary.passed;
    ++counts[{dayOf(r), r.station, r.port.finished ? r.port.outcome : ""}];
    const std::optional<UniqueDataRecord>& u = r.port.uniqueData;
    if (passed(r) && u) summary.given.push_back(GivenValue{u->place, u->value, r.station, r.id});
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Needs `given` sorted by place. Neighbours whose places are equal or one apart form a run: places
// 5, 6, 6, 9 give "5 to 6" and "9 to 9".
std::string givenText(const std::vector<GivenValue>& given) {
    if (given.empty()) return "No unique data was given to a board that passed.\n";
    std::string out = "Unique data given to the boards that passed: " + std::to_string(given.size()) + " values.\n";
    size_t first = 0;
    // Goes one past the last value so that the final run is closed too; `runs` tests the index
    // before it reads given[i].
    for (size_t i = 1; i <= given.size(); ++i) {
        bool runs = i < given.size() && given[i].place <= given[i - 1].place + 1;
        if (runs) continue;
        const GivenValue& a = given[first];
        const GivenValue& b = given[i - 1];
        out += "  places " + std::to_string(a.place) + " to " + std::to_string(b.place) + ": " + a.value + " to " +
               b.value + "\n";
        first = i;
    }
    // Groups by value and not by place, so one value given at two different places is reported as
    // well. The pointers lead into `given`, which stays unchanged while the map is in use.
    std::map<std::string, std::vector<const GivenValue*>> byValue;
    for (const GivenValue& g : given) byValue[g.value].push_back(&g);
    for (const auto& value : byValue) {
        if (value.second.size() < 2) continue;
        out += "Given to " + std::to_string(value.second.size()) + " boards that passed: " + value.first + " (records";
        for (const GivenValue* g : value.second) out += " " + g->board;
        out += ").\n";
    }
    return out;
}

}  // namespace

std::string csvCell(const std::string& text) {
    std::string cell = validText(text);
    // A spreadsheet runs a cell led by one of these as a formula, whatever the record holds.
    if (!cell.empty() && std::string("=+-@\t\r").find(cell[0]) != std::string::npos) cell = "'" + cell;
    // Comes after the apostrophe, so that it lands inside the quotes: =1,2 becomes "'=1,2". Inner
    // quotes are doubled: a"b becomes "a""b".
    if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

Result<RecordsSummary, RecordsProblem> summarizeRecords(const std::string& target, const std::string& since,
                                                        const std::string& csvPath) {
    // `since` is compared as text later on, where a day in another form would pick the wrong
    // boards without any error, so it is refused before the target is opened.
    if (!since.empty() && !isDate(since))
        return failure(RecordsProblem::Wrong, "The day to start from is no date: " + since + " (2026-12-16, say).");
    RecordsSummary summary;
    std::map<std::tuple<std::string, std::string, std::string>, uint64_t> counts;
    // Starts with the header, so a target without matching boards still gives a CSV file with its
    // columns named.
    std::string csv = csvRow(std::vector<std::string>(std::begin(kCsvColumns), std::end(kCsvColumns)));
    Result<uint64_t, RecordsProblem> read = readBoards(target, since, [&](const BoardRecord& r) {
        count(summary, counts, r);
        if (!csvPath.empty()) csv += csvRowOf(r);
    });
    if (!read) return read.error();
    summary.unreadableLines = read.value();
    for (const auto& c : counts)
        summary.counts.push_back(
            BoardCount{std::get<0>(c.first), std::get<1>(c.first), std::get<2>(c.first), c.second});
    // A stable sort keeps boards with the same place in the order they were read.
    std::stable_sort(summary.given.begin(), summary.given.end(),
                     [](const GivenValue& a, const GivenValue& b) { return a.place < b.place; });
    if (!csvPath.empty()) {
        Result<void, LineFileProblem> written = replaceWholeFile(csvPath, csv);
        if (!written) return failure(RecordsProblem::Wrong, "The CSV file " + written.sentence());
    }
    return summary;
}

std::string summaryText(const RecordsSummary& s) {
    std::string out = "Boards " + std::to_string(s.boards) + ": " + std::to_string(s.passed) + " passed, " +
                      std::to_string(s.boards - s.passed - s.unfinished) + " failed, " + std::to_string(s.unfinished) +
                      " unfinished.\n";
    // 7 is the length of the heading "Station", the least width; a longer station name widens the
    // column for all rows.
    size_t stationWidth = 7;
    for (const BoardCount& c : s.counts) stationWidth = std::max(stationWidth, c.station.size());
    out += padded("Day", 12) + padded("Station", stationWidth + 2) + padded("Outcome", 16) + "Boards\n";
    for (const BoardCount& c : s.counts)
        out += padded(c.day, 12) + padded(c.station.empty() ? "-" : c.station, stationWidth + 2) +
               padded(c.outcome.empty() ? "(unfinished)" : c.outcome, 16) + std::to_string(c.boards) + "\n";
    out += givenText(s.given);
    if (s.unreadableLines > 0)
        out += std::to_string(s.unreadableLines) + " lines of the file hold no record and are left out.\n";
    return out;
}
