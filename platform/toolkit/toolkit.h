// The user-interface operations the logic calls: panels by handle, controls by
// identifier, attributes, list items, text box lines, a message box, a file dialogue,
// the event loop and the progress bar. One interface, two backends: a headless one that
// keeps every control as a record in memory (command line, tests), and the Qt one
// (platform/toolkit_qt.*) that shows the same records as widgets.
//
// Every operation may be called from the GUI thread and from the worker thread. The
// model is updated at once under a lock; a backend with widgets shows the change on
// the GUI thread, in the order issued. Results: 0 or more on success, negative on
// failure (an unknown panel or control gives kUiErrBadHandle).
#pragma once

#include <functional>
#include <string>
#include <vector>

enum {
    EVENT_NONE = 0,
    EVENT_COMMIT = 1,
    EVENT_VAL_CHANGED = 2,
    EVENT_LEFT_CLICK = 3,
    EVENT_CLOSE = 11,
    EVENT_TIMER_TICK = 15,
    // Files dropped on a panel's window, delivered to the panel callback: callbackData
    // points to a const std::vector<std::string> of paths, eventData1 is the control
    // under the drop point (0: none) and eventData2 the panel that control belongs to.
    EVENT_FILESDROPPED = 37
};

enum ControlAttribute {
    ATTR_DIMMED = 1,            // int 0/1
    ATTR_LABEL_TEXT = 2,        // text: a button's caption, an LED's status word
    ATTR_ON_COLOR = 3,          // int 0xRRGGBB: the LED's colour when on
    ATTR_CTRL_INDEX = 4,        // int: selected list item
    ATTR_VISIBLE = 5,           // int 0/1
    ATTR_MAX_ENTRY_LENGTH = 6,  // int: characters a string control accepts
    ATTR_TOOLTIP = 7,           // text: the hint shown over the control; empty: the panel file's
    ATTR_TEXT_COLOR = 8,        // int 0xRRGGBB of the control's text; -1: the panel file's
    ATTR_LIST_OPEN = 9,         // int 0/1, read only: a ring's list of items is open
    ATTR_LINE_TIMES = 10        // int 0/1: a text box shows each line led by the time it came
};

enum {
    kUiErrBadHandle = -1,
    kUiErrBadValue = -2,
    kUiErrNoResource = -3,
    kUiErrDimmed = -4,
    kUiErrTooLong = -5  // a text does not fit the buffer it was to go into; nothing was copied
};

enum ControlKind {
    CTRL_COMMAND_BUTTON,
    CTRL_TOGGLE,       // check box or toggle button, value 0/1
    CTRL_RING,         // list with one selected item; value = item value
    CTRL_STRING,       // one-line text entry, commits on Enter or focus loss
    CTRL_NUMERIC,      // integer entry
    CTRL_LED,          // value 0/1, on-colour, label beside it
    CTRL_SLIDE,        // a slide; becomes a progress bar (0.0..100.0)
    CTRL_TEXT_BOX,     // read-only multi-line text
    CTRL_TAB,          // tab control; its pages are panels of their own
    CTRL_TIMER,        // ticks every `interval` seconds
    CTRL_TEXT_MESSAGE  // static text
};

using CtrlCallbackPtr = int (*)(int panel, int control, int event, void* callbackData, int eventData1, int eventData2);
using PanelCallbackPtr = int (*)(int panel, int event, void* callbackData, int eventData1, int eventData2);

// ------------------------------------------------------------ resources

// Where a control sits on its panel, for a view that lays the panel out itself (the
// Win32 view). A panel is a column of sections (PanelResource::sections); a section is a
// grid of rows and columns, or holds rows whose items simply run from left to right.
// Lengths are in pixels at 96 dots per inch; the view scales them.
constexpr int kFlowColumn = -1;
constexpr int kUnplaced = -1;  // a control the resource has not given a place
struct ControlPlace {
    int section = kUnplaced;  // index into PanelResource::sections
    int row = 0;              // from the top of the section, from 0
    int column = 0;           // grid column from 0, its caption (if any) in the column before;
                              // kFlowColumn: the row's items run left to right
    int columnSpan = 1;       // grid columns the control covers
    bool fill = false;        // as wide as its cell, or (flow) as what the row leaves
    bool alignRight = false;  // at the right end of its cell or row; a note's text to the right
    bool grow = false;        // takes the height the panel has beyond what its rows need
    int lines = 0;            // a note keeps room for this many lines of text, shown or not
    int width = 0;            // width where the text does not give one (0: from the text)
    int order = 0;            // a flow row's items go from the left by this, then as listed
};

