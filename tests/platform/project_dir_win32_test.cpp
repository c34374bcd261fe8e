// The program's folder on Windows: VENTRIK_HOME wins, in UTF-8 whatever its letters; without
// it the settings stay beside the program when its folder takes files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/runtime.h"
#include "platform/system/wide_text.h"

namespace {

TEST(ProjectDirWin32, FollowsTheEnvironmentInUtf8AndJoinsWithBackslashes) {
    SetEnvironmentVariableW(L"VENTRIK_HOME", widen("C:\\Firmware\\Förderband-Ω").c_str());
    char dir[256];
    ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "C:\\Firmware\\Förderband-Ω");
    char path[256];
    ASSERT_EQ(MakePathname(dir, "ventrik_gui.ini", path, sizeof path), 0);
    EXPECT_STREQ(path, "C:\\Firmware\\Förderband-Ω\\ventrik_gui.ini");
    ASSERT_EQ(MakePathname("C:\\", "ventrik_gui.ini", path, sizeof path), 0);
    EXPECT_STREQ(path, "C:\\ventrik_gui.ini");
    SetEnvironmentVariableW(L"VENTRIK_HOME", nullptr);
}

TEST(ProjectDirWin32, UsesTheProgramFolderWhenItTakesFiles) {
    SetEnvironmentVariableW(L"VENTRIK_HOME", nullptr);
    char dir[4096];
    ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
    wchar_t exe[4096];
    DWORD length = GetModuleFileNameW(nullptr, exe, 4096);
    ASSERT_GT(length, 0u);
    std::string program = narrow(std::wstring(exe, length));
    EXPECT_EQ(std::string(dir), program.substr(0, program.find_last_of("\\/")));
}

}  // namespace
