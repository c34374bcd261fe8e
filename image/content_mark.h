// Whether a file's first bytes prove it to be in a format that carries a mark, for a file
// about to be sent as raw bytes: the text of an Intel HEX or S-record file, or an ELF file,
// sent as binary would put its characters or headers into the target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/hex_image.h"

// Strict, so that real raw bytes are never taken for a format by chance: ELF needs its
// whole header to agree (magic, class, byte order, version and header size); Intel HEX and
// S-record need their first record, after leading blanks, to be whole and valid on a line
// of its own (hex digits only, the length its count gives, a known type, a checksum that
// adds up). Returns IntelHex, SRecord or Elf, or Auto when the bytes prove none.
FirmwareFormat provenFormatOf(const uint8_t* bytes, size_t size, uint64_t fileSize);

// The same for the file at `path`, from its first bytes; Auto when it proves none or
// cannot be read (a file that cannot be read is refused when it is loaded).
FirmwareFormat provenFormatOfFile(const char* path);
