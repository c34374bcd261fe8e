/*
 * Runs SQL statements on one SQLite database file behind the SqlConnection interface. openSqlite
 * opens the file and gives the handle to a SqliteConnection, which closes it when destroyed; with
 * `create` it also runs the settings before the caller gets the connection. run() takes a prepared
 * statement from the cache or makes it, binds the parameters as text or NULL, and collects the
 * rows. The cached statements are shared by later runs, so a statement is reset before it is used
 * again.
 */
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <thread>

#include "records/sql_connection.h"

namespace {

// $1 becomes ?1: SQLite numbers parameters that way, and the statements are written once
// for both databases.
std::string sqliteText(const std::string& statement) {
    std::string out = statement;
    // `i + 1 < size` rather than `i < size - 1`: the size is unsigned, and an empty statement
    // would wrap the subtraction.
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9') out[i] = '?';
    return out;
}

class SqliteConnection : public SqlConnection {
public:
    SqliteConnection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    ~SqliteConnection() override {
        // Statements go before the handle: sqlite3_close_v2 keeps a connection alive for as long
        // as one of its statements is not finalized.
        for (auto& cached : statements_) sqlite3_finalize(cached.second);
        sqlite3_close_v2(db_);
    }

    Result<SqlRows, SqlProblem> run(const std::string& statement, const std::vector<SqlValue>& parameters) override {
        sqlite3_stmt* prepared = nullptr;
        if (!prepare(statement, &prepared)) return problem();
        sqlite3_reset(prepared);
        // A reset keeps the old bindings, so without this a parameter left out now would silently
        // keep the value of the previous run.
        sqlite3_clear_bindings(prepared);
        for (size_t i = 0; i < parameters.size(); ++i) {
            int at = static_cast<int>(i + 1);
            // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes SQLite copy
            // the text, so the binding in the cached statement does not point into the caller's
            // vector.
            int bound = parameters[i] ? sqlite3_bind_text(prepared, at, parameters[i]->data(),
                                                          static_cast<int>(parameters[i]->size()), SQLITE_TRANSIENT)
                                      : sqlite3_bind_null(prepared, at);
            if (bound != SQLITE_OK) return problem();
        }
        SqlRows result;
        while (true) {
            int step = sqlite3_step(prepared);
            if (step == SQLITE_DONE) break;
            if (step != SQLITE_ROW) {
                // The message is read before the reset, because sqlite3_errmsg speaks of the
                // latest call on the connection.
                Error<SqlProblem> failed = problem().error();
                sqlite3_reset(prepared);
                return failed;
            }
            result.rows.push_back(rowOf(prepared));
        }
        // Meaningful after an INSERT, UPDATE or DELETE only: SQLite leaves this count as it was
        // when a SELECT runs.
        result.changed = static_cast<uint64_t>(sqlite3_changes(db_));
        // Ends the statement's hold on the database; a cached statement left unreset could keep a
        // read transaction open.
        sqlite3_reset(prepared);
        return result;
    }

    // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not
    // halfway through, when a read would have to become a write.
    const char* beginWriting() const override { return "BEGIN IMMEDIATE"; }
    const char* lockPicked() const override { return ""; }
    const char* lockSchema() const override { return ""; }
    const char* tableExists() const override {
        return "SELECT name FROM sqlite_master WHERE type = 'table' AND name = $1";
    }

private:
    bool prepare(const std::string& statement, sqlite3_stmt** prepared) {
        auto cached = statements_.find(statement);
        if (cached != statements_.end()) {
            *prepared = cached->second;
            return true;
        }
        std::string text = sqliteText(statement);
        if (sqlite3_prepare_v3(db_, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, prepared,
                               nullptr) != SQLITE_OK)
            return false;
        // The key is the statement as the caller wrote it, with its $ signs, so a hit skips the
        // translation too. A failed prepare is not cached.
        statements_[statement] = *prepared;
        return true;
    }

    static SqlRow rowOf(sqlite3_stmt* prepared) {
        SqlRow row;
        for (int c = 0; c < sqlite3_column_count(prepared); ++c) {
            // The text is fetched before its length, since the fetch may convert the value and so
            // change its byte count. NULL becomes nullopt, which keeps it apart from an empty
            // text.
            const unsigned char* text = sqlite3_column_text(prepared, c);
            if (text == nullptr)
                row.push_back(std::nullopt);
            else
                row.push_back(std::string(reinterpret_cast<const char*>(text),
                                          static_cast<size_t>(sqlite3_column_bytes(prepared, c))));
        }
        return row;
    }

    Result<SqlRows, SqlProblem> problem() const {
        return failure(SqlProblem::Failed, "The SQLite database " + path_ + " says: " + sqlite3_errmsg(db_) + ".");
    }

    sqlite3* db_;
    std::string path_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

// Runs one setting of the connection. The journal mode is read and set under a lock that
// SQLite takes without its busy handler, and that another station's connection holds for a
// moment (the recovery of the WAL's index after a station was killed): a setting found
// busy is tried again until `waitSeconds` are over, as any other statement waits.
Result<SqlRows, SqlProblem> runSetting(SqlConnection& connection, sqlite3* db, const char* setting,
                                       double waitSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        Result<SqlRows, SqlProblem> done = connection.run(setting, {});
        // The mask cuts an extended code down to its primary one: SQLITE_BUSY_RECOVERY, 261, gives
        // 5, SQLITE_BUSY. The setting runs at least once, even with no time to wait.
        if (done || (sqlite3_errcode(db) & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() > until)
            return done;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

Result<std::unique_ptr<SqlConnection>, RecordsProblem> openSqlite(const std::string& path, double waitSeconds,
                                                                  bool create) {
    sqlite3* db = nullptr;
    // NOFOLLOW refuses a path that is a symbolic link; without `create` a file that does not exist
    // is an error.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
    int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        std::string reason = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
        // SQLite usually gives a handle even when opening fails, and it must be closed; closing a
        // null one does nothing.
        sqlite3_close_v2(db);
        return failure(RecordsProblem::Unreachable,
                       "The SQLite database " + path + " cannot be opened (" + reason + ").");
    }
    sqlite3_busy_timeout(db, static_cast<int>(waitSeconds * 1000));
    sqlite3_extended_result_codes(db, 1);
    // From here the connection owns the handle, so each early return below closes it.
    auto connection = std::make_unique<SqliteConnection>(db, path);
    if (!create) return std::unique_ptr<SqlConnection>(std::move(connection));
    // WAL: readers never stop a writer nor a writer a reader. FULL: a commit is on the disk
    // (the WAL synced) before it returns, as a board's record must be.
    for (const char* setting : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA foreign_keys = ON"}) {
        Result<SqlRows, SqlProblem> done = runSetting(*connection, db, setting, waitSeconds);
        if (!done) return failure(RecordsProblem::Unreachable, done.sentence());
        // SQLite reports a refused journal mode as a row naming the mode still in force, not as an
        // error, so the answer itself has to be compared.
        if (std::string(setting).find("journal_mode") != std::string::npos &&
            (done->rows.empty() || done->rows[0][0] != std::string("wal")))
            return failure(
                RecordsProblem::Unreachable,
                "The SQLite database " + path + " cannot be put in WAL mode (a folder on a network share?).");
    }
    return std::unique_ptr<SqlConnection>(std::move(connection));
}
