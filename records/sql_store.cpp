/*
 * Keeps boards, their files, their log lines and the handed-out places of unique data in SQL
 * tables, and reads the boards back. A store is opened by checking or creating the schema and then
 * writing in what the spool holds. After that each board has a start row, written together with
 * its reserved place, and an end that fills the same row and settles the place. A failure at a
 * board's start or end marks the store as gone for the rest of the run, and later ends go straight
 * to the spool. Reading is separate and needs just a connection: it checks the schema, queries
 * boards and files, and joins them in memory.
 */
#include "records/sql_store.h"

#include <chrono>
#include <cstdlib>
#include <map>

#include "records/board_json.h"
#include "records/records_spool.h"
#include "records/run_report.h"

namespace {

// Version 1. Times are ISO 8601 text in UTC, so their order as text is their order in time;
// unique data's bytes are lower-case hex.
const char* const kCreateSchema[] = {
    "CREATE TABLE boards ("
    " id TEXT NOT NULL PRIMARY KEY, station TEXT NOT NULL, host TEXT NOT NULL, board_number BIGINT,"
    " port INTEGER NOT NULL, device TEXT NOT NULL, adapter_description TEXT, adapter_serial TEXT,"
    " bootloader_version TEXT, outcome TEXT, exit_status INTEGER, started TEXT NOT NULL, ended TEXT,"
    " duration_seconds DOUBLE PRECISION, record_lines_sent BIGINT, unique_memory TEXT, unique_address BIGINT,"
    " unique_value TEXT, unique_bytes TEXT, unique_place BIGINT, unique_reservation TEXT, record_pause_ms INTEGER,"
    " job_name TEXT, job_checksum TEXT)",
    "CREATE INDEX boards_by_start ON boards (started)",
    "CREATE INDEX boards_by_end ON boards (ended)",
    "CREATE TABLE board_files ("
    " board_id TEXT NOT NULL REFERENCES boards (id), seq INTEGER NOT NULL, memory TEXT NOT NULL,"
    " path TEXT NOT NULL, format TEXT NOT NULL, size BIGINT NOT NULL, lowest_address BIGINT NOT NULL,"
    " highest_address BIGINT NOT NULL, sent_bytes BIGINT NOT NULL, sha256 TEXT NOT NULL,"
    " record_lines BIGINT NOT NULL, record_lines_sent BIGINT NOT NULL, PRIMARY KEY (board_id, seq))",
    "CREATE TABLE board_log ("
    " board_id TEXT NOT NULL REFERENCES boards (id), seq INTEGER NOT NULL, t DOUBLE PRECISION NOT NULL,"
    " text TEXT NOT NULL, PRIMARY KEY (board_id, seq))",
    "CREATE TABLE unique_counters (name TEXT NOT NULL PRIMARY KEY, next_place BIGINT NOT NULL)",
    "CREATE TABLE unique_places ("
    " counter TEXT NOT NULL REFERENCES unique_counters (name), place BIGINT NOT NULL,"
    " state TEXT NOT NULL CHECK (state IN ('reserved', 'used', 'free')), reservation TEXT UNIQUE,"
    " station TEXT, board_id TEXT, changed TEXT NOT NULL, PRIMARY KEY (counter, place))",
    "CREATE INDEX unique_places_by_state ON unique_places (counter, state, place)",
    "CREATE INDEX unique_places_by_station ON unique_places (station, state)",
};

// The order here is the contract with boardOf, which reads the row by index from row[0] for id to
// row[22] for job_checksum. A column added in the middle shifts the indexes after it.
const char* const kBoardColumns =
    "id, station, host, board_number, port, device, adapter_description, adapter_serial, bootloader_version,"
    " outcome, exit_status, started, ended, duration_seconds, unique_memory, unique_address, unique_value,"
    " unique_bytes, unique_place, unique_reservation, record_pause_ms, job_name, job_checksum";

using Sql = Result<SqlRows, SqlProblem>;
using Done = Result<void, RecordsProblem>;

std::string now() { return isoTimeUtc(std::chrono::system_clock::now()); }

SqlValue text(const std::string& value) { return validText(value); }
// A missing value becomes NULL rather than an empty text, so a reader can still tell the two
// apart.
SqlValue text(const std::optional<std::string>& value) {
    return value ? SqlValue(validText(*value)) : SqlValue(std::nullopt);
}
template <typename T>
SqlValue number(T value) {
    return std::to_string(value);
}
// Kept to the millisecond: 1.23456 is stored as 1.235.
SqlValue seconds(double value) {
    char out[40];
    snprintf(out, sizeof out, "%.3f", value);
    return std::string(out);
}

std::string textOf(const SqlValue& value) { return value ? *value : std::string(); }
// NULL reads as zero. The text goes through a double, which holds whole numbers exactly up to
// 2^53, so this suits ports, exit statuses, addresses of 32 bits and durations; 64-bit counts go
// through wholeOf.
template <typename T>
T numberOf(const SqlValue& value) {
    return value ? static_cast<T>(strtod(value->c_str(), nullptr)) : T();
}
// Parsed as an integer, since by way of a double 9007199254740993 would come back as
// 9007199254740992. NULL reads as zero here too.
unsigned long long wholeOf(const SqlValue& value) { return value ? strtoull(value->c_str(), nullptr, 10) : 0; }

// Runs statements in one writing transaction: all of them or, at the first failure, none.
class Transaction {
public:
    // Starts nothing by itself: until begin succeeds, the destructor has nothing to roll back.
    // This lets a reader hold one without ever opening a transaction.
    explicit Transaction(SqlConnection& connection) : connection_(connection) {}
    // Every early return between begin and a successful commit relies on this to undo the work.
    // The result is dropped because a destructor has nobody to report it to.
    ~Transaction() {
        if (open_) (void)connection_.run("ROLLBACK");
    }
    Sql begin(bool lockSchema = false) {
        Sql begun = connection_.run(connection_.beginWriting());
        // Set before the schema lock is tried, so that a lock that fails after a good BEGIN is
        // still rolled back.
        open_ = begun.ok();
        if (begun && lockSchema && *connection_.lockSchema() != '\0') return connection_.run(connection_.lockSchema());
        return begun;
    }
    // A commit that fails (SQLite busy past its wait) leaves the transaction open, and
    // with it the write lock every other station waits for: it is rolled back then.
    Sql commit() {
        Sql committed = connection_.run("COMMIT");
        open_ = !committed.ok();
        return committed;
    }

private:
    SqlConnection& connection_;
    bool open_ = false;
};

// Works inside the transaction the caller has begun, and commits it. A failing statement stops the
// chain and returns with `t` still open, so the caller's Transaction rolls back the tables made so
// far and no half schema stays behind.
Done createSchema(SqlConnection& connection, Transaction& t) {
    Sql done = connection.run("CREATE TABLE ventrik_schema (version INTEGER NOT NULL)");
    for (const char* statement : kCreateSchema)
        if (done) done = connection.run(statement);
    if (done)
        done = connection.run("INSERT INTO ventrik_schema (version) VALUES ($1)", {number(kRecordsSchemaVersion)});
    if (done) done = t.commit();
    if (!done) return failure(RecordsProblem::Unreachable, "The records' tables cannot be made: " + done.sentence());
    return {};
}

// Refuses a schema this program does not know; creates it, when `create`, where there is
// none (a writer's transaction; a reader takes no lock that could keep a station waiting).
Done checkSchema(SqlConnection& connection, const std::string& shown, bool create) {
    Transaction t(connection);
    // A reader gets an empty success in place of a BEGIN, so both kinds go through the same checks
    // below.
    Sql done = create ? t.begin(true) : Sql(SqlRows{});
    // Asked after the schema lock is held: when two stations start on an empty database, the
    // second waits for the first to commit, then finds the table and goes on to check its version
    // instead of creating it again.
    if (done) done = connection.run(connection.tableExists(), {std::string("ventrik_schema")});
    if (!done) return failure(RecordsProblem::Unreachable, done.sentence());
    if (done->rows.empty()) {
        if (!create) return failure(RecordsProblem::Refused, "The database " + shown + " holds no records of ventrik.");
        return createSchema(connection, t);
    }
    done = connection.run("SELECT version FROM ventrik_schema");
    if (!done) return failure(RecordsProblem::Unreachable, done.sentence());
    // Exactly one row with a value is accepted; with none or several there is no telling which
    // layout the other tables have.
    if (done->rows.size() != 1 || !done->rows[0][0])
        return failure(RecordsProblem::Refused,
                       "The database " + shown + " has a table ventrik_schema that does not hold one version.");
    // Text that is not a number parses as 0 and is refused below as an unknown version.
    long long version = strtoll(done->rows[0][0]->c_str(), nullptr, 10);
    if (version > kRecordsSchemaVersion)
        return failure(RecordsProblem::Refused, "The records in " + shown + " are of schema version " +
                                                    std::to_string(version) + "; this ventrik knows up to " +
                                                    std::to_string(kRecordsSchemaVersion) + ": use a newer ventrik.");
    if (version < 1)
        return failure(RecordsProblem::Refused, "The records in " + shown + " are of an unknown schema version " +
                                                    std::to_string(version) + ".");
    if (!create) return {};
    // Nothing was written on this path, but the commit ends the writing transaction and with it
    // the locks that keep other stations waiting.
    done = t.commit();
    if (!done) return failure(RecordsProblem::Unreachable, done.sentence());
    return {};
}

// One object is both the record store and the source of unique values, over one connection. That
// is what lets a board's start and its reservation share a transaction. Once gone_ is set,
// beginBoard refuses and endBoard uses the spool without trying the database again.
class SqlStore : public RecordsStore, public UniqueValueSource {
public:
    SqlStore(std::unique_ptr<SqlConnection> connection, std::string shown, RecordsOptions options)
        : connection_(std::move(connection)),
          shown_(std::move(shown)),
          options_(std::move(options)),
          spool_(options_.spoolFolder) {}

