// A board's record as one line of JSON: the line a file of JSON lines keeps and the spool
// keeps until its database takes it. The line is the station's record line
// (records/run_report.h: the count, the end time, the port object's keys) followed by the
// record's id and the station's own keys.
#pragma once

#include <optional>
#include <string>

#include "records/records_store.h"

std::string boardLineJson(const BoardRecord& record, const std::string& target = "");

// A board read back from such a line; lines of today's form, without the station's keys,
// read with those left empty. Returns nothing for a line that is no such record; `target`
// receives the line's target, "" when it names none.
std::optional<BoardRecord> parseBoardLine(const std::string& line, std::string* target = nullptr);

// `bytes` as text that any database takes: ill-formed UTF-8 and NUL bytes become U+FFFD,
// as the JSON of the records shows them.
std::string validText(const std::string& bytes);
