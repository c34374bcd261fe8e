// A fresh folder under the system's temporary folder for one test, removed with what it
// holds when the test ends. Paths are UTF-8 with the system's separator.
#pragma once

#include <filesystem>
#include <random>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() / ("ventrik-test-" + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string path() const { return path_.u8string(); }
    // `name` (UTF-8) inside the folder.
    std::string file(const std::string& name) const { return (path_ / std::filesystem::u8path(name)).u8string(); }
    // Makes the folder `name` inside and returns its path.
    std::string folder(const std::string& name) const {
        std::filesystem::create_directories(path_ / std::filesystem::u8path(name));
        return file(name);
    }

private:
    std::filesystem::path path_;
};
