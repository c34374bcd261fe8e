// Replacing the file on disk: the new text arrives whole or not at all, the old file
// survives every failed step and a killed writer, and nothing is left behind.
#include "ini_fixtures.h"
#include "settings/ini_document.h"

namespace {

// Runs the INI writer against real files on disk and checks what a refused or failed write leaves
// behind: a negative result, the old bytes and no temporary file. The obstacles come first from
// the file system itself, then from a fault hook that makes one chosen step of the write fail.
TEST_F(IniReplaceFileTest, ReadOnlyFileStaysUnchanged) {
    writeBytes(target, kOldText);
    fs::permissions(target, fs::perms(0444));
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    EXPECT_EQ(modeOf(target), fs::perms(0444));
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

TEST_F(IniReplaceFileTest, FolderThatDoesNotExist) {
    EXPECT_LT(Ini_WriteToFile(document, pathText(folder / "missing" / "ventrik_gui.ini").c_str()), 0);
    // A plain file standing where the path needs a folder must also fail the write, and must keep
    // its own content.
    writeBytes(folder / "plain", "x");
    EXPECT_LT(Ini_WriteToFile(document, pathText(folder / "plain" / "ventrik_gui.ini").c_str()), 0);
    EXPECT_EQ(readBytes(folder / "plain"), "x");
}

TEST_F(IniReplaceFileTest, AllTemporaryNamesTaken) {
    writeBytes(target, kOldText);
    for (int n = 0; n <= 999; ++n) writeBytes(folder / ("ini$$" + std::to_string(n) + ".CVI"), "taken");
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    // With 0 to 999 taken, freeing 500 leaves one usable name, so success here means the search
    // reached it.
    fs::remove(folder / "ini$$500.CVI");
    EXPECT_EQ(write(), 0) << "a free name is found";
    EXPECT_EQ(readBytes(target), kNewText);
}

// ---------------------------------------------------------------- failed steps

IniWriteStep failingStep;
// The hook receives just the step about to run, so the test names its victim through failingStep,
// set before the write.
bool failAtChosenStep(IniWriteStep step) { return step == failingStep; }

class IniFailedStepTest : public IniReplaceFileTest, public ::testing::WithParamInterface<IniWriteStep> {};

TEST_P(IniFailedStepTest, OldFileSurvivesAndNothingIsLeft) {
    failingStep = GetParam();
    Ini_SetWriteFaultHook(failAtChosenStep);
    writeBytes(target, kOldText);
    EXPECT_LT(write(), 0);
    EXPECT_EQ(readBytes(target), kOldText);
    EXPECT_TRUE(tempFilesIn(folder).empty());

    // The same failure without an old file: the failed write must not create one.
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

}  // namespace
