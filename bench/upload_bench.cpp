// Upload time against the line's floor.
//
// For each case (image size, baud rate) this generates a hex file, starts the simulated
// bootloader on a pseudo-terminal paced like a real line in both directions, links it as
// COM7 in a temporary VENTRIK_HOME, connects with the real connect task and then times the
// real upload stage (uploadImage with uploadHexLine), with a
// quiet reporter in place of the window.
//
// The floor is what the line allows: for every record line the 8 ms pause, the line
// and its one-byte XON reply at 10 bits per byte. The reference is a bare client doing
// only that (sleep, write, read up to XON) against a fresh simulator in the same run,
// so it shows what this machine and the simulator allow on their own.
//
//   upload_bench [--case KIB:BAUD]...      (default: 32:115200 32:19200 128:115200 128:19200)
//                [--pause-case KIB:BAUD]   also that case with a pause of 8, 2 and 0 ms before each
//                                          record line (--record-pause), each beside its floor and
//                                          the bare client with the same pause
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/hex_image.h"
#include "link/reporter.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "sim/bootloader_sim.h"
#include "sim/sim_line_settings.h"
#include "tests/support/hex_text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 7;

struct Case {
    unsigned kib;
    long baud;
};

// Where the bare client's time per line goes, in seconds summed over the lines.
struct Breakdown {
    double pause = 0;  // the 8 ms sleep as it really lasted
    double reply = 0;  // from the write until XON was read
};

struct Measured {
    Case c;
    unsigned lines = 0;
    double floorSeconds = 0;
    double toolSeconds = 0;
    double referenceSeconds = 0;
    Breakdown reference;
    bool ok = false;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "upload_bench: %s\n", what.c_str());
    exit(1);
}

// ---------------------------------------------------------------- the image

std::vector<uint8_t> imageBytes(unsigned size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The lines the upload sends for an image of `size` bytes (a multiple of 16).
std::vector<std::string> recordLines(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> lines;
    unsigned segment = 0;
    for (unsigned a = 0; a < bytes.size(); a += 16) {
        lines.push_back(hexRecordText(0, a, bytes.data() + a, 16));
        if ((a & 0xFFFF) == 0xFFF0) {
            segment = (segment + 0x1000) & 0xFFFF;
            const uint8_t s[2] = {static_cast<uint8_t>(segment >> 8), static_cast<uint8_t>(segment)};
            lines.push_back(hexRecordText(2, 0, s, 2));
        }
    }
    lines.push_back(":00000001FF\n");
    return lines;
}

double floorSeconds(const std::vector<std::string>& lines, long baud, int pauseMs = 8) {
    double total = 0;
    for (const auto& line : lines) total += pauseMs / 1000.0 + 10.0 * static_cast<double>(line.size() + 1) / baud;
    return total;
}

std::unique_ptr<ventrik_sim::BootloaderSim> pacedSim() {
    auto sim = ventrik_sim::BootloaderSim::createPty();
    if (!sim) fail("cannot open a pseudo-terminal");
    sim->setPacing(true);
    sim->setInputPacing(true);
    return sim;
}

// ---------------------------------------------------------------- the tool

// Says nothing but why a port did not open: the bench times the dialogue, not a display.
class QuietReporter : public Reporter {
public:
    void appendLine(const std::string&) override {}
    void appendText(const std::string&) override {}
    void portOpenFailed(bool, const char*, const char* text) override { fprintf(stderr, "%s\n", text); }
    void standardOutputLine(const char*) override {}
};

double toolUpload(const std::string& home, const std::vector<uint8_t>& bytes, long baud, bool* ok, int pauseMs = 8) {
    auto sim = pacedSim();
    if (!sim->linkAs(home + "/ports/com7")) fail("cannot link the simulator as COM7");
    sim->start();
    SessionConfig config;
    config.port = kPort;
    config.baudrate = static_cast<int>(baud);
    config.timings.recordPause = pauseMs / 1000.0;
    QuietReporter reporter;
    Session session(config);
    if (!session.connect(reporter)) fail("the connect task found no bootloader");

    HexImage* image = createHexImage();
    eraseHexImage(image);
    memcpy(image->bytes, bytes.data(), bytes.size());
    image->highestAddress = static_cast<uint32_t>(bytes.size());
    if (!session.enterProgrammingMode(1, reporter)) fail("the programming handshake failed");
    const auto start = Clock::now();
    Outcome outcome = outcomeOf(session.upload(*image, reporter));
    double took = seconds(Clock::now() - start);
    *ok = outcome == Outcome::Done && sim->highestAddress(ventrik_sim::Memory::Flash) == bytes.size() &&
          sim->memoryRange(ventrik_sim::Memory::Flash, 0, bytes.size()) == bytes;
    releaseHexImage(image);
    session.closeQuietly();
    sim->stop();
    return took;
}

// ---------------------------------------------------------------- the bare reference

class BareClient {
public:
    BareClient(const std::string& device, long baud) {
        fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0 || !ventrik_sim::applyRawLineSettings(fd_, {baud, 8, 'N', 1})) fail("cannot open " + device);
    }
    ~BareClient() { ::close(fd_); }
    void send(const std::string& bytes) const {
        if (::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("write");
    }
    void readUntil(char terminator) const {
        char c = 0;
        do {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 1000) != 1 || ::read(fd_, &c, 1) != 1) fail("no reply");
        } while (c != terminator);
    }

