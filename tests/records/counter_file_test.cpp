// The counter file that stations on one machine share: the order in which places are
// given, a restart that takes back what its station held, the file a person can read and
// what is refused; then stations as real processes taking places from one file at the
// same time, one killed with SIGKILL in the middle and started again.
#include "records/counter_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "records/job.h"
#include "records/json_text.h"
#include "records/unique_data.h"
#include "tests/platform/temp_folder.h"
#include "tests/records/records_test_helpers.h"

namespace {

class CounterFileTest : public ::testing::Test {
protected:
    CounterFile open(uint64_t places = 1000) {
        Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, kStationSequence, places);
        EXPECT_TRUE(counter) << counter.sentence();
        return std::move(counter).value();
    }
    static Reservation reserve(CounterFile& counter, const std::string& station) {
        Result<Reservation, UniqueValueProblem> r = counter.reserve(station);
        EXPECT_TRUE(r) << r.sentence();
        return r ? r.value() : Reservation{UINT64_MAX, ""};
    }

    TempFolder temp;
    std::string path = temp.file("boards.counter");
};

TEST_F(CounterFileTest, GivesThePlaceGivenBackBeforeANewOne) {
    CounterFile counter = open();
    Reservation first = reserve(counter, "A"), second = reserve(counter, "A"), third = reserve(counter, "B");
    EXPECT_EQ(first.place, 0u);
    EXPECT_EQ(second.place, 1u);
    EXPECT_EQ(third.place, 2u);
    EXPECT_EQ(first.id, "r1");
    EXPECT_EQ(third.id, "r3");
    ASSERT_TRUE(counter.giveBack(second));
    ASSERT_TRUE(counter.markUsed(first));
    Reservation again = reserve(counter, "B");
    EXPECT_EQ(again.place, 1u);
    EXPECT_EQ(again.id, "r4");
    EXPECT_EQ(reserve(counter, "B").place, 3u);
    CounterState state = counter.state().value();
    EXPECT_EQ(state.next, 4u);
    EXPECT_TRUE(state.givenBack.empty());
    ASSERT_EQ(state.reservations.size(), 3u);
    EXPECT_EQ(state.reservations[0].id, "r3");
    EXPECT_EQ(state.reservations[1].station, "B");
}

// A restart is a new CounterFile on the same file: it goes on where the last call left
// off, and its station takes back only its own places.
TEST_F(CounterFileTest, ARestartGoesOnAndGivesBackWhatItsStationHeld) {
    Reservation lost;
    {
        CounterFile before = open();
        lost = reserve(before, "A");
        reserve(before, "A");
        reserve(before, "B");
    }
    CounterFile after = open();
    Result<uint64_t, UniqueValueProblem> recovered = after.recover("A");
    ASSERT_TRUE(recovered) << recovered.sentence();
    EXPECT_EQ(recovered.value(), 2u);
    EXPECT_EQ(after.recover("A").value(), 0u);
    EXPECT_EQ(reserve(after, "B").place, 0u);
    EXPECT_EQ(reserve(after, "B").place, 1u);
    EXPECT_EQ(reserve(after, "B").place, 3u);
    // The earlier run's reservation is no longer held: its value may be another board's now.
    Result<void, UniqueValueProblem> late = after.markUsed(lost);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.code(), UniqueValueProblem::Corrupt);
    EXPECT_NE(late.sentence().find("no longer holds reservation r1 of place 0"), std::string::npos) << late.sentence();
    EXPECT_FALSE(after.giveBack(lost));
}

TEST_F(CounterFileTest, SaysWhenEveryPlaceIsTaken) {
    CounterFile counter = open(2);
    reserve(counter, "A");
    Reservation second = reserve(counter, "A");
    Result<Reservation, UniqueValueProblem> none = counter.reserve("A");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.code(), UniqueValueProblem::Exhausted);
    ASSERT_TRUE(counter.giveBack(second));
    EXPECT_EQ(reserve(counter, "B").place, 1u);
}

