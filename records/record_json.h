// The JSON objects of a board's record that the run report, the station's record lines
// and the live events share, so that each appears in one form wherever it is written.
// Internal to the records library.
#pragma once

#include <optional>

#include "records/json_text.h"
#include "records/port_record.h"

Json fileJson(const FileRecord& file);
// null when the board got none.
Json uniqueDataJson(const std::optional<UniqueDataRecord>& unique);
Json jobJson(const std::optional<JobRecord>& job);
