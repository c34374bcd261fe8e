/*
 * Carries one board's unique value from its reservation to its settlement. ValueCounter takes a
 * place from the source and works out the bytes for it; boardValueArguments turns the result into
 * command line words, and boardValueGiven rebuilds it from them in the board's own process.
 * placeBoardValue then writes the bytes into a loaded image, and settleBoardValue marks the place
 * used or gives it back. openRunValues has to come first: it refuses a run whose scheme, files or
 * records cannot work before a place is reserved.
 */
#include "app/cli_unique_board.h"

#include <cstdio>
#include <cstdlib>

#include "app/cli_unique_values.h"
#include "image/unique_placement.h"
#include "link/upload.h"

Result<std::optional<UniqueDataScheme>, UniqueDataProblem> uniqueSchemeOf(const Options& o) {
    UniqueDataWords words = uniqueWords(o);
    // Callers meet three outcomes: an error, an empty optional when no word was given, or a
    // scheme. A run without unique data is a success, so the Result is tested first and the
    // optional inside it second.
    if (!words.given()) return std::optional<UniqueDataScheme>();
    Result<UniqueDataScheme, UniqueDataProblem> scheme = parseUniqueDataScheme(words, kUploadAddressLimit);
    if (!scheme) return scheme.error();
    return std::optional<UniqueDataScheme>(scheme.value());
}

std::vector<std::string> boardValueArguments(const BoardValue& value, const std::string& records) {
    // The bytes travel as lowerHex text because boardValueGiven compares that text with its own
    // lowerHex; another spelling here would make it refuse the board.
    return {"--records=" + records, "--unique-place=" + std::to_string(value.value.place),
            "--unique-reservation=" + value.reservation.id, "--unique-bytes=" + lowerHex(value.value.bytes)};
}

Result<std::optional<BoardValue>, UniqueDataProblem> boardValueGiven(const Options& o) {
    // A negative place means that no value was handed over, while 0 is accepted as a place. The
    // test must stay ahead of the cast to uint64_t below, which would turn -1 into a huge place.
    if (o.uniquePlace < 0) return std::optional<BoardValue>();
    Result<std::optional<UniqueDataScheme>, UniqueDataProblem> scheme = uniqueSchemeOf(o);
    if (!scheme) return scheme.error();
    if (!scheme.value()) return failure(UniqueDataProblem::WrongWords, "A board's value was given without its scheme.");
    BoardValue board{*scheme.value(), {}, Reservation{static_cast<uint64_t>(o.uniquePlace), o.uniqueReservation}};
    Result<UniqueValue, UniqueDataProblem> value = board.scheme.valueAt(board.reservation.place);
    if (!value) return value.error();
    // The list file is read again here: a list rewritten since the parent read it would
    // give this board another value than the one reserved and recorded.
    if (lowerHex(value.value().bytes) != o.uniqueBytes)
        return failure(UniqueDataProblem::ListUnreadable,
                       "The unique value of place " + std::to_string(board.reservation.place) +
                           " is no longer the one reserved: the list file changed; nothing was sent.");
    board.value = value.value();
    return std::optional<BoardValue>(board);
}

Result<std::unique_ptr<ValueCounter>, UniqueValueProblem> ValueCounter::open(const UniqueDataScheme& scheme,
                                                                             const std::string& records,
                                                                             const std::vector<std::string>& names) {
    Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> source = openUniqueValues(scheme, records);
    if (!source) return source.error();
    // Old reservations are recovered before the counter is handed out, so none made through it can
    // be among them. One name that fails to recover fails the whole opening.
    for (const std::string& name : names) {
        Result<uint64_t, UniqueValueProblem> recovered = source.value()->recover(name);
        if (!recovered) return recovered.error();
    }
    return std::unique_ptr<ValueCounter>(new ValueCounter(scheme, std::move(source).value()));
}

Result<BoardValue, UniqueValueProblem> ValueCounter::reserve(const std::string& name) {
    Result<Reservation, UniqueValueProblem> reserved = source_->reserve(name);
    if (!reserved) return reserved.error();
    Result<UniqueValue, UniqueDataProblem> value = scheme_.valueAt(reserved.value().place);
    // The place is already held when its value turns out to be unavailable, so it is given back
    // before the error leaves; otherwise it would stay reserved with no board to settle it.
    // Whatever the scheme's problem was, the caller gets Exhausted with the scheme's own sentence.
    if (!value) {
        (void)source_->giveBack(reserved.value());
        return failure(UniqueValueProblem::Exhausted, value.sentence());
    }
    return BoardValue{scheme_, value.value(), reserved.value()};
}

