// What files on Windows add: device names that open devices in any folder, told apart
// without opening them; the read-only attribute; drive letters and both separators.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/system/files.h"
#include "platform/system/wide_text.h"
#include "tests/platform/temp_folder.h"

namespace {

TEST(FilesWin32, DeviceNamesAreRefusedWithoutBeingOpened) {
    struct Case {
        const char* path;
        PathKind kind;
    };
    // Doubled backslashes are C++ escapes, so the fourth path reads \\.\COM7. Lower-case "con"
    // shows that case does not matter. Nothing here creates the pipe, so its Fifo kind has to come
    // from the name alone.
    const Case cases[] = {
        {"NUL", PathKind::Device},
        {"con", PathKind::Device},
        {"COM1", PathKind::Device},
        {"\\\\.\\COM7", PathKind::Device},
        {"\\\\.\\pipe\\ventrik-none", PathKind::Fifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(examinePath(c.path, true).kind, c.kind);
        File file;
        uint64_t size = 0;
        FileError error;
        EXPECT_FALSE(openRegularFileForReading(c.path, &file, &size, &error));
        EXPECT_EQ(error.problem, FileProblem::NotRegular);
    }
}

TEST(FilesWin32, TheReadOnlyAttributeShows) {
    TempFolder temp;
    std::string path = temp.file("settings.ini");
    File file;
    FileError error;
    ASSERT_TRUE(createNewFile(path, -1, &file, &error)) << error.text;
    file.close();
    EXPECT_FALSE(examinePath(path, true).readOnly);
    ASSERT_TRUE(SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_READONLY));
    PathFacts facts = examinePath(path, true);
    EXPECT_TRUE(facts.readOnly);
    // 0444 is read permission for owner, group and others with every write bit clear, the POSIX
    // form of the read-only attribute.
    EXPECT_EQ(facts.permissions, 0444);
    // Windows refuses to delete a file that carries the read-only attribute, so it is cleared
    // before the test ends.
    SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FilesWin32, PathsSplitAtEitherSeparatorAndKeepTheirDrive) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        bool absolute;
    };
    // A root keeps its separator: "C:\board.hex" gives "C:\", because "C:" alone means the current
    // folder of that drive. For the same reason "C:board.hex" is not absolute. A leading separator
    // is enough to be absolute even without a drive, and a bare name gets the folder ".".
    const Case cases[] = {
        {"C:\\Firmware\\board.hex", "C:\\Firmware", "board.hex", true},
        {"C:\\board.hex", "C:\\", "board.hex", true},
        {"C:board.hex", "C:", "board.hex", false},
        {"C:/Firmware/board.hex", "C:/Firmware", "board.hex", true},
        {"\\\\server\\share\\board.hex", "\\\\server\\share", "board.hex", true},
        {"\\board.hex", "\\", "board.hex", true},
        {"out\\board.hex", "out", "board.hex", false},
        {"board.hex", ".", "board.hex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderOfPath(c.path), c.folder);
        EXPECT_EQ(fileNameOfPath(c.path), c.name);
        EXPECT_EQ(isAbsolutePath(c.path), c.absolute);
    }
}

}  // namespace
