// Where the command line's runs take their boards' unique values from. Every run (a single
// port, several, a station) obtains its source here and nowhere else, so that the kind of
// records target alone decides which source it is.
#pragma once

#include <memory>
#include <string>

#include "platform/system/result.h"
#include "records/unique_data.h"
#include "records/unique_values.h"

// The source of the places `scheme` gives values for, for the records target `records`
// as --records takes it: the counter in the database a database target names, so that
// every station of a line shares it (its spool in `spoolFolder`); else the counter file
// beside a file of JSON lines (counterPathBeside). The error is the sentence that says why
// the run cannot start.
Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> openUniqueValues(const UniqueDataScheme& scheme,
                                                                                const std::string& records);

// A database settles a board's value in the transaction that records the board's end, so
// the board's own process leaves it to the record; a counter file is settled by that
// process as soon as the board has ended.
bool valueSettledWithRecord(const std::string& records);

// The settings folder, where a database's spool lies on this PC's own disk; "" when there
// is none.
std::string settingsFolder();
