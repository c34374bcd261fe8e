// Unique data (a serial number, a MAC address) placed into a loaded image, at an address
// the file leaves empty, so that a board's own value can never overwrite its firmware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/hex_image.h"
#include "platform/system/result.h"

enum class PlacementProblem {
    Occupied,    // the file has data in some cell of the value's place
    OutOfReach,  // the value would end beyond the limit (or beyond the image's cells)
};

// What a placement did to the image.
struct Placement {
    // The image's highestAddress after it: unchanged when the value lies within the file's
    // data; the value's end when it lies beyond, so that the upload sends the data lines
    // up to the value (gaps as 0xFF) and more record lines than the file alone takes.
    uint32_t highestAddress = 0;
    uint32_t recordLines = 0;  // the lines the upload of the image now sends (record_lines.h)
    bool raised = false;       // highestAddress grew
};

// Writes `bytes` into `image` from `address` on, after the file has been loaded into it.
// The place counts as empty when every cell there is 0xFF: outside the file's data, or in
// a gap the file left erased. `memory` ("flash" or "eeprom") names the memory in the
// sentence of a refusal, which names the first occupied address ("The flash file has
// data at 0x1F002, in the 4 bytes at flash 0x1F000 that the unique data takes."). `limit`
// is one past the last address the upload can reach. On a refusal the image is unchanged.
Result<Placement, PlacementProblem> placeUniqueBytes(HexImage* image, uint32_t address,
                                                     const std::vector<uint8_t>& bytes, const std::string& memory,
                                                     uint32_t limit);
