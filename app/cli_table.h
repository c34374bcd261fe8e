// What a multi-port run shows: on a terminal a table with one row per port, redrawn in
// place; at the end, on any output, a summary of every port and of what failed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "records/port_record.h"

struct TableRow {
    std::string port;  // "COM33"
    std::string device;
    std::string adapter;  // description and serial number, "-" when unknown
    std::string stage;
    std::string percent;
    std::string result;
};

class LiveTable {
public:
    explicit LiveTable(FILE* terminal) : out_(terminal) {}
    // Draws the header and the rows over the ones drawn before, each cut to the
    // terminal's width so that no row wraps and the cursor knows where to go back to.
    void draw(const std::vector<TableRow>& rows);

private:
    FILE* out_;
    int drawnLines_ = 0;
};

// `text` with every byte a terminal would act on (controls, DEL) shown as '?'; UTF-8 passes.
std::string printable(const std::string& text);

// Columns `text` takes on a terminal: one for each UTF-8 character.
size_t displayWidth(const std::string& text);

// `text` cut to at most `width` columns, never inside a UTF-8 character.
std::string cutToWidth(const std::string& text, size_t width);

// Rows of cells as lines, each column as wide as its widest cell, two blanks between.
std::vector<std::string> formatTable(const std::vector<std::vector<std::string>>& cells);

// Why a port's run failed, in words: its outcome's meaning, else its last log line.
std::string reasonOf(const PortRecord& record);

// The row of one port as the live table shows it; `ended` once its process is gone.
TableRow tableRow(const PortRecord& record, bool ended);

// The closing table (port, device, outcome, exit status, duration), then one line for
// each port that failed, with the reason.
void printSummary(FILE* out, const std::vector<PortRecord>& records);
