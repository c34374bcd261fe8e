// The settings file's POSIX side: permission bits, another user, symbolic links, FIFOs
// and devices, and a writer killed at a random moment.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "ini_fixtures.h"
#include "platform/runtime.h"
#include "settings/ini_document.h"
#include "tests/platform/special_files.h"

namespace {

TEST_F(IniReadTest, DanglingLinkReadsAsNoFile) {
    document = Ini_New(1);
    fs::create_symlink(folder / "nowhere.ini", folder / "dangling.ini");
    EXPECT_EQ(Ini_ReadFromFile(document, (folder / "dangling.ini").c_str()), kIniErrNoFile);
}

// Only a regular file is read: a FIFO (no writer would ever come) or a link to an endless
// device would stop the program at start-up. A link to a file is followed.
TEST_F(IniReadTest, OnlyRegularFilesAreReadAndNothingWaits) {
    fs::path fifo = folder / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.ini");
    fs::create_symlink("/dev/null", folder / "null.ini");
    fs::create_symlink(fifo, folder / "fifo-link.ini");
    ASSERT_EQ(load("[s]\r\nk = 7\r\n"), 0);
    fs::create_symlink(folder / "in.ini", folder / "link.ini");
    FifoUnblocker unblocker(fifo.string(), 3.0);
    for (const char* name : {"fifo.ini", "fifo-link.ini", "zero.ini", "null.ini"}) {
        double start = Timer();
        EXPECT_EQ(Ini_ReadFromFile(document, (folder / name).c_str()), kIniErrNotFile) << name;
        EXPECT_LT(Timer() - start, 2.0) << name << " was waited on";
    }
    IniDocument* linked = Ini_New(1);
    EXPECT_EQ(Ini_ReadFromFile(linked, (folder / "link.ini").c_str()), 0);
    int value = 0;
    EXPECT_EQ(Ini_GetInt(linked, "s", "k", &value), 1);
    EXPECT_EQ(value, 7);
    Ini_Dispose(linked);
}

TEST_F(IniReplaceFileTest, CreatesTheFile) {
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(readBytes(target), kNewText);
    EXPECT_EQ(modeOf(target), fs::perms(0644));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

TEST_F(IniReplaceFileTest, ReplacesTheFileKeepingItsMode) {
    writeBytes(target, kOldText + std::string(5000, ';'));
    fs::permissions(target, fs::perms(0600));
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(readBytes(target), kNewText);
    EXPECT_EQ(modeOf(target), fs::perms(0600));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

// Root may create files anywhere, so the write runs in a child as an ordinary user then.
TEST_F(IniReplaceFileTest, FolderWithoutWritePermission) {
    fs::permissions(folder, fs::perms(0555));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(2);
        _exit(write() < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    fs::permissions(folder, fs::perms(0755));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write claimed success; 2: no ordinary user";
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

TEST_F(IniReplaceFileTest, PlantedLinkIsNotFollowed) {
    writeBytes(target, kOldText);
    fs::path victim = folder / "victim";
    writeBytes(victim, "precious");
    fs::create_symlink(victim, folder / "ini$$0.CVI");
    ASSERT_EQ(write(), 0);
    EXPECT_EQ(readBytes(victim), "precious");
    EXPECT_EQ(readBytes(target), kNewText);
    EXPECT_TRUE(fs::is_symlink(folder / "ini$$0.CVI"));
    EXPECT_EQ(tempFilesIn(folder).size(), 1u) << "only the planted link";
}

// ---------------------------------------------------------------- links and special files

// Dotfile managers keep the settings file elsewhere and link it in. The write must reach
// the linked file (in its own folder, atomically) and leave the link in place.
struct LinkCase {
    const char* name;
    const char* linkText;  // what ventrik_gui.ini points at; %f: the test folder
    const char* hopText;   // when set, folder/hop is a link with this text
    bool targetExists;     // dotfiles/ventrik_gui.ini holds the old text, mode 0600
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class IniLinkedFileTest : public IniReplaceFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(IniLinkedFileTest, WritesThroughTheLinkAndKeepsIt) {
    const LinkCase& c = GetParam();
    fs::path dotfiles = folder / "dotfiles";
    fs::path real = dotfiles / "ventrik_gui.ini";
    fs::create_directory(dotfiles);
    if (c.targetExists) {
        writeBytes(real, kOldText);
        fs::permissions(real, fs::perms(0600));
    }
    std::string linkText = c.linkText;
    if (linkText.rfind("%f", 0) == 0) linkText = folder.string() + linkText.substr(2);
    if (c.hopText) fs::create_symlink(c.hopText, folder / "hop");
    fs::create_symlink(linkText, target);

    ASSERT_EQ(write(), 0);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(fs::read_symlink(target).string(), linkText);
    EXPECT_EQ(readBytes(real), kNewText);
    EXPECT_EQ(modeOf(real), fs::perms(c.targetExists ? 0600 : 0644));
    EXPECT_TRUE(tempFilesIn(folder).empty());
    EXPECT_TRUE(tempFilesIn(dotfiles).empty());
}

INSTANTIATE_TEST_SUITE_P(Shapes, IniLinkedFileTest,
                         ::testing::Values(LinkCase{"relative", "dotfiles/ventrik_gui.ini", nullptr, true},
                                           LinkCase{"absolute", "%f/dotfiles/ventrik_gui.ini", nullptr, true},
                                           LinkCase{"twoHops", "hop", "dotfiles/ventrik_gui.ini", true},
                                           LinkCase{"dangling", "dotfiles/ventrik_gui.ini", nullptr, false}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST_F(IniReplaceFileTest, ReadOnlyFileBehindALinkStaysUnchanged) {
    fs::path real = folder / "real.ini";
    writeBytes(real, kOldText);
    fs::permissions(real, fs::perms(0444));
    fs::create_symlink(real, target);
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(real), kOldText);
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

// A FIFO, a device or a loop of links where the file should be is left alone, at once.
TEST_F(IniReplaceFileTest, SpecialFilesAtThePathAreLeftAlone) {
    fs::path fifo = folder / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/null", folder / "null.ini");
    fs::create_symlink(folder / "loop-b.ini", folder / "loop-a.ini");
    fs::create_symlink(folder / "loop-a.ini", folder / "loop-b.ini");
    FifoUnblocker unblocker(fifo.string(), 3.0);
    for (const char* name : {"fifo.ini", "null.ini", "loop-a.ini"}) {
        double start = Timer();
        EXPECT_LT(Ini_WriteToFile(document, (folder / name).c_str()), 0) << name;
        EXPECT_LT(Timer() - start, 2.0) << name << " was waited on";
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(folder / "null.ini"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

// ---------------------------------------------------------------- killed writer

// A child rewrites the file over and over, switching between two texts; it is killed at
// a random moment. The file must then hold one of the two texts whole.
TEST_F(IniReplaceFileTest, KilledWriterLeavesOldOrNewFile) {
    IniDocument* other = Ini_New(1);
    std::string longValue(3000, 'z');  // several " LineNNNN" lines, so a torn write would show
    ASSERT_EQ(Ini_PutString(other, "s", "k", longValue.c_str()), 0);
    ASSERT_EQ(Ini_WriteToFile(other, target.c_str()), 0);
    const std::string textA = readBytes(target);
    ASSERT_EQ(write(), 0);
    const std::string textB = readBytes(target);

    std::mt19937 random(2024);
    for (int round = 0; round < 40; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) Ini_WriteToFile(i % 2 ? document : other, target.c_str());
        }
        usleep(1000 + random() % 20000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string text = readBytes(target);
        ASSERT_TRUE(text == textA || text == textB) << "round " << round << ": torn file of " << text.size();
        // The killed writer may leave its own temporary file; the next write still works.
        EXPECT_LE(tempFilesIn(folder).size(), 1u);
        ASSERT_EQ(write(), 0);
        ASSERT_EQ(readBytes(target), textB);
        for (const std::string& name : tempFilesIn(folder)) fs::remove(folder / name);
    }
    Ini_Dispose(other);
}

}  // namespace
