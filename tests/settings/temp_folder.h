// A fresh folder per test, removed afterwards, and helpers to handle whole files as bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_os.h"

namespace fs = std::filesystem;

// A path as the settings functions take it: UTF-8.
inline std::string pathText(const fs::path& path) { return path.u8string(); }

inline std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The names of the writer's temporary files ("ini$$N.CVI") in `folder`.
inline std::vector<std::string> tempFilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().u8string();
        if (name.rfind("ini$$", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".CVI")
            names.push_back(name);
    }
    return names;
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        do folder = fs::temp_directory_path() / ("ventrik-settings-" + std::to_string(random()));
        while (!fs::create_directory(folder));
        setEnvironment("VENTRIK_HOME", pathText(folder));
    }
    void TearDown() override {
        // What a test made read-only must be writable again to be removed (on Windows).
        std::error_code ignored;
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
            if (!entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
        clearEnvironment("VENTRIK_HOME");
    }
    fs::path folder;
};