    // Must succeed before the store is used. The schema comes first because the spooled records
    // are inserted into its tables; they go through recordEnd, the same way as a board that ends
    // now, so a record already in the database is recognised and not added twice.
    Done prepare() {
        Done schema = checkSchema(*connection_, shown_, true);
        if (!schema) return schema;
        Result<uint64_t, RecordsProblem> written =
            spool_.writeIn(shown_, [this](const BoardRecord& r) { return recordEnd(r); });
        if (!written) return written.error();
        spooledWritten_ = written.value();
        return {};
    }

    const std::string& shownTarget() const override { return shown_; }
    uint64_t spooledRecordsWritten() const override { return spooledWritten_; }
    // The pointer is to this store itself, so it is valid just as long as the store lives.
    UniqueValueSource* uniqueValues() override { return this; }

    Result<StartedBoard, RecordsProblem> beginBoard(const BoardStart& start) override {
        if (gone_) return goneAlready();
        // The id is made here and not by the database, so that withdraw can name the start even
        // when the commit's answer never came.
        StartedBoard started{newRecordId(), std::nullopt};
        Transaction t(*connection_);
        Sql done = t.begin();
        if (done)
            done = run("INSERT INTO boards (id, station, host, port, device, started) VALUES ($1, $2, $3, $4, $5, $6)",
                       {started.id, text(start.station), text(start.host), number(start.port), text(start.device),
                        start.started});
        // Reserved in the same transaction as the board's row: either both are there or neither,
        // and the place carries the board's id, by which takeOutStart finds it again.
        if (done && start.needsUniqueValue) {
            Result<Reservation, SqlProblem> reserved = reserveIn(start.station, started.id);
            if (reserved)
                started.reservation = reserved.value();
            else
                done = reserved.error();
        }
        if (done) done = t.commit();
        // Any failure, not just a lost connection, ends the taking of boards for this run. The
        // transaction is still open here if the commit failed; it is rolled back when `t` goes out
        // of scope on return.
        if (!done) {
            withdraw(started.id, start);
            return wentAway(done.sentence() + " No board is taken after this one.");
        }
        return started;
    }

