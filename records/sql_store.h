// The records and the counter of unique data in an SQL database (SQLite or PostgreSQL,
// through SqlConnection), in the schema the README's production section shows.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "records/records_store.h"
#include "records/sql_connection.h"

// The schema this program writes; a database that says a higher one is refused.
constexpr int kRecordsSchemaVersion = 1;

// Creates the schema when it is missing (checking its version otherwise), writes the
// spool's records for `shown` in, and returns the store.
Result<std::unique_ptr<RecordsStore>, RecordsProblem> openSqlStore(std::unique_ptr<SqlConnection> connection,
                                                                   const std::string& shown,
                                                                   const RecordsOptions& options);

// Every board whose end (or, unfinished, whose start) is at or after `since` (ISO 8601,
// "" for all), in time order, without its log. Refused when the database holds no records
// or a newer schema.
Result<void, RecordsProblem> readSqlBoards(SqlConnection& connection, const std::string& shown,
                                           const std::string& since,
                                           const std::function<void(const BoardRecord&)>& take);
