// The headless toolkit: panels from a registered resource, callbacks bound by name,
// what the user can and cannot operate, and the progress bar's range.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/toolkit/toolkit_model.h"

namespace {

// Filled by the callbacks below in the order they fire and emptied by SetUp, so a test can compare
// the whole sequence.
std::vector<std::pair<int, int>> events;  // (control, event)

int recordEvent(int, int control, int event, void*, int, int) {
    events.emplace_back(control, event);
    return 0;
}
// A panel's event has no control, so it is recorded under 0, an id that no control of the test
// resource uses.
int recordPanelEvent(int, int event, void*, int, int) {
    events.emplace_back(0, event);
    return 0;
}

// Gives each test a reset toolkit with one loaded panel; the controls under test sit on its tab
// page, so they are reached through page_, and panel serves for the window itself.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ToolkitReset();
        events.clear();
        RegisterControlCallback("pressMe", recordEvent);
        RegisterControlCallback("typeHere", recordEvent);
        RegisterPanelCallback("mainCB", recordPanelEvent);
        // The entry's limit of 5 is shorter than its own default text of seven characters.
        // DefaultPanelRestoresResourceValues expects "default" back whole, so the limit binds what
        // the user types and not what the resource holds.
        PanelResource page{10,
                           "page",
                           "",
                           "",
                           {{2, "pressMe", CTRL_COMMAND_BUTTON, "Press"},
                            {3, "typeHere", CTRL_STRING, "", 0, "default", false, 0.0, 5},
                            {4, "status", CTRL_LED, "Status"},
                            {5, "bar", CTRL_SLIDE, ""},
                            {6, "log", CTRL_TEXT_BOX, ""},
                            {7, "list", CTRL_RING, ""}}};
        PanelResource main{3, "main", "mainCB", "Main", {{6, "tabs", CTRL_TAB, ""}}, 6, {page}};
        RegisterPanelResources("test.uir", {main});
        panel = LoadPanel(0, "test.uir", 3);
        ASSERT_GT(panel, 0);
        ASSERT_EQ(GetPanelHandleFromTabPage(panel, 6, 0, &page_), 0);
    }
    // Returns a copy of the control's state at this moment, so call it again after a change. An
    // unknown id fails the test but still returns a default state.
    ControlState control(int id) {
        ControlState s;
        EXPECT_TRUE(ToolkitControl(page_, id, &s));
        return s;
    }
    int panel = 0;
    int page_ = 0;
};

TEST_F(ToolkitTest, UnknownResourcesAndHandlesFail) {
    // Two ways to miss a resource: a registered file without panel 99, then a file never
    // registered. The two calls after them miss a control on a valid page, then the panel itself.
    EXPECT_EQ(LoadPanel(0, "test.uir", 99), kUiErrNoResource);
    EXPECT_EQ(LoadPanel(0, "other.uir", 3), kUiErrNoResource);
    EXPECT_EQ(SetCtrlVal(page_, 99, 1), kUiErrBadHandle);
    EXPECT_EQ(SetCtrlVal(12345, 2, 1), kUiErrBadHandle);
}

TEST_F(ToolkitTest, UserActionsFireBoundCallbacksProgramChangesDoNot) {
    SetCtrlVal(page_, 3, "abc");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(UserClick(page_, 2), 0);
    EXPECT_EQ(UserSetText(page_, 3, "typed text"), 0);
    EXPECT_EQ(control(3).text, "typed");  // the entry accepts five characters
    EXPECT_EQ(UserClosePanel(panel), 0);
    // The click and the typing each give two events, with the commit last; the close gives one,
    // under 0. The SetCtrlVal at the start adds nothing.
    std::vector<std::pair<int, int>> expected{
        {2, EVENT_LEFT_CLICK}, {2, EVENT_COMMIT}, {3, EVENT_VAL_CHANGED}, {3, EVENT_COMMIT}, {0, EVENT_CLOSE}};
    EXPECT_EQ(events, expected);
}

TEST_F(ToolkitTest, DimmedControlsTakeNoUserAction) {
    SetCtrlAttribute(page_, 2, ATTR_DIMMED, 1);
    EXPECT_EQ(UserClick(page_, 2), kUiErrDimmed);
    EXPECT_TRUE(events.empty());
    SetCtrlAttribute(page_, 2, ATTR_DIMMED, 0);
    EXPECT_EQ(UserClick(page_, 2), 0);
    // One click counts twice, as EVENT_LEFT_CLICK and EVENT_COMMIT; the refused click left nothing
    // behind.
    EXPECT_EQ(events.size(), 2u);
}