private:
    int fd_ = -1;
};

double referenceUpload(const std::vector<std::string>& lines, long baud, Breakdown* breakdown, int pauseMs = 8) {
    auto sim = pacedSim();
    sim->start();
    double total = 0;
    {
        BareClient client(sim->devicePath(), baud);
        client.send("U");
        client.readUntil('>');
        client.send("pf\n");
        client.readUntil(0x11);
        const auto start = Clock::now();
        for (const auto& line : lines) {
            const auto before = Clock::now();
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const auto slept = Clock::now();
            client.send(line);
            client.readUntil(0x11);
            breakdown->pause += seconds(slept - before);
            breakdown->reply += seconds(Clock::now() - slept);
        }
        total = seconds(Clock::now() - start);
    }
    sim->stop();
    return total;
}

// ---------------------------------------------------------------- the pause alone

// Mean length in ms of the tool's Delay(0.008), on a thread with the default timer slack
// and on one with 1 ns of slack, and of a plain sleep_for(8 ms).
void measurePauses(double* delayMs, double* tightDelayMs, double* sleepMs) {
    constexpr int kCalls = 250;
    std::thread([&] {
        auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) Delay(LinkTimings{}.recordPause);
        *delayMs = 1000.0 * seconds(Clock::now() - start) / kCalls;
        start = Clock::now();
        for (int i = 0; i < kCalls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(8));
        *sleepMs = 1000.0 * seconds(Clock::now() - start) / kCalls;
    }).join();
    std::thread([&] {
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        const auto start = Clock::now();
        for (int i = 0; i < kCalls; ++i) Delay(LinkTimings{}.recordPause);
        *tightDelayMs = 1000.0 * seconds(Clock::now() - start) / kCalls;
    }).join();
}

// Mean time in ms for one byte to go over a pseudo-terminal and back, echoed by a thread
// on the other side: what every reply costs on this machine before any simulator work.
double ptyRoundTripMs() {
    constexpr int kRounds = 1000;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0)
        fail("cannot open a pseudo-terminal");
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0 || !ventrik_sim::applyRawLineSettings(slave, {115200, 8, 'N', 1}))
        fail("cannot open " + std::string(name));
    std::thread echo([master] {
        char c;
        for (int i = 0; i < kRounds; ++i) {
            if (::read(master, &c, 1) != 1 || ::write(master, &c, 1) != 1) return;
        }
    });
    const auto start = Clock::now();
    char c = 'x';
    for (int i = 0; i < kRounds; ++i) {
        if (::write(slave, &c, 1) != 1 || ::read(slave, &c, 1) != 1) fail("pseudo-terminal echo");
    }
    const double ms = 1000.0 * seconds(Clock::now() - start) / kRounds;
    echo.join();
    ::close(slave);
    ::close(master);
    return ms;
}

// ---------------------------------------------------------------- main

Case parseCase(const char* text) {
    Case c{};
    if (sscanf(text, "%u:%ld", &c.kib, &c.baud) != 2 || c.kib == 0 || c.kib > 1024 || c.baud <= 0)
        fail(std::string("bad case ") + text + " (want KIB:BAUD)");
    return c;
}

}  // namespace

// The upload of one case at each pause before the record lines, beside the floor and the
// bare client at the same pause.
bool pauseTable(const std::string& home, const Case& c) {
    const auto bytes = imageBytes(c.kib * 1024);
    const auto lines = recordLines(bytes);
    printf("\nThe pause before each record line (--record-pause), %u KiB at %ld baud, %zu lines:\n\n", c.kib, c.baud,
           lines.size());
    printf(
        "| pause (ms) | floor (s) | ventrik (s) | overhead | bare client (s) | ventrik / bare | against 8 ms | "
        "memory check |\n");
    printf("|---|---|---|---|---|---|---|---|\n");
    bool allOk = true;
    double atEight = 0;
    for (int pause : {8, 2, 0}) {
        fprintf(stderr, "%u KiB at %ld baud, pause %d ms ...\n", c.kib, c.baud, pause);
        bool ok = false;
        const double floor = floorSeconds(lines, c.baud, pause);
        const double tool = toolUpload(home, bytes, c.baud, &ok, pause);
        Breakdown unused;
        const double bare = referenceUpload(lines, c.baud, &unused, pause);
        if (pause == 8) atEight = tool;
        printf("| %d | %.2f | %.2f | %.2f %% | %.2f | %.4f | %.2f | %s |\n", pause, floor, tool,
               100.0 * (tool / floor - 1.0), bare, tool / bare, atEight / tool, ok ? "identical" : "DIFFERS");
        allOk = allOk && ok;
    }
    return allOk;
}

