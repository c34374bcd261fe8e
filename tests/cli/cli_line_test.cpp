// A production line: two real `ventrik --station` processes of three ports each, writing to
// one database, with simulated boards replaced on every port as soon as the last one was
// started. In the middle of the run one station is killed with SIGKILL (its board
// processes too, as a power cut would) while all of its boards are being programmed, and
// started again; with PostgreSQL the server is then stopped while boards are in progress
// and started again, and both stations with it. Every board gets a serial number from the
// database's one counter. At the end the boards that were started hold 120 values, each
// once, the value of each one's place; no place is left reserved, and every place below the
// highest used that no board got is free, for the next board to take (a station reserves a
// board's place before the board arrives, so the ports still waiting at the end give
// theirs back); each board has exactly one record, with its end; and the boards the kill
// cut short are the only ones without one.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/records_summary.h"
#include "records/sql_connection.h"
#include "sim/bootloader_sim.h"
#include "tests/cli/cli_run.h"
#include "tests/support/hex_text.h"
#include "tests/support/postgresql_server.h"

namespace {

using ventrik_sim::BootloaderSim;
using Clock = std::chrono::steady_clock;

constexpr int kBoards = 120;
constexpr int kPortsPerStation = 3;
constexpr auto kPatience = std::chrono::seconds(60);
constexpr uint32_t kSerialAt = 0x200;  // past the firmware's bytes
constexpr size_t kSerialSize = 6;

// A station PC: its settings folder (its ports/ and its spool) and its ports.
struct Pc {
    std::string home;
    std::string name;
    int firstPort = 0;
    std::unique_ptr<CliProcess> station;
    int runs = 0;
};

class Line {
public:
    Line(std::string target, bool onePc) : target_(std::move(target)) {
        char pattern[] = "/tmp/ventrik-line-XXXXXX";
        folder_ = mkdtemp(pattern);
        std::vector<uint8_t> image(256);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 11 + 5);
        std::string hex;
        for (unsigned a = 0; a < image.size(); a += 16) hex += hexRecordText(0, a, &image[a], 16);
        writeText(folder_ + "/app.hex", hex + ":00000001FF\n");
        // Two PCs have a settings folder each and may use the same port numbers; two
        // stations of one PC share the folder and take ports of their own.
        for (int i = 0; i < 2; ++i) {
            Pc pc;
            pc.home = onePc ? folder_ + "/pc" : folder_ + "/pc" + std::to_string(i);
            pc.name = onePc ? "" : "pc-" + std::to_string(i);
            pc.firstPort = onePc ? 170 + i * kPortsPerStation : 170;
            mkdir(pc.home.c_str(), 0700);
            pcs_.push_back(std::move(pc));
        }
        boards_.resize(pcs_.size() * kPortsPerStation);
    }
    ~Line() {
        for (Pc& pc : pcs_) pc.station.reset();
        boards_.clear();
        std::filesystem::remove_all(folder_);
    }

    const std::string& target() const { return target_; }
    Pc& pc(size_t i) { return pcs_[i]; }
    int started() const { return started_; }
    // The serial number each started board holds, in the order they were started.
    const std::vector<std::string>& serials() const { return serials_; }

    void start(Pc& pc) {
        std::string first = std::to_string(pc.firstPort);
        std::string last = std::to_string(pc.firstPort + kPortsPerStation - 1);
        std::vector<std::string> a{
            "--station",          "--port",  first + "-" + last, "--baud", "57600",         "--flash",
            folder_ + "/app.hex", "--start", "--gone-after",     "0.3",    "--link-pauses", "0.05",
            "--records",          target_,   "--serial",         "1",      "--serial-at",   "flash:0x200",
            "--serial-size",      "6",       "--serial-format",  "dec"};
        if (!pc.name.empty()) a.insert(a.end(), {"--station-name", pc.name});
        std::string run = runName(pc, pc.runs++);
        for (size_t k = 0; k < kPortsPerStation; ++k) resultsBefore_[pcIndex(pc) * kPortsPerStation + k] = 0;
        // The station's settings folder is its VENTRIK_HOME, which the child inherits.
        setenv("VENTRIK_HOME", pc.home.c_str(), 1);
        pc.station = std::make_unique<CliProcess>(run + ".out", run + ".err", a, true);
        unsetenv("VENTRIK_HOME");
    }

