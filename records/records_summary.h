// What the records of a line say, read from any records target (a file of JSON lines, an
// SQLite or a PostgreSQL database): the boards per day, station and outcome, the unique
// data given to the boards that passed, and every board as a row of CSV for a spreadsheet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/result.h"
#include "records/records_store.h"

struct BoardCount {
    std::string day;      // YYYY-MM-DD in UTC, of the board's end (its start while it has none)
    std::string station;  // "" for records made before stations had names
    std::string outcome;  // "" while a board has no end
    uint64_t boards = 0;
};

struct GivenValue {
    uint64_t place = 0;
    std::string value;
    std::string station;
    std::string board;  // the record's id
};

struct RecordsSummary {
    uint64_t boards = 0;
    uint64_t passed = 0;
    uint64_t unfinished = 0;
    std::vector<BoardCount> counts;  // by day, then station, then outcome
    std::vector<GivenValue> given;   // the unique data of the boards that passed, by place
    uint64_t unreadableLines = 0;    // of a file of JSON lines, lines that hold no record
};

// Reads the boards of `target` whose day is `since` or later (YYYY-MM-DD, or an ISO 8601
// time in UTC; "" for all) and, when `csvPath` is not empty, writes them there as CSV
// (RFC 4180, UTF-8, CRLF; a cell that a spreadsheet would run as a formula is led by ').
// The CSV file appears whole or not at all.
Result<RecordsSummary, RecordsProblem> summarizeRecords(const std::string& target, const std::string& since,
                                                        const std::string& csvPath);

// The summary as lines for a person; values given twice are named.
std::string summaryText(const RecordsSummary& summary);

// One cell of CSV as summarizeRecords writes it.
std::string csvCell(const std::string& text);
