// The time one board's records take at its end: a line of JSON appended and put on the
// disk, against the board's two transactions in SQLite (WAL, synchronous FULL) and in a
// local PostgreSQL server (a throw-away cluster with fsync on, over its Unix socket): the
// start with its place reserved, and the end with its file, log lines and place used.
// Every target's files lie in the same folder (--folder, default a new one under the
// current folder, so on the disk the station would use, not a tmpfs).
//
// Usage: records_bench [--boards N] [--folder DIR]; prints a Markdown table.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "records/records_store.h"
#include "records/run_report.h"
#include "tests/records_db/board_fixture.h"
#include "tests/support/postgresql_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
    std::vector<double> begin, end, board;  // milliseconds
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A board of a 32 KiB image whose log has ten lines.
BoardRecord boardOf(const StartedBoard& started, unsigned long long n) {
    BoardRecord r = boardRecord(started, "bench", n, true);
    r.port.files[0].fileSize = 91000;
    r.port.files[0].highestAddress = r.port.files[0].sentBytes = 32768;
    r.port.files[0].recordLines = r.port.files[0].recordLinesSent = 2049;
    r.port.log.clear();
    for (int i = 0; i < 10; ++i)
        r.port.log.push_back(LogEntry{i * 0.1, "Log line " + std::to_string(i) + " of a board."});
    return r;
}

bool measure(const std::string& target, const std::string& spool, int boards, Times* times) {
    RecordsOptions options;
    options.spoolFolder = spool;
    auto opened = openRecords(target, options);
    if (!opened) {
        fprintf(stderr, "%s\n", opened.sentence().c_str());
        return false;
    }
    RecordsStore& store = *opened.value();
    bool counter = store.uniqueValues() != nullptr;
    for (int n = 1; n <= boards; ++n) {
        Clock::time_point t0 = Clock::now();
        auto begun =
            store.beginBoard(BoardStart{"bench", "pc-1", 33, "/dev/ttyUSB0", "2026-12-16T08:00:00.000Z", counter});
        Clock::time_point t1 = Clock::now();
        if (!begun) {
            fprintf(stderr, "%s\n", begun.sentence().c_str());
            return false;
        }
        auto ended = store.endBoard(boardOf(begun.value(), static_cast<unsigned long long>(n)));
        Clock::time_point t2 = Clock::now();
        if (!ended) {
            fprintf(stderr, "%s\n", ended.sentence().c_str());
            return false;
        }
        times->begin.push_back(ms(t1 - t0));
        times->end.push_back(ms(t2 - t1));
        times->board.push_back(ms(t2 - t0));
    }
    return true;
}

std::string stat(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    char text[96];
    snprintf(text, sizeof text, "%.2f / %.2f / %.2f", sum / v.size(), sorted[sorted.size() * 99 / 100], sorted.back());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    int boards = 500;
    std::string folder;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--boards") boards = atoi(argv[i + 1]);
        if (option == "--folder") folder = argv[i + 1];
    }
    bool ownFolder = folder.empty();
    if (ownFolder) folder = "records-bench-" + std::to_string(getpid());
    std::filesystem::create_directories(folder);
    folder = std::filesystem::absolute(folder).string();

    struct Target {
        const char* name;
        std::string text;
    };
    std::vector<Target> targets = {{"JSON lines, fsync", folder + "/boards.jsonl"},
                                   {"SQLite, WAL, synchronous FULL", "sqlite:" + folder + "/records.sqlite"}};
    PostgresqlServer server;
    std::string problem;
    std::string missing = PostgresqlServer::missing();
    if (!missing.empty())
        fprintf(stderr, "No PostgreSQL: %s\n", missing.c_str());
    else if (!server.start(&problem, true))
        fprintf(stderr, "No PostgreSQL: %s\n", problem.c_str());
    else
        targets.push_back({"PostgreSQL 15, local socket, fsync on", "postgresql:" + server.words()});

    printf(
        "| records target | boards | start: mean / 99th / worst ms | end: mean / 99th / worst ms | "
        "board: mean / 99th / worst ms |\n|---|---|---|---|---|\n");
    int status = 0;
    for (const Target& t : targets) {
        Times times;
        if (!measure(t.text, folder, boards, &times)) {
            status = 1;
            continue;
        }
        printf("| %s | %d | %s | %s | %s |\n", t.name, boards, stat(times.begin).c_str(), stat(times.end).c_str(),
               stat(times.board).c_str());
    }
    if (ownFolder) std::filesystem::remove_all(folder);
    return status;
}
