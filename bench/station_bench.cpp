// A station on many ports at once: `ventrik --station` with simulated boards that arrive
// (a simulator, paced like a real line in both directions, linked as ports/comN) and leave
// (the link removed) as fast as the station takes them. Reports the boards per hour next
// to what the line allows, and the CPU time the stations use while they wait:
//   - for boards that come with their USB adapter, their ports absent;
//   - on fixed adapters, their ports present and silent (the autobaud stream runs);
//   - for boards left in place once started, silent but answering when asked (the station
//     listens, asks after --gone-after seconds of silence, and starts them again).
// Each waiting figure is the difference of a long and a short run, so the start and the end
// of the station drop out. Every record is checked: outcome Started and the SHA-256 of what
// the simulator holds. The boards are timed twice in the same run: as they are, and each
// with a serial number of its own (--serial, a counter file beside the records), every
// record then naming a value no other board has.
//
// With --targets it measures instead the boards per hour of one station writing its records
// to a file of JSON lines, to SQLite and to a local PostgreSQL server (a throw-away cluster,
// fsync on), one after the other in one run, and each database's ratio to the file.
//
//   station_bench VENTRIK [--ports N] [--kib K] [--baud B] [--seconds S] [--idle-seconds I]
//                         [--targets 1]
//                         (default 16 ports, 4 KiB, 115200 baud, 60 s of boards, 30 s idle)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/records_summary.h"
#include "records/sha256.h"
#include "sim/bootloader_sim.h"
#include "tests/support/hex_text.h"
#include "tests/support/postgresql_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using ventrik_sim::BootloaderSim;

constexpr int kFirstPort = 200;

struct Settings {
    std::string ventrik;
    int ports = 16;
    unsigned kib = 4;
    long baud = 115200;
    double seconds = 60;
    double idleSeconds = 30;
    bool targets = false;
};

std::vector<uint8_t> makeImage(unsigned kib) {
    std::vector<uint8_t> image(kib * 1024u);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return image;
}

void writeHex(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream out(path);
    for (size_t a = 0; a < image.size(); a += 16) out << hexRecordText(0, static_cast<unsigned>(a), &image[a], 16);
    out << ":00000001FF\n";
}

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

std::string link(const std::string& home, int port) { return home + "/ports/com" + std::to_string(port); }