int main(int argc, char** argv) {
    std::vector<Case> cases;
    std::vector<Case> pauseCases;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            cases.push_back(parseCase(argv[++i]));
        } else if (strcmp(argv[i], "--pause-case") == 0 && i + 1 < argc) {
            pauseCases.push_back(parseCase(argv[++i]));
        } else {
            fail(std::string("unknown argument ") + argv[i] + "; usage: upload_bench [--case KIB:BAUD]...");
        }
    }
    if (cases.empty()) cases = {{32, 115200}, {32, 19200}, {128, 115200}, {128, 19200}};

    char pattern[] = "/tmp/ventrik-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    const std::string home = pattern;
    setenv("VENTRIK_HOME", home.c_str(), 1);

    std::vector<Measured> results;
    for (const Case& c : cases) {
        Measured r{c};
        const auto bytes = imageBytes(c.kib * 1024);
        const auto lines = recordLines(bytes);
        r.lines = static_cast<unsigned>(lines.size());
        r.floorSeconds = floorSeconds(lines, c.baud);
        fprintf(stderr, "%u KiB at %ld baud: %u lines, floor %.1f s ...\n", c.kib, c.baud, r.lines, r.floorSeconds);
        r.toolSeconds = toolUpload(home, bytes, c.baud, &r.ok);
        r.referenceSeconds = referenceUpload(lines, c.baud, &r.reference);
        results.push_back(r);
    }

    printf(
        "| image | baud | lines | floor (s) | ventrik (s) | overhead | per line (ms) | bare client (s) | its overhead "
        "| ventrik / bare | memory check |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    bool allOk = true;
    for (const Measured& r : results) {
        const double overhead = 100.0 * (r.toolSeconds / r.floorSeconds - 1.0);
        const double perLine = 1000.0 * (r.toolSeconds - r.floorSeconds) / r.lines;
        const double refOverhead = 100.0 * (r.referenceSeconds / r.floorSeconds - 1.0);
        printf("| %u KiB | %ld | %u | %.2f | %.2f | %.2f %% | %.3f | %.2f | %.2f %% | %.4f | %s |\n", r.c.kib, r.c.baud,
               r.lines, r.floorSeconds, r.toolSeconds, overhead, perLine, r.referenceSeconds, refOverhead,
               r.toolSeconds / r.referenceSeconds, r.ok ? "identical" : "DIFFERS");
        allOk = allOk && r.ok;
    }
    printf(
        "\nThe bare client's time above the floor, per line: the pause beyond 8 ms, the reply (write to XON "
        "read) beyond the wire time of the line and its XON, and the rest (write call, loop).\n\n");
    printf("| image | baud | pause beyond 8 ms (ms) | reply beyond wire time (ms) | rest (ms) | total (ms) |\n");
    printf("|---|---|---|---|---|---|\n");
    for (const Measured& r : results) {
        const double wire = r.floorSeconds - 0.008 * r.lines;
        const double pause = r.reference.pause - 0.008 * r.lines;
        const double reply = r.reference.reply - wire;
        const double total = r.referenceSeconds - r.floorSeconds;
        const double perLine = 1000.0 / r.lines;
        printf("| %u KiB | %ld | %.3f | %.3f | %.3f | %.3f |\n", r.c.kib, r.c.baud, pause * perLine, reply * perLine,
               (total - pause - reply) * perLine, total * perLine);
    }
    double delayMs = 0, tightDelayMs = 0, sleepMs = 0;
    measurePauses(&delayMs, &tightDelayMs, &sleepMs);
    printf("\nThe parts alone, on this machine (means):\n\n");
    printf("| part | ms |\n|---|---|\n");
    printf("| the tool's Delay(0.008), default timer slack | %.3f |\n", delayMs);
    printf("| the tool's Delay(0.008), timer slack 1 ns | %.3f |\n", tightDelayMs);
    printf("| the bare client's sleep_for(8 ms) | %.3f |\n", sleepMs);
    printf("| one byte over a pseudo-terminal and back (echo thread) | %.3f |\n", ptyRoundTripMs());
    for (const Case& c : pauseCases) allOk = pauseTable(home, c) && allOk;
    std::filesystem::remove_all(home);
    return allOk ? 0 : 1;
}
