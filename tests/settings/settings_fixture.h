// The fixture of the settings tests: the twelve settings loaded from and saved to
// ventrik_gui.ini in a fresh VENTRIK_HOME.
#pragma once

#include <string>

#include "settings/settings.h"
#include "temp_folder.h"
#include "tests/support/default_settings.h"
#include "ui/app_state.h"

inline const std::string kDefaultFile = kDefaultSettingsFile;

class SettingsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        resetApplicationState();
        file = folder / "ventrik_gui.ini";
    }
    void TearDown() override {
        saveWindowSettings();  // disposes of the document a test left open
        resetApplicationState();
        TempFolderTest::TearDown();
    }
    // The default file with one line replaced (or, with `line` empty, removed).
    static std::string defaultFileWith(const std::string& key, const std::string& line) {
        std::string text = kDefaultFile;
        size_t start = text.find("\r\n" + key + " = ") + 2;
        size_t end = text.find("\r\n", start) + 2;
        return text.replace(start, end - start, line.empty() ? "" : line + "\r\n");
    }
    fs::path file;
};