    // Tries the database first unless it has already gone, then falls back to the spool. The
    // result tells the caller which happened: success when the database has the record, Gone when
    // the spool has it, Lost when neither does.
    Done endBoard(const BoardRecord& record) override {
        if (!gone_) {
            Result<bool, RecordsProblem> recorded = recordEnd(record);
            // The bool inside is not looked at: false means the board already had its end, which
            // is as good as having written it.
            if (recorded) return {};
            // Kept for the boards still running: their ends skip the database and repeat this
            // first reason in their messages.
            gone_ = true;
            goneReason_ = recorded.sentence();
        }
        Result<void, LineFileProblem> kept = spool_.keep(record, shown_);
        if (!kept)
            return failure(RecordsProblem::Lost, goneReason_ + " Board " + std::to_string(record.board) +
                                                     "'s record is lost: " + kept.sentence());
        return failure(RecordsProblem::Gone, goneReason_ + " Board " + std::to_string(record.board) +
                                                 "'s record is kept in " + spool_.path() +
                                                 " until the next start writes it in.");
    }

    // A reservation outside a board's start, so it has no board id. A failure before the commit
    // returns with the transaction open, and its destructor gives the place back.
    Result<Reservation, UniqueValueProblem> reserve(const std::string& station) override {
        Transaction t(*connection_);
        Sql begun = t.begin();
        if (!begun) return unreachable(begun);
        Result<Reservation, SqlProblem> reserved = reserveIn(station, std::nullopt);
        if (!reserved) return failure(UniqueValueProblem::Unreachable, reserved.sentence());
        Sql committed = t.commit();
        if (!committed) return unreachable(committed);
        return reserved.value();
    }