// The file as the header documents it, read by a JSON reader, and the lock file beside it.
TEST_F(CounterFileTest, IsJsonAPersonCanRead) {
    CounterFile counter = open();
    Reservation a = reserve(counter, "bench-2 COM33");
    reserve(counter, "bench-2 COM34");
    ASSERT_TRUE(counter.giveBack(a));
    reserve(counter, "bench-2 COM33");
    reserve(counter, "bench-2 COM33");
    ASSERT_TRUE(counter.giveBack(reserve(counter, "x")));
    Json doc = Json::parse(readText(path));
    std::vector<std::string> keys;
    for (const auto& member : doc.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"counter", "sequence", "next", "reservationsMade", "givenBack",
                                              "reservations"}));
    EXPECT_EQ(doc["counter"], "ventrik unique data 1");
    EXPECT_EQ(doc["sequence"], kStationSequence);
    EXPECT_EQ(doc["next"], 4);
    EXPECT_EQ(doc["reservationsMade"], 5);
    EXPECT_EQ(doc["givenBack"], Json::parse("[3]"));
    ASSERT_EQ(doc["reservations"].size(), 3u);
    EXPECT_EQ(doc["reservations"][1]["id"], "r3");
    EXPECT_EQ(doc["reservations"][1]["place"], 0);
    EXPECT_EQ(doc["reservations"][1]["station"], "bench-2 COM33");
    EXPECT_EQ(doc["reservations"][1]["since"].get<std::string>().size(), 24u);
    EXPECT_EQ(examinePath(path + ".lock", true).kind, PathKind::Regular);
}

struct BadCounterCase {
    const char* name;
    std::string text;
    CounterFileProblem problem;
    const char* named;
};

void PrintTo(const BadCounterCase& c, std::ostream* os) { *os << c.name; }

class BadCounters : public CounterFileTest, public ::testing::WithParamInterface<BadCounterCase> {};

std::string counterText(const std::string& sequence, const std::string& rest) {
    return "{\"counter\": \"ventrik unique data 1\", \"sequence\": \"" + sequence + "\", " + rest + "}";
}

const std::string kFine = "\"next\": 3, \"reservationsMade\": 3, ";

// A file it does not understand is never taken for an empty counter: that would give used
// values again.
TEST_P(BadCounters, AreRefusedAndLeftAsTheyAre) {
    const BadCounterCase& c = GetParam();
    writeText(path, c.text);
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, kStationSequence, 100);
    ASSERT_FALSE(counter);
    EXPECT_EQ(counter.code(), c.problem);
    EXPECT_NE(counter.sentence().find(c.named), std::string::npos) << counter.sentence();
    EXPECT_EQ(readText(path), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadCounters,
    ::testing::Values(
        BadCounterCase{"NotJson", "{\"next\": ", CounterFileProblem::Corrupt, "is not JSON"},
        BadCounterCase{"Empty", "", CounterFileProblem::Corrupt, "is not JSON"},
        BadCounterCase{"OtherScheme",
                       counterText("le 4 from 1 step 1", kFine + "\"givenBack\": [], \"reservations\": []"),
                       CounterFileProblem::OtherSequence, "counts \"le 4 from 1 step 1\""},
        BadCounterCase{"UnknownKey",
                       counterText(kStationSequence, kFine + "\"givenBack\": [], \"reservations\": [], \"x\": 1"),
                       CounterFileProblem::Corrupt, "lacks the keys"},
        BadCounterCase{"NegativeNext",
                       counterText(kStationSequence,
                                   "\"next\": -1, \"reservationsMade\": 0, \"givenBack\": [], \"reservations\": []"),
                       CounterFileProblem::Corrupt, "wrong type"},
        BadCounterCase{"GivenBackNotBelowNext",
                       counterText(kStationSequence, kFine + "\"givenBack\": [3], \"reservations\": []"),
                       CounterFileProblem::Corrupt, "not below next"},
        BadCounterCase{"GivenBackAndHeld",
                       counterText(kStationSequence, kFine + "\"givenBack\": [1], \"reservations\": [{\"id\": \"r2\", "
                                                             "\"place\": 1, \"station\": \"A\", \"since\": \"\"}]"),
                       CounterFileProblem::Corrupt, "twice"},
        BadCounterCase{"ReservationWithoutStation",
                       counterText(kStationSequence,
                                   kFine + "\"givenBack\": [], \"reservations\": [{\"id\": \"r2\", \"place\": 1}]"),
                       CounterFileProblem::Corrupt, "a reservation"}),
    [](const ::testing::TestParamInfo<BadCounterCase>& info) { return info.param.name; });