// An edit the user has not confirmed yet is confirmed on request, once; what the program
// set, what was confirmed already and what cannot be used are not.
TEST_F(ToolkitTest, OnlyEditsNotYetConfirmedAreCommittedOnRequest) {
    // Recording the text fires no event by itself; it only leaves an edit pending, which the next
    // call commits and clears.
    ToolkitRecordUserText(page_, 3, "ab");
    EXPECT_EQ(CommitPendingEdits(page_), 1);
    EXPECT_EQ(CommitPendingEdits(page_), 0);
    ToolkitRecordUserText(page_, 3, "abc");
    SetCtrlVal(page_, 3, "set");  // the program's text replaces the edit
    EXPECT_EQ(CommitPendingEdits(page_), 0);
    ToolkitRecordUserText(page_, 3, "abcd");
    ToolkitFireEvent(page_, 3, EVENT_COMMIT);  // Enter, or the focus left the field
    EXPECT_EQ(CommitPendingEdits(page_), 0);
    ToolkitRecordUserText(page_, 3, "abcde");
    SetCtrlAttribute(page_, 3, ATTR_DIMMED, 1);
    EXPECT_EQ(CommitPendingEdits(page_), 0);
    // Of five edits two reach the callback: "ab" through CommitPendingEdits and "abcd" through the
    // event fired directly. The one replaced by the program and the one in the dimmed entry give
    // none.
    std::vector<std::pair<int, int>> expected{{3, EVENT_COMMIT}, {3, EVENT_COMMIT}};
    EXPECT_EQ(events, expected);
}

