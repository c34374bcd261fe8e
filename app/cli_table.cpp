/*
 * Turns port records into text: a table redrawn in place while the ports run, and a closing
 * summary with the reason for each failure. tableRow makes the cells of one record,
 * LiveTable::draw puts them on the terminal, and printSummary builds its own cells from the
 * finished records. Both tables are aligned by formatTable, which measures in characters rather
 * than bytes, as cutToWidth does, so UTF-8 device names keep the columns straight.
 */
#include "app/cli_table.h"

#include <algorithm>
#include <cstring>

#include "link/outcome.h"
#include "platform/system/console.h"

namespace {

constexpr int kColumnGap = 2;

size_t terminalColumns(FILE* out) {
    int width = terminalWidth(out);
    return width > 1 ? static_cast<size_t>(width) : 80;
}

std::string stageText(const PortRecord& r, bool ended) {
    // An exit status of 0 is not enough: a port that ended without its record being finished shows
    // as failed.
    if (ended) return r.exitStatus == 0 && r.finished ? "done" : "failed";
    if (r.stage == "connect") return "connecting";
    if (r.stage == "start") return "starting";
    if (r.stage.empty()) return "waiting";
    return r.stage;
}

}  // namespace

// Bytes a terminal would act on are shown as '?'; UTF-8 passes.
std::string printable(const std::string& text) {
    std::string out = text;
    // Without the cast, UTF-8 bytes would be negative where char is signed and would all turn into
    // '?'. One byte replaces one byte, so the length stays the same.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Counts the bytes that do not continue a UTF-8 sequence, so each character is one column: the
// three bytes E2 96 88 count as 1. Escape sequences are not recognised and would be counted as
// text.
size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++width;
    return width;
}

std::string cutToWidth(const std::string& text, size_t width) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a byte that begins a character raises the count, and the cut falls just before the
        // first one too many, so no sequence is split. With "abc" and width 2, seen is 2 at 'c'
        // and "ab" is returned.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == width) return text.substr(0, i);
    }
    return text;
}

std::vector<std::string> formatTable(const std::vector<std::vector<std::string>>& cells) {
    std::vector<size_t> widths;
    for (const auto& row : cells)
        for (size_t c = 0; c < row.size(); ++c) {
            // Rows may differ in length; a column exists as soon as one row reaches it.
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    std::vector<std::string> lines;
    for (const auto& row : cells) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // The width is the column's maximum, so the subtraction cannot go below zero. "Port"
            // over "COM33" gets 5 - 4 + 2 = 3 spaces. The last cell is not padded, which keeps
            // line ends free of spaces.
            if (c + 1 < row.size()) line += std::string(widths[c] - displayWidth(row[c]) + kColumnGap, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

std::string reasonOf(const PortRecord& r) {
    int count = 0;
    const OutcomeInfo* table = outcomeTable(&count);
    // Name and exit status must both match: a record whose status is not the usual one for its
    // outcome gets its last log line as the reason instead.
    for (int i = 0; i < count; ++i)
        if (r.outcome == table[i].name && table[i].exitStatus == r.exitStatus) return table[i].meaning;
    return r.log.empty() ? "no reason known" : r.log.back().text;
}

void LiveTable::draw(const std::vector<TableRow>& rows) {
    // What changes comes first, so that a narrow terminal cuts the device names instead.
    std::vector<std::vector<std::string>> cells{{"Port", "Stage", "%", "Result", "Device", "Adapter"}};
    for (const TableRow& r : rows)
        cells.push_back({r.port, r.stage, r.percent, printable(r.result), printable(r.device), printable(r.adapter)});
    // One column less than the terminal, so that a full line does not wrap and upset the count of
    // lines to go up.
    size_t width = terminalColumns(out_) - 1;
    std::string screen;
    if (drawnLines_ > 0) screen += "\033[" + std::to_string(drawnLines_) + "A";
    for (const std::string& line : formatTable(cells)) screen += "\r\033[2K" + cutToWidth(line, width) + "\n";
    // The heading is among the cells, so three ports make four lines.
    drawnLines_ = static_cast<int>(cells.size());
    fwrite(screen.data(), 1, screen.size(), out_);
    fflush(out_);
}

TableRow tableRow(const PortRecord& r, bool ended) {
    TableRow row;
    row.port = "COM" + std::to_string(r.number);
    row.device = r.device;
    row.adapter = r.description.value_or("-");
    if (r.serialNumber) row.adapter += " #" + *r.serialNumber;
    row.stage = stageText(r, ended);
    // A negative percentage leaves the cell empty. The fraction is dropped, not rounded, so 99.9
    // shows as 99%.
    if (r.percent >= 0 && !ended) row.percent = std::to_string(static_cast<int>(r.percent)) + "%";
    if (ended) row.result = r.outcome + (r.exitStatus != 0 ? " (" + std::to_string(r.exitStatus) + ")" : "");
    return row;
}

void printSummary(FILE* out, const std::vector<PortRecord>& records) {
    std::vector<std::vector<std::string>> cells{{"Port", "Device", "Outcome", "Exit", "Duration"}};
    char seconds[32];
    for (const PortRecord& r : records) {
        snprintf(seconds, sizeof seconds, "%.1f s", r.durationSeconds);
        cells.push_back(
            {"COM" + std::to_string(r.number), printable(r.device), r.outcome, std::to_string(r.exitStatus), seconds});
    }
    std::string text = "\n";
    for (const std::string& line : formatTable(cells)) text += line + "\n";
    int failed = 0;
    for (const PortRecord& r : records) {
        // Here the exit status alone decides between success and failure.
        if (r.exitStatus == 0) continue;
        ++failed;
        text += "COM" + std::to_string(r.number) + " failed: " + r.outcome + ", exit status " +
                std::to_string(r.exitStatus) + ": " + printable(reasonOf(r)) + "\n";
    }
    if (failed == 0)
        text += "All " + std::to_string(records.size()) + " ports succeeded.\n";
    else
        text += std::to_string(failed) + " of " + std::to_string(records.size()) + " ports failed.\n";
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
}
