#include "records/counter_file.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/system/files.h"
#include "records/json_text.h"
#include "records/run_report.h"
#include "records/whole_file.h"

namespace {

const char kMark[] = "ventrik unique data 1";
// Far more than the reservations of every port of many stations take.
constexpr uint64_t kLargestCounter = 16 * 1024 * 1024;

using Problem = UniqueValueProblem;
using Change = std::function<Result<bool, Problem>(CounterState&)>;

// Why the counter could not be read; each caller maps it to its own codes.
enum class ReadProblem { Gone, Unreadable, Corrupt, OtherSequence };

Error<Problem> asValueProblem(const Error<ReadProblem>& e) {
    bool corrupt = e.code == ReadProblem::Corrupt || e.code == ReadProblem::OtherSequence;
    return failure(corrupt ? Problem::Corrupt : Problem::Unreachable, e.sentence);
}

Error<CounterFileProblem> asFileProblem(const Error<ReadProblem>& e) {
    CounterFileProblem code = e.code == ReadProblem::Corrupt         ? CounterFileProblem::Corrupt
                              : e.code == ReadProblem::OtherSequence ? CounterFileProblem::OtherSequence
                                                                     : CounterFileProblem::Unreachable;
    return failure(code, e.sentence);
}

std::string lockPathOf(const std::string& path) { return path + ".lock"; }

Error<ReadProblem> corrupt(const std::string& path, const std::string& detail) {
    return failure(ReadProblem::Corrupt,
                   "The counter file " + path + " is not a counter of this program: " + detail + ".");
}

Result<File, Problem> takeLock(const std::string& path) {
    File lock;
    uint64_t size = 0;
    FileError error;
    if (!openFileForAppending(lockPathOf(path), &lock, &size, &error))
        return failure(Problem::Unreachable, "Cannot open the lock file " + lockPathOf(path) + ": " + error.text + ".");
    Result<void, FileProblem> locked = lock.lockExclusive();
    if (!locked)
        return failure(Problem::Unreachable, "Cannot lock " + lockPathOf(path) + ": " + locked.sentence() + ".");
    return lock;
}

bool isCount(const Json& value) { return value.is_number_unsigned(); }

// Exactly these keys, each present.
bool hasKeys(const Json& object, std::initializer_list<const char*> keys) {
    if (!object.is_object() || object.size() != keys.size()) return false;
    for (const char* key : keys)
        if (!object.contains(key)) return false;
    return true;
}

Result<CounterState::Held, ReadProblem> heldFrom(const std::string& path, const Json& item) {
    if (!hasKeys(item, {"id", "place", "station", "since"}) || !item["id"].is_string() || !isCount(item["place"]) ||
        !item["station"].is_string() || !item["since"].is_string())
        return corrupt(path, "a reservation is not {\"id\", \"place\", \"station\", \"since\"}");
    return CounterState::Held{item["id"].get<std::string>(), item["place"].get<uint64_t>(),
                              item["station"].get<std::string>(), item["since"].get<std::string>()};
}

// Every place below `next` is in one state only: used, given back or held.
Result<void, ReadProblem> checkPlaces(const std::string& path, const CounterState& s) {
    std::vector<uint64_t> places = s.givenBack;
    for (const CounterState::Held& held : s.reservations) places.push_back(held.place);
    std::sort(places.begin(), places.end());
    if (std::adjacent_find(places.begin(), places.end()) != places.end())
        return corrupt(path, "a place is given back or held twice");
    if (!places.empty() && places.back() >= s.next)
        return corrupt(path, "a place given back or held is not below next");
    if (!std::is_sorted(s.givenBack.begin(), s.givenBack.end()))
        return corrupt(path, "the places given back are not in order");
    return {};
}

Result<CounterState, ReadProblem> stateFrom(const std::string& path, const std::string& sequence, const Json& doc) {
    if (!hasKeys(doc, {"counter", "sequence", "next", "reservationsMade", "givenBack", "reservations"}) ||
        doc["counter"] != kMark)
        return corrupt(path, "it lacks the keys of a counter or has others");
    if (doc["sequence"] != sequence)
        return failure(ReadProblem::OtherSequence, "The counter file " + path + " counts " + doc["sequence"].dump() +
                                                       ", not \"" + sequence + "\".");
    if (!isCount(doc["next"]) || !isCount(doc["reservationsMade"]) || !doc["givenBack"].is_array() ||
        !doc["reservations"].is_array())
        return corrupt(path, "a value has the wrong type");
    CounterState state;
    state.next = doc["next"].get<uint64_t>();
    state.reservationsMade = doc["reservationsMade"].get<uint64_t>();
    for (const Json& place : doc["givenBack"]) {
        if (!isCount(place)) return corrupt(path, "a place given back is no count");
        state.givenBack.push_back(place.get<uint64_t>());
    }
    for (const Json& item : doc["reservations"]) {
        Result<CounterState::Held, ReadProblem> held = heldFrom(path, item);
        if (!held) return held.error();
        state.reservations.push_back(held.value());
    }
    Result<void, ReadProblem> places = checkPlaces(path, state);
    if (!places) return places.error();
    return state;
}

Result<CounterState, ReadProblem> readState(const std::string& path, const std::string& sequence) {
    Result<std::string, WholeFileProblem> text = readWholeFile(path, kLargestCounter);
    if (!text && text.code() == WholeFileProblem::NotFound)
        return failure(ReadProblem::Gone,
                       "The counter file " + path + " has gone; a new one would give used values again.");
    if (!text)
        return failure(ReadProblem::Unreadable, "Cannot read the counter file " + path + ": " + text.sentence() + ".");
    Json doc = Json::parse(text.value(), nullptr, false);
    if (doc.is_discarded()) return corrupt(path, "it is not JSON");
    return stateFrom(path, sequence, doc);
}

std::string stateText(const std::string& sequence, const CounterState& s) {
    Json reservations = Json::array();
    for (const CounterState::Held& held : s.reservations)
        reservations.push_back(
            Json{{"id", held.id}, {"place", held.place}, {"station", held.station}, {"since", held.since}});
    return jsonLayout(Json{{"counter", kMark},
                           {"sequence", sequence},
                           {"next", s.next},
                           {"reservationsMade", s.reservationsMade},
                           {"givenBack", s.givenBack},
                           {"reservations", reservations}});
}

// The whole new counter on the disk first, then in the old one's place in one step.
Result<void, Problem> writeState(const std::string& path, const std::string& sequence, const CounterState& s) {
    std::string text = stateText(sequence, s);
    File file;
    std::string temporary;
    FileError error;
    if (!createTemporaryFile(folderOfPath(path), "." + fileNameOfPath(path) + ".", &file, &temporary, &error))
        return failure(Problem::Unreachable, "Cannot write beside the counter file " + path + ": " + error.text + ".");
    bool written =
        file.setPermissions(-1, &error) && file.writeAll(text.data(), text.size(), &error) && file.flushToDisk(&error);
    bool closed = file.close(written ? &error : nullptr);
    if (written && closed && replaceFile(temporary, path, &error)) return {};
    removeFile(temporary);
    return failure(Problem::Unreachable, "Cannot write the counter file " + path + ": " + error.text + ".");
}

// Runs `change` on the counter under the lock, and writes what it changed before the lock
// is given back.
Result<void, Problem> transact(const std::string& path, const std::string& sequence, const Change& change) {
    Result<File, Problem> lock = takeLock(path);
    if (!lock) return lock.error();
    Result<CounterState, ReadProblem> state = readState(path, sequence);
    if (!state) return asValueProblem(state.error());
    Result<bool, Problem> changed = change(state.value());
    if (!changed) return changed.error();
    if (changed.value()) return writeState(path, sequence, state.value());
    return {};
}

// The reservation, taken out of the list of those held.
Result<uint64_t, Problem> release(const std::string& path, CounterState& s, const Reservation& r) {
    auto held = std::find_if(s.reservations.begin(), s.reservations.end(),
                             [&r](const CounterState::Held& h) { return h.id == r.id && h.place == r.place; });
    if (held == s.reservations.end())
        return failure(Problem::Corrupt, "The counter file " + path + " no longer holds reservation " + r.id +
                                             " of place " + std::to_string(r.place) +
                                             ": a restart of its station gave it back, and another board may "
                                             "have its value.");
    s.reservations.erase(held);
    return r.place;
}

void addGivenBack(CounterState& s, uint64_t place) {
    s.givenBack.insert(std::upper_bound(s.givenBack.begin(), s.givenBack.end(), place), place);
}

}  // namespace

