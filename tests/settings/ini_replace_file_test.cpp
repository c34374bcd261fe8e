// Replacing the file on disk: the new text arrives whole or not at all, the old file
// survives every failed step and a killed writer, and nothing is left behind.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "settings/ini_document.h"
#include "temp_folder.h"

namespace {

const std::string kOldText = "[s]\r\nk = \"old\"\r\n\r\n";
const std::string kNewText = "[s]\r\nk = \"new\"\r\n\r\n";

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
    int write() { return Ini_WriteToFile(document, target.c_str()); }
    static fs::perms modeOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

    fs::path target;
    IniDocument* document = nullptr;
};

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

TEST_F(IniReplaceFileTest, ReadOnlyFileStaysUnchanged) {
    writeBytes(target, kOldText);
    fs::permissions(target, fs::perms(0444));
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    EXPECT_EQ(modeOf(target), fs::perms(0444));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

TEST_F(IniReplaceFileTest, FolderThatDoesNotExist) {
    EXPECT_LT(Ini_WriteToFile(document, (folder / "missing" / "ventrik_gui.ini").c_str()), 0);
    writeBytes(folder / "plain", "x");
    EXPECT_LT(Ini_WriteToFile(document, (folder / "plain" / "ventrik_gui.ini").c_str()), 0);
    EXPECT_EQ(readBytes(folder / "plain"), "x");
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

TEST_F(IniReplaceFileTest, AllTemporaryNamesTaken) {
    writeBytes(target, kOldText);
    for (int n = 0; n <= 999; ++n) writeBytes(folder / ("ini$$" + std::to_string(n) + ".CVI"), "taken");
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    fs::remove(folder / "ini$$500.CVI");
    EXPECT_EQ(write(), 0) << "a free name is found";
    EXPECT_EQ(readBytes(target), kNewText);
}

// ---------------------------------------------------------------- failed steps

IniWriteStep failingStep;
bool failAtChosenStep(IniWriteStep step) { return step == failingStep; }

class IniFailedStepTest : public IniReplaceFileTest, public ::testing::WithParamInterface<IniWriteStep> {};

TEST_P(IniFailedStepTest, OldFileSurvivesAndNothingIsLeft) {
    failingStep = GetParam();
    Ini_SetWriteFaultHook(failAtChosenStep);
    writeBytes(target, kOldText);
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    EXPECT_TRUE(tempFilesIn(folder).empty());

    fs::remove(target);
    EXPECT_LT(write(), 0);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(tempFilesIn(folder).empty());

    Ini_SetWriteFaultHook(nullptr);
    EXPECT_EQ(write(), 0);
    EXPECT_EQ(readBytes(target), kNewText);
}

INSTANTIATE_TEST_SUITE_P(EachStep, IniFailedStepTest,
                         ::testing::Values(kIniStepCheckTarget, kIniStepCreateTemp, kIniStepWrite, kIniStepSync,
                                           kIniStepClose, kIniStepReplace));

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