// A station started on `ports` ports; its CPU time counts every board's process it waited for.
class Station {
public:
    Station(const Settings& s, const std::string& home, const std::string& hex, const std::string& records,
            std::vector<std::string> more = {}) {
        std::string range = std::to_string(kFirstPort) + "-" + std::to_string(kFirstPort + s.ports - 1);
        std::string baud = std::to_string(s.baud);
        std::vector<std::string> args{s.ventrik, "--station", "--port",  range,       "--baud", baud,
                                      "--flash", hex,         "--start", "--records", records};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        fflush(stdout);  // the child's freopen would write what is pending a second time
        pid_ = fork();
        if (pid_ == 0) {
            freopen((home + "/station.txt").c_str(), "w", stdout);
            execv(s.ventrik.c_str(), argv.data());
            _exit(99);
        }
    }
    // Ctrl+C, then the CPU time of it all.
    double stop(int* status) {
        kill(pid_, SIGINT);
        int raw = 0;
        rusage usage{};
        wait4(pid_, &raw, 0, &usage);
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

private:
    pid_t pid_;
};

enum class Answers { Always, Never, AgainAfterStart };

// A board on COMn, paced like a real line in both directions.
std::unique_ptr<BootloaderSim> board(const std::string& home, int port, Answers answers) {
    auto sim = BootloaderSim::createPty();
    if (!sim || !sim->linkAs(link(home, port))) return nullptr;
    sim->setPacing(true);
    sim->setInputPacing(true);
    if (answers == Answers::Never) {
        ventrik_sim::Faults faults;
        faults.silent = true;
        sim->setFaults(faults);
    }
    sim->setRearmAfterStart(answers == Answers::AgainAfterStart);
    sim->start();
    return sim;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The value of "key": in a records line, as text (a number, or a string without its quotes).
std::string field(const std::string& line, const std::string& key) {
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

struct Throughput {
    int boards = 0;
    double wall = 0;
    double medianBoard = 0;  // seconds from the attempt that found a board to its end
    bool good = true;
};

// Boards arrive as soon as the last one on the port has left, and leave once started.
// With `unique`, every board gets a serial number placed right after the image; its record
// then names the value, and the SHA-256 of the image with the value in it.
Throughput runBoards(const Settings& s, const std::string& home, const std::string& hex,
                     const std::vector<uint8_t>& image, const std::string& expectedSha, const std::string& records,
                     bool unique) {
    std::vector<std::string> more;
    if (unique) more = {"--serial", "1", "--serial-at", "flash:" + std::to_string(image.size())};
    std::vector<std::unique_ptr<BootloaderSim>> boards(s.ports);
    for (int i = 0; i < s.ports; ++i) boards[i] = board(home, kFirstPort + i, Answers::Always);
    auto start = Clock::now();
    Station station(s, home, hex, records, more);
    Throughput t;
    int started = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < s.seconds) {
        for (int i = 0; i < s.ports; ++i) {
            if (boards[i]->startCount() == 0) continue;
            t.good = t.good && boards[i]->memoryRange(ventrik_sim::Memory::Flash, 0, image.size()) == image;
            ++started;
            // The next board comes on a device of its own: made before the last one goes,
            // so that it cannot be given the same pseudo-terminal, which the station would
            // rightly take for the last board still there.
            std::unique_ptr<BootloaderSim> next = board(home, kFirstPort + i, Answers::Always);
            boards[i] = std::move(next);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    station.stop(&status);
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    for (int i = 0; i < s.ports; ++i) unlink(link(home, kFirstPort + i).c_str());
    if (records.find(':') != std::string::npos) {
        // A database: its own summary counts the boards that passed.
        Result<RecordsSummary, RecordsProblem> summary = summarizeRecords(records, "", "");
        t.boards = summary ? static_cast<int>(summary->passed) : 0;
        t.good = t.good && summary && summary->passed == summary->boards && status == 130 && t.boards >= started;
        return t;
    }
    std::vector<double> durations;
    std::vector<std::string> values;
    for (const std::string& line : readLines(records)) {
        bool passed = field(line, "outcome") == "Started" && (unique || field(line, "sha256") == expectedSha);
        if (unique) values.push_back(field(line, "value"));
        if (!passed)
            fprintf(stderr, "a board did not pass: %s, exit status %s\n", field(line, "outcome").c_str(),
                    field(line, "exitStatus").c_str());
        t.good = t.good && passed;
        t.boards += passed ? 1 : 0;
        durations.push_back(atof(field(line, "durationSeconds").c_str()));
    }
    std::sort(values.begin(), values.end());
    bool distinct = std::adjacent_find(values.begin(), values.end()) == values.end() &&
                    std::find(values.begin(), values.end(), "") == values.end();
    if (!distinct) fprintf(stderr, "two boards got the same value, or one none\n");
    t.good = t.good && distinct;
    std::sort(durations.begin(), durations.end());
    if (!durations.empty()) t.medianBoard = durations[durations.size() / 2];
    // A board started while Ctrl+C came has its record too.
    if (status != 130 || t.boards < started)
        fprintf(stderr, "the station ended with %d; %d boards started, %d records of a pass\n", status, started,
                t.boards);
    t.good = t.good && status == 130 && t.boards >= started;
    return t;
}

enum class Waiting { PortsAbsent, PortsSilent, BoardsStaying };

const char* waitingName(Waiting w) {
    switch (w) {
        case Waiting::PortsAbsent: return "for a board, its port absent (boards with their own USB adapter)";
        case Waiting::PortsSilent: return "for a board on a fixed adapter, silent (the autobaud stream runs)";
        case Waiting::BoardsStaying:
            return "for started boards to go, left in place: silent, but their bootloader answers when asked";
    }
    return "";
}

// CPU time of the whole station over `wall` seconds of waiting.
double waitingCpu(const Settings& s, const std::string& home, const std::string& hex, Waiting w, double wall) {
    std::vector<std::unique_ptr<BootloaderSim>> boards;
    Answers answers = w == Waiting::PortsSilent ? Answers::Never : Answers::AgainAfterStart;
    if (w != Waiting::PortsAbsent)
        for (int i = 0; i < s.ports; ++i) boards.push_back(board(home, kFirstPort + i, answers));
    Station station(s, home, hex, home + "/waiting.jsonl");
    if (w == Waiting::BoardsStaying) {
        // Programmed and started first: the time measured begins with all of them staying.
        for (auto& b : boards) b->waitFor([&b] { return b->startCount() > 0; }, std::chrono::seconds(120));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(wall));
    int status = 0;
    double cpu = station.stop(&status);
    for (int i = 0; i < s.ports; ++i) unlink(link(home, kFirstPort + i).c_str());
    return cpu;
}

// What the line itself allows for one board: the bytes both ways at 10 bits each, and the
// dialogue's own pauses (1 s before the programming command, 1 s before the start command,
// 8 ms before each record line).
void lineFloor(const Settings& s, double* wire, double* dialogue) {
    unsigned lines = s.kib * 1024u / 16u;
    double bytes = lines * (44.0 + 1.0) + (12 + 1);  // data lines with their XON, the end of file with its XON
    bytes += 1 + 12;                                 // one 'U' and the identification "vtk07 1.3\r\n>"
    bytes += 1 + 1 + 3 + 1 + 5 + 1;                  // LF, XON, "pf\n", XOFF, "pf+\r\n", XON
    bytes += 1 + 2;                                  // LF and "g\n"
    *wire = bytes * 10.0 / s.baud;
    *dialogue = *wire + 2.0 + (lines + 1) * 0.008;
}

bool parse(int argc, char* argv[], Settings* s) {
    if (argc < 2) return false;
    s->ventrik = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--ports"))
            s->ports = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--kib"))
            s->kib = static_cast<unsigned>(atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--baud"))
            s->baud = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds"))
            s->seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--idle-seconds"))
            s->idleSeconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--targets"))
            s->targets = atoi(argv[i + 1]) != 0;
        else
            return false;
    }
    return s->ports > 0 && s->ports <= 50 && s->kib > 0 && s->baud > 0 && s->seconds > 0 && s->idleSeconds > 5 &&
           argc % 2 == 0;
}

// One station's boards per hour with its records in each kind of target, in one run.
int compareTargets(const Settings& s, const std::string& home, const std::string& hex,
                   const std::vector<uint8_t>& image) {
    PostgresqlServer server;
    std::string problem;
    if (!server.start(&problem, true)) {
        fprintf(stderr, "station_bench: no PostgreSQL server: %s\n", problem.c_str());
        return 1;
    }
    std::string sha = sha256Hex(image.data(), image.size());
    struct Target {
        const char* name;
        std::string text;
    };
    std::vector<Target> targets{{"a file of JSON lines", home + "/targets.jsonl"},
                                {"SQLite (WAL, synchronous FULL)", "sqlite:" + home + "/targets.db"},
                                {"PostgreSQL, local, fsync on", "postgresql:" + server.words()}};
    printf("%d ports, %u KiB image at %ld baud, %.0f s of boards for each target, in one run.\n\n", s.ports, s.kib,
           s.baud, s.seconds);
    printf("| records target | boards | boards per hour | ratio to the file |\n|---|---|---|---|\n");
    bool good = true;
    double file = 0;
    for (const Target& target : targets) {
        fprintf(stderr, "== %d ports writing to %s for %.0f s\n", s.ports, target.name, s.seconds);
        Throughput t = runBoards(s, home, hex, image, sha, target.text, false);
        double perHour = t.boards * 3600.0 / t.wall;
        if (file == 0) file = perHour;
        good = good && t.good;
        printf("| %s | %d%s | %.0f | %.3f |\n", target.name, t.boards, t.good ? "" : " (NOT ALL GOOD)", perHour,
               file > 0 ? perHour / file : 0.0);
        fflush(stdout);
    }
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    Settings s;
    if (!parse(argc, argv, &s)) {
        fprintf(stderr,
                "usage: station_bench VENTRIK [--ports N] [--kib K] [--baud B] [--seconds S] [--idle-seconds I] "
                "[--targets 1]\n");
        return 64;
    }
    char pattern[] = "/tmp/ventrik-station-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string home = pattern;
    setenv("VENTRIK_HOME", pattern, 1);
    std::vector<uint8_t> image = makeImage(s.kib);
    std::string hex = home + "/image.hex";
    writeHex(hex, image);

    if (s.targets) {
        int compared = compareTargets(s, home, hex, image);
        std::filesystem::remove_all(home);
        return compared;
    }
    double wire = 0, dialogue = 0;
    lineFloor(s, &wire, &dialogue);
    fprintf(stderr, "== boards arriving and leaving on %d ports for %.0f s\n", s.ports, s.seconds);
    std::string sha = sha256Hex(image.data(), image.size());  // whole lines: what the station sends
    Throughput t = runBoards(s, home, hex, image, sha, home + "/throughput.jsonl", false);
    fprintf(stderr, "%d boards in %.1f s%s\n", t.boards, t.wall, t.good ? "" : " (NOT ALL GOOD)");
    fprintf(stderr, "== the same, each board with a serial number of its own\n");
    Throughput u = runBoards(s, home, hex, image, sha, home + "/unique.jsonl", true);
    fprintf(stderr, "%d boards in %.1f s%s\n", u.boards, u.wall, u.good ? "" : " (NOT ALL GOOD)");

    printf("%d ports, %u KiB image at %ld baud, flash and start, boards arriving as soon as the last one left.\n\n",
           s.ports, s.kib, s.baud);
    printf("| | seconds per board and port | boards per hour, %d ports |\n|---|---|---|\n", s.ports);
    printf("| the line's bytes alone | %.2f | %.0f |\n", wire, s.ports * 3600.0 / wire);
    printf("| with the dialogue's pauses (2 s, 8 ms a line) | %.2f | %.0f |\n", dialogue, s.ports * 3600.0 / dialogue);
    printf("| measured: %d boards in %.0f s (median board %.2f s) | %.2f | %.0f |\n", t.boards, t.wall, t.medianBoard,
           t.boards > 0 ? s.ports * t.wall / t.boards : 0.0, t.boards * 3600.0 / t.wall);
    double perHour = t.boards * 3600.0 / t.wall, uniquePerHour = u.boards * 3600.0 / u.wall;
    printf("| measured with a serial number each: %d boards in %.0f s (median board %.2f s) | %.2f | %.0f |\n\n",
           u.boards, u.wall, u.medianBoard, u.boards > 0 ? s.ports * u.wall / u.boards : 0.0, uniquePerHour);
    printf("Boards per hour with a serial number each, against the same without: %.3f.\n\n",
           perHour > 0 ? uniquePerHour / perHour : 0.0);

    printf("| waiting | CPU, whole station (%% of a core) | per waiting port |\n|---|---|---|\n");
    bool good = t.good && u.good;
    for (Waiting w : {Waiting::PortsAbsent, Waiting::PortsSilent, Waiting::BoardsStaying}) {
        double shortRun = 5, longRun = 5 + s.idleSeconds;
        double a = waitingCpu(s, home, hex, w, shortRun);
        double b = waitingCpu(s, home, hex, w, longRun);
        double share = 100.0 * (b - a) / (longRun - shortRun);
        fprintf(stderr, "waiting %s: %.3f s CPU in %.0f s, %.3f s in %.0f s\n", waitingName(w), a, shortRun, b,
                longRun);
        printf("| %s | %.2f | %.3f |\n", waitingName(w), share, share / s.ports);
        fflush(stdout);
    }
    std::filesystem::remove_all(home);
    return good ? 0 : 1;
}
