// Where the command line's runs take their boards' unique values from. Every run (a single
// port, several, a station) obtains its source here and nowhere else, so that the kind of
// records target alone decides which source it is.
#pragma once

#include <memory>
#include <string>

#include "platform/system/result.h"
#include "records/records_store.h"
#include "records/unique_data.h"
#include "records/unique_values.h"

// The source of the places `scheme` gives values for, for the records target `records`
// as --records takes it: the counter of the database when `store` (that target, opened)
// keeps one, so that every station of a line shares it; else the counter file beside a
// file of JSON lines (counterPathBeside). The store outlives the source it gives. The
// error is the sentence that says why the run cannot start.
Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> openUniqueValues(const UniqueDataScheme& scheme,
                                                                                const std::string& records,
                                                                                RecordsStore* store = nullptr);