// One control of a panel resource: its identifier, the callback it is bound to by name
// (may be empty), its kind and its resource defaults.
struct ControlResource {
    int id;
    std::string name;
    ControlKind kind;
    std::string label;  // caption or LED label; an '&' marks the access key ("&&": an '&')
    int value = 0;      // default value (toggle, numeric, LED, ring item value)
    std::string text;   // default text of string / text box controls
    bool dimmed = false;
    double interval = 0.0;    // timer period in seconds
    int maxLength = 0;        // string controls: characters accepted (0: no limit)
    bool hidden = false;      // not shown until the program makes it visible
    std::string caption;      // the text before a list, entry or numeric, with its access key
    std::string toolTip;      // the hint over the control
    std::string placeholder;  // shown in an empty entry
    int minimum = 0;          // numeric: the range and the step of its arrows
    int maximum = 0;
    int step = 1;
    std::string suffix;      // numeric: the unit after the number ("ms")
    bool pushLike = false;   // a toggle drawn as a button that stays pressed
    bool monospace = false;  // text box: a fixed-pitch font
    bool largeType = false;  // a note in large bold type, to be read from a few metres away
    ControlPlace place;
};

// A panel resource: its number in the resource file, its callback name, its controls,
// and for a tab control the panels of its pages.
struct PanelResource {
    int resourceId;
    std::string name;
    std::string callbackName;
    std::string title;
    std::vector<ControlResource> controls;
    int tabControlId = 0;                 // 0: no tab control
    std::vector<PanelResource> tabPages;  // pages of the tab control, in order
    std::vector<std::string> sections;    // from the top; a titled one is drawn as a framed box
    int width = 0;                        // at least this wide (96-dpi pixels; 0: as the controls need)
    int height = 0;                       // a resizable window: at first this high
    bool resizable = false;
    bool acceptsFileDrops = false;  // files dropped on the window go to the panel callback
    bool closeOnEscape = false;     // Escape acts as the close box
};

// A label without its access-key marks: "Pro&gram Flash" -> "Program Flash", "&&" -> "&".
std::string labelWithoutAccessKey(const std::string& label);

// Makes `panels` loadable under `fileName` (as a resource file would).
void RegisterPanelResources(const std::string& fileName, const std::vector<PanelResource>& panels);

// The callbacks a panel or control is bound to when LoadPanel finds its name.
void RegisterControlCallback(const std::string& name, CtrlCallbackPtr callback);
void RegisterPanelCallback(const std::string& name, PanelCallbackPtr callback);

// ------------------------------------------------------------ panels

// Loads panel `resourceId` of `fileName` (top level when parentPanel is 0) and binds its
// callbacks by name. Returns the new panel handle (> 0) or a negative error.
int LoadPanel(int parentPanel, const char* fileName, int resourceId);
int DisplayPanel(int panel);
// Shows a top-level panel beside `anchorPanel`'s window, within the screen: to its right
// where the screen has room, else to its left, top edges aligned. Short of room, a view
// narrows the window, and may move or narrow the anchor to keep both side by side, or put
// the window over the anchor's lower half, never over its upper half where a panel keeps
// its status (a view without windows just shows it).
int DisplayPanelBeside(int panel, int anchorPanel);
int HidePanel(int panel);
int DiscardPanel(int panel);
// Resets every control of the panel to its resource default; fires no event.
int DefaultPanel(int panel);
int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* pagePanel);
bool IsPanelVisible(int panel);

// Runs the event loop on the calling thread until QuitUserInterface; returns its code.
int RunUserInterface();
int QuitUserInterface(int code);
// Handles the events waiting on the GUI thread (widget updates, message boxes asked for
// by the worker) and returns; for a GUI thread that must wait without freezing.
int ProcessSystemEvents();

// Runs `function` on the GUI thread after what was posted before it.
void PostToUserInterface(std::function<void()> function);

// ------------------------------------------------------------ controls

// Setting a value from the program never fires a callback.
int SetCtrlVal(int panel, int control, int value);
int SetCtrlVal(int panel, int control, double value);
int SetCtrlVal(int panel, int control, const char* text);  // a text box appends the text
int GetCtrlVal(int panel, int control, int* value);
int GetCtrlVal(int panel, int control, double* value);
// Copies at most size-1 bytes of the text and terminates it.
int GetCtrlVal(int panel, int control, char* text, size_t size);
// The whole text of a string control or text box, however long.
int GetCtrlValString(int panel, int control, std::string* text);

// Confirms every edit of the panel's string and numeric controls that the user has made
// and not yet confirmed (with Enter or by leaving the field), as if it had been: each such
// control that can be used gets EVENT_COMMIT, in the panel's order. Returns how many did.
// GUI thread.
int CommitPendingEdits(int panel);

int SetCtrlAttribute(int panel, int control, int attribute, int value);
int SetCtrlAttribute(int panel, int control, int attribute, const char* text);
int GetCtrlAttribute(int panel, int control, int attribute, int* value);
int GetCtrlAttribute(int panel, int control, int attribute, char* text, size_t size);