    Result<void, UniqueValueProblem> markUsed(const Reservation& reservation) override {
        return settleAlone(reservation.id, true);
    }
    Result<void, UniqueValueProblem> giveBack(const Reservation& reservation) override {
        return settleAlone(reservation.id, false);
    }

    // Frees what this station left reserved under this counter, for example after a run that was
    // cut off. It matches by station name alone, so it must not run while another run under the
    // same name still holds reservations. Places marked used are left as they are. The value
    // returned is the number of places freed.
    Result<uint64_t, UniqueValueProblem> recover(const std::string& station) override {
        Sql done =
            run("UPDATE unique_places SET state = 'free', reservation = NULL, station = NULL, board_id = NULL,"
                " changed = $1 WHERE counter = $2 AND station = $3 AND state = 'reserved'",
                {now(), options_.counter, text(station)});
        if (!done) return unreachable(done);
        return done->changed;
    }

private:
    Sql run(const std::string& statement, const std::vector<SqlValue>& parameters = {}) {
        return connection_->run(statement, parameters);
    }

    template <typename T>
    static Error<UniqueValueProblem> unreachable(const Result<T, SqlProblem>& failed) {
        return failure(UniqueValueProblem::Unreachable, failed.sentence());
    }

    // Closes the store for the run and keeps the sentence, which endBoard puts in front of its own
    // for boards that are still to end.
    Error<RecordsProblem> wentAway(const std::string& sentence) {
        gone_ = true;
        goneReason_ = sentence;
        return failure(RecordsProblem::Gone, sentence);
    }
    Error<RecordsProblem> goneAlready() const {
        return failure(RecordsProblem::Gone, "The records database " + shown_ + " went away earlier in this run.");
    }