    // Every port holds a board until `kBoards` have been started; a started board is taken
    // away and the next one put in its place (a new device: the station sees the old go).
    // Returns when `until` holds, false when it did not within the patience. The boards
    // are looked at before `until` each time: a station that showed a board's result and
    // ended at once must not find that board still there when it starts again.
    bool feed(const std::function<bool()>& until) {
        auto deadline = Clock::now() + kPatience;
        for (;;) {
            for (size_t i = 0; i < boards_.size(); ++i) {
                // A board is taken out once it was started and its station has shown its result.
                if (boards_[i] && boards_[i]->startCount() > 0 && results(i) > resultsBefore_[i]) {
                    ++started_;
                    std::vector<uint8_t> serial =
                        boards_[i]->memoryRange(ventrik_sim::Memory::Flash, kSerialAt, kSerialSize);
                    serials_.emplace_back(serial.begin(), serial.end());
                    boards_[i].reset();
                }
                if (!boards_[i] && started_ + inFlight() < kBoards) boards_[i] = arrive(i);
            }
            if (until()) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The boards of `pc` now being fed take their time over every record line.
    void slow(size_t pcIndex, bool slowly) {
        ventrik_sim::Faults faults;
        faults.lineDelayMs = slowly ? 100 : 0;
        slow_[pcIndex] = slowly;
        for (size_t k = 0; k < kPortsPerStation; ++k)
            if (auto& b = boards_[pcIndex * kPortsPerStation + k]) b->setFaults(faults);
    }
    // All boards of `pc` are in the middle of their programming, and its station has
    // recorded that it took each (it says so only once their start is kept).
    bool programming(size_t pcIndex) const {
        const Pc& pc = pcs_[pcIndex];
        std::string out = CliProcess::fileText(runName(pc, pc.runs - 1) + ".out");
        for (size_t k = 0; k < kPortsPerStation; ++k) {
            const auto& b = boards_[pcIndex * kPortsPerStation + k];
            if (!b || b->recordLineCount() == 0 || b->startCount() > 0) return false;
            std::string port = "COM" + std::to_string(pc.firstPort + static_cast<int>(k));
            if (count(out, port + ": a board answered; programming it\n") <= count(out, port + " board ")) return false;
        }
        return true;
    }
    bool anyProgramming() const {
        for (const auto& b : boards_)
            if (b && b->recordLineCount() > 0 && b->startCount() == 0) return true;
        return false;
    }
    // The boards of `pc` lost their station: they wait for a bootloader's first byte again.
    void resetBoards(size_t pcIndex) {
        for (size_t k = 0; k < kPortsPerStation; ++k)
            if (auto& b = boards_[pcIndex * kPortsPerStation + k]) b->reset();
    }
    std::string said(const Pc& pc) const {
        std::string all;
        for (int r = 0; r < pc.runs; ++r)
            all += CliProcess::fileText(runName(pc, r) + ".out") + CliProcess::fileText(runName(pc, r) + ".err");
        return all;
    }

private:
    size_t pcIndex(const Pc& pc) const { return static_cast<size_t>(&pc - pcs_.data()); }
    static std::string runName(const Pc& pc, int run) {
        return pc.home + "/run" + std::to_string(run) + "-" + std::to_string(pc.firstPort);
    }
    static size_t count(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
        return n;
    }
    // The results the station of board slot `i` has shown for its port in its current run.
    size_t results(size_t i) const {
        const Pc& pc = pcs_[i / kPortsPerStation];
        std::string port = "COM" + std::to_string(pc.firstPort + static_cast<int>(i % kPortsPerStation));
        return count(CliProcess::fileText(runName(pc, pc.runs - 1) + ".out"), port + " board ");
    }
    int inFlight() const {
        int n = 0;
        for (const auto& b : boards_) n += b ? 1 : 0;
        return n;
    }
    std::unique_ptr<BootloaderSim> arrive(size_t i) {
        size_t pcIndex = i / kPortsPerStation;
        const Pc& pc = pcs_[pcIndex];
        int port = pc.firstPort + static_cast<int>(i % kPortsPerStation);
        resultsBefore_[i] = results(i);
        auto board = BootloaderSim::createPty();
        if (!board || !board->linkAs(pc.home + "/ports/com" + std::to_string(port))) return nullptr;
        if (slow_[pcIndex]) {
            ventrik_sim::Faults faults;
            faults.lineDelayMs = 100;
            board->setFaults(faults);
        }
        board->start();
        return board;
    }
    static void writeText(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }

    std::string target_;
    std::string folder_;
    std::vector<Pc> pcs_;
    std::vector<std::unique_ptr<BootloaderSim>> boards_;
    bool slow_[2] = {false, false};
    int started_ = 0;
    std::vector<std::string> serials_;
    std::vector<size_t> resultsBefore_ = std::vector<size_t>(2 * kPortsPerStation);
};

// The process runs still: one that has ended and waits for its status to be taken does not.
bool processAlive(pid_t pid) {
    std::string stat = CliProcess::fileText("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// Kills station 0 with its board processes while all three of its boards are being
// programmed, and starts it again; those three boards are programmed anew.
void killOneStation(Line& line) {
    line.slow(0, true);
    ASSERT_TRUE(line.feed([&] { return line.programming(0); })) << line.said(line.pc(0));
    kill(-line.pc(0).station->pid(), SIGKILL);
    line.pc(0).station->wait();
    line.slow(0, false);
    line.resetBoards(0);
    line.start(line.pc(0));
}

// Stops the server while boards are being programmed: each station finishes its boards in
// progress into its spool and ends with 74 at its next board. Both start again once the
// server is back, and write their spools in first.
void stopTheServer(Line& line, PostgresqlServer& server) {
    line.slow(0, true);
    line.slow(1, true);
    ASSERT_TRUE(line.feed([&] { return line.anyProgramming(); }));
    server.stop();
    line.slow(0, false);
    line.slow(1, false);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(line.feed([&] { return !processAlive(line.pc(i).station->pid()); })) << line.said(line.pc(i));
        EXPECT_EQ(line.pc(i).station->wait(), 74) << line.said(line.pc(i));
    }
    std::string problem;
    ASSERT_TRUE(server.startAgain(&problem)) << problem;
    for (size_t i = 0; i < 2; ++i) {
        line.resetBoards(i);
        line.start(line.pc(i));
    }
}

void runLine(Line& line, PostgresqlServer* server) {
    for (size_t i = 0; i < 2; ++i) line.start(line.pc(i));
    ASSERT_TRUE(line.feed([&] { return line.started() >= kBoards / 3; }));
    killOneStation(line);
    if (server != nullptr) {
        ASSERT_TRUE(line.feed([&] { return line.started() >= kBoards * 2 / 3; }));
        stopTheServer(line, *server);
    }
    ASSERT_TRUE(line.feed([&] { return line.started() >= kBoards; }));
    for (size_t i = 0; i < 2; ++i) kill(line.pc(i).station->pid(), SIGINT);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(line.pc(i).station->wait(), 130) << line.said(line.pc(i));

    Result<RecordsSummary, RecordsProblem> summary = summarizeRecords(line.target(), "", "");
    ASSERT_TRUE(summary.ok()) << summary.sentence();
    EXPECT_EQ(line.started(), kBoards);
    std::vector<std::string> serials = line.serials();
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end()) << "a value given twice";
    std::vector<std::string> values;
    for (const GivenValue& g : summary->given) {
        std::string digits = std::to_string(g.place + 1);
        values.push_back(std::string(kSerialSize - digits.size(), '0') + digits);
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, serials) << "the records name other values than the boards hold";
    Result<std::unique_ptr<SqlConnection>, RecordsProblem> db =
        server != nullptr ? openPostgresql(server->words(), 10) : openSqlite(line.target().substr(7), 10, false);
    ASSERT_TRUE(db.ok()) << db.sentence();
    Result<SqlRows, SqlProblem> left = db.value()->run("SELECT state, COUNT(*) FROM unique_places GROUP BY state", {});
    ASSERT_TRUE(left.ok()) << left.sentence();
    for (const SqlRow& row : left->rows) EXPECT_NE(row[0], std::optional<std::string>("reserved")) << *row[1];
    Result<SqlRows, SqlProblem> used =
        db.value()->run("SELECT COUNT(*), MAX(place) FROM unique_places WHERE state = 'used'", {});
    ASSERT_TRUE(used.ok()) << used.sentence();
    EXPECT_EQ(used->rows[0][0], std::optional<std::string>(std::to_string(kBoards)));
    EXPECT_EQ(summary->passed, static_cast<uint64_t>(kBoards)) << summaryText(summary.value());
    EXPECT_EQ(summary->boards - summary->passed - summary->unfinished, 0u) << summaryText(summary.value());
    // The three boards the kill cut short have their start and no end.
    EXPECT_EQ(summary->unfinished, static_cast<uint64_t>(kPortsPerStation)) << summaryText(summary.value());
    // The board in progress when the server stopped went through its station's spool. (A
    // station that was between boards found the server gone when it reserved the next
    // board's value, with nothing to spool.)
    if (server == nullptr) return;
    std::string said = line.said(line.pc(0)) + line.said(line.pc(1));
    EXPECT_NE(said.find(" kept in the spool while the database was away went into "), std::string::npos) << said;
}

TEST(CliLine, TwoPcsOfThreePortsShareOnePostgresqlServer) {
    VENTRIK_START_POSTGRESQL(server);
    Line line("postgresql:" + server->tcpWords(), false);
    runLine(line, server.get());
}

TEST(CliLine, TwoStationsOfOnePcShareOneSqliteDatabase) {
    char pattern[] = "/tmp/ventrik-line-db-XXXXXX";
    std::string folder = mkdtemp(pattern);
    {
        Line line("sqlite:" + folder + "/line.db", true);
        runLine(line, nullptr);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
