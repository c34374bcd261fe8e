#ifndef VENTRIK_TESTS_IMAGE_FIXTURE_H
#define VENTRIK_TESTS_IMAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "image/hex_image.h"

// A temp folder for fixture files and one erased image per test.
class ImageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               (std::string("ventrik_image_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        image_ = createHexImage();
        ASSERT_NE(image_, nullptr);
        eraseHexImage(image_);
    }

    void TearDown() override {
        releaseHexImage(image_);
        std::filesystem::remove_all(dir_);
    }

    // Writes `content` to `name` (UTF-8, may hold folders made before) in the temp folder
    // and returns the file's UTF-8 path.
    std::string writeFile(const std::string& name, const std::string& content) {
        const std::filesystem::path path = dir_ / std::filesystem::u8path(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(out.good()) << path;
        return path.u8string();
    }

    // Cells that differ from the erased value.
    size_t writtenCells() const {
        size_t n = 0;
        for (uint32_t a = 0; a < kHexImageSize; ++a) n += image_->bytes[a] != 0xFF;
        return n;
    }

    std::filesystem::path dir_;
    HexImage* image_ = nullptr;
};

#endif