    // Within a transaction: the lowest place given back, else a new one.
    Result<Reservation, SqlProblem> reserveIn(const std::string& station, const SqlValue& boardId) {
        // The reservation gets its own id, apart from the place number, because a place given back
        // can be reserved again later; a late settle with the old id then cannot touch the new
        // holder. The 0 is filled in below.
        Reservation reservation{0, newRecordId()};
        std::string when = now();
        // Picks and takes in one statement. With places 3 and 5 free, this takes 3; where
        // lockPicked skips locked rows, a second writer at the same moment passes over 3 and gets
        // 5. No row returned means there was nothing free to take, and a new place is made below.
        Sql taken = run(std::string("UPDATE unique_places SET state = 'reserved', reservation = $1, station = $2,"
                                    " board_id = $3, changed = $4 WHERE counter = $5 AND state = 'free' AND place ="
                                    " (SELECT place FROM unique_places WHERE counter = $5 AND state = 'free'"
                                    " ORDER BY place LIMIT 1") +
                            connection_->lockPicked() + ") RETURNING place",
                        {reservation.id, text(station), boardId, when, options_.counter});
        if (!taken) return taken.error();
        if (!taken->rows.empty()) {
            reservation.place = wholeOf(taken->rows[0][0]);
            return reservation;
        }
        // Makes the counter's row on first use and leaves an existing one alone. It has to exist
        // before the place is inserted, since unique_places.counter refers to it.
        Sql counted = run("INSERT INTO unique_counters (name, next_place) VALUES ($1, 0) ON CONFLICT (name) DO NOTHING",
                          {options_.counter});
        // The old value is the new place: a fresh counter goes from 0 to 1 and yields place 0, the
        // next call goes from 1 to 2 and yields 1. The updated row stays locked until the
        // transaction ends, so two stations cannot get the same number, and a rollback also takes
        // the step back, leaving no gap.
        if (counted)
            counted =
                run("UPDATE unique_counters SET next_place = next_place + 1 WHERE name = $1"
                    " RETURNING next_place - 1",
                    {options_.counter});
        if (!counted) return counted.error();
        if (counted->rows.empty()) return failure(SqlProblem::Failed, "The counter " + options_.counter + " is gone.");
        reservation.place = wholeOf(counted->rows[0][0]);
        Sql inserted =
            run("INSERT INTO unique_places (counter, place, state, reservation, station, board_id, changed)"
                " VALUES ($1, $2, 'reserved', $3, $4, $5, $6)",
                {options_.counter, number(reservation.place), reservation.id, text(station), boardId, when});
        if (!inserted) return inserted.error();
        return reservation;
    }

    // Within a transaction: a reservation still held becomes used or free. One that is
    // not held any more (settled already, by a spool written in twice) stays as it is.
    Sql settle(const std::string& reservation, bool used) {
        // A used place keeps its reservation, station and board id as the record of where the
        // value went. reserveIn takes places in state free, so it is not handed out again.
        if (used)
            return run(
                "UPDATE unique_places SET state = 'used', changed = $1 WHERE reservation = $2"
                " AND state = 'reserved'",
                {now(), reservation});
        // Giving back clears the holder's columns, so the old reservation id no longer matches
        // anything and reserveIn may hand the place out again, lowest first.
        return run(
            "UPDATE unique_places SET state = 'free', reservation = NULL, station = NULL, board_id = NULL,"
            " changed = $1 WHERE reservation = $2 AND state = 'reserved'",
            {now(), reservation});
    }

    // A single UPDATE needs no transaction around it. A reservation that is no longer held changes
    // no row, and that counts as success.
    Result<void, UniqueValueProblem> settleAlone(const std::string& reservation, bool used) {
        Sql done = settle(reservation, used);
        if (!done) return unreachable(done);
        return {};
    }

    // A start whose commit found no answer may be in the database all the same; the board
    // is not taken, so the spool tells the next open to take that start out again. Should
    // the spool fail too, the start stays as a board without an end (shown as unfinished).
    void withdraw(const std::string& id, const BoardStart& start) {
        BoardRecord withdrawn;
        withdrawn.id = id;
        withdrawn.station = start.station;
        withdrawn.host = start.host;
        withdrawn.started = start.started;
        // There was no real end, so the start's time stands in for it.
        withdrawn.ended = start.started;
        withdrawn.port.number = start.port;
        withdrawn.port.device = start.device;
        withdrawn.port.outcome = "Withdrawn";
        // This flag, not the outcome's text, is what makes recordEnd take the start out instead of
        // writing an end.
        withdrawn.withdrawn = true;
        (void)spool_.keep(withdrawn, shown_);
    }