// A file dialogue's filters: a group whole, then its patterns alone, each filter once; a
// named group leads and is shown first, else the default pattern's filter is.
TEST(FileDialogFilters, GroupsPatternsNamesAndTheOneShownFirst) {
    struct Case {
        const char* defaultPattern;
        const char* list;
        std::vector<std::string> names;
        size_t shownFirst;
    };
    // In the first case "*.hex" is found alone at index 1, behind its group; in the second the
    // default equals the whole group, so 0. In the third the named group is not split, so no "BIN
    // files" appears, "HEX files" comes from the second entry, and "*.txt", which the list lacks,
    // is added last. In the fourth "name.txt" is no pattern, adds no filter and leaves the first
    // one shown.
    const Case cases[] = {
        {"*.hex", "*.hex;*.a43|*.bin", {"HEX, A43 files", "HEX files", "A43 files", "BIN files"}, 1},
        {"*.hex;*.eep", "*.hex;*.eep", {"HEX, EEP files", "HEX files", "EEP files"}, 0},
        {"*.txt", "Firmware files=*.hex;*.bin|*.hex", {"Firmware files", "HEX files", "TXT files"}, 0},
        {"name.txt", "*.txt;*.log", {"TXT, LOG files", "TXT files", "LOG files"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        // Starts at an index no case expects, so a call that fails to set it is noticed.
        size_t shown = 99;
        std::vector<FileFilter> filters = FileDialogFilters(c.defaultPattern, c.list, &shown);
        std::vector<std::string> names;
        for (const FileFilter& f : filters) names.push_back(f.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(shown, c.shownFirst);
    }
    size_t shown = 0;
    // The space after the semicolon must not become part of the second pattern.
    EXPECT_EQ(FileDialogFilters("", "Firmware files=*.hex; *.elf", &shown)[0].patterns,
              (std::vector<std::string>{"*.hex", "*.elf"}));
}

TEST_F(ToolkitTest, DefaultPanelRestoresResourceValues) {
    SetCtrlVal(page_, 3, "xy");
    SetCtrlAttribute(page_, 4, ATTR_LABEL_TEXT, "Connected!");
    DefaultPanel(page_);
    EXPECT_EQ(control(3).text, "default");
    EXPECT_EQ(control(4).label, "Status");
}

TEST_F(ToolkitTest, ProgressBarTakesOnlyZeroToHundred) {
    EXPECT_EQ(ProgressBar_SetPercentage(page_, 5, 10.0, ""), kUiErrBadValue);  // not converted yet
    ASSERT_EQ(ProgressBar_ConvertFromSlide(page_, 5), 0);
    EXPECT_EQ(ProgressBar_SetAttribute(page_, 5, ATTR_PROGRESSBAR_UPDATE_MODE, VAL_PROGRESSBAR_MANUAL_MODE), 0);
    EXPECT_EQ(ProgressBar_SetPercentage(page_, 5, 94.12, ""), 0);
    // NaN is false in every ordered comparison, so a check that only asks for below 0 or above 100
    // would let it through.
    for (double bad : {-0.1, 100.01, std::nan(""), double(INFINITY)})
        EXPECT_EQ(ProgressBar_SetPercentage(page_, 5, bad, ""), kUiErrBadValue) << bad;
    // The refused values left the last good one in place.
    EXPECT_DOUBLE_EQ(control(5).number, 94.12);
    EXPECT_EQ(ProgressBar_SetPercentage(page_, 5, 100.0, ""), 0);
}

TEST_F(ToolkitTest, LinesAndTextsKeepTheirOrderOnSeparateLines) {
    InsertTextBoxLine(page_, 6, -1, "Trying to open port COM3 with 19200 baud...");
    InsertTextBoxLine(page_, 6, -1, "Trying to connect to bootloader at COM3 with 19200 baud...");
    // On a text box SetCtrlVal appends instead of replacing, and "\r\n" is kept as "\n".
    // InsertTextBoxLine ends its line itself, which is why its texts carry no line end.
    SetCtrlVal(page_, 6, "No bootloader found.\r\n");
    InsertTextBoxLine(page_, 6, -1, "Trying again");
    SetCtrlVal(page_, 6, "+\r\nUpload successful!\r\n");
    EXPECT_EQ(control(6).text,
              "Trying to open port COM3 with 19200 baud...\n"
              "Trying to connect to bootloader at COM3 with 19200 baud...\n"
              "No bootloader found.\nTrying again\n+\nUpload successful!\n");
    ResetTextBox(page_, 6, "");
    EXPECT_EQ(control(6).text, "");
}

TEST_F(ToolkitTest, RingsSelectByIndexAndValue) {
    int value = 0;
    EXPECT_EQ(GetCtrlVal(page_, 7, &value), kUiErrBadValue);  // empty list: nothing to read
    InsertListItem(page_, 7, -1, "COM3", 3);
    InsertListItem(page_, 7, -1, "COM10", 10);
    EXPECT_EQ(GetCtrlVal(page_, 7, &value), 0);
    // The first item inserted into an empty list became the selected one, without a call to
    // SetCtrlIndex.
    EXPECT_EQ(value, 3);
    SetCtrlIndex(page_, 7, 1);
    GetCtrlVal(page_, 7, &value);
    EXPECT_EQ(value, 10);
    // SetCtrlVal takes the item's value, not its index: 3 selects "COM3" at index 0.
    EXPECT_EQ(SetCtrlVal(page_, 7, 3), 0);
    EXPECT_EQ(control(7).index, 0);
    ClearListCtrl(page_, 7);
    EXPECT_EQ(control(7).index, -1);
    EXPECT_EQ(control(7).items.size(), 0u);
}

TEST_F(ToolkitTest, ARingCanShowNoItemAndTellsWhenItsListIsOpen) {
    InsertListItem(page_, 7, -1, "COM3", 3);
    EXPECT_EQ(control(7).index, 0);
    // -1 means no selection and is accepted; anything lower, such as -2 below, is an error.
    EXPECT_EQ(SetCtrlIndex(page_, 7, -1), 0);
    int value = 0;
    EXPECT_EQ(GetCtrlVal(page_, 7, &value), kUiErrBadValue) << "nothing selected, nothing to read";
    EXPECT_EQ(SetCtrlIndex(page_, 7, -2), kUiErrBadValue);
    int open = 1;
    GetCtrlAttribute(page_, 7, ATTR_LIST_OPEN, &open);
    EXPECT_EQ(open, 0);
    ToolkitRecordListOpen(page_, 7, true);
    GetCtrlAttribute(page_, 7, ATTR_LIST_OPEN, &open);
    EXPECT_EQ(open, 1);
}

TEST_F(ToolkitTest, EntryLimitCountsCharactersNotBytes) {
    // Five characters, the last three two bytes each in UTF-8.
    EXPECT_EQ(UserSetText(page_, 3, "ab\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), 0);
    // Six characters in ten bytes came in; five characters in eight bytes stay. A cut after five
    // bytes would have split the second two-byte character.
    EXPECT_EQ(control(3).text, "ab\xc3\xa9\xc3\xa9\xc3\xa9");
    std::string whole;
    EXPECT_EQ(GetCtrlValString(page_, 3, &whole), 0);
    EXPECT_EQ(whole, control(3).text);
}

TEST_F(ToolkitTest, ATextBoxWithLineTimesShowsEachLineLedByItsTime) {
    InsertTextBoxLine(page_, 6, -1, "before");
    SetCtrlAttribute(page_, 6, ATTR_LINE_TIMES, 1);
    SetCtrlVal(page_, 6, "No bootloader found.\r\nhalf ");
    // Continues the line that the call before left open, so the two calls make one line with one
    // time.
    SetCtrlVal(page_, 6, "a line\r\n");
    std::string shown;
    ASSERT_EQ(GetTextBoxShownText(page_, 6, &shown), 0);
    EXPECT_EQ(control(6).text, "before\nNo bootloader found.\nhalf a line\n") << "the text itself has no times";
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(shown.substr(at, end - at));
    ASSERT_EQ(lines.size(), 3u) << shown;
    const char* texts[] = {"before", "No bootloader found.", "half a line"};
    for (size_t i = 0; i < lines.size(); ++i) {
        // The time takes twelve characters, as in 12:34:56.789, and two spaces follow, so the text
        // begins at 14. The length is asserted first because the checks below index into the line.
        // "before" has a time too, though it was inserted before times were switched on.
        ASSERT_GT(lines[i].size(), 14u);
        EXPECT_TRUE(isdigit(lines[i][0]) && lines[i][2] == ':' && lines[i][5] == ':' && lines[i][8] == '.' &&
                    lines[i].compare(12, 2, "  ") == 0)
            << lines[i];
        EXPECT_EQ(lines[i].substr(14), texts[i]);
    }
    ResetTextBox(page_, 6, "");
    GetTextBoxShownText(page_, 6, &shown);
    EXPECT_EQ(shown, "");
}

TEST_F(ToolkitTest, AChosenPathTooLongForTheBufferIsRefusedNotCut) {
    std::string directorySeen;
    // The handler holds a reference to directorySeen, so it must be taken out again before the
    // test returns.
    SetHeadlessFileSelectHandler(
        [&](const std::string&, const std::string& directory, const std::string&, std::string& path) {
            directorySeen = directory;
            path = "/tmp/" + std::string(40, 'x');
            return VAL_EXISTING_FILE_SELECTED;
        });
    // The chosen path has 5 + 40 = 45 characters and needs 46 bytes with its end mark: too many
    // for 16, enough for the 64 of the second call.
    char path[16] = "kept";
    EXPECT_EQ(FileSelectPopup("/srv", "*.hex", "*.hex", "Select", VAL_LOAD_BUTTON, 0, 0, 1, 1, path, sizeof path),
              kUiErrTooLong);
    EXPECT_STREQ(path, "kept");
    EXPECT_EQ(directorySeen, "/srv");
    char wide[64] = "";
    EXPECT_EQ(FileSelectPopup("", "*.hex", "*.hex", "Select", VAL_LOAD_BUTTON, 0, 0, 1, 1, wide, sizeof wide),
              VAL_EXISTING_FILE_SELECTED);
    EXPECT_EQ(std::string(wide), "/tmp/" + std::string(40, 'x'));
    SetHeadlessFileSelectHandler(nullptr);
}

TEST_F(ToolkitTest, WorkerAndGuiThreadsMayUpdateAtOnce) {
    std::thread worker([this] {
        for (int i = 0; i < 500; ++i) {
            SetCtrlVal(page_, 6, "w\r\n");
            SetCtrlAttribute(page_, 4, ATTR_LABEL_TEXT, "Uploading");
        }
    });
    for (int i = 0; i < 500; ++i) {
        InsertTextBoxLine(page_, 6, -1, "g");
        SetCtrlAttribute(page_, 2, ATTR_DIMMED, i & 1);
    }
    worker.join();
    // Each thread adds 500 lines of two characters, "w\n" or "g\n": 2 * 500 * 2 = 2000. A lost or
    // torn update would change the sum.
    EXPECT_EQ(control(6).text.size(), 2000u);
}

TEST_F(ToolkitTest, HeadlessEventLoopRunsPostedWorkUntilQuit) {
    // The posts may come before or after the loop starts, so early ones have to be kept for it.
    // They run in order: the event is recorded before the quit, whose 7 becomes the loop's result.
    std::thread other([] {
        PostToUserInterface([] { events.emplace_back(1, 1); });
        PostToUserInterface([] { QuitUserInterface(7); });
    });
    EXPECT_EQ(RunUserInterface(), 7);
    other.join();
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
