#pragma once
// Parsing of the Intel HEX record lines the simulated bootloader receives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ventrik_sim {

struct HexRecord {
    std::uint8_t type = 0;
    std::uint16_t address = 0;
    std::vector<std::uint8_t> data;
};

// Decodes ":LLAAAATT<data>CC" (a trailing CR/LF is tolerated). Returns nothing
// when the line is not a well-formed record or its checksum does not match.
std::optional<HexRecord> parseRecordLine(const std::string& line);

}  // namespace ventrik_sim
