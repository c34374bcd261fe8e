// One writer of a line for the records' tests: a station of one port that programs
// pretend boards one after another into a records target, each with a value of the
// counter, as the station does (start with the place reserved, the board's end with the
// place used or given back). It tells the test what happens, a line at a time:
//
//   opened N            the target is open; N records of the spool were written in
//   recovered N         places its own earlier run left were given back
//   reserved PLACE      a board started with that place
//   holding             (at --hold-at) it waits for a line on standard input
//   passed|failed PLACE ID            the board's end is in the target
//   spooled passed|failed PLACE ID    the target is gone; the end is in the spool (exit 74)
//   gone TEXT           the target is gone before a board (exit 74)
//   lost TEXT           an end went nowhere (exit 75)
//   open-failed TEXT    (exit 64)
//
// Usage: records_writer TARGET SPOOL_FOLDER STATION BOARDS [--fail-every K] [--hold-at K]
//        [--wait SECONDS]. BOARDS boards pass in all; every K-th board fails first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "records/records_store.h"
#include "records/run_report.h"
#include "tests/records_db/board_fixture.h"

namespace {

void say(const std::string& line) {
    std::cout << line << std::endl;  // a line at a time: the test reads them as they come
}

std::string now() { return isoTimeUtc(std::chrono::system_clock::now()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: records_writer TARGET SPOOL_FOLDER STATION BOARDS [--fail-every K] [--hold-at K]\n";
        return 2;
    }
    std::string target = argv[1];
    RecordsOptions options;
    options.spoolFolder = argv[2];
    std::string station = argv[3];
    int boards = atoi(argv[4]);
    int failEvery = 0;
    int holdAt = 0;
    for (int i = 5; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--fail-every") failEvery = atoi(argv[i + 1]);
        if (option == "--hold-at") holdAt = atoi(argv[i + 1]);
        if (option == "--wait") options.waitSeconds = atof(argv[i + 1]);
    }
    auto opened = openRecords(target, options);
    if (!opened) {
        say("open-failed " + opened.sentence());
        return 64;
    }
    RecordsStore& store = *opened.value();
    say("opened " + std::to_string(store.spooledRecordsWritten()));
    auto recovered = store.uniqueValues()->recover(station);
    if (!recovered) {
        say("open-failed " + recovered.sentence());
        return 64;
    }
    say("recovered " + std::to_string(recovered.value()));
    int port = static_cast<int>(station.size());
    int passed = 0;
    for (int n = 1; passed < boards; ++n) {
        BoardStart start{station, "host-of-" + station, port, "/dev/ttyUSB0", now(), true};
        auto begun = store.beginBoard(start);
        if (!begun) {
            say("gone " + begun.sentence());
            return 74;
        }
        uint64_t place = begun->reservation->place;
        say("reserved " + std::to_string(place));
        if (n == holdAt) {
            say("holding");
            std::string line;
            std::getline(std::cin, line);
        }
        // The board is programmed outside any transaction; the pause lets the writers
        // take turns for real.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool passes = failEvery == 0 || n % failEvery != 0;
        BoardRecord record = boardRecord(begun.value(), station, static_cast<unsigned long long>(n), passes);
        record.host = start.host;
        record.started = start.started;
        record.ended = now();
        record.port.number = port;
        std::string outcome = passes ? "passed" : "failed";
        auto ended = store.endBoard(record);
        std::string said = outcome + " " + std::to_string(place) + " " + record.id;
        if (!ended && ended.code() == RecordsProblem::Gone) {
            say("spooled " + said);
            return 74;
        }
        if (!ended) {
            say("lost " + ended.sentence());
            return 75;
        }
        say(said);
        if (passes) ++passed;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
