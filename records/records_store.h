// Where a station's records go, chosen by one text (the README, "Production line", shows
// the schema and the set-up of a line):
//
//   PATH                     a file of JSON lines, one per board, put on the disk (fsync)
//                            before the call returns
//   sqlite:PATH              an SQLite database (WAL, so a reader never stops a station)
//   postgresql://...         a PostgreSQL database, by a libpq URI
//   postgresql:WORDS         the same by libpq's connection words ("host=line-db dbname=line")
//
// A database holds the boards, their files and their log lines in a versioned schema that
// an open creates when it is missing, and the counter of the boards' unique data. Each
// board is two transactions: its start (with its place in the counter reserved in the same
// transaction when the board needs unique data) and its end (the record, its files and log
// lines, and its place marked used or given back), committed before the call returns.
//
// When a database goes away during a run, the end of each board still in progress is kept
// in the spool, records.spool.jsonl in the folder the caller names (the station's settings
// folder), and the call says the target is gone; the next open of that database writes the
// spool in before anything else. Every record carries a unique id, so a record is never
// written twice, however often a spool is written in.
//
// A password never appears in what these calls say or keep: targets are shown with it
// left out (it belongs in ~/.pgpass or PGPASSFILE). A store is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/result.h"
#include "records/port_record.h"
#include "records/unique_values.h"

enum class RecordsProblem {
    Wrong,        // the text names nothing this program can keep records in (before any board)
    Unreachable,  // the target cannot be opened or reached now, or its spool cannot be written in
    Refused,      // the target holds a schema newer than this program knows, or none it understands
    Gone,         // the target went away during the run: no more boards; a board's end is in the spool
    Lost,         // a board's end could be written neither to the target nor to the spool
};

struct BoardStart {
    std::string station;  // the station's name (default: the host name and the ports)
    std::string host;
    int port = 0;
    std::string device;
    std::string started;  // ISO 8601, UTC
    bool needsUniqueValue = false;
};

struct StartedBoard {
    std::string id;                          // the board record's unique id
    std::optional<Reservation> reservation;  // when the board needs unique data
};

// What a station knows of a board at its end.
struct BoardRecord {
    std::string id;  // from beginBoard; a file of JSON lines takes any unique text
    std::string station;
    std::string host;
    unsigned long long board = 0;  // the station's count of boards, from 1
    std::string started;           // ISO 8601, UTC
    std::string ended;
    // Outcome and exit status (0 is a pass), files, log, unique data, record pause, job.
    PortRecord port;
    // Not an end: the board's start may have reached the database (its commit went out as
    // the database went away, and no answer came), but the board was never taken. The
    // next open takes that start out again, with the place it may hold.
    bool withdrawn = false;
};

struct RecordsOptions {
    std::string spoolFolder;         // the folder of records.spool.jsonl; needed for a database
    std::string counter = "serial";  // the database's counter of unique data this run takes from
    double waitSeconds = 10;         // how long a call may wait for a database another station holds
};

class RecordsStore {
public:
    virtual ~RecordsStore() = default;

    // The target as it may be shown and kept: a password left out.
    virtual const std::string& shownTarget() const = 0;
    // How many records of the spool the open wrote into the target.
    virtual uint64_t spooledRecordsWritten() const = 0;

    // Records that a board starts (a database; a file of JSON lines keeps only ends) and,
    // when `start.needsUniqueValue`, reserves its place in the same transaction.
    virtual Result<StartedBoard, RecordsProblem> beginBoard(const BoardStart& start) = 0;
    // Records the board's end durably before it returns, in one transaction with its place
    // marked used (a pass) or given back (a failure). Gone when the record went to the
    // spool instead; every later call is then Gone too.
    virtual Result<void, RecordsProblem> endBoard(const BoardRecord& record) = 0;
    // The database's counter (RecordsOptions::counter); nullptr for a file of JSON lines,
    // which leaves unique data to a counter file of its own.
    virtual UniqueValueSource* uniqueValues() = 0;
};

// Opens the target `text` (as above), creating what is missing; a database first takes in
// the records of the spool.
Result<std::unique_ptr<RecordsStore>, RecordsProblem> openRecords(const std::string& text,
                                                                  const RecordsOptions& options);

// `text` as it may be shown: for a database the password is left out.
std::string shownRecordsTarget(const std::string& text);

// The spool's name in `folder`.
std::string spoolPath(const std::string& folder);

// 32 lower-case hex digits from the system's random source: the id of a record or a
// reservation, unique wherever it is made.
std::string newRecordId();
