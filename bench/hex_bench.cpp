// The firmware loaders on the largest image the upload can send, 1 MiB, in three formats:
//   - Intel HEX: 16-byte data records with a segment record every 64 KiB (written here);
//   - S-record: srec_cat's conversion of that file (S2 records of 32 bytes, S5, S8 end);
//   - ELF: the image's bytes as one loadable segment at address 0, linked by ld from an
//     object that objcopy made of the binary.
//
//   hex_bench [--runs N] [--srec-cat PATH] [--objcopy PATH] [--ld PATH]
//       makes the files, then reports the median of N runs of
//         - loadHexFile in this process, the format told by content (the image erased
//           before each run, not timed);
//         - this program as a converter (hex_bench --to-bin FILE BIN, a process of its own);
//         - the reference converter: srec_cat FILE -Intel|-Motorola -o BIN -Binary, and
//           for ELF, which srec_cat does not read, objcopy -O binary FILE BIN;
//       and checks that every binary is identical to the image.
//   hex_bench --to-bin FILE BIN
//       loads FILE with loadHexFile, the format told by content, and writes the image
//       from address 0 up to its end.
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

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) fail("cannot write " + path);
}

std::string imageBytes() {
    std::string bytes(kImageBytes, '\0');
    uint32_t x = 0x9E3779B9u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string intelHexText(const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::string text;
    text.reserve(kImageBytes * 45 / 16 + 1024);
    for (unsigned a = 0; a < kImageBytes; a += 16) {
        if (a > 0 && a % 0x10000 == 0) {
            const uint8_t segment[2] = {static_cast<uint8_t>((a >> 4) >> 8), 0};
            text += hexRecordText(2, 0, segment, 2);
        }
        text += hexRecordText(0, a, data + a, 16);
    }
    return text + ":00000001FF\n";
}

int toBinary(const char* path, const char* binPath) {
    HexImage* image = createHexImage();
    if (!image) return 1;
    eraseHexImage(image);
    HexLoadOptions options;
    options.format = FirmwareFormat::Auto;
    if (loadHexFile(path, image, nullptr, options) != kHexLoadLoaded) return 1;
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

struct Tools {
    std::string srecCat = "/usr/bin/srec_cat";
    std::string objcopy = "/usr/bin/objcopy";
    std::string ld = "/usr/bin/ld";
};

struct Subject {
    const char* name;
    std::string path;
    FirmwareFormat format;
    std::vector<std::string> reference;  // the reference converter, writing referenceBin
    const char* referenceName;
};

struct Timing {
    double inProcess, ourProcess, reference;
    unsigned records;
    bool identical;
};

Timing measure(const Subject& s, const std::string& self, const std::string& dir, const std::string& image, int runs) {
    const std::string ourBin = dir + "/ventrik.bin";
    const std::string refBin = dir + "/reference.bin";
    std::vector<double> inProcess, ourProcess, reference;
    HexImage* loaded = createHexImage();
    if (!loaded) fail("no memory for the image");
    HexLoadReport report{};
    HexLoadOptions options;
    options.format = FirmwareFormat::Auto;
    for (int i = 0; i < runs; ++i) {
        eraseHexImage(loaded);
        const auto start = Clock::now();
        const HexLoadResult result = loadHexFile(s.path.c_str(), loaded, &report, options);
        inProcess.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        if (result != kHexLoadLoaded || report.format != s.format || loaded->highestAddress != kImageBytes)
            fail(std::string("the loader refused the ") + s.name + " file: " + report.reason);
        ourProcess.push_back(timeProcess({self, "--to-bin", s.path, ourBin}));
        reference.push_back(timeProcess(s.reference));
    }
    const bool identical = std::memcmp(loaded->bytes, image.data(), kImageBytes) == 0 && fileBytes(ourBin) == image &&
                           fileBytes(refBin) == image;
    releaseHexImage(loaded);
    return {median(inProcess), median(ourProcess), median(reference), report.recordsRead, identical};
}

// The ELF: objcopy wraps the binary in an object's .data section, ld places it at 0.
std::string makeElf(const Tools& tools, const std::string& dir, const std::string& bin) {
    const std::string object = dir + "/image.o";
    const std::string script = dir + "/image.ld";
    const std::string elf = dir + "/image-1m.elf";
    writeFile(script, "SECTIONS { .data 0 : { *(.data) } }\n");
    timeProcess({tools.objcopy, "-I", "binary", "-O", "elf64-x86-64", "-B", "i386:x86-64", bin, object});
    timeProcess({tools.ld, "-z", "max-page-size=0x100", "-T", script, "-o", elf, object});
    return elf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--to-bin") == 0) return toBinary(argv[2], argv[3]);
    int runs = 7;
    Tools tools;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--runs") == 0 && hasValue) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (strcmp(argv[i], "--srec-cat") == 0 && hasValue) {
            tools.srecCat = argv[++i];
        } else if (strcmp(argv[i], "--objcopy") == 0 && hasValue) {
            tools.objcopy = argv[++i];
        } else if (strcmp(argv[i], "--ld") == 0 && hasValue) {
            tools.ld = argv[++i];
        } else {
            fail(std::string("unknown argument ") + argv[i]);
        }
    }

    char pattern[] = "/tmp/ventrik-hex-bench-XXXXXX";
    if (!mkdtemp(pattern)) fail("mkdtemp");
    const std::string dir = pattern;
    const std::string image = imageBytes();
    const std::string bin = dir + "/image-1m.bin";
    const std::string hex = dir + "/image-1m.hex";
    const std::string srec = dir + "/image-1m.srec";
    const std::string refBin = dir + "/reference.bin";
    writeFile(bin, image);
    writeFile(hex, intelHexText(image));
    timeProcess({tools.srecCat, hex, "-Intel", "-execution-start-address=0", "-o", srec, "-Motorola"});
    const std::string elf = makeElf(tools, dir, bin);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();

    const Subject subjects[] = {
        {"Intel HEX",
         hex,
         FirmwareFormat::IntelHex,
         {tools.srecCat, hex, "-Intel", "-o", refBin, "-Binary"},
         "srec_cat"},
        {"S-record",
         srec,
         FirmwareFormat::SRecord,
         {tools.srecCat, srec, "-Motorola", "-o", refBin, "-Binary"},
         "srec_cat"},
        {"ELF", elf, FirmwareFormat::Elf, {tools.objcopy, "-O", "binary", elf, refBin}, "objcopy -O binary"},
    };
    Timing timings[3];
    for (int i = 0; i < 3; ++i) timings[i] = measure(subjects[i], self, dir, image, runs);

    printf("Image: %u bytes; median of %d runs.\n\n", kImageBytes, runs);
    printf(
        "| file | size (MB) | records read | reference | reference (ms) | ventrik, whole process (ms) | ratio "
        "| loadHexFile alone (ms) | ratio |\n");
    printf("|---|---|---|---|---|---|---|---|---|\n");
    bool identical = true;
    for (int i = 0; i < 3; ++i) {
        const Subject& s = subjects[i];
        const Timing& t = timings[i];
        printf("| %s | %.2f | %u | %s | %.1f | %.1f | %.3f | %.1f | %.3f |\n", s.name,
               static_cast<double>(std::filesystem::file_size(s.path)) / 1e6, t.records, s.referenceName,
               1000 * t.reference, 1000 * t.ourProcess, t.ourProcess / t.reference, 1000 * t.inProcess,
               t.inProcess / t.reference);
        identical = identical && t.identical;
    }
    // srec_cat reads no ELF: the same image as S-record is its nearest task.
    const Timing& e = timings[2];
    const Timing& sr = timings[1];
    printf("| ELF against srec_cat reading the S-record | | | srec_cat | %.1f | %.1f | %.3f | %.1f | %.3f |\n",
           1000 * sr.reference, 1000 * e.ourProcess, e.ourProcess / sr.reference, 1000 * e.inProcess,
           e.inProcess / sr.reference);
    std::filesystem::remove_all(dir);
    printf("\nBinaries %s.\n", identical ? "identical to the image" : "DIFFER");
    return identical ? 0 : 1;
}