std::string counterPathBeside(const std::string& recordsPath) {
    std::string name = fileNameOfPath(recordsPath);
    size_t dot = name.rfind('.');
    size_t cut = dot == std::string::npos || dot == 0 ? recordsPath.size() : recordsPath.size() - (name.size() - dot);
    return recordsPath.substr(0, cut) + ".counter";
}

CounterFile::CounterFile(std::string path, std::string sequence, uint64_t placeCount)
    : path_(std::move(path)), sequence_(std::move(sequence)), placeCount_(placeCount) {}

Result<CounterFile, CounterFileProblem> CounterFile::open(const std::string& path, const std::string& sequence,
                                                          uint64_t placeCount) {
    Result<File, Problem> lock = takeLock(path);
    if (!lock) return failure(CounterFileProblem::Unreachable, lock.sentence());
    Result<CounterState, ReadProblem> state = readState(path, sequence);
    if (!state && state.code() == ReadProblem::Gone) {
        Result<void, Problem> made = writeState(path, sequence, CounterState{});
        if (!made) return failure(CounterFileProblem::Unreachable, made.sentence());
    } else if (!state) {
        return asFileProblem(state.error());
    }
    return CounterFile(path, sequence, placeCount);
}

Result<Reservation, UniqueValueProblem> CounterFile::reserve(const std::string& station) {
    Reservation made;
    Result<void, Problem> done = transact(path_, sequence_, [&](CounterState& s) -> Result<bool, Problem> {
        if (!s.givenBack.empty()) {
            made.place = s.givenBack.front();
            s.givenBack.erase(s.givenBack.begin());
        } else if (s.next >= placeCount_) {
            return failure(Problem::Exhausted, "Every one of the " + std::to_string(placeCount_) +
                                                   " values is used or held (counter file " + path_ + ").");
        } else {
            made.place = s.next++;
        }
        made.id = "r" + std::to_string(++s.reservationsMade);
        s.reservations.push_back(
            CounterState::Held{made.id, made.place, station, isoTimeUtc(std::chrono::system_clock::now())});
        return true;
    });
    if (!done) return done.error();
    return made;
}

