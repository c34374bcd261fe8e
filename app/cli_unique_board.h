// A board's unique value on the command line: reserved by the process that keeps the
// count (a single run, or the parent of several ports or of a station), handed to the
// process that programs the board, placed into its memory's image after the file has been
// loaded and checked, and marked used or given back by the board's end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli_options.h"
#include "app/cli_session.h"
#include "link/firmware_load.h"
#include "link/reporter.h"
#include "records/port_record.h"
#include "records/unique_data.h"
#include "records/unique_values.h"

// The scheme the words of `o` describe, or none when no word was given. The error is the
// sentence that makes the command line wrong.
Result<std::optional<UniqueDataScheme>, UniqueDataProblem> uniqueSchemeOf(const Options& o);

// What one board gets.
struct BoardValue {
    UniqueDataScheme scheme;
    UniqueValue value;
    Reservation reservation;

    UniqueDataRecord record() const { return scheme.record(value, reservation); }
};

// The arguments that hand `value` to the board's own process, which settles it with the
// source of the records target `records`.
std::vector<std::string> boardValueArguments(const BoardValue& value, const std::string& records);
// In the board's own process: the value its parent reserved for it (none when the run
// has no unique data). The error says why the value cannot be trusted (the list file
// changed since the parent read it).
Result<std::optional<BoardValue>, UniqueDataProblem> boardValueGiven(const Options& o);

// The counter of the process that reserves: one source, one name per port.
class ValueCounter {
public:
    // Opens the source for the records target and gives back what the stations of
    // `names` still held from an earlier run. The error is the sentence for the user.
    static Result<std::unique_ptr<ValueCounter>, UniqueValueProblem> open(const UniqueDataScheme& scheme,
                                                                          const std::string& records,
                                                                          const std::vector<std::string>& names);
    // Reserves the next board's value for the station of port `name`.
    Result<BoardValue, UniqueValueProblem> reserve(const std::string& name);
    // The board's process ended: a value it did not settle (it crashed, or took no
    // board) goes to the next board.
    void reclaim(const BoardValue& value);

    const UniqueDataScheme& scheme() const { return scheme_; }

private:
    ValueCounter(UniqueDataScheme scheme, std::unique_ptr<UniqueValueSource> source)
        : scheme_(std::move(scheme)), source_(std::move(source)) {}
    UniqueDataScheme scheme_;
    std::unique_ptr<UniqueValueSource> source_;
};

// The counter of a run that places unique data (none without): the scheme checked
// against the files of `c`, and what the stations of port `names` (COM33...) still held
// from an earlier run given back. Returns kExitOk, or the status of the refusal (printed).
int openRunValues(const Options& o, const SessionConfig& c, const std::vector<std::string>& names,
                  std::unique_ptr<ValueCounter>* counter);

// The files one board receives, loaded as its runs load them.
struct BoardFiles {
    FirmwareLoad flash;
    FirmwareLoad eeprom;
    FirmwareLoad& of(const std::string& memory) { return memory == "eeprom" ? eeprom : flash; }
};
BoardFiles loadBoardFiles(const SessionConfig& c);

// Places the value into its memory's image of `files`. Returns "" or the sentence of the
// file error ("The flash file has data at 0x7F02, ...").
std::string placeBoardValue(BoardFiles& files, const BoardValue& value);

// Checks, before any board, that a value of the scheme fits into the files of `c`: the
// sentence of the file error, or "".
std::string checkValueFits(const SessionConfig& c, const UniqueDataScheme& scheme);

// The process that programmed the board settles its value as soon as the board has
// ended, so that a parent killed meanwhile leaves nothing unsettled: used for good when
// the board passed, else given back. The error is the sentence for the log.
Result<void, UniqueValueProblem> settleBoardValue(const BoardValue& value, const std::string& records, bool passed);
// The same for the board of a run that ended with `status`, told in its log when it
// fails. Returns the run's status, or 74 for a passed board whose value could not be
// marked used.
int settleOwnValue(const Options& o, const std::optional<BoardValue>& value, CliReporter& r, int status);

// The value's log line and its event, as the board's run tells them.
void tellBoardValue(CliReporter& r, const BoardValue& value);