    // Takes out a start without an end, and frees the place it holds.
    Result<bool, RecordsProblem> takeOutStart(const std::string& id) {
        // Both steps share a transaction, so the place is not freed while the start stays, or the
        // other way round. A start that never reached the database matches nothing, which is a
        // success with false.
        Transaction t(*connection_);
        Sql done = t.begin();
        if (done)
            done =
                run("UPDATE unique_places SET state = 'free', reservation = NULL, station = NULL, board_id = NULL,"
                    " changed = $1 WHERE board_id = $2 AND state = 'reserved'",
                    {now(), id});
        // The condition on `ended` protects a finished board: its row is not deleted even if its
        // id turns up here.
        if (done) done = run("DELETE FROM boards WHERE id = $1 AND ended IS NULL", {id});
        // Read before the commit, whose result replaces this one.
        bool removed = done && done->changed > 0;
        if (done) done = t.commit();
        return committed(done, removed);
    }

    // The board's end, its files and log lines and its place settled, in one transaction;
    // nothing when the board has its end already. Says whether it was new.
    Result<bool, RecordsProblem> recordEnd(const BoardRecord& r) {
        if (r.withdrawn) return takeOutStart(r.id);
        Transaction t(*connection_);
        Sql done = t.begin();
        // Normally beginBoard has written this row and the insert does nothing. It matters for a
        // record whose start is not in this database, as the end below is an UPDATE and needs a
        // row to fill. `started` may not be NULL, so a record without a start time uses its end.
        if (done)
            done =
                run("INSERT INTO boards (id, station, host, port, device, started) VALUES ($1, $2, $3, $4, $5, $6)"
                    " ON CONFLICT (id) DO NOTHING",
                    {r.id, text(r.station), text(r.host), number(r.port.number), text(r.port.device),
                     r.started.empty() ? r.ended : r.started});
        if (done) done = run(endStatement(), endValues(r));
        // No row changed means the board has its end already. Returning here also keeps the files
        // and log lines from being inserted again, which would break their primary key of board id
        // and seq.
        if (done && done->changed == 0) return committed(t.commit(), false);
        // `done` in the loop condition stops at the first failed insert; the transaction then
        // rolls back the end as well, so a board is not left with part of its files.
        for (size_t i = 0; done && i < r.port.files.size(); ++i) done = insertFile(r.id, i, r.port.files[i]);
        for (size_t i = 0; done && i < r.port.log.size(); ++i)
            done = run("INSERT INTO board_log (board_id, seq, t, text) VALUES ($1, $2, $3, $4)",
                       {r.id, number(i), seconds(r.port.log[i].seconds), text(r.port.log[i].text)});
        // The exit status alone decides: with 0 the place becomes used, with any other value it is
        // free again and a later board may get it.
        if (done && r.port.uniqueData) done = settle(r.port.uniqueData->reservation, r.port.exitStatus == 0);
        if (done) done = t.commit();
        return committed(done, true);
    }

    // Turns the last statement's result into the record's. Any database failure is reported as
    // Gone, which makes endBoard keep the record in the spool.
    static Result<bool, RecordsProblem> committed(const Sql& done, bool wasNew) {
        if (!done) return failure(RecordsProblem::Gone, done.sentence());
        return wasNew;
    }

    // The parameter numbers follow the order of endValues, $1 the id to $19 the job's checksum;
    // change the two together. The condition on `ended` makes the first end stand and gives
    // recordEnd the count of changed rows by which it knows a repeat.
    static std::string endStatement() {
        return "UPDATE boards SET board_number = $2, adapter_description = $3, adapter_serial = $4,"
               " bootloader_version = $5, outcome = $6, exit_status = $7, ended = $8, duration_seconds = $9,"
               " record_lines_sent = $10, unique_memory = $11, unique_address = $12, unique_value = $13,"
               " unique_bytes = $14, unique_place = $15, unique_reservation = $16, record_pause_ms = $17,"
               " job_name = $18, job_checksum = $19 WHERE id = $1 AND ended IS NULL";
    }

