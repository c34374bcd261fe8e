// The settings file's POSIX side: a link kept by a dotfile manager, and a FIFO or a
// device where the file should be.
#include <sys/stat.h>

#include "platform/runtime.h"
#include "settings_fixture.h"
#include "tests/platform/special_files.h"

namespace {

// A settings file kept by a dotfile manager is a link: the values come from the linked
// file and go back into it, and the link stays.
TEST_F(SettingsTest, LinkedSettingsFileIsReadAndWrittenThrough) {
    fs::path real = folder / "dotfiles" / "ventrik_gui.ini";
    fs::create_directory(real.parent_path());
    writeBytes(real, "[basic_configuration]\r\nselectedComPort = 5\r\n");
    fs::create_symlink(real, file);
    (void)loadWindowSettings();
    EXPECT_EQ(selectedComPort, 5);
    selectedComPort = 9;
    saveWindowSettings();
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(readBytes(real), defaultFileWith("selectedComPort", "selectedComPort = 9"));
}

// A FIFO or a device where the settings file should be must not hold up start-up: the
// defaults stand and the thing at the path is left as it is.
TEST_F(SettingsTest, FifoOrDeviceAtTheSettingsPathLeavesDefaults) {
    for (const char* kind : {"fifo", "device"}) {
        resetApplicationState();
        fs::remove(file);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0) << kind;
        else
            fs::create_symlink("/dev/null", file);
        FifoUnblocker unblocker(file.string(), 3.0);
        double start = Timer();
        (void)loadWindowSettings();
        EXPECT_LT(Timer() - start, 2.0) << kind << ": start-up waited";
        EXPECT_EQ(selectedBaudrate, 19200) << kind;
        selectedBaudrate = 115200;
        saveWindowSettings();
        EXPECT_LT(Timer() - start, 2.0) << kind << ": the save waited";
        EXPECT_TRUE(std::string(kind) == "fifo" ? fs::is_fifo(file) : fs::is_symlink(file)) << kind;
        EXPECT_TRUE(tempFilesIn(folder).empty()) << kind;
    }
}

}  // namespace