Result<void, UniqueValueProblem> CounterFile::markUsed(const Reservation& reservation) {
    return transact(path_, sequence_, [&](CounterState& s) -> Result<bool, Problem> {
        Result<uint64_t, Problem> released = release(path_, s, reservation);
        if (!released) return released.error();
        return true;
    });
}

Result<void, UniqueValueProblem> CounterFile::giveBack(const Reservation& reservation) {
    return transact(path_, sequence_, [&](CounterState& s) -> Result<bool, Problem> {
        Result<uint64_t, Problem> released = release(path_, s, reservation);
        if (!released) return released.error();
        addGivenBack(s, released.value());
        return true;
    });
}

Result<uint64_t, UniqueValueProblem> CounterFile::recover(const std::string& station) {
    uint64_t count = 0;
    Result<void, Problem> done = transact(path_, sequence_, [&](CounterState& s) -> Result<bool, Problem> {
        std::vector<CounterState::Held> kept;
        for (const CounterState::Held& held : s.reservations) {
            if (held.station != station) {
                kept.push_back(held);
                continue;
            }
            addGivenBack(s, held.place);
            ++count;
        }
        s.reservations = kept;
        return count > 0;
    });
    if (!done) return done.error();
    return count;
}

Result<CounterState, UniqueValueProblem> CounterFile::state() const {
    CounterState seen;
    Result<void, Problem> done = transact(path_, sequence_, [&](CounterState& s) -> Result<bool, Problem> {
        seen = s;
        return false;
    });
    if (!done) return done.error();
    return seen;
}