// The manual's counter is one of the manual's job: its scheme's sequence, its places.
TEST_F(CounterFileTest, TheManualsExampleCountsTheManualsJob) {
    writeText(path, docBlock("production.md", "## Unique data for every board", "```"));
    Job job = parseJob(docBlock("production.md", "## Jobs", "```json"), "production.md").value();
    UniqueDataScheme scheme = parseUniqueDataScheme(job.uniqueData->words, 0x100000).value();
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(path, scheme.sequence(), scheme.placeCount());
    ASSERT_TRUE(counter) << counter.sentence();
    CounterState state = counter->state().value();
    EXPECT_EQ(state.next, 42u);
    EXPECT_EQ(state.givenBack, std::vector<uint64_t>{17});
    ASSERT_EQ(state.reservations.size(), 1u);
    EXPECT_EQ(state.reservations[0].place, 41u);
    EXPECT_EQ(scheme.valueAt(state.reservations[0].place)->shown, "000042");
}

TEST_F(CounterFileTest, AFileThatHasGoneIsNotMadeAnew) {
    CounterFile counter = open();
    reserve(counter, "A");
    ASSERT_TRUE(removeFile(path));
    Result<Reservation, UniqueValueProblem> r = counter.reserve("A");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.code(), UniqueValueProblem::Unreachable);
    EXPECT_NE(r.sentence().find("has gone"), std::string::npos) << r.sentence();
    EXPECT_EQ(examinePath(path, true).kind, PathKind::Missing);
}

TEST(CounterPath, IsTheRecordsNameWithItsExtensionReplaced) {
    const std::pair<std::string, std::string> cases[] = {{"boards.jsonl", "boards.counter"},
                                                         {"/var/line/boards.jsonl", "/var/line/boards.counter"},
                                                         {"/var/line.d/records", "/var/line.d/records.counter"},
                                                         {"night.shift.jsonl", "night.shift.counter"},
                                                         {".boards", ".boards.counter"}};
    for (const auto& c : cases) EXPECT_EQ(counterPathBeside(c.first), c.second) << c.first;
}

// ------------------------------------------------------------ stations as processes

// Stations started as processes of this program (records_test_main.cpp), and what each
// told on its events channel, line by line.
class Stations {
public:
    Stations(std::string counter, std::string go, uint64_t places)
        : counter_(std::move(counter)), go_(std::move(go)), places_(places) {}

    ChildProcess* start(const std::string& name, const std::string& mode) {
        std::string problem;
        auto child = startSelf({"--station", name, counter_, std::to_string(places_), mode, go_}, "--events", &problem);
        EXPECT_TRUE(child) << problem;
        ChildProcess* started = child.get();
        children_.push_back({name, std::move(child), "", {}});
        return started;
    }

    // Reads what the stations tell until `done` holds (true) or, short of that, every
    // station has ended or a minute has passed (false).
    template <typename Done>
    bool readUntil(Done done) {
        double until = Timer() + 60;
        while (!done()) {
            std::vector<ChildProcess*> open = running();
            if (open.empty() || Timer() > until) return false;
            for (const ChildChunk& chunk : readChildren(open, 0.5)) take(chunk);
        }
        return true;
    }
    bool readToTheEnd() {
        return readUntil([this] { return running().empty(); });
    }

    // Every line told by all stations, "NAME LINE", in the order read.
    const std::vector<std::string>& told() const { return told_; }
    size_t count(const std::string& name, const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& line : told_) n += line.rfind(name + " " + prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // The places of the lines "WORD PLACE" of any station.
    std::vector<uint64_t> places(const std::string& word) const {
        std::vector<uint64_t> found;
        for (const std::string& line : told_) {
            std::istringstream in(line);
            std::string name, told;
            uint64_t place = 0;
            if (in >> name >> told >> place && told == word) found.push_back(place);
        }
        return found;
    }
    std::string output() const {
        std::string all;
        for (const Child& c : children_) all += c.output;
        return all;
    }

private:
    std::vector<ChildProcess*> running() const {
        std::vector<ChildProcess*> open;
        for (const Child& c : children_)
            if (c.process->streamOpen(ChildStream::Events) || c.process->streamOpen(ChildStream::Output))
                open.push_back(c.process.get());
        return open;
    }

    struct Child {
        std::string name;
        std::unique_ptr<ChildProcess> process;
        std::string output;
        std::string partial;
    };

    void take(const ChildChunk& chunk) {
        for (Child& c : children_) {
            if (c.process.get() != chunk.child) continue;
            if (chunk.stream == ChildStream::Output) {
                c.output += chunk.bytes;
                return;
            }
            c.partial += chunk.bytes;
            size_t end;
            while ((end = c.partial.find('\n')) != std::string::npos) {
                told_.push_back(c.name + " " + c.partial.substr(0, end));
                c.partial.erase(0, end + 1);
            }
        }
    }

    std::string counter_, go_;
    uint64_t places_;
    std::vector<Child> children_;
    std::vector<std::string> told_;
};

class StationProcesses : public CounterFileTest {
protected:
    static constexpr uint64_t kPlaces = 60;

