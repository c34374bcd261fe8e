// One connection to an SQL database, as the records need it: a statement at a time, with
// every value from outside bound as a parameter ($1, $2, ... in the statement's text),
// never pasted into it. Values go in and come out as text or NULL; the database turns them
// into its column's type. The dialects differ only where the methods below say.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/result.h"
#include "records/records_store.h"

using SqlValue = std::optional<std::string>;
using SqlRow = std::vector<SqlValue>;

struct SqlRows {
    std::vector<SqlRow> rows;
    uint64_t changed = 0;  // rows an INSERT, UPDATE or DELETE changed
};

enum class SqlProblem {
    Lost,    // the connection is gone (the server stopped, the network failed)
    Failed,  // the statement failed (busy too long, a constraint, a right missing)
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    // Runs one statement. The sentence holds the database's own words.
    virtual Result<SqlRows, SqlProblem> run(const std::string& statement,
                                            const std::vector<SqlValue>& parameters = {}) = 0;

    // Starts a transaction that writes, so that writers take their turns without a retry:
    // SQLite's BEGIN IMMEDIATE; PostgreSQL's READ COMMITTED.
    virtual const char* beginWriting() const = 0;
    // What follows the query that picks a free row to take, so that writers at the same
    // time each get another one (PostgreSQL's FOR UPDATE SKIP LOCKED; SQLite has one
    // writer at a time anyway).
    virtual const char* lockPicked() const = 0;
    // A statement that makes the schema's creation one writer's at a time, or "".
    virtual const char* lockSchema() const = 0;
    // A query that returns a row when the table named by $1 exists.
    virtual const char* tableExists() const = 0;
};

// An SQLite database at `path`, waiting up to `waitSeconds` for another writer. With
// `create`, for writing: made when it is not there, and put in WAL mode; else, for
// reading, it must be there.
Result<std::unique_ptr<SqlConnection>, RecordsProblem> openSqlite(const std::string& path, double waitSeconds,
                                                                  bool create);

// A PostgreSQL database by libpq's connection words or URI; a connection takes at most
// `waitSeconds` to come up.
Result<std::unique_ptr<SqlConnection>, RecordsProblem> openPostgresql(const std::string& words, double waitSeconds);

// The connection words as they may be shown and kept: the password and every other secret
// left out, in a form that is the same however the words were ordered. Nothing when they
// cannot be read.
std::optional<std::string> shownPostgresqlWords(const std::string& words);
