// Raw binary files: the bytes as they are, the first at the caller's offset. Nothing in
// the file says where it belongs, so the offset is always the caller's.
#include "image/load_support.h"

namespace image_loading {

HexLoadResult readBinary(const BlockReader& in, HexImage* image, HexLoadReport* report, uint32_t limit,
                         uint32_t offset) {
    if (stopRequested(in.stopRequest)) return kHexLoadStopped;
    ++report->recordsRead;
    if (!fitsBelowLimit(offset, in.fileSize, limit, report)) return kHexLoadAddressOutOfReach;
    const HexLoadResult result = in.copy(0, image->bytes + offset, in.fileSize);
    if (result != kHexLoadLoaded) return result;
    noteStored(offset, offset + in.fileSize, image, report);
    return kHexLoadLoaded;
}

}  // namespace image_loading
