// The fixtures of the INI document's file tests: a document read from a file in a fresh
// folder, and one written over a target there.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>

#include "settings/ini_document.h"
#include "temp_folder.h"

class IniReadTest : public TempFolderTest {
protected:
    void TearDown() override {
        Ini_Dispose(document);
        TempFolderTest::TearDown();
    }

    int load(const std::string& bytes) {
        writeBytes(folder / "in.ini", bytes);
        Ini_Dispose(document);
        document = Ini_New(1);
        return Ini_ReadFromFile(document, pathText(folder / "in.ini").c_str());
    }

    // The string value's result, and the value (or "<none>" when out stayed null).
    std::pair<int, std::string> getString(const char* section, const char* key) {
        char* out = reinterpret_cast<char*>(1);
        int result = Ini_GetStringCopy(document, section, key, &out);
        std::string text = out ? std::string(out) : "<none>";
        free(out);
        return {result, text};
    }

    IniDocument* document = nullptr;
};

inline const std::string kOldText = "[s]\r\nk = \"old\"\r\n\r\n";
inline const std::string kNewText = "[s]\r\nk = \"new\"\r\n\r\n";

class IniReplaceFileTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        target = folder / "ventrik_gui.ini";
        document = Ini_New(1);
        ASSERT_EQ(Ini_PutString(document, "s", "k", "new"), 0);
    }
    void TearDown() override {
        Ini_SetWriteFaultHook(nullptr);
        Ini_Dispose(document);
        TempFolderTest::TearDown();
    }
    int write() { return Ini_WriteToFile(document, pathText(target).c_str()); }
    static fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

    fs::path target;
    IniDocument* document = nullptr;
};
