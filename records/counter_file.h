// The unique values' source of the stations on one machine: a counter file beside the
// records ("boards.jsonl" -> "boards.counter"), shared by every process that names it.
//
// Every call takes the exclusive lock of the file's lock file ("boards.counter.lock",
// files.h: flock, LockFileEx), reads the counter, changes it, writes it to a temporary
// file beside it, puts that on the disk (fsync), puts it in the counter's place in one step
// and flushes the folder, and only then gives the lock back and returns. So processes
// never give one place twice, a crash at any moment leaves the state before or after the
// call, never a part of it, and a restart goes on where the last call left off. Threads
// may share one CounterFile: each call opens the lock file anew.
//
// The counter file is JSON, laid out for a person to read:
//
//   {
//     "counter": "ventrik unique data 1",
//     "sequence": "dec 6 from 1000 step 1",
//     "next": 42,
//     "reservationsMade": 45,
//     "givenBack": [17],
//     "reservations": [
//       {"id": "r45", "place": 41, "station": "bench-2 COM33", "since": "2026-12-16T11:30:00.775Z"}
//     ]
//   }
//
// `sequence` is the scheme's (unique_data.h): a run whose scheme has other words is
// refused, as its values would differ place for place. `next` is the first place never
// reserved; every place below it is used, given back (`givenBack`, lowest first, taken
// again before any new one) or held by a reservation. A reservation's id is "r" and the
// count of reservations made up to it, unique within the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/result.h"
#include "records/unique_values.h"

enum class CounterFileProblem {
    Unreachable,    // the file or its folder cannot be read, made or written
    Corrupt,        // the file holds something that is no counter of this program
    OtherSequence,  // the file counts another scheme's values
};

// What the counter file holds, for a display and for checks.
struct CounterState {
    uint64_t next = 0;
    uint64_t reservationsMade = 0;
    std::vector<uint64_t> givenBack;  // lowest first
    struct Held {
        std::string id;
        uint64_t place = 0;
        std::string station;
        std::string since;  // ISO 8601 UTC
    };
    std::vector<Held> reservations;  // in the order made
};

// "boards.jsonl" -> "boards.counter", "records" -> "records.counter": the records' name
// with its last extension replaced, in the same folder.
std::string counterPathBeside(const std::string& recordsPath);

class CounterFile : public UniqueValueSource {
public:
    // Checks the counter at `path`, making it (empty: next place 0) when nothing is there,
    // and its lock file. `sequence` is the scheme's; `placeCount` is how many places have
    // a value (reserve says Exhausted beyond them).
    static Result<CounterFile, CounterFileProblem> open(const std::string& path, const std::string& sequence,
                                                        uint64_t placeCount);

    // UniqueValueSource. Errors: Unreachable (the file cannot be locked, read or written,
    // or has gone since it was opened: a counter made anew would give used places again),
    // Exhausted (reserve: no place left), Corrupt (the file's contents; also markUsed or
    // giveBack of a reservation the file no longer holds, because a restart of its
    // station has given it back meanwhile: its value may then go to another board).
    Result<Reservation, UniqueValueProblem> reserve(const std::string& station) override;
    Result<void, UniqueValueProblem> markUsed(const Reservation& reservation) override;
    Result<void, UniqueValueProblem> giveBack(const Reservation& reservation) override;
    Result<uint64_t, UniqueValueProblem> recover(const std::string& station) override;

    // The counter as it is now (read under the lock).
    Result<CounterState, UniqueValueProblem> state() const;

    const std::string& path() const { return path_; }

private:
    CounterFile(std::string path, std::string sequence, uint64_t placeCount);

    std::string path_;
    std::string sequence_;
    uint64_t placeCount_;
};
