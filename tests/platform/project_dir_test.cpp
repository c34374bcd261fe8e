// The program's folder: VENTRIK_HOME wins; without it the settings stay beside the program
// when its folder is writable and not an installed bin/ folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/runtime.h"

namespace {

TEST(ProjectDir, FollowsTheEnvironmentAndJoinsPaths) {
    setenv("VENTRIK_HOME", "/tmp/some-home", 1);
    char dir[64];
    ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
    EXPECT_STREQ(dir, "/tmp/some-home");
    char small[8];
    EXPECT_EQ(GetProjectDir(small, sizeof small), -1);
    char path[64];
    ASSERT_EQ(MakePathname(dir, "ventrik_gui.ini", path, sizeof path), 0);
    EXPECT_STREQ(path, "/tmp/some-home/ventrik_gui.ini");
    EXPECT_EQ(MakePathname(dir, "a-name-that-is-far-too-long-for-this-buffer.ini", path, 20), -1);
    EXPECT_STREQ(path, "");
    unsetenv("VENTRIK_HOME");
}

}  // namespace

namespace {

// Run from the test's own (writable, not bin/) folder, without VENTRIK_HOME, the
// settings stay beside the program; VENTRIK_HOME still wins.
TEST(ProjectDir, UsesTheProgramFolderWhenNoHomeIsSet) {
    unsetenv("VENTRIK_HOME");
    char dir[4096];
    ASSERT_EQ(GetProjectDir(dir, sizeof dir), 0);
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    std::string folder(exe);
    EXPECT_EQ(std::string(dir), folder.substr(0, folder.rfind('/')));
}

}  // namespace