    static std::vector<SqlValue> endValues(const BoardRecord& r) {
        // The board's total is summed over its files: two files with 120 and 80 lines sent give
        // 200. Without files it is 0, not NULL.
        uint64_t sent = 0;
        for (const FileRecord& f : r.port.files) sent += f.recordLinesSent;
        const std::optional<UniqueDataRecord>& u = r.port.uniqueData;
        const std::optional<JobRecord>& job = r.port.job;
        // One value for each parameter of endStatement, in its order. Without unique data or a job
        // their columns are all NULL, which boardOf reads back as absent.
        return {r.id,
                number(r.board),
                text(r.port.description),
                text(r.port.serialNumber),
                text(r.port.bootloaderVersion),
                text(r.port.outcome),
                number(r.port.exitStatus),
                r.ended,
                seconds(r.port.durationSeconds),
                number(sent),
                u ? text(u->memory) : std::nullopt,
                u ? number(u->address) : std::nullopt,
                u ? text(u->value) : std::nullopt,
                u ? text(u->bytes) : std::nullopt,
                u ? number(u->place) : std::nullopt,
                u ? text(u->reservation) : std::nullopt,
                number(r.port.recordPauseMs),
                job ? text(job->name) : std::nullopt,
                job ? text(job->checksum) : std::nullopt};
    }

    // `seq` is the file's index from 0; it makes the key unique within the board and lets
    // readSqlBoards return the files in their first order.
    Sql insertFile(const std::string& id, size_t seq, const FileRecord& f) {
        return run(
            "INSERT INTO board_files (board_id, seq, memory, path, format, size, lowest_address,"
            " highest_address, sent_bytes, sha256, record_lines, record_lines_sent)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)",
            {id, number(seq), text(f.memory), text(f.path), text(f.format), number(f.fileSize), number(f.lowestAddress),
             number(f.highestAddress), number(f.sentBytes), text(f.sha256), number(f.recordLines),
             number(f.recordLinesSent)});
    }

    std::unique_ptr<SqlConnection> connection_;
    std::string shown_;
    RecordsOptions options_;
    // Must stay declared after options_: members are initialised in the order of declaration, and
    // the spool is built from options_.spoolFolder.
    RecordsSpool spool_;
    uint64_t spooledWritten_ = 0;
    // Never set back to false, so a database that returns during the run is used again only by a
    // new store.
    bool gone_ = false;
    std::string goneReason_;
};

// Reads a row laid out by kBoardColumns. A NULL becomes an empty text or zero in plain fields and
// stays absent in optional ones. Files are added afterwards by addFile.
BoardRecord boardOf(const SqlRow& row) {
    BoardRecord r;
    r.id = textOf(row[0]);
    r.station = textOf(row[1]);
    r.host = textOf(row[2]);
    r.board = wholeOf(row[3]);
    r.port.number = numberOf<int>(row[4]);
    r.port.device = textOf(row[5]);
    r.port.description = row[6];
    r.port.serialNumber = row[7];
    r.port.bootloaderVersion = row[8];
    // An outcome is written with the end, so a row without one is a board that started and has not
    // ended.
    r.port.finished = row[9].has_value();
    r.port.outcome = textOf(row[9]);
    r.port.exitStatus = numberOf<int>(row[10]);
    r.started = textOf(row[11]);
    r.ended = textOf(row[12]);
    r.port.durationSeconds = numberOf<double>(row[13]);
    // The value column decides for the whole group, as endValues writes the six columns together
    // or leaves them all NULL.
    if (row[16])
        r.port.uniqueData = UniqueDataRecord{textOf(row[14]),  numberOf<uint32_t>(row[15]),
                                             textOf(row[16]),  textOf(row[17]),
                                             wholeOf(row[18]), textOf(row[19])};
    // NULL leaves the record's own default in place instead of turning it into 0.
    if (row[20]) r.port.recordPauseMs = numberOf<int>(row[20]);
    if (row[21] || row[22]) r.port.job = JobRecord{textOf(row[21]), textOf(row[22])};
    return r;
}

// Reads from row[1], because row[0] is the board id by which the caller found `r`. Files are
// appended, so their order is the query's order by seq.
void addFile(BoardRecord& r, const SqlRow& row) {
    FileRecord f;
    f.memory = textOf(row[1]);
    f.path = textOf(row[2]);
    f.format = textOf(row[3]);
    f.fileSize = wholeOf(row[4]);
    f.lowestAddress = static_cast<uint32_t>(wholeOf(row[5]));
    f.highestAddress = static_cast<uint32_t>(wholeOf(row[6]));
    f.sentBytes = static_cast<uint32_t>(wholeOf(row[7]));
    f.sha256 = textOf(row[8]);
    f.recordLines = static_cast<uint32_t>(wholeOf(row[9]));
    f.recordLinesSent = static_cast<uint32_t>(wholeOf(row[10]));
    r.port.files.push_back(f);
}

}  // namespace

