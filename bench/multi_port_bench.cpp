// Many ports at once against one: the real `ventrik` programs and starts one simulated
// board, then three at once (--port A --port B --port C), each simulator paced like a
// real line in both directions. Each port runs in a process of its own, so three should
// take about as long as one, not three times as long. Every run is checked: exit status
// 0 and each board's flash equal to the image.
//
//   multi_port_bench VENTRIK [--kib N] [--baud B] [--runs R]     (default 16 KiB, 115200, 5)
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
#include <string>
#include <vector>

#include "sim/bootloader_sim.h"
#include "tests/support/hex_text.h"

namespace {

constexpr int kFirstPort = 21;

struct Settings {
    std::string ventrik;
    unsigned kib = 16;
    long baud = 115200;
    int runs = 5;
};

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system of the program and every port's process
};

std::vector<uint8_t> makeImage(unsigned kib) {
    std::vector<uint8_t> image(kib * 1024u);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return image;
}

void writeHex(const std::string& path, const std::vector<uint8_t>& image) {
    std::ofstream out(path);
    uint16_t segment = 0;
    for (size_t a = 0; a < image.size(); a += 16) {
        if (a / 0x10000 != segment) {
            segment = static_cast<uint16_t>(a / 0x10000);
            uint8_t upper[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
            out << hexRecordText(4, 0, upper, 2);
        }
        out << hexRecordText(0, static_cast<unsigned>(a & 0xFFFF), &image[a], 16);
    }
    out << ":00000001FF\n";
}

double seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// One run of the program on `ports` fresh simulated boards; false when it did not program
// every board with the image.
bool timeRun(const Settings& s, const std::string& home, const std::string& hex, const std::vector<uint8_t>& image,
             int ports, Timing* timing) {
    std::vector<std::unique_ptr<ventrik_sim::BootloaderSim>> sims;
    for (int i = 0; i < ports; ++i) {
        auto sim = ventrik_sim::BootloaderSim::createPty();
        if (!sim || !sim->linkAs(home + "/ports/com" + std::to_string(kFirstPort + i))) return false;
        sim->setPacing(true);
        sim->setInputPacing(true);
        sim->start();
        sims.push_back(std::move(sim));
    }
    std::string range = std::to_string(kFirstPort) + "-" + std::to_string(kFirstPort + ports - 1);
    std::string baud = std::to_string(s.baud);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        freopen("/dev/null", "w", stdout);
        execl(s.ventrik.c_str(), s.ventrik.c_str(), "--port", range.c_str(), "--baud", baud.c_str(), "--flash",
              hex.c_str(), "--start", static_cast<char*>(nullptr));
        _exit(99);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);  // includes the port processes it waited for
    timing->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing->cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (auto& sim : sims) {
        good = good && sim->memoryRange(ventrik_sim::Memory::Flash, 0, image.size()) == image;
        sim->stop();
    }
    for (int i = 0; i < ports; ++i) unlink((home + "/ports/com" + std::to_string(kFirstPort + i)).c_str());
    return good;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool parse(int argc, char* argv[], Settings* s) {
    if (argc < 2) return false;
    s->ventrik = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--kib"))
            s->kib = static_cast<unsigned>(atoi(argv[i + 1]));
        else if (!strcmp(argv[i], "--baud"))
            s->baud = atol(argv[i + 1]);
        else if (!strcmp(argv[i], "--runs"))
            s->runs = atoi(argv[i + 1]);
        else
            return false;
    }
    return s->kib > 0 && s->baud > 0 && s->runs > 0 && argc % 2 == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    Settings s;
    if (!parse(argc, argv, &s)) {
        fprintf(stderr, "usage: multi_port_bench VENTRIK [--kib N] [--baud B] [--runs R]\n");
        return 64;
    }
    char pattern[] = "/tmp/ventrik-ports-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    std::string home = pattern;
    setenv("VENTRIK_HOME", pattern, 1);
    std::vector<uint8_t> image = makeImage(s.kib);
    std::string hex = home + "/image.hex";
    writeHex(hex, image);

    std::vector<double> wall[2], cpu[2];
    const int portCounts[2] = {1, 3};
    bool good = true;
    for (int run = 0; run < s.runs && good; ++run) {
        for (int k = 0; k < 2 && good; ++k) {
            Timing t;
            good = timeRun(s, home, hex, image, portCounts[k], &t);
            wall[k].push_back(t.wall);
            cpu[k].push_back(t.cpu);
            fprintf(stderr, "run %d, %d port(s): %.2f s, CPU %.3f s%s\n", run + 1, portCounts[k], t.wall, t.cpu,
                    good ? "" : " FAILED");
        }
    }
    std::filesystem::remove_all(home);
    if (!good) return 1;

    double one = median(wall[0]), three = median(wall[1]);
    printf("%u KiB image at %ld baud, flash and start, median of %d runs each.\n\n", s.kib, s.baud, s.runs);
    printf("| ports | wall time (s) | CPU time, all processes (s) | wall time / one port |\n");
    printf("|---|---|---|---|\n");
    printf("| 1 | %.2f | %.3f | 1.00 |\n", one, median(cpu[0]));
    printf("| 3 at once | %.2f | %.3f | %.2f |\n", three, median(cpu[1]), three / one);
    printf("| 3 one after another (3 × one port) | %.2f | | 3.00 |\n", 3 * one);
    return 0;
}
