/*
 * Puts a value into erased cells of an image and reports how that changes the upload. The range is
 * checked first, then every cell, and writing starts only once both have passed, which is what
 * keeps a refused image intact. The line count is taken last, from the updated end.
 */
#include "image/unique_placement.h"

#include <cstdio>

#include "image/record_lines.h"

namespace {

std::string hexAddress(uint64_t address) {
    char text[24];
    snprintf(text, sizeof text, "0x%04llX", static_cast<unsigned long long>(address));
    return text;
}

std::string memoryWord(const std::string& memory) { return memory == "eeprom" ? "EEPROM" : memory; }

}  // namespace

Result<Placement, PlacementProblem> placeUniqueBytes(HexImage* image, uint32_t address,
                                                     const std::vector<uint8_t>& bytes, const std::string& memory,
                                                     uint32_t limit) {
    // Added in 64 bits, since an address near 2^32 plus the size would wrap and pass the range
    // check.
    uint64_t end = static_cast<uint64_t>(address) + bytes.size();
    uint64_t reach = limit < kHexImageSize ? limit : kHexImageSize;
    std::string place = std::to_string(bytes.size()) + " bytes at " + memoryWord(memory) + " " + hexAddress(address);
    // An end equal to reach is accepted, being one past the last byte. This test also keeps the
    // scan below inside the image's cells.
    if (end > reach)
        return failure(PlacementProblem::OutOfReach, "The unique data takes the " + place + ", beyond the " +
                                                         hexAddress(reach) + " the upload reaches.");
    for (uint64_t a = address; a < end; ++a)
        if (image->bytes[a] != 0xFF)
            return failure(PlacementProblem::Occupied, "The " + memoryWord(memory) + " file has data at " +
                                                           hexAddress(a) + ", in the " + place +
                                                           " that the unique data takes.");
    for (size_t i = 0; i < bytes.size(); ++i) image->bytes[address + i] = bytes[i];
    Placement placement;
    // Four bytes at 0x1F000 over an image ending at 0x1000 move the end to 0x1F004, which takes
    // 7937 data lines, 1 segment line and the end line.
    placement.raised = end > image->highestAddress;
    if (placement.raised) image->highestAddress = static_cast<uint32_t>(end);
    placement.highestAddress = image->highestAddress;
    placement.recordLines = recordLineCount(image->highestAddress);
    return placement;
}
