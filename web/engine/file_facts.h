// What a firmware file holds, read as a programming run reads it: the page shows it under
// the file's field, and the tests compare it between the native and the WebAssembly
// build of the loaders.
#pragma once

#include <string>

#include "image/hex_image.h"

struct FileReading {
    FirmwareFormat format = FirmwareFormat::Auto;
    std::string offsetText;  // where a binary file's first byte goes: decimal, or hex led by 0x
};

// `text` as a JSON string: quotes and backslashes escaped, every byte outside printable
// ASCII as \u00XX (the loader's reasons are English; a system's words may hold any byte).
std::string jsonQuoted(const std::string& text);

// Loads the file at `path` as `reading` says, into an image limited to what the record
// lines can address, and returns one line of JSON: the loader's result by name and
// number, the format found, the address range, the data records and record lines, and
// where and why loading failed ("offsetRefused" when the offset is no address). When
// `imagePath` is not empty, the image's bytes from 0 to its end are written there.
std::string fileFacts(const std::string& path, const FileReading& reading, const std::string& imagePath);
