// Loading and saving the twelve settings through ventrik_gui.ini in a fresh VENTRIK_HOME.
#include "settings/settings.h"

#include <algorithm>
#include <cstring>

#include "image/firmware_formats.h"
#include "settings_fixture.h"
#include "ui/app_state.h"

namespace {

// Plays whole program runs against the settings file: put bytes on disk, load, look at the global
// settings, change some, save, and compare the file byte for byte. Expected files are mostly built
// from the default file by replacing or inserting lines at their sorted place, so an unexpected
// change elsewhere fails too. The settings are globals, so a test that loads twice resets them in
// between where the values must be shown to come from the file. Later tests cover damaged,
// oversized, read-only and unreadable files, where the defaults or the old content must stand.
TEST_F(SettingsTest, FirstRunWritesTheDefaultFile) {
    (void)loadWindowSettings();
    EXPECT_EQ(std::string(settingsFilePath()), pathText(file));
    EXPECT_EQ(selectedBaudrate, 19200);
    EXPECT_EQ(milliseconds, 1000);
    EXPECT_EQ(flagPreStringIsAscii, 1);
    saveWindowSettings();
    EXPECT_EQ(readBytes(file), kDefaultFile);
    EXPECT_TRUE(tempFilesIn(folder).empty());

    (void)loadWindowSettings();  // a second run that changes nothing writes the same bytes
    saveWindowSettings();
    EXPECT_EQ(readBytes(file), kDefaultFile);
}

TEST_F(SettingsTest, KeysAreFoundInAnyLetterCaseAndWrittenAsTheProgramNamesThem) {
    writeBytes(file, "[BASIC_CONFIGURATION]\r\nSelectedComPort=7\r\n");
    (void)loadWindowSettings();
    EXPECT_EQ(selectedComPort, 7);
    saveWindowSettings();
    std::string expected = kDefaultFile;
    // The section keeps the spelling found in the file, whereas the key below is rewritten in the
    // program's own spelling.
    expected.replace(0, strlen("[basic_configuration]"), "[BASIC_CONFIGURATION]");
    // 19 is the length of "selectedComPort = 0".
    expected = expected.replace(expected.find("selectedComPort = 0"), 19, "selectedComPort = 7");
    EXPECT_EQ(readBytes(file), expected);
}

struct LineCase {
    const char* line;       // the file's one item line
    const char* savedLine;  // the line for that key after the save
    // The three values expected after the load; a line that sets one of them, or is rejected,
    // leaves the others at their defaults of 19200, 1000 and empty.
    int selectedBaudrateValue;
    int millisecondsValue;
    const char* preStringValue;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class SettingsLineTest : public SettingsTest, public ::testing::WithParamInterface<LineCase> {};

// Each case runs a load and a save on a file with a single item. The saved file must be the
// default one with just that item's line changed, so a rejected value also shows up as the default
// being written over it.
TEST_P(SettingsLineTest, ValueIsTakenOrDefaultStays) {
    const LineCase& c = GetParam();
    writeBytes(file, std::string("[basic_configuration]\n") + c.line + "\n");
    (void)loadWindowSettings();
    EXPECT_EQ(selectedBaudrate, c.selectedBaudrateValue);
    EXPECT_EQ(milliseconds, c.millisecondsValue);
    EXPECT_EQ(loadTextSetting(preString), c.preStringValue);
    saveWindowSettings();
    // The key is the part of the saved line before its first blank: "milliseconds = 250" gives
    // "milliseconds", which picks the line to replace in the default file.
    std::string key(c.savedLine, strcspn(c.savedLine, " "));
    EXPECT_EQ(readBytes(file), defaultFileWith(key, c.savedLine));
}

// A number must fill the whole value: trailing words, a ';' remark and hexadecimal leave the
// default, while quotes and a plus sign are accepted. 4294967296 is 2^32, which cut to 32 bits
// would read as 0, so it must be refused. Text may come without quotes; with an unclosed quote,
// the quote itself becomes part of the text and is escaped on saving. Escapes are read with
// capital hex digits but written in small ones.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsLineTest,
    ::testing::Values(LineCase{"selectedBaudrate = 115200", "selectedBaudrate = 115200", 115200, 1000, ""},
                      LineCase{"selectedBaudrate = 115200 baud", "selectedBaudrate = 19200", 19200, 1000, ""},
                      LineCase{"milliseconds = \"250\"", "milliseconds = 250", 19200, 250, ""},
                      LineCase{"milliseconds = +250", "milliseconds = 250", 19200, 250, ""},
                      LineCase{"milliseconds = 0x10", "milliseconds = 1000", 19200, 1000, ""},
                      LineCase{"milliseconds = 4294967296", "milliseconds = 1000", 19200, 1000, ""},
                      LineCase{"milliseconds = 500 ; wait", "milliseconds = 1000", 19200, 1000, ""},
                      LineCase{"preString =", "preString = \"\"", 19200, 1000, ""},
                      LineCase{"preString = \"\"", "preString = \"\"", 19200, 1000, ""},
                      LineCase{"preString = abc", "preString = \"abc\"", 19200, 1000, "abc"},
                      LineCase{"preString = \"AT\\r\\n\"", "preString = \"AT\\r\\n\"", 19200, 1000, "AT\r\n"},
                      LineCase{"preString = \"\\x1B+\"", "preString = \"\\x1b+\"", 19200, 1000, "\x1b+"},
                      LineCase{"preString = \"a=b\"", "preString = \"a=b\"", 19200, 1000, "a=b"},
                      LineCase{"preString = \"open", "preString = \"\\\"open\"", 19200, 1000, "\"open"}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
        // Test names may hold just letters, digits and underscores, so other characters become
        // '_'. The index in front keeps names apart that would then look alike: the hexadecimal
        // case becomes "4_milliseconds___0x10".
        std::string name = std::to_string(info.index) + "_";
        // The cast matters because isalnum is undefined for negative char values.
        for (const char* p = info.param.line; *p; ++p) name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST_F(SettingsTest, EverySettingRoundTrips) {
    // 110 bytes raw and 113 once its three backslashes are doubled, so it takes two lines of at
    // most 80.
    const std::string flashPath = "C:\\firmware\\" + std::string(90, 'p') + "\\app.hex";  // split over lines
    const std::string eepromPath = "/home/u/\xC3\xA9t\xC3\xA9/data.eep";
    // The literal is broken after \x1b because the A of "AT" is a hex digit and would otherwise be
    // read as part of the escape.
    const std::string pre =
        "\x1b"
        "AT\r\n\t\"\\\x7f\xff";
    (void)loadWindowSettings();
    selectedComPort = 12;
    flagRS485 = 1;
    selectedBaudrate = -5;
    flagNonStandardBaudrates = 1;
    storeTextSetting(pathToFlashHexfile, flashPath.c_str());
    storeTextSetting(pathToEepromHexfile, eepromPath.c_str());
    storeTextSetting(preString, pre.c_str());
    milliseconds = 2147483647;
    flagPreStringIsAscii = 0;
    // A flag is kept as the number it is: 2 must come back as 2, not as 1.
    flagPreStringIsHex = 2;
    flagSendPreString = 1;
    flagLockElements = 1;
    saveWindowSettings();
    // Makes sure the long path really was split, so that the reload below tests the joining as
    // well.
    EXPECT_NE(readBytes(file).find("pathToFlashHexfile Line0002 = \""), std::string::npos);

    // Without the reset, the values set above would still be in the globals and the checks would
    // pass even if nothing was loaded.
    resetApplicationState();
    (void)loadWindowSettings();
    EXPECT_EQ(selectedComPort, 12);
    EXPECT_EQ(flagRS485, 1);
    EXPECT_EQ(selectedBaudrate, -5);
    EXPECT_EQ(flagNonStandardBaudrates, 1);
    EXPECT_EQ(loadTextSetting(pathToFlashHexfile), flashPath);
    EXPECT_EQ(loadTextSetting(pathToEepromHexfile), eepromPath);
    EXPECT_EQ(loadTextSetting(preString), pre);
    EXPECT_EQ(milliseconds, 2147483647);
    EXPECT_EQ(flagPreStringIsAscii, 0);
    EXPECT_EQ(flagPreStringIsHex, 2);
    EXPECT_EQ(flagSendPreString, 1);
    EXPECT_EQ(flagLockElements, 1);
}

// Comments, foreign keys and sections survive a run, sorted; blank lines do not.
TEST_F(SettingsTest, ForeignContentSurvivesSorted) {
    // The first comment is cut off by a blank line and stays at the top; "; my port" belongs to
    // the item below it, and "; end" has nothing after it and stays last.
    writeBytes(file,
               "; ventrik settings\n"
               "\n"
               "[zz_other]\n"
               "Beta = \"kept \\q\"\n"
               "alpha = 1\n"
               "\n"
               "; the program's own\n"
               "[basic_configuration]\n"
               "; my port\n"
               "selectedComPort = 3\n"
               "userNote = hello\n"
               "; end\n");
    (void)loadWindowSettings();
    EXPECT_EQ(selectedComPort, 3);
    saveWindowSettings();
    std::string own = kDefaultFile;
    // userNote sorts behind selectedComPort, the last of the default keys, so it can be added to
    // the same replacement.
    own.replace(own.find("selectedComPort = 0"), 19, "; my port\r\nselectedComPort = 3\r\nuserNote = hello");
    // alpha comes before Beta, so sorting ignores letter case. The foreign value with its unknown
    // escape returns unchanged.
    EXPECT_EQ(readBytes(file),
              "; ventrik settings\r\n\r\n"
              "; the program's own\r\n" +
                  own +
                  "[zz_other]\r\nalpha = 1\r\nBeta = \"kept \\q\"\r\n\r\n"
                  "; end\r\n");
}

TEST_F(SettingsTest, DuplicatedSettingStandsOnceForeignDuplicatesStay) {
    // The two spellings of milliseconds count as one setting with two values; saving puts a single
    // line in their place. The program does not know "extra", so both of its lines stay, in file
    // order.
    writeBytes(file, "[basic_configuration]\nmilliseconds = 10\nextra = 1\nMILLISECONDS = 20\nextra = 2\n");
    (void)loadWindowSettings();
    EXPECT_EQ(milliseconds, 10) << "the first one counts";
    saveWindowSettings();
    std::string expected = defaultFileWith("milliseconds", "milliseconds = 10");
    // "extra" sorts ahead of flagLockElements, the first key of the default file.
    expected.insert(expected.find("flagLockElements"), "extra = 1\r\nextra = 2\r\n");
    EXPECT_EQ(readBytes(file), expected);
}

TEST_F(SettingsTest, FlagLockElementsSurvivesRuns) {
    writeBytes(file, "[basic_configuration]\r\nflagLockElements = 1\r\n");
    for (int run = 0; run < 3; ++run) {
        // Forgets the flag between runs, so that each load has to find it in the file the previous
        // run saved.
        resetApplicationState();
        (void)loadWindowSettings();
        EXPECT_EQ(flagLockElements, 1);
        saveWindowSettings();
    }
    EXPECT_EQ(readBytes(file), defaultFileWith("flagLockElements", "flagLockElements = 1"));
}

// The reset line is kept only once chosen: files without it (the first run's, other
// copies') stay byte for byte, and a line once written follows the choice back to none.
TEST_F(SettingsTest, ResetLineIsWrittenOnlyOnceChosen) {
    (void)loadWindowSettings();
    resetTargetLine = 2;
    saveWindowSettings();
    std::string withRts = kDefaultFile;
    // The new line belongs directly before selectedBaudrate in sorted order.
    withRts.insert(withRts.find("selectedBaudrate = "), "resetTargetLine = 2\r\n");
    EXPECT_EQ(readBytes(file), withRts);

    resetApplicationState();
    (void)loadWindowSettings();
    EXPECT_EQ(resetTargetLine, 2);
    // Back at the default, the line is still written, now with 0, because the file already has the
    // key. Leaving it out would differ from what the last check expects.
    resetTargetLine = 0;
    saveWindowSettings();
    std::string backToNone = withRts;
    backToNone.replace(backToNone.find("resetTargetLine = 2"), 19, "resetTargetLine = 0");
    EXPECT_EQ(readBytes(file), backToNone);
}

// A firmware format is kept by its word, read in any letter case; a word no format has
// reads as Automatic, and a file that had the key keeps it.
TEST_F(SettingsTest, FirmwareFormatsAreKeptByTheirWords) {
    struct Case {
        const char* line;
        FirmwareFormat format;
        const char* saved;
    };
    // Covers capital letters, a word without quotes, an exact word and an unknown one. Saving
    // always writes the small-letter word in quotes, so "SREC" becomes "srec" and the unknown
    // "uf2" becomes "auto".
    const Case cases[] = {
        {"eepromFileFormat = \"SREC\"", FirmwareFormat::SRecord, "eepromFileFormat = \"srec\""},
        {"eepromFileFormat = elf", FirmwareFormat::Elf, "eepromFileFormat = \"elf\""},
        {"eepromFileFormat = \"bin\"", FirmwareFormat::Binary, "eepromFileFormat = \"bin\""},
        {"eepromFileFormat = \"uf2\"", FirmwareFormat::Auto, "eepromFileFormat = \"auto\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        resetApplicationState();
        writeBytes(file, std::string("[basic_configuration]\r\n") + c.line + "\r\n");
        (void)loadWindowSettings();
        EXPECT_EQ(eepromFileFormat, static_cast<int>(c.format));
        saveWindowSettings();
        std::string expected = kDefaultFile;
        // None of the format keys stands in the default file; this one sorts just ahead of
        // flagLockElements.
        expected.insert(expected.find("flagLockElements = "), std::string(c.saved) + "\r\n");
        EXPECT_EQ(readBytes(file), expected);
    }
}

// A text longer than the setting's 1023 bytes (from a hand-edited file) is cut to 1023.
TEST_F(SettingsTest, OverlongTextIsCutTo1023Bytes) {
    // Builds a text split over 25 numbered lines, as the writer itself would split a long one, but
    // far longer than the setting can hold.
    std::string runs = "[basic_configuration]\r\n";
    for (int line = 1; line <= 25; ++line) {  // 25 x 80 = 2000 bytes of 'a', escapes included
        char name[64];
        snprintf(name, sizeof name, "preString Line%04d = \"", line);
        // The first line holds 76 letters and the four bytes \x41, again 80 in the file, but 77
        // once decoded.
        runs += name + std::string(line == 1 ? 76 : 80, 'a') + (line == 1 ? "\\x41" : "") + "\"\r\n";
    }
    runs += "pathToFlashHexfile = " + std::string(300, 'f') + "\r\n";
    writeBytes(file, runs);
    // Filling the buffer with 'Z' exposes a load that stores the text without ending it.
    memset(preString, 'Z', sizeof preString);  // no terminator left from before
    (void)loadWindowSettings();
    // 76 'a', the decoded "A" and 946 more 'a' make 1023, so the limit applies to the decoded and
    // joined text, not to the bytes in the file.
    std::string expected = std::string(76, 'a') + "A" + std::string(1023 - 77, 'a');
    EXPECT_EQ(strnlen(preString, sizeof preString), 1023u);
    EXPECT_EQ(loadTextSetting(preString), expected);
    // This value is not split: its one line has 21 bytes of "pathToFlashHexfile = " before the
    // text, which leaves 234 of the 300 letters within 255.
    EXPECT_EQ(loadTextSetting(pathToFlashHexfile), std::string(255 - 21, 'f')) << "the line is cut at 255 bytes";
}

TEST_F(SettingsTest, BrokenFilesLeaveDefaults) {
    // In order: an empty file, a byte order mark that keeps the first line from being a section
    // header, an item above the first header, a header with text behind it, and a large block of
    // zero bytes. In none of them may the value given be taken.
    for (const std::string& bytes :
         {std::string(""), std::string("\xEF\xBB\xBF[basic_configuration]\r\nmilliseconds = 5\r\n"),
          std::string("selectedComPort = 4\r\n[basic_configuration]\r\n"),
          std::string("[basic_configuration] ; settings\r\nmilliseconds = 5\r\n"), std::string(100000, '\0')}) {
        resetApplicationState();
        writeBytes(file, bytes);
        (void)loadWindowSettings();
        EXPECT_EQ(milliseconds, 1000);
        EXPECT_EQ(selectedComPort, 0);
        saveWindowSettings();
        // Looks just for a fresh section with its first default line, since the rest of the file
        // may depend on what was in the broken one.
        EXPECT_NE(readBytes(file).find("[basic_configuration]\r\nflagLockElements = 0\r\n"), std::string::npos);
    }
}

TEST_F(SettingsTest, ReadOnlySettingsFileIsLeftUnchanged) {
    const std::string original = "[basic_configuration]\nselectedComPort = 2\n";
    writeBytes(file, original);
    fs::permissions(file, fs::perms(0444));
    (void)loadWindowSettings();
    EXPECT_EQ(selectedComPort, 2);
    // The load worked, so the save does have a change to write; it is the file's permission that
    // must stop it, without leaving a temporary file.
    selectedComPort = 9;
    saveWindowSettings();
    EXPECT_EQ(readBytes(file), original);
    EXPECT_TRUE(tempFilesIn(folder).empty());
}

TEST_F(SettingsTest, UnreadableFileKeepsDefaultsAndIsReplacedAtExit) {
    fs::create_directory(file);  // a folder where the file should be: cannot be read
    Result<void, SettingsProblem> loaded = loadWindowSettings();
    ASSERT_FALSE(loaded.ok());
    // The load reports the problem through its result, with a code for the caller to act on and a
    // sentence to show, and the settings remain usable at their defaults.
    EXPECT_EQ(loaded.code(), SettingsProblem::LeftUnread);
    EXPECT_NE(loaded.sentence().find("was not read: it is not a regular file."), std::string::npos)
        << loaded.sentence();
    EXPECT_EQ(selectedBaudrate, 19200);
    saveWindowSettings();
    EXPECT_TRUE(fs::is_directory(file)) << "a folder is not overwritten";
}

// A file that is there but was not read keeps its content: the run's settings are saved
// nowhere, and the load says why, for the front end to show; it prints nothing itself. A file up to 16 MiB, long
// comments and all, is a settings file like any other.
struct SizeCase {
    const char* name;
    size_t commentBytes;  // a comment line of this many bytes above the section
    bool read;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SettingsSizeTest : public SettingsTest, public ::testing::WithParamInterface<SizeCase> {};

// Both sizes run the same steps and differ in what must follow: a file that was read gets the
// changed baud rate, one that was not keeps its bytes and the load explains why. Neither may print
// to stderr.
TEST_P(SettingsSizeTest, OnlyAFileThatWasReadIsWrittenBack) {
    const SizeCase& c = GetParam();
    const std::string section = "\r\n[basic_configuration]\r\nselectedComPort = 4\r\n";
    // The ';' counts as one of the commentBytes. The section adds 46 bytes, so the smaller case
    // ends 14 bytes below 16 MiB.
    const std::string original = ";" + std::string(c.commentBytes - 1, 'c') + section;
    writeBytes(file, original);
    testing::internal::CaptureStderr();
    Result<void, SettingsProblem> loaded = loadWindowSettings();
    // Changed after the load, so that a save which did take place would be visible in the file.
    selectedBaudrate = 115200;
    saveWindowSettings();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string said = loaded ? "" : loaded.sentence();
    EXPECT_EQ(selectedComPort, c.read ? 4 : 0);
    std::string now = readBytes(file);
    if (c.read) {
        EXPECT_NE(now.find("selectedBaudrate = 115200\r\n"), std::string::npos);
        EXPECT_EQ(said, "");
        return;
    }
    // Compared with == so that a failure does not print two texts of 16 MiB.
    EXPECT_TRUE(now == original) << "a file that was not read was overwritten";
    EXPECT_TRUE(tempFilesIn(folder).empty());
    size_t first = said.find("was not read: it is larger than 16 MiB.");
    EXPECT_NE(first, std::string::npos) << said;
    const std::string end = "It is left as it is; this run's settings are not saved.";
    // The min keeps the start position from wrapping below zero when the sentence is shorter than
    // the expected ending; the check then fails normally instead of throwing.
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), end.size())), end) << said;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SettingsSizeTest,
                         ::testing::Values(SizeCase{"LongCommentsUpTo16MiB", (16u << 20) - 60, true},
                                           SizeCase{"LargerThan16MiB", (16u << 20) + 1, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

}  // namespace
