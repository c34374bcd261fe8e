// How long each wait of a programming run lasts under a continuous stream of noise at
// 115200 baud, and how long a stop request takes to end it there. The dialogue runs in
// this process against a bootloader that sends noise (tests/support/rogue_peer.h) on a
// pseudo-terminal: after the programming command (the wait for XOFF), after the
// acknowledgement (the wait for XON) or after the first record line (its XON).
//
//   noise_wait_bench [RUNS]     (default 10 runs of each wait, each way)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/firmware_load.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "tests/support/rogue_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the run's log first says `marker`.
class StampingReporter : public Reporter {
public:
    explicit StampingReporter(std::string marker) : marker_(std::move(marker)) {}
    void appendLine(const std::string& text) override { take(text); }
    void appendText(const std::string& text) override { take(text); }
    void standardOutputLine(const char*) override {}
    Clock::time_point stamp() const {
        std::lock_guard<std::mutex> hold(lock_);
        return stamp_;
    }

private:
    void take(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock_);
        if (stamp_ == Clock::time_point() && text.find(marker_) != std::string::npos) stamp_ = Clock::now();
    }
    std::string marker_;
    mutable std::mutex lock_;
    Clock::time_point stamp_;
};

struct WaitCase {
    const char* name;
    RogueScript::AfterCommand afterCommand;
    RogueScript::AfterLine afterLine;
    const char* timeoutText;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One run; returns the seconds from the first noise byte to the time-out's log line, or,
// with `stopAfter` >= 0, from the stop request to the run's end.
double runOnce(const WaitCase& c, double stopAfter) {
    char folder[] = "/tmp/ventrik-noise-XXXXXX";
    if (!mkdtemp(folder)) exit(1);
    setenv("VENTRIK_HOME", folder, 1);
    std::string home = folder;
    std::ofstream(home + "/app.hex") << ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
    RogueScript script;
    script.afterCommand = c.afterCommand;
    script.afterLine = c.afterLine;
    RoguePeer peer(script);
    std::string ports = home + "/ports";
    mkdir(ports.c_str(), 0755);
    if (symlink(peer.slavePath().c_str(), (ports + "/com8").c_str()) != 0) exit(1);

    SessionConfig config;
    config.port = 8;
    config.baudrate = 115200;
    config.timings.commandPause = 0.05;
    config.flashPath = home + "/app.hex";
    std::atomic<int> abort{0};
    config.abortRequest = &abort;
    StampingReporter reporter(stopAfter >= 0 ? "stopped on request" : c.timeoutText);
    Session session(config);
    if (!session.connect(reporter)) exit(1);
    Clock::time_point pressed;
    std::thread press;
    if (stopAfter >= 0) {
        press = std::thread([&] {
            auto begun = [&] {
                std::vector<std::string> heard = peer.commands();
                return peer.noiseRunning() || std::find(heard.begin(), heard.end(), "pf") != heard.end();
            };
            while (!begun()) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
            pressed = Clock::now();
            abort = 1;
        });
    }
    FirmwareLoad file = loadRunFirmware(config, 1);
    (void)session.program(1, file, reporter);
    Clock::time_point ended = Clock::now();
    if (press.joinable()) press.join();
    session.closeQuietly();
    std::string remove = "rm -rf " + home;
    if (system(remove.c_str()) != 0) exit(1);
    if (stopAfter >= 0) return seconds(ended - pressed);
    return seconds(reporter.stamp() - peer.noiseStartedAt());
}

void report(const char* what, const char* wait, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    printf("%-32s %-5s median %7.1f ms, longest %7.1f ms (%zu runs)\n", wait, what, 1000 * values[values.size() / 2],
           1000 * values.back(), values.size());
    fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    int runs = argc > 1 ? atoi(argv[1]) : 10;
    const WaitCase cases[] = {
        {"XOFF after the command", RogueScript::AfterCommand::Noise, RogueScript::AfterLine::Xon,
         "Timeout when waiting for XOFF"},
        {"XON after the acknowledgement", RogueScript::AfterCommand::AckThenNoise, RogueScript::AfterLine::Xon,
         "Timeout when waiting for XON"},
        {"XON after a record line", RogueScript::AfterCommand::Handshake, RogueScript::AfterLine::Noise,
         "uploadHexLine -> timeout."},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<double> moment(0.05, 0.9);
    // The same stop on a silent line, where each read waits its whole slice.
    const WaitCase silent{"XOFF after the command, silent", RogueScript::AfterCommand::Silence,
                          RogueScript::AfterLine::Xon, ""};
    std::vector<double> silentStops;
    for (int i = 0; i < runs; ++i) silentStops.push_back(runOnce(silent, moment(random)));
    report("stop", silent.name, silentStops);
    for (const WaitCase& c : cases) {
        std::vector<double> waits, stops;
        for (int i = 0; i < runs; ++i) waits.push_back(runOnce(c, -1));
        for (int i = 0; i < runs; ++i) stops.push_back(runOnce(c, moment(random)));
        report("wait", c.name, waits);
        report("stop", c.name, stops);
    }
    return 0;
}
