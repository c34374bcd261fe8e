// Where the unique data of each board (a serial number, a MAC address from a list) comes
// from: a numbered sequence that every station using the same source shares, whether it
// runs on this machine or another. A board's place in the sequence is reserved before the
// board is touched, marked used once the board has passed, and given back when it fails,
// so that no two boards ever get the same place and none is skipped: a place given back
// goes to the next board that asks, before any new one.
//
// What a place means (the value it stands for: FIRST + place * STEP, or the place-th line
// of a list file) is the unique-data scheme's business, not the source's.
//
// Implementations: a counter file beside the records (one machine), and a database (any
// number of machines). Every call is durable before it returns: a crash or a power cut
// after a call never undoes it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system/result.h"

enum class UniqueValueProblem {
    Unreachable,  // the file or database cannot be reached or written now
    Exhausted,    // no place left (a list file used up, a counter at its end)
    Corrupt,      // the source holds something this program does not understand
};

struct Reservation {
    uint64_t place = 0;  // 0-based place in the sequence
    std::string id;      // unique id of this reservation, for records and for giving back
};

class UniqueValueSource {
public:
    virtual ~UniqueValueSource() = default;

    // Reserves a place for the next board of `station`: the lowest place given back, or
    // else the next new one.
    virtual Result<Reservation, UniqueValueProblem> reserve(const std::string& station) = 0;
    // The board of `reservation` passed: its place is used for good.
    virtual Result<void, UniqueValueProblem> markUsed(const Reservation& reservation) = 0;
    // The board of `reservation` failed: its place goes to the next board that asks.
    virtual Result<void, UniqueValueProblem> giveBack(const Reservation& reservation) = 0;
    // A station starting again gives back what its own earlier run still held (after a
    // kill or a power cut). Returns how many places were given back.
    virtual Result<uint64_t, UniqueValueProblem> recover(const std::string& station) = 0;
};
