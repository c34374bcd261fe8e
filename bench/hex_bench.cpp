// The hex loader on the largest image the upload can send: 1 MiB of 16-byte data records
// with a segment record every 64 KiB.
//
//   hex_bench [--runs N] [--srec-cat PATH]
//       generates the file, then reports the median of N runs of
//         - loadHexFile in this process (the image erased before each run, not timed);
//         - this program as a converter (hex_bench --to-bin HEX BIN, a process of its own);
//         - srec_cat HEX -Intel -o BIN -Binary, the reference;
//       and checks that both binaries are identical.
//   hex_bench --to-bin HEX BIN
//       loads HEX with loadHexFile and writes the image from address 0 up to its end.
#include <spawn.h>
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
#include <iterator>
#include <string>
#include <vector>

#include "image/hex_image.h"
#include "tests/support/hex_text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kImageBytes = 0x100000;

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "hex_bench: %s\n", what.c_str());
    exit(1);
}

void writeHexFile(const std::string& path) {
    std::vector<uint8_t> bytes(kImageBytes);
    uint32_t x = 0x9E3779B9u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    std::string text;
    text.reserve(kImageBytes * 45 / 16 + 1024);
    for (unsigned a = 0; a < kImageBytes; a += 16) {
        if (a > 0 && a % 0x10000 == 0) {
            const uint8_t segment[2] = {static_cast<uint8_t>((a >> 4) >> 8), 0};
            text += hexRecordText(2, 0, segment, 2);
        }
        text += hexRecordText(0, a, bytes.data() + a, 16);
    }
    text += ":00000001FF\n";
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) fail("cannot write " + path);
}

int toBinary(const char* hexPath, const char* binPath) {
    HexImage* image = createHexImage();
    if (!image) return 1;
    eraseHexImage(image);
    if (loadHexFile(hexPath, image, nullptr) != kHexLoadLoaded) return 1;
    FILE* out = fopen(binPath, "wb");
    if (!out) return 1;
    const bool ok = fwrite(image->bytes, 1, image->highestAddress, out) == image->highestAddress;
    releaseHexImage(image);
    return fclose(out) == 0 && ok ? 0 : 1;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Wall time of one run of a program; fails when it does not exit with 0.
double timeProcess(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail("cannot start " + command[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(command[0] + " failed");
    return elapsed;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--to-bin") == 0) return toBinary(argv[2], argv[3]);
    int runs = 7;
    std::string srecCat = "/usr/bin/srec_cat";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (strcmp(argv[i], "--srec-cat") == 0 && i + 1 < argc) {
            srecCat = argv[++i];
        } else {
            fail(std::string("unknown argument ") + argv[i]);
        }
    }

    char pattern[] = "/tmp/ventrik-hex-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    const std::string dir = pattern;
    const std::string hex = dir + "/image-1m.hex";
    const std::string ourBin = dir + "/ventrik.bin";
    const std::string refBin = dir + "/srec_cat.bin";
    writeHexFile(hex);
    const auto hexSize = std::filesystem::file_size(hex);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    std::vector<double> inProcess, ourProcess, reference;
    HexImage* image = createHexImage();
    if (!image) fail("no memory for the image");
    HexLoadReport report{};
    for (int i = 0; i < runs; ++i) {
        eraseHexImage(image);
        const auto start = Clock::now();
        const HexLoadResult result = loadHexFile(hex.c_str(), image, &report);
        inProcess.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != kHexLoadLoaded || image->highestAddress != kImageBytes) fail("the loader refused the file");
        ourProcess.push_back(timeProcess({self, "--to-bin", hex, ourBin}));
        reference.push_back(timeProcess({srecCat, hex, "-Intel", "-o", refBin, "-Binary"}));
    }
    releaseHexImage(image);
    const bool same = fileBytes(ourBin) == fileBytes(refBin) && std::filesystem::file_size(ourBin) == kImageBytes;
    std::filesystem::remove_all(dir);

    const double in = median(inProcess), ours = median(ourProcess), ref = median(reference);
    printf("File: %u bytes of data in %u records, %.2f MB of text; median of %d runs.\n\n", kImageBytes,
           report.recordsRead, static_cast<double>(hexSize) / 1e6, runs);
    printf("| measurement | ventrik (ms) | srec_cat (ms) | ventrik / srec_cat |\n");
    printf("|---|---|---|---|\n");
    printf("| hex to binary, whole process | %.1f | %.1f | %.3f |\n", 1000 * ours, 1000 * ref, ours / ref);
    printf("| loadHexFile alone, in process | %.1f | %.1f | %.3f |\n", 1000 * in, 1000 * ref, in / ref);
    printf("\nBinaries %s.\n", same ? "identical" : "DIFFER");
    return same ? 0 : 1;
}
