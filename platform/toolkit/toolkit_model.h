// The in-memory model behind the toolkit operations, and the seams a backend with
// widgets plugs into. Tests use it to look at controls and to act as the user would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/toolkit/toolkit.h"

struct ListItem {
    std::string label;
    int value;
};

// A snapshot of one control.
struct ControlState {
    int id = 0;
    std::string name;
    ControlKind kind = CTRL_TEXT_MESSAGE;
    int value = 0;        // toggles, numerics, LED on/off
    double number = 0.0;  // progress bar percentage
    std::string text;     // string controls, text boxes
    std::string label;    // caption / status word
    bool dimmed = false;
    bool visible = true;
    int onColor = 0;
    std::vector<ListItem> items;
    int index = -1;  // selected list item
    bool isProgressBar = false;
    int maxLength = 0;
    double interval = 0.0;
    std::string toolTip;     // empty: the panel file's own
    int textColor = -1;      // 0xRRGGBB; -1: the panel file's own
    bool listOpen = false;   // a ring's item list is open (the view reports it)
    bool lineTimes = false;  // text box: lines led by their time of arrival
    std::string shownText;   // text box with lineTimes: the text as the window shows it
    // String and numeric controls: the user has changed the text or number since it was
    // last confirmed (EVENT_COMMIT) or set by the program.
    bool editPending = false;
};

struct PanelState {
    int handle = 0;
    int resourceId = 0;
    std::string name;
    std::string title;
    int parent = 0;
    bool visible = false;
    std::vector<int> controlIds;  // in resource order
    std::vector<int> tabPages;    // panel handles of the tab control's pages
    int tabControlId = 0;
};

// What changed, for a view that shows the model and for front ends that echo it.
enum class ChangeKind {
    Value,
    Text,
    TextAppended,
    Label,
    OnColor,
    Dimmed,
    Items,
    Index,
    Percentage,
    Visible,
    PanelShown,
    PanelHidden,
    PanelLoaded,
    PanelDiscarded,
    Reset,
    Look,
    Focus,       // SetActiveCtrl: the view gives the control the keyboard focus
    ScrollToEnd  // ScrollTextBoxToEnd
};

struct ToolkitChange {
    ChangeKind kind;
    int panel;
    int control;       // 0 for panel changes
    std::string text;  // appended text, new label...
    double number;     // PanelShown: the panel to show it beside (0: none)
};

// A backend that shows the model. Every method is called without the model's lock held.
class ToolkitView {
public:
    virtual ~ToolkitView() = default;
    // The model changed; called on the thread that made the change.
    virtual void changed(const ToolkitChange& change) = 0;
    virtual int runEventLoop() = 0;
    virtual void quitEventLoop(int code) = 0;
    // Handles pending events on the GUI thread and returns (headless: nothing to do).
    virtual void processEvents() {}
    virtual void post(std::function<void()> function) = 0;
    virtual void messagePopup(const std::string& title, const std::string& message) = 0;
    // Returns 1 for yes, 0 for no.
    virtual int confirmPopup(const std::string& title, const std::string& message, const std::string& yesLabel,
                             const std::string& noLabel) = 0;
    // Returns a VAL_* code; writes the chosen path. `save`: a file to write.
    virtual int fileSelect(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                           const std::string& patternList, bool save, std::string& path) = 0;
    // A file to add to (VAL_SELECT_BUTTON); a view that cannot leave out the question about
    // replacing a file asks for one to write.
    virtual int fileSelectToAppend(const std::string& title, const std::string& directory,
                                   const std::string& defaultPattern, const std::string& patternList,
                                   std::string& path) {
        return fileSelect(title, directory, defaultPattern, patternList, true, path);
    }
};

// Installs `view` (not owned; nullptr restores the headless view).
void SetToolkitView(ToolkitView* view);

// The headless view: an event loop over posted functions on the thread that runs it;
// message boxes go to the handler (default: remembered, see ToolkitMessages); file
// dialogues ask the handler (default: cancelled), given the title, the directory the
// dialogue opens in and the default pattern.
void SetHeadlessMessageHandler(std::function<void(const std::string&, const std::string&)> handler);
void SetHeadlessFileSelectHandler(std::function<int(const std::string& title, const std::string& directory,
                                                    const std::string& pattern, std::string& path)>
                                      handler);
std::vector<std::string> ToolkitMessages();
// The headless answer to ConfirmPopup (default: no); the question is remembered among the
// messages too.
void SetHeadlessConfirmHandler(std::function<int(const std::string& title, const std::string& message)> handler);

// Called after every change of the model, whatever the view (a front end echoes the
// log through it). Called on the thread that made the change, without the lock held.
void SetToolkitObserver(std::function<void(const ToolkitChange&)> observer);

// Reading the model.
bool ToolkitControl(int panel, int control, ControlState* state);
bool ToolkitPanel(int panel, PanelState* state);
// Control id by name within a panel, or 0.
int ToolkitControlId(int panel, const std::string& name);
// The callback bound to the panel or control, or nullptr.
CtrlCallbackPtr ToolkitControlCallback(int panel, int control);
PanelCallbackPtr ToolkitPanelCallback(int panel);
// Resource of a loaded panel (for a view that builds widgets from it).
bool ToolkitPanelResource(int panel, PanelResource* resource);

// Acting as the user, on the calling thread (which stands for the GUI thread). A dimmed
// or hidden control takes no action and fires nothing (kUiErrDimmed). The model is
// updated first, then the callback runs with the event(s) the toolkit would send.
int UserSetValue(int panel, int control, int value);               // toggle/numeric: VAL_CHANGED, COMMIT
int UserSetText(int panel, int control, const std::string& text);  // string: VAL_CHANGED, COMMIT
int UserSelectIndex(int panel, int control, int index);            // ring: VAL_CHANGED, COMMIT
int UserClick(int panel, int control);                             // LEFT_CLICK; a button also COMMIT
int UserClosePanel(int panel);                                     // panel callback: CLOSE
int UserTimerTick(int panel, int control);                         // TIMER_TICK

// Records the user's edit in the model without firing anything; a view calls this
// before it delivers the event to the callback itself.
void ToolkitRecordUserValue(int panel, int control, int value);
void ToolkitRecordUserText(int panel, int control, const std::string& text);
void ToolkitRecordUserIndex(int panel, int control, int index);
// A ring's item list was opened or closed by the user.
void ToolkitRecordListOpen(int panel, int control, bool open);
// The keyboard focus moved to `control` of `panel` (0 and 0: to no control).
void ToolkitRecordFocus(int panel, int control);

// Delivers a drop of files on `panel`'s window to its callback (EVENT_FILESDROPPED), with
// the control under the drop point (0 and 0: none).
int ToolkitDropFiles(int panel, const std::vector<std::string>& paths, int targetPanel, int targetControl);

// Delivers an event to the bound callback (control 0: the panel callback).
int ToolkitFireEvent(int panel, int control, int event);

// Forgets every panel and resource (tests start afresh).
void ToolkitReset();