// A reservation the board's process settled is no longer held, and giving it back is
// refused as one the source does not know: nothing to do then.
void ValueCounter::reclaim(const BoardValue& value) { (void)source_->giveBack(value.reservation); }

Result<void, UniqueValueProblem> settleBoardValue(const BoardValue& value, const std::string& records, bool passed) {
    // For a database this reports success without touching the value. For a counter file the
    // source is opened anew, because the counter that made the reservation may live in another
    // process.
    if (valueSettledWithRecord(records)) return {};
    Result<std::unique_ptr<UniqueValueSource>, UniqueValueProblem> source = openUniqueValues(value.scheme, records);
    if (!source) return source.error();
    return passed ? source.value()->markUsed(value.reservation) : source.value()->giveBack(value.reservation);
}

BoardFiles loadBoardFiles(const SessionConfig& c) {
    BoardFiles files;
    if (!c.flashPath.empty()) files.flash = loadRunFirmware(c, 1);
    if (!c.eepromPath.empty()) files.eeprom = loadRunFirmware(c, 2);
    return files;
}

// Changes the image inside `files` itself, so the upload must use this same object: files loaded
// afresh do not hold the value.
std::string placeBoardValue(BoardFiles& files, const BoardValue& value) {
    FirmwareLoad& load = files.of(value.scheme.memory());
    if (!load.loaded()) return "";  // the run tells why the file cannot be used
    Result<Placement, PlacementProblem> placed = placeUniqueBytes(
        load.image.get(), value.scheme.address(), value.value.bytes, value.scheme.memory(), kUploadAddressLimit);
    return placed ? "" : placed.sentence();
}

std::string checkValueFits(const SessionConfig& c, const UniqueDataScheme& scheme) {
    BoardFiles files = loadBoardFiles(c);
    // The probe has the scheme's size and an empty reservation, so the trial uses up no place, and
    // the images it changes are dropped on return. A file that does not load gives "" here as
    // well.
    UniqueValue probe{0, "", std::vector<uint8_t>(scheme.size(), 0)};
    return placeBoardValue(files, BoardValue{scheme, probe, {}});
}

void tellBoardValue(CliReporter& r, const BoardValue& value) {
    r.appendLine(value.scheme.logLine(value.value));
    r.event(uniqueDataEvent(value.record()));
}

int settleOwnValue(const Options& o, const std::optional<BoardValue>& value, CliReporter& r, int status) {
    if (!value) return status;
    Result<void, UniqueValueProblem> settled = settleBoardValue(*value, o.records, status == kExitOk);
    if (settled) return status;
    r.note(settled.sentence());
    // A failure to settle replaces only a passing status; a board that failed keeps its own
    // status, which tells more about it.
    return status == kExitOk ? kExitReportFailed : status;
}

int openRunValues(const Options& o, const SessionConfig& c, const std::vector<std::string>& names,
                  std::unique_ptr<ValueCounter>* counter) {
    Result<std::optional<UniqueDataScheme>, UniqueDataProblem> scheme = uniqueSchemeOf(o);
    if (!scheme) return usageError(scheme.sentence());
    if (!scheme.value()) return kExitOk;
    if (o.records.empty())
        return usageError("unique data needs --records FILE: the count of the values is kept beside the records");
    const std::string& memory = scheme.value()->memory();
    // A memory word other than "eeprom" is taken as flash, the same choice BoardFiles::of makes.
    if ((memory == "eeprom" ? c.eepromPath : c.flashPath).empty())
        return usageError("--serial-at " + memory + " needs the --" + memory + " file the value goes into");
    // The trial comes before ValueCounter::open, which already changes the count by recovering old
    // reservations; a value that does not fit thus leaves the count as it was.
    std::string refused = checkValueFits(c, *scheme.value());
    if (!refused.empty()) {
        fprintf(stderr, "ventrik: %s Nothing was sent.\n", refused.c_str());
        return outcomeInfo(Outcome::FileError).exitStatus;
    }
    Result<std::unique_ptr<ValueCounter>, UniqueValueProblem> opened =
        ValueCounter::open(*scheme.value(), o.records, names);
    if (!opened) return usageError(opened.sentence());
    *counter = std::move(opened).value();
    return kExitOk;
}
