// The Windows build carries no database client: a database target is refused before any
// board, with the reason, and the records go to a file of JSON lines there.
#include "records/sql_connection.h"

namespace {

Error<RecordsProblem> notBuiltIn() {
    return failure(RecordsProblem::Wrong,
                   "This build of ventrik keeps records in a file of JSON lines only, not in a database.");
}

}  // namespace

Result<std::unique_ptr<SqlConnection>, RecordsProblem> openSqlite(const std::string&, double, bool) {
    return notBuiltIn();
}

Result<std::unique_ptr<SqlConnection>, RecordsProblem> openPostgresql(const std::string&, double) {
    return notBuiltIn();
}

std::optional<std::string> shownPostgresqlWords(const std::string&) { return std::nullopt; }
