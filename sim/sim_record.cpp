/*
 * Checks one text line and decodes it into a HexRecord: the line end is stripped, digit pairs
 * become bytes, and length and checksum must agree before fields are copied out.
 */
#include "sim/sim_record.h"

namespace ventrik_sim {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The record's bytes after the ':' (count, address, type, data, checksum).
std::optional<std::vector<std::uint8_t>> decodeBytes(const std::string& hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int high = hexDigit(hex[i]);
        int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string withoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

std::optional<HexRecord> parseRecordLine(const std::string& rawLine) {
    const std::string line = withoutLineEnd(rawLine);
    // A colon plus ten digits is the shortest record, five bytes without data, so the fixed fields
    // read below exist.
    if (line.size() < 11 || line[0] != ':') return std::nullopt;
    auto bytes = decodeBytes(line.substr(1));
    if (!bytes) return std::nullopt;
    const std::size_t count = (*bytes)[0];
    // The five extra bytes are count, two address bytes, type and checksum.
    if (bytes->size() != count + 5) return std::nullopt;
    std::uint8_t sum = 0;
    for (std::uint8_t b : *bytes) sum = static_cast<std::uint8_t>(sum + b);
    // All bytes including the checksum must sum to 0 modulo 256: in ":0100000041BE", 0x01 + 0x41 +
    // 0xBE = 0x100.
    if (sum != 0) return std::nullopt;
    HexRecord record;
    record.address = static_cast<std::uint16_t>((*bytes)[1] << 8 | (*bytes)[2]);
    // The type isn't checked here, so unknown types parse successfully.
    record.type = (*bytes)[3];
    record.data.assign(bytes->begin() + 4, bytes->begin() + 4 + count);
    return record;
}

}  // namespace ventrik_sim
