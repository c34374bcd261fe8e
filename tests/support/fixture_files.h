// The firmware files the image tests make with srec_cat and objcopy at build time, for
// tests that program them and compare the target with the tools' own images. The
// including target defines VENTRIK_FIXTURES_DIR.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string fixture(const std::string& name) { return std::string(VENTRIK_FIXTURES_DIR) + "/" + name; }

// The whole file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    return std::vector<uint8_t>(text.begin(), text.end());
}
