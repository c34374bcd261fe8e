// SHA-256 of the image bytes a run sends, for the run report: the record shows exactly
// which image went into which board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t size);
    // The digest as 64 lower-case hex digits. Ends the computation: call it once.
    std::string hexDigest();

private:
    void compress(const uint8_t* block);

    uint32_t state_[8];
    uint8_t block_[64];
    size_t blockUsed_ = 0;
    uint64_t totalBytes_ = 0;
};

// The digest of `size` bytes at `data`, as 64 lower-case hex digits.
std::string sha256Hex(const void* data, size_t size);