// Lists (rings).
int InsertListItem(int panel, int control, int index, const char* label, int value);  // -1 appends
int DeleteListItem(int panel, int control, int index, int count);                     // count -1: to the end
int ClearListCtrl(int panel, int control);
int GetNumListItems(int panel, int control, int* count);
int SetCtrlIndex(int panel, int control, int index);
int GetCtrlIndex(int panel, int control, int* index);  // -1 when the list is empty
int GetLabelFromIndex(int panel, int control, int index, char* label, size_t size);
int GetValueFromIndex(int panel, int control, int index, int* value);

// The keyboard focus: gives it to a control (in a shown window), or tells where it is
// (*panel and *control 0 when no control of a panel has it).
int SetActiveCtrl(int panel, int control);
int GetActiveCtrl(int* panel, int* control);

// Text boxes. InsertTextBoxLine with index -1 adds a new last line.
int InsertTextBoxLine(int panel, int control, int index, const char* text);
int ResetTextBox(int panel, int control, const char* text);
// The text box as its window shows it: with ATTR_LINE_TIMES on, every line is led by the
// local time its first character came ("14:03:27.512  "); otherwise its plain text.
int GetTextBoxShownText(int panel, int control, std::string* text);
// Scrolls a text box so that its last line shows.
int ScrollTextBoxToEnd(int panel, int control);

// ------------------------------------------------------------ pop-ups

// A modal message box; returns when the user closed it. From the worker thread it waits
// for the GUI thread to show it.
int MessagePopup(const char* title, const char* message);
// A modal question with two answers, `yesLabel` and `noLabel` on its buttons. Returns 1
// for yes, 0 for no (also when the box is closed otherwise).
int ConfirmPopup(const char* title, const char* message, const char* yesLabel, const char* noLabel);

enum { VAL_NO_FILE_SELECTED = 0, VAL_EXISTING_FILE_SELECTED = 1, VAL_NEW_FILE_SELECTED = 2 };
// Button-label selectors: VAL_SAVE_BUTTON asks for a file to write (it need not exist);
// VAL_SELECT_BUTTON for a file to add to: an existing one or a new name, with no question
// about replacing it (nothing is replaced); the others for an existing file.
enum { VAL_OK_BUTTON = 0, VAL_SAVE_BUTTON = 1, VAL_SELECT_BUTTON = 2, VAL_LOAD_BUTTON = 3 };

// A file-selection dialogue that opens in `defaultDirectory` (empty: the toolkit's
// choice). `patternList` holds patterns separated by ';', in groups separated by '|' (each group is
// offered whole, then pattern by pattern, in their order); a group led by a name and '='
// ("Firmware files=*.hex;*.elf") is offered whole only, under that name, and when it leads
// the list it is the filter shown first. `defaultPattern` is the pattern shown first
// (unless a named group leads) or, when it holds no wildcard, the file name suggested. The chosen path is written to
// `pathOut` (at most `size` bytes with the terminator); on cancel `pathOut` is left
// unchanged. Returns one of the VAL_* codes above, or kUiErrTooLong when the chosen path
// does not fit `size` (pathOut is then left unchanged: a cut path would name another file).
int FileSelectPopup(const char* defaultDirectory, const char* defaultPattern, const char* patternList,
                    const char* title, int buttonLabel, int restrictDirectory, int restrictExtension, int allowCancel,
                    int allowMakeDirectory, char* pathOut, size_t size);

// One filter of a file dialogue: its name ("HEX, A43 files", or the one its group gives)
// and its patterns; a view shows them in its own way ("HEX, A43 files (*.hex *.a43)").
struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;
};
// The filters a dialogue offers for FileSelectPopup's `defaultPattern` and `patternList`, in
// their order, each once; `*shownFirst` is the index of the one to show first. The view
// adds its "All files" filter at the end.
std::vector<FileFilter> FileDialogFilters(const std::string& defaultPattern, const std::string& patternList,
                                          size_t* shownFirst);

// ------------------------------------------------------------ progress bar

enum { ATTR_PROGRESSBAR_UPDATE_MODE = 1 };
enum { VAL_PROGRESSBAR_MANUAL_MODE = 1 };

int ProgressBar_ConvertFromSlide(int panel, int control);
int ProgressBar_Start(int panel, int control, const char* description);
int ProgressBar_SetAttribute(int panel, int control, int attribute, int value);
// Sets the bar to `percentage` (0.0..100.0) and its label to `description`. Anything
// else (below 0, above 100, not a number) is refused with kUiErrBadValue, bar unchanged.
int ProgressBar_SetPercentage(int panel, int control, double percentage, const char* description);
