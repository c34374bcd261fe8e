// Writes page-data.js, the tables the page's script shows, from the tables the programs
// themselves use, so that the page never keeps a copy of its own:
//   page_data VERSION OUTPUT
// Built and run by node (with the host's files) while the page is built.
#include <cstdio>
#include <string>

#include "image/firmware_formats.h"
#include "link/baud_rates.h"

namespace {

std::string baudRates() {
    std::string rows;
    for (int i = 0; i <= baudrateCount(); ++i)
        rows += (i > 0 ? ", [" : "[") + std::to_string(BaudrateTable[i].rate) + ", " +
                std::to_string(BaudrateTable[i].standard) + "]";
    return rows;
}

std::string formatChoices() {
    std::string rows;
    for (const FirmwareFormatRow& row : firmwareFormats())
        rows +=
            std::string(rows.empty() ? "[" : ", [") + "'" + row.label + "', " + (row.placedByOffset ? "1" : "0") + "]";
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: page_data VERSION OUTPUT\n");
        return 64;
    }
    std::string text =
        "// Made by web/page_data.cpp from the programs' own tables.\n"
        "// The baud rates: [rate, 1 standard or 0 non-standard], highest first, ended by rate 0.\n"
        "const BaudrateTable = [" +
        baudRates() +
        "];\n"
        "// The format lists' items in the order of their values: [label, 1 when an offset places the file].\n"
        "const FirmwareFormatChoices = [" +
        formatChoices() + "];\nconst VentrikVersion = '" + argv[1] + "';\n";
    std::FILE* out = std::fopen(argv[2], "w");
    bool written = out != nullptr && std::fputs(text.c_str(), out) >= 0;
    if (out != nullptr && std::fclose(out) != 0) written = false;
    return written ? 0 : 1;
}
