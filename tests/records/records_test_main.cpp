// The records' tests. The program doubles as the processes the tests start:
//   --station NAME COUNTER PLACES MODE GO --events CHANNEL
// is a station taking boards from the counter file until no place is left, telling each
// step on the events channel ("reserved PLACE ID", "used PLACE", "gave PLACE", "held PLACE",
// "recovered COUNT", "done", "error SENTENCE"). It waits for the file GO to appear first,
// so that stations started one after another begin together, and holds its first board
// until three places are reserved, so that three stations surely work at once. MODE:
//   run        every fourth board fails and gives its place back
//   hold       as run, but the fifth board's place is held for good: the station stops
//              there, as one killed while it programs a board
//   restart    gives back what an earlier run of NAME held, then runs
//   --append FILE COUNT ID --events CHANNEL
// appends COUNT live events of port ID to FILE (live_events.h), one write each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/system/files.h"
#include "platform/system/process.h"
#include "records/counter_file.h"
#include "tests/records/records_test_helpers.h"

namespace {

void tell(long long channel, const std::string& line) { writeEventsChannel(channel, line + "\n"); }

int fail(long long channel, const std::string& sentence) {
    tell(channel, "error " + sentence);
    return 1;
}

bool waitForFile(const std::string& path) {
    double until = Timer() + 60;
    while (examinePath(path, true).kind == PathKind::Missing)
        if (Timer() > until)
            return false;
        else
            Delay(0.001);
    return true;
}

// Waits until three places have been reserved in all.
bool othersReserved(CounterFile& counter) {
    double until = Timer() + 60;
    while (Timer() < until) {
        Result<CounterState, UniqueValueProblem> state = counter.state();
        if (!state) return false;
        if (state->reservationsMade >= 3) return true;
        Delay(0.001);
    }
    return false;
}

int runStation(const std::vector<std::string>& a, long long channel) {
    const std::string& name = a[2];
    const std::string& mode = a[5];
    if (!waitForFile(a[6])) return 2;
    Result<CounterFile, CounterFileProblem> counter = CounterFile::open(a[3], kStationSequence, std::stoull(a[4]));
    if (!counter) return fail(channel, counter.sentence());
    if (mode == "restart") {
        Result<uint64_t, UniqueValueProblem> recovered = counter->recover(name);
        if (!recovered) return fail(channel, recovered.sentence());
        tell(channel, "recovered " + std::to_string(recovered.value()));
    }
    for (int board = 1;; ++board) {
        Result<Reservation, UniqueValueProblem> r = counter->reserve(name);
        if (!r && r.code() == UniqueValueProblem::Exhausted) break;
        if (!r) return fail(channel, r.sentence());
        std::string place = std::to_string(r->place);
        tell(channel, "reserved " + place + " " + r->id);
        if (board == 1 && mode != "restart" && !othersReserved(counter.value())) return fail(channel, "alone");
        if (mode == "hold" && board == 5) {
            tell(channel, "held " + place);
            Delay(60);
            return 3;
        }
        Delay(0.002);  // the board is programmed
        bool passed = board % 4 != 0;
        Result<void, UniqueValueProblem> done = passed ? counter->markUsed(r.value()) : counter->giveBack(r.value());
        if (!done) return fail(channel, done.sentence());
        tell(channel, (passed ? "used " : "gave ") + place);
    }
    tell(channel, "done");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = programArguments(argc, argv);
    if (args.size() == 9 && args[1] == "--station") return runStation(args, std::stoll(args.back()));
    if (args.size() == 7 && args[1] == "--append") return appendEvents(args[2], std::stoi(args[3]), std::stoi(args[4]));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