Result<std::unique_ptr<RecordsStore>, RecordsProblem> openSqlStore(std::unique_ptr<SqlConnection> connection,
                                                                   const std::string& shown,
                                                                   const RecordsOptions& options) {
    // Checked before the database is touched: without a spool, a board that ends after the
    // connection is lost would have nowhere to go.
    if (options.spoolFolder.empty())
        return failure(RecordsProblem::Wrong, "A database needs a folder for its spool of records.");
    auto store = std::make_unique<SqlStore>(std::move(connection), shown, options);
    // The store is handed out only once this succeeds. Otherwise it is destroyed here, and the
    // connection it owns with it.
    Done prepared = store->prepare();
    if (!prepared) return prepared.error();
    return std::unique_ptr<RecordsStore>(std::move(store));
}

Result<void, RecordsProblem> readSqlBoards(SqlConnection& connection, const std::string& shown,
                                           const std::string& since,
                                           const std::function<void(const BoardRecord&)>& take) {
    Done schema = checkSchema(connection, shown, false);
    if (!schema) return schema;
    // Compared as text, which works because the times share one format, and "" sorts before them
    // all. A board started at 23:50 and ended at 00:10 counts by its end, so it is included when
    // `since` is that midnight. The id settles the order of equal times.
    Sql boards = connection.run(std::string("SELECT ") + kBoardColumns +
                                    " FROM boards WHERE COALESCE(ended, started) >= $1"
                                    " ORDER BY COALESCE(ended, started), id",
                                {since});
    if (!boards) return failure(RecordsProblem::Unreachable, boards.sentence());
    // The same condition on the board's time as above, so the files fetched belong to the boards
    // fetched. One query for all files avoids one for each board.
    Sql files = connection.run(
        "SELECT f.board_id, f.memory, f.path, f.format, f.size, f.lowest_address, f.highest_address, f.sent_bytes,"
        " f.sha256, f.record_lines, f.record_lines_sent FROM board_files f JOIN boards b ON b.id = f.board_id"
        " WHERE COALESCE(b.ended, b.started) >= $1 ORDER BY f.board_id, f.seq",
        {since});
    if (!files) return failure(RecordsProblem::Unreachable, files.sentence());
    std::vector<BoardRecord> all;
    // Maps a board's id to its position in `all`. Positions stay valid while the vector grows,
    // where pointers to its elements would not.
    std::map<std::string, size_t> index;
    for (const SqlRow& row : boards->rows) {
        index[textOf(row[0])] = all.size();
        all.push_back(boardOf(row));
    }
    for (const SqlRow& row : files->rows) {
        auto found = index.find(textOf(row[0]));
        // The two queries run without a shared transaction, so a board written between them can
        // have files here and no entry in the index; those files are passed over.
        if (found != index.end()) addFile(all[found->second], row);
    }
    // Called after both queries have succeeded, so on a failure the caller has received no boards
    // rather than some of them.
    for (const BoardRecord& r : all) take(r);
    return {};
}
