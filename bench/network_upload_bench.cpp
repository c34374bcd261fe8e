// Upload through a network port against the same upload direct on the pseudo-terminal.
//
// For each case (image size, baud rate) the simulated bootloader runs on a pseudo-terminal
// paced like a real line in both directions. The direct run links it as COM7; the network
// runs put ser2net (RFC 2217, on a free port of 127.0.0.1) in front of it and make COM7 a
// ports/com7 file holding the server's address: once with ser2net's default options,
// once with its character delay off. All connect with the real connect task,
// and the real upload stage (uploadImage with uploadHexLine) is timed, with a quiet
// reporter in place of the window. The kinds of run alternate, so a change in the
// machine's load hits all alike; each is checked against the image. The open (connect
// and negotiation) and the close (which waits for the server) are timed as well.
//
//   network_upload_bench [--case KIB:BAUD]... [--runs N]   (default 32:115200 32:19200, 5 runs)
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

#include "image/hex_image.h"
#include "link/bootloader.h"
#include "link/reporter.h"
#include "link/session.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"
#include "sim/bootloader_sim.h"
#include "tests/net/ser2net_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPort = 7;

struct Case {
    unsigned kib;
    long baud;
};

struct Run {
    double open = 0;    // OpenComConfig inside the connect task, seconds
    double upload = 0;  // uploadImage
    double close = 0;   // CloseCom
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "network_upload_bench: %s\n", what.c_str());
    exit(1);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<uint8_t> imageBytes(unsigned size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The floor of upload_bench: per record line the 8 ms pause, the line and its XON at 10
// bits per byte (a data line of 16 bytes is 44 characters; the end-of-file line 12).
double floorSeconds(unsigned size, long baud) {
    double lines = size / 16.0;
    double segmentLines = (size > 0x10000u) ? (size - 1) / 0x10000u : 0;
    return lines * (0.008 + 10.0 * 45 / baud) + segmentLines * (0.008 + 10.0 * 16 / baud) + 0.008 + 10.0 * 13 / baud;
}

// Keeps the log's texts, for a failure to say why: the bench times the dialogue, not a display.
class QuietReporter : public Reporter {
public:
    void appendLine(const std::string&) override {}
    void appendText(const std::string& text) override { log_ += text; }
    void portOpenFailed(bool, const char*, const char* text) override { fprintf(stderr, "%s\n", text); }
    void standardOutputLine(const char*) override {}
    std::string log_;
};

// One upload of `bytes` on the path `kind`.
// The kinds of run: direct, and through ser2net with its character delay on (as installed)
// and off.
enum Kind { kDirect, kSer2net, kSer2netNoCharDelay, kKinds };

Run upload(const std::string& home, const std::vector<uint8_t>& bytes, long baud, Kind kind, bool* ok) {
    auto sim = ventrik_sim::BootloaderSim::createPty();
    if (!sim) fail("cannot open a pseudo-terminal");
    sim->setPacing(true);
    sim->setInputPacing(true);
    std::string link = home + "/ports/com7";
    std::filesystem::remove(link);
    std::unique_ptr<Ser2net> server;
    if (kind != kDirect) {
        server = std::make_unique<Ser2net>(home, sim->devicePath(), "telnet(rfc2217)", kind == kSer2net);
        if (!server->started()) fail("ser2net does not start: " + server->log());
        std::filesystem::create_directories(home + "/ports");
        std::ofstream(link) << server->address() << "\n";
    } else if (!sim->linkAs(link)) {
        fail("cannot link the simulator as COM7");
    }
    sim->start();

    Run run;
    SessionConfig config;
    config.port = kPort;
    config.baudrate = static_cast<int>(baud);
    QuietReporter reporter;
    auto start = Clock::now();
    // The open alone, then closed again: the connect task opens it once more.
    auto opened = openPort(kPort, "", LineSettings{baud, 8, 1}, kOutputQueueSize, ComStopCheck());
    if (!opened) fail("cannot open COM7: " + opened.sentence());
    run.open = seconds(Clock::now() - start);
    Port::close(std::move(opened.value()), ComStopCheck());
    Session session(config);
    if (!session.connect(reporter)) fail("no bootloader: " + reporter.log_);

    HexImage* image = createHexImage();
    eraseHexImage(image);
    memcpy(image->bytes, bytes.data(), bytes.size());
    image->highestAddress = static_cast<uint32_t>(bytes.size());
    if (!session.enterProgrammingMode(1, reporter)) fail("the programming handshake failed");
    start = Clock::now();
    Outcome outcome = outcomeOf(session.upload(*image, reporter));
    run.upload = seconds(Clock::now() - start);
    *ok = outcome == Outcome::Done && sim->highestAddress(ventrik_sim::Memory::Flash) == bytes.size() &&
          sim->memoryRange(ventrik_sim::Memory::Flash, 0, bytes.size()) == bytes;
    releaseHexImage(image);
    start = Clock::now();
    session.closeQuietly();
    run.close = seconds(Clock::now() - start);
    server.reset();
    sim->stop();
    return run;
}

Case parseCase(const char* text) {
    Case c{};
    if (sscanf(text, "%u:%ld", &c.kib, &c.baud) != 2 || c.kib == 0 || c.kib > 1024 || c.baud <= 0)
        fail(std::string("bad case ") + text + " (want KIB:BAUD)");
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Case> cases;
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            cases.push_back(parseCase(argv[++i]));
        } else if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else {
            fail(std::string("unknown argument ") + argv[i] +
                 "; usage: network_upload_bench [--case KIB:BAUD]... [--runs N]");
        }
    }
    if (cases.empty()) cases = {{32, 115200}, {32, 19200}};
    if (runs < 1) fail("--runs wants a positive count");
    if (Ser2net::program().empty()) fail("ser2net is not installed (scripts/install-deps.sh installs it)");

    char pattern[] = "/tmp/ventrik-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    const std::string home = pattern;
    setenv("VENTRIK_HOME", home.c_str(), 1);

    const char* kindNames[kKinds] = {"direct", "ser2net", "ser2net, chardelay: false"};
    printf("Median of %d runs of each kind, the kinds alternating.\n\n", runs);
    printf(
        "| image | baud | floor (s) | path | upload (s) | / direct | per line vs direct (ms) | open (ms) | close (ms) "
        "| memory check |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    bool allOk = true;
    for (const Case& c : cases) {
        const auto bytes = imageBytes(c.kib * 1024);
        fprintf(stderr, "%u KiB at %ld baud ...\n", c.kib, c.baud);
        std::vector<double> uploads[kKinds], opens[kKinds], closes[kKinds];
        bool ok[kKinds] = {true, true, true};
        for (int r = 0; r < runs; ++r) {
            for (int k = 0; k < kKinds; ++k) {
                bool good = false;
                Run run = upload(home, bytes, c.baud, static_cast<Kind>(k), &good);
                ok[k] = ok[k] && good;
                uploads[k].push_back(run.upload);
                opens[k].push_back(run.open);
                closes[k].push_back(run.close);
            }
        }
        double direct = median(uploads[kDirect]);
        double lines = c.kib * 1024 / 16.0 + 1;
        for (int k = 0; k < kKinds; ++k) {
            double took = median(uploads[k]);
            printf("| %u KiB | %ld | %.2f | %s | %.3f | %.4f | %+.3f | %.1f | %.1f | %s |\n", c.kib, c.baud,
                   floorSeconds(c.kib * 1024, c.baud), kindNames[k], took, took / direct,
                   1000.0 * (took - direct) / lines, 1000.0 * median(opens[k]), 1000.0 * median(closes[k]),
                   ok[k] ? "identical" : "DIFFERS");
            allOk = allOk && ok[k];
        }
    }
    std::filesystem::remove_all(home);
    return allOk ? 0 : 1;
}
