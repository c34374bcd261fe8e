// Raw binary files: the bytes as they are, the first at the caller's offset. Nothing in
// the file says where it belongs, so the offset is always the caller's, and nothing in it
// marks it as binary: it is read only when chosen.
#include "image/load_support.h"

namespace image_loading {

HexLoadResult readRawBinary(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                            const HexLoadOptions& options) {
    if (size == 0) return noData(size, false, report);
    const BlockReader in{bytes, size, options.stopRequest};
    if (stopRequested(in.stopRequest)) return kHexLoadStopped;
    ++report->recordsRead;
    const uint32_t offset = options.binaryOffset;
    if (!fitsBelowLimit(offset, in.fileSize, effectiveLimit(options), report)) return kHexLoadAddressOutOfReach;
    const HexLoadResult result = in.copy(0, image->bytes + offset, in.fileSize);
    if (result != kHexLoadLoaded) return result;
    noteStored(offset, offset + in.fileSize, image, report);
    return kHexLoadLoaded;
}

}  // namespace image_loading
