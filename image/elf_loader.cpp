// ELF files as linkers leave them: the program header table says which file bytes go to
// which address. A segment's physical address (p_paddr) is where its bytes are stored,
// the load address; the virtual address is where the program sees them at run time,
// which for initialised data is RAM that the start-up code fills from the load address.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <vector>

#include "image/load_support.h"

namespace image_loading {

namespace {

// Copies the loadable bytes of an ELF file held in memory into a HexImage, with readElf as the way
// in. readShape takes the class, the byte order and the place of the program header table from the
// header, and the later steps decode by that ElfShape. readTable checks that the table lies within
// the file, segmentAt decodes its entries, and checkSegment and checkOverlaps judge those that
// carry bytes. Copying starts once these checks have passed. looksLikeElf and provesElf stand
// apart from this path and judge leading bytes only.
constexpr uint32_t kLoadableSegment = 1;  // PT_LOAD

struct ElfShape {
    bool wide;       // ELFCLASS64
    bool bigEndian;  // ELFDATA2MSB
    uint64_t tableOffset;
    unsigned entrySize;
    unsigned entries;
};

struct Segment {
    unsigned place;  // 1-based, in the program header table
    uint32_t type;
    uint64_t offset;
    uint64_t physicalAddress;
    uint64_t fileSize;
};

// Shifts bytes in from the most significant one, so the host's own byte order plays no part. With
// size 2, the little-endian bytes 34 00 are taken as p[1], then p[0], and give 0x34. The caller
// must have made sure that size bytes are there; 8 is the most the result can hold.
uint64_t field(const uint8_t* p, int size, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | p[bigEndian ? i : size - 1 - i];
    return value;
}

HexLoadResult readShape(const BlockReader& in, ElfShape& shape, HexLoadReport* report) {
    // Zero-filled and copied only as far as the file goes, so a short file is never read past its
    // end; the length checks below decide which bytes count.
    uint8_t header[64] = {};
    const uint64_t available = in.fileSize < sizeof header ? in.fileSize : sizeof header;
    std::memcpy(header, in.bytes, static_cast<size_t>(available));
    if (available < 4 || !std::equal(kElfMagic, kElfMagic + 4, header)) {
        setReason(report, "no ELF header at the file's start");
        return kHexLoadMalformedRecord;
    }
    // Class and byte order sit at offsets 4 and 5, so six bytes are needed before the real header
    // size can be known. Until then the message counts against 52, the smaller of the two sizes.
    if (available < 6) {
        setReason(report, "ELF header is cut short: %" PRIu64 " of 52 bytes", available);
        return kHexLoadMalformedRecord;
    }
    const unsigned elfClass = header[4];
    const unsigned byteOrder = header[5];
    if (elfClass != 1 && elfClass != 2) {
        setReason(report, "ELF class %u is neither 32-bit (1) nor 64-bit (2)", elfClass);
        return kHexLoadMalformedRecord;
    }
    if (byteOrder != 1 && byteOrder != 2) {
        setReason(report, "ELF byte order %u is neither little (1) nor big endian (2)", byteOrder);
        return kHexLoadMalformedRecord;
    }
    shape.wide = elfClass == 2;
    shape.bigEndian = byteOrder == 2;
    const uint64_t headerSize = shape.wide ? 64 : 52;
    if (in.fileSize < headerSize) {
        setReason(report, "ELF header is cut short: %" PRIu64 " of %" PRIu64 " bytes", in.fileSize, headerSize);
        return kHexLoadMalformedRecord;
    }
    const bool big = shape.bigEndian;
    // The table offset is an address-sized field, 8 bytes wide in a 64-bit file and 4 in a 32-bit
    // one, which also shifts the two-byte entry size and entry count that follow it.
    shape.tableOffset = shape.wide ? field(header + 32, 8, big) : field(header + 28, 4, big);
    shape.entrySize = static_cast<unsigned>(field(header + (shape.wide ? 54 : 42), 2, big));
    shape.entries = static_cast<unsigned>(field(header + (shape.wide ? 56 : 44), 2, big));
    return kHexLoadLoaded;
}

HexLoadResult readTable(const BlockReader& in, const ElfShape& shape, const uint8_t*& table, HexLoadReport* report) {
    // Leaves table null, which is harmless because readElf's loop then runs zero times and the
    // file ends as one without data.
    if (shape.entries == 0) return kHexLoadLoaded;
    const unsigned needed = shape.wide ? 56 : 32;
    // A larger entry is accepted: readElf steps by entrySize, while segmentAt reads only the
    // leading fields it knows.
    if (shape.entrySize < needed) {
        setReason(report, "program header size %u is below %u", shape.entrySize, needed);
        return kHexLoadMalformedRecord;
    }
    const uint64_t tableSize = static_cast<uint64_t>(shape.entries) * shape.entrySize;
    // Subtracting after the first test keeps the sum of offset and size from wrapping around for a
    // huge offset. The product above cannot overflow either, as both factors come from two-byte
    // fields.
    if (shape.tableOffset > in.fileSize || tableSize > in.fileSize - shape.tableOffset) {
        setReason(report, "program header table at 0x%" PRIX64 " runs past the file's end", shape.tableOffset);
        return kHexLoadMalformedRecord;
    }
    table = in.bytes + shape.tableOffset;
    return kHexLoadLoaded;
}

Segment segmentAt(const uint8_t* entry, const ElfShape& shape) {
    const bool big = shape.bigEndian;
    Segment s{};
    s.type = static_cast<uint32_t>(field(entry, 4, big));
    // The two classes differ in order as well as width: a 64-bit entry has its flags at offset 4,
    // so the file offset starts at 8 instead of 4.
    if (shape.wide) {
        s.offset = field(entry + 8, 8, big);
        s.physicalAddress = field(entry + 24, 8, big);
        s.fileSize = field(entry + 32, 8, big);
    } else {
        s.offset = field(entry + 4, 4, big);
        s.physicalAddress = field(entry + 12, 4, big);
        s.fileSize = field(entry + 16, 4, big);
    }
    return s;
}

// Zero-size segments, such as one holding only zero-initialised data, drop out here, before their
// addresses are checked. checkOverlaps also relies on the sizes being above zero.
bool carriesBytes(const Segment& s) { return s.type == kLoadableSegment && s.fileSize > 0; }

// Checks that a segment's bytes are in the file and its addresses below the limit.
HexLoadResult checkSegment(const Segment& s, uint64_t fileSize, uint32_t limit, HexLoadReport* report) {
    // In a file of 1000 bytes, a segment of 200 at offset 900 fails because only 100 remain;
    // written this way, no sum can wrap.
    if (s.offset > fileSize || s.fileSize > fileSize - s.offset) {
        setReason(report, "file bytes for address 0x%" PRIX64 " run past the file's end", s.physicalAddress);
        return kHexLoadMalformedRecord;
    }
    if (!fitsBelowLimit(s.physicalAddress, s.fileSize, limit, report)) return kHexLoadAddressOutOfReach;
    return kHexLoadLoaded;
}

// Two segments that load bytes at one address would leave the cell to whichever comes
// last, which no linker means: names the later segment of the first such pair.
HexLoadResult checkOverlaps(const std::vector<Segment>& segments, HexLoadReport* report) {
    std::vector<const Segment*> byAddress;
    for (const Segment& s : segments) byAddress.push_back(&s);
    std::sort(byAddress.begin(), byAddress.end(),
              [](const Segment* a, const Segment* b) { return a->physicalAddress < b->physicalAddress; });
    // Comparing neighbours is enough: a segment that reaches into one further up also reaches into
    // its direct successor, which starts no higher.
    for (size_t i = 1; i < byAddress.size(); ++i) {
        const Segment& low = *byAddress[i - 1];
        const Segment& high = *byAddress[i];
        // Touching is allowed: 0x20 bytes at 0x100 end at 0x11F, so a neighbour at 0x120 passes
        // and one at 0x11F does not. The sum cannot wrap, since checkSegment has already held both
        // ranges below the limit.
        if (high.physicalAddress >= low.physicalAddress + low.fileSize) continue;
        // Later means later in the table, not higher in memory, so the sort order of two equal
        // addresses does not change which one is named.
        const Segment& later = low.place > high.place ? low : high;
        const Segment& other = low.place > high.place ? high : low;
        report->failingSegment = later.place;
        setReason(report,
                  "its bytes at 0x%" PRIX64 " to 0x%" PRIX64 " overlap those of segment %u at 0x%" PRIX64
                  " to 0x%" PRIX64,
                  later.physicalAddress, later.physicalAddress + later.fileSize - 1, other.place, other.physicalAddress,
                  other.physicalAddress + other.fileSize - 1);
        return kHexLoadMalformedRecord;
    }
    return kHexLoadLoaded;
}

}  // namespace

bool looksLikeElf(const uint8_t* bytes, uint64_t size) {
    return size >= sizeof kElfMagic && std::memcmp(bytes, kElfMagic, sizeof kElfMagic) == 0;
}

// The whole header agrees: magic, class, byte order, version and header size.
bool provesElf(const uint8_t* bytes, size_t size, uint64_t fileSize) {
    // Here size is the number of bytes at hand and fileSize that of the whole file; 52 bytes cover
    // the fields read before the class is known.
    if (size < 52 || !std::equal(kElfMagic, kElfMagic + 4, bytes)) return false;
    const uint8_t elfClass = bytes[4];
    const uint8_t order = bytes[5];
    if ((elfClass != 1 && elfClass != 2) || (order != 1 && order != 2) || bytes[6] != 1) return false;
    const bool big = order == 2;
    const size_t headerSize = elfClass == 1 ? 52 : 64;
    const size_t headerSizeField = elfClass == 1 ? 40 : 52;
    if (size < headerSize || fileSize < headerSize) return false;
    return field(bytes + 20, 4, big) == 1 && field(bytes + headerSizeField, 2, big) == headerSize;
}

HexLoadResult readElf(const uint8_t* bytes, uint64_t size, HexImage* image, HexLoadReport* report,
                      const HexLoadOptions& options) {
    const BlockReader in{bytes, size, options.stopRequest};
    const uint32_t limit = effectiveLimit(options);
    if (stopRequested(in.stopRequest)) return kHexLoadStopped;
    ElfShape shape{};
    HexLoadResult result = readShape(in, shape, report);
    if (result != kHexLoadLoaded) return result;
    const uint8_t* table = nullptr;
    result = readTable(in, shape, table, report);
    if (result != kHexLoadLoaded) return result;

    // Every segment is judged before the first byte goes in, so a broken file leaves
    // the image as it was.
    std::vector<Segment> segments;
    for (unsigned i = 0; i < shape.entries; ++i) {
        // Counts every table entry reached, including those skipped for carrying no bytes.
        ++report->recordsRead;
        Segment s = segmentAt(table + static_cast<size_t>(i) * shape.entrySize, shape);
        // Numbered before the filter, so a reported segment number matches its place in the file's
        // table rather than in the kept list.
        s.place = i + 1;
        if (!carriesBytes(s)) continue;
        result = checkSegment(s, in.fileSize, limit, report);
        if (result != kHexLoadLoaded) {
            report->failingSegment = s.place;
            return result;
        }
        segments.push_back(s);
    }
    if (segments.empty()) {
        setReason(report, "holds no data: no loadable segment carries file bytes");
        return kHexLoadNoData;
    }
    result = checkOverlaps(segments, report);
    if (result != kHexLoadLoaded) return result;
    for (const Segment& s : segments) {
        result = in.copy(s.offset, image->bytes + s.physicalAddress, s.fileSize);
        // A stop during copying leaves the earlier segments in the image, and the unfinished one
        // is not passed to noteStored.
        if (result != kHexLoadLoaded) return result;
        noteStored(s.physicalAddress, s.physicalAddress + s.fileSize, image, report);
    }
    return kHexLoadLoaded;
}

}  // namespace image_loading