    // Every place used by exactly one board at the end, and none held or given back.
    void expectEveryPlaceUsedOnce(const Stations& stations, size_t lostReports) {
        std::vector<uint64_t> used = stations.places("used");
        std::set<uint64_t> distinct(used.begin(), used.end());
        EXPECT_EQ(distinct.size(), used.size()) << "a place was used by two boards";
        EXPECT_GE(used.size() + lostReports, kPlaces);
        EXPECT_LE(used.size(), kPlaces);
        if (!distinct.empty()) {
            EXPECT_LT(*distinct.rbegin(), kPlaces);
        }
        CounterState state = open(kPlaces).state().value();
        EXPECT_EQ(state.next, kPlaces);
        EXPECT_TRUE(state.givenBack.empty());
        EXPECT_TRUE(state.reservations.empty());
        for (const std::string& line : stations.told()) EXPECT_EQ(line.find(" error "), std::string::npos) << line;
    }

    std::string go = temp.file("go");
};

// Three stations begin together, each holding a place at once, and take the sixty places
// between them; every fourth board of each fails and its place goes to the next board
// that asks.
TEST_F(StationProcesses, ThreeShareOneCounterWithoutAPlaceTwiceOrSkipped) {
    Stations stations(path, go, kPlaces);
    for (const char* name : {"A", "B", "C"}) ASSERT_TRUE(stations.start(name, "run"));
    writeText(go, "");
    ASSERT_TRUE(stations.readToTheEnd());
    std::set<std::string> firstIds;
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_EQ(stations.count(name, "done"), 1u) << name << stations.output();
        for (const std::string& line : stations.told())
            if (line.rfind(std::string(name) + " reserved ", 0) == 0) {
                firstIds.insert(line.substr(line.rfind(' ') + 1));
                break;
            }
    }
    EXPECT_EQ(firstIds, (std::set<std::string>{"r1", "r2", "r3"}));
    EXPECT_FALSE(stations.places("gave").empty());
    // A place given back was taken again: all sixty were used.
    expectEveryPlaceUsedOnce(stations, 0);
}

// B is killed while it holds a place (its board in the fixture); C is killed wherever it
// happens to be, perhaps in the middle of writing the counter, and started again at once.
// A and C go on and take every other place; B, started again after them, takes back the
// one it held, and that place goes to its next board.
TEST_F(StationProcesses, OneKilledInTheMiddleAndStartedAgainGivesNoPlaceTwice) {
    Stations stations(path, go, kPlaces);
    ASSERT_TRUE(stations.start("A", "run"));
    ChildProcess* b = stations.start("B", "hold");
    ChildProcess* c = stations.start("C", "run");
    ASSERT_TRUE(b && c);
    writeText(go, "");

    ASSERT_TRUE(stations.readUntil([&] { return stations.count("B", "held") == 1; })) << stations.output();
    uint64_t held = stations.places("held").at(0);
    ASSERT_TRUE(b->kill());
    EXPECT_FALSE(b->wait().exited);

    ASSERT_TRUE(stations.readUntil([&] { return stations.count("C", "used") >= 3; })) << stations.output();
    ASSERT_TRUE(c->kill());
    c->wait();
    ASSERT_TRUE(stations.start("C", "restart"));
    ASSERT_TRUE(stations.readUntil([&] { return stations.count("A", "done") + stations.count("C", "done") == 2; }))
        << stations.output();

    // Only B's place is left, still held by B.
    CounterState before = open(kPlaces).state().value();
    EXPECT_EQ(before.next, kPlaces);
    ASSERT_EQ(before.reservations.size(), 1u);
    EXPECT_EQ(before.reservations[0].place, held);
    EXPECT_EQ(before.reservations[0].station, "B");

    ASSERT_TRUE(stations.start("B", "restart"));
    ASSERT_TRUE(stations.readToTheEnd());
    EXPECT_EQ(stations.count("B", "recovered 1"), 1u) << stations.output();
    EXPECT_EQ(stations.count("B", "done"), 1u);
    // C's kill may have come between a place marked used and its report.
    expectEveryPlaceUsedOnce(stations, 1);
    std::vector<uint64_t> used = stations.places("used");
    EXPECT_EQ(std::count(used.begin(), used.end(), held), 1);
}

}  // namespace
