// The firmware loaders as the native programs have them: for each case the facts of the
// file and its image, as the page's engine gives them (file_facts_wasm.js).
//   file_facts_native OUTDIR FORMAT OFFSET PATH [FORMAT OFFSET PATH ...]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/engine/file_facts.h"

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        std::fprintf(stderr, "usage: %s OUTDIR FORMAT OFFSET PATH ...\n", argv[0]);
        return 64;
    }
    std::string outDir = argv[1];
    for (int i = 0; 2 + 3 * i < argc; ++i) {
        char** c = argv + 2 + 3 * i;
        std::string stem = outDir + "/" + std::to_string(i);
        std::string facts =
            fileFacts(c[2], FileReading{firmwareFormatOfChoice(std::atoi(c[0])), c[1]}, stem + ".image");
        std::FILE* out = std::fopen((stem + ".json").c_str(), "w");
        if (out == nullptr || std::fprintf(out, "%s\n", facts.c_str()) < 0 || std::fclose(out) != 0) return 1;
    }
    return 0;
}
