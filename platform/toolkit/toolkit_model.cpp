// The toolkit operations on an in-memory model of panels and controls. A view (the
// headless one here, or the Qt one) is told of every change and shows it.
#include "platform/toolkit/toolkit_model.h"

#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/runtime.h"

namespace {

// The resource stays beside the live state so that DefaultPanel can restore from it. The callback
// is null when no function was registered under the control's name at the time the panel was
// created.
struct Control {
    ControlState state;
    ControlResource resource;
    CtrlCallbackPtr callback = nullptr;
};

// The map orders controls by id, while state.controlIds keeps the order of the resource. Tab pages
// are not stored inside: each is an entry of its own in panels, reached through the handles in
// state.tabPages.
struct Panel {
    PanelState state;
    PanelResource resource;
    PanelCallbackPtr callback = nullptr;
    std::map<int, Control> controls;
};

// ---- the headless view

class HeadlessView : public ToolkitView {
public:
    // There are no widgets to update, and the model already holds the change when this is called.
    void changed(const ToolkitChange&) override {}

    int runEventLoop() override {
        std::unique_lock<std::mutex> guard(lock_);
        // Clears the flag of an earlier quit so that the loop can run again; a quit has to come
        // after this point to end the run.
        quit_ = false;
        for (;;) {
            wake_.wait(guard, [this] { return quit_ || !queue_.empty(); });
            // Quitting is tested before the queue, so functions still waiting are not run by this
            // loop. They stay queued for processEvents or the next run.
            if (quit_) return code_;
            auto function = std::move(queue_.front());
            queue_.pop_front();
            // The function runs unlocked because it may itself post or quit. Both take lock_,
            // which is not recursive, and would block forever if it were still held here.
            guard.unlock();
            function();
            guard.lock();
        }
    }

    void quitEventLoop(int code) override {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        code_ = code;
        wake_.notify_all();
    }

    void post(std::function<void()> function) override {
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(function));
        wake_.notify_all();
    }

    // Runs what was posted so far, on the calling thread (which stands for the GUI thread).
    void processEvents() override {
        // Taking the whole queue at once leaves anything that these functions post for the next
        // call, so a function that posts itself again cannot keep this loop going. It also lets
        // them run without the lock.
        std::deque<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> guard(lock_);
            due.swap(queue_);
        }
        for (auto& function : due) function();
    }

    void messagePopup(const std::string& title, const std::string& message) override {
        // The handler is copied under the lock and called outside it, so it may use the toolkit,
        // including ToolkitMessages, which takes the same lock.
        std::function<void(const std::string&, const std::string&)> handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            messages_.push_back(message);
            handler = messageHandler_;
        }
        if (handler) handler(title, message);
    }

    int confirmPopup(const std::string& title, const std::string& message, const std::string&,
                     const std::string&) override {
        std::function<int(const std::string&, const std::string&)> handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Questions are recorded in the same list as plain messages, without their titles or
            // button labels.
            messages_.push_back(message);
            handler = confirmHandler_;
        }
        // With no handler installed the answer is 0, which means no.
        return handler ? handler(title, message) : 0;
    }

    int fileSelect(const std::string& title, const std::string& directory, const std::string& pattern,
                   const std::string&, bool, std::string& path) override {
        std::function<int(const std::string&, const std::string&, const std::string&, std::string&)> handler;
        {
            std::lock_guard<std::mutex> guard(lock_);
            handler = fileHandler_;
        }
        // With no handler installed the dialogue counts as cancelled and path is left alone.
        return handler ? handler(title, directory, pattern, path) : VAL_NO_FILE_SELECTED;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool quit_ = false;
    int code_ = 0;
    std::vector<std::string> messages_;
    std::function<void(const std::string&, const std::string&)> messageHandler_;
    std::function<int(const std::string&, const std::string&)> confirmHandler_;
    std::function<int(const std::string&, const std::string&, const std::string&, std::string&)> fileHandler_;
};

HeadlessView headlessView;

// ---- the model

std::recursive_mutex modelLock;
// Guarded by modelLock, like the registries, the view, the observer and the focus below.
// createPanel relies on this being a std::map: it holds a reference to one panel while inserting
// others, and a map insertion leaves references valid.
std::map<int, Panel> panels;
std::map<std::string, std::vector<PanelResource>> resources;
std::map<std::string, CtrlCallbackPtr> controlCallbacks;
std::map<std::string, PanelCallbackPtr> panelCallbacks;
// Handles start at 1, which leaves 0 free to mean no panel, a top-level parent, or a panel that
// LoadPanel did not find.
int nextPanelHandle = 1;
// Never null: SetToolkitView puts the headless view back when it is given null, so callers use the
// pointer without a test.
ToolkitView* view = &headlessView;
std::function<void(const ToolkitChange&)> observer;
// Where the keyboard focus is, as the view last said or SetActiveCtrl put it.
int focusPanel = 0;
int focusControl = 0;

// Hands out the pointer and drops the lock, because calls such as the event loop or a message box
// can last long and must not keep other threads from the model. The view has to stay alive while
// such a call runs.
ToolkitView* currentView() {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    return view;
}

void notify(const ToolkitChange& change) {
    // Both receivers are copied under the lock and called after it is released, so that they may
    // wait for another thread that needs the model. The view hears of the change before the
    // observer does.
    ToolkitView* v;
    std::function<void(const ToolkitChange&)> o;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        v = view;
        o = observer;
    }
    v->changed(change);
    if (o) o(change);
}

void notify(ChangeKind kind, int panel, int control, const std::string& text = std::string(), double number = 0.0) {
    notify(ToolkitChange{kind, panel, control, text, number});
}

// The caller must hold modelLock for as long as it uses the result, since another thread could
// otherwise discard the panel and with it the control pointed to.
Control* findControl(int panel, int control) {
    auto p = panels.find(panel);
    if (p == panels.end()) return nullptr;
    auto c = p->second.controls.find(control);
    return c == p->second.controls.end() ? nullptr : &c->second;
}

// Fields not set here keep the defaults of ControlState. The access-key marks are taken out of the
// label, so the state holds the plain text; the marked one remains in the resource.
ControlState stateFromResource(const ControlResource& r) {
    ControlState s;
    s.id = r.id;
    s.name = r.name;
    s.kind = r.kind;
    s.value = r.value;
    s.text = r.text;
    s.label = labelWithoutAccessKey(r.label);
    s.dimmed = r.dimmed;
    s.visible = !r.hidden;
    s.maxLength = r.maxLength;
    s.interval = r.interval;
    return s;
}

// Text box contents use LF line ends whatever the writer used.
std::string normalizeLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // Skips the LF of a CR LF pair, which has already been written as one LF; a lone CR
            // becomes an LF too. "a\r\nb\rc" turns into "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

int createPanel(const PanelResource& resource, int parent);

void createTabPages(Panel& panel, int handle) {
    for (const PanelResource& page : panel.resource.tabPages) {
        // The page is created through createPanel and so gets its own handle, controls and pages.
        // Its creation inserts into panels while this loop reads panel.resource, which is fine for
        // a map because its entries do not move.
        int pageHandle = createPanel(page, handle);
        panels[handle].state.tabPages.push_back(pageHandle);
    }
}

int createPanel(const PanelResource& resource, int parent) {
    int handle = nextPanelHandle++;
    Panel& panel = panels[handle];
    panel.resource = resource;
    panel.state.handle = handle;
    panel.state.resourceId = resource.resourceId;
    panel.state.name = resource.name;
    panel.state.title = resource.title;
    panel.state.parent = parent;
    panel.state.tabControlId = resource.tabControlId;
    // Names are looked up once, here. A callback registered or replaced later has no effect on
    // panels that exist already, so registration must come before LoadPanel.
    auto pc = panelCallbacks.find(resource.callbackName);
    panel.callback = pc == panelCallbacks.end() ? nullptr : pc->second;
    for (const ControlResource& r : resource.controls) {
        // An id has to be unique within its resource: a second control with the same id would
        // replace the first in the map, while controlIds would list the id twice.
        Control& c = panel.controls[r.id];
        c.resource = r;
        c.state = stateFromResource(r);
        auto cc = controlCallbacks.find(r.name);
        c.callback = cc == controlCallbacks.end() ? nullptr : cc->second;
        panel.state.controlIds.push_back(r.id);
    }
    createTabPages(panel, handle);
    return handle;
}

// Both ends of the range count as valid; infinities and NaN do not.
bool percentageAcceptable(double percentage) {
    return std::isfinite(percentage) && percentage >= 0.0 && percentage <= 100.0;
}

// Selects the ring item whose value is `value`.
int selectRingValue(Control& c, int value) {
    // The first item with the value wins when several share it. If none has it the selection stays
    // as it was, and the negative result keeps changeControl from sending a notice.
    for (size_t i = 0; i < c.state.items.size(); ++i) {
        if (c.state.items[i].value == value) {
            c.state.index = static_cast<int>(i);
            return 0;
        }
    }
    return kUiErrBadValue;
}

// The limit counts characters, as an entry field does: a UTF-8 sequence is one.
std::string clipToLength(const std::string& text, int maxLength) {
    if (maxLength <= 0) return text;
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. With a limit of 2,
        // the four bytes of "äbc" are cut before the "c", at byte 3, because the third character
        // starts there.
        bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && characters++ == maxLength) return text.substr(0, i);
    }
    return text;
}

// "14:03:27.512  ": the local time, to the millisecond, that leads a text box line.
std::string lineTimeStamp() {
    TimeOfDay now = LocalTimeOfDay();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d  ", now.hour, now.minute, now.second, now.millisecond);
    return stamp;
}

// Adds `text` to a text box's shown text, a time stamp ahead of every line it begins.
void appendShownText(ControlState& state, const std::string& text) {
    if (!state.lineTimes) return;
    // Taken once per call, so lines that arrive together carry the same time.
    std::string stamp = lineTimeStamp();
    for (char c : text) {
        // The stamp waits for the first character of a line, so a text ending in a line break
        // leaves no stamp without a line. Adding "a\nb" and then "c\n" gives two stamps, since "c"
        // continues the line begun by "b".
        if (state.shownText.empty() || state.shownText.back() == '\n') state.shownText += stamp;
        state.shownText += c;
    }
}

void copyText(const std::string& text, char* out, size_t size) {
    // A size of 0 has no room even for the terminator, and size - 1 would wrap round to a huge
    // number.
    if (out == nullptr || size == 0) return;
    // Keeps one byte for the terminator: "hello" into a size of 4 gives "hel". The limit counts
    // bytes, not characters.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Runs `change` on a control under the lock; when it succeeds, tells the view.
template <typename F>
int changeControl(int panel, int control, ChangeKind kind, F change) {
    // The change function may fill in text and number before the note goes out. It runs before
    // changeControl returns, so callers' lambdas can capture local variables by reference.
    ToolkitChange note{kind, panel, control, std::string(), 0.0};
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        Control* c = findControl(panel, control);
        if (c == nullptr) return kUiErrBadHandle;
        // Nothing is rolled back on a negative result, so a change function has to check its input
        // before it alters the control.
        int result = change(*c, note);
        if (result < 0) return result;
    }
    // Sent after the lock is released, and only for a change that succeeded.
    notify(note);
    return 0;
}

template <typename F>
int readControl(int panel, int control, F read) {
    // The read runs under the lock, so a copied string or item belongs to one consistent state.
    // Its result is returned as it is, and the view hears nothing.
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    Control* c = findControl(panel, control);
    if (c == nullptr) return kUiErrBadHandle;
    return read(*c);
}

int setPanelVisible(int panel, bool visible, int anchorPanel = 0) {
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        auto p = panels.find(panel);
        if (p == panels.end()) return kUiErrBadHandle;
        p->second.state.visible = visible;
    }
    // The anchor travels in the note's number field, where 0 means that none was given. It is not
    // checked against the panels that exist.
    notify(visible ? ChangeKind::PanelShown : ChangeKind::PanelHidden, panel, 0, std::string(), anchorPanel);
    return 0;
}

bool userMayOperate(int panel, int control) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    Control* c = findControl(panel, control);
    // A control that does not exist also gives false, so the User functions that ask here return
    // kUiErrDimmed for an unknown handle as well. Whether the panel itself is shown plays no part.
    return c != nullptr && !c->state.dimmed && c->state.visible;
}

}  // namespace

// ------------------------------------------------------------ resources

std::string labelWithoutAccessKey(const std::string& label) {
    std::string plain;
    for (size_t i = 0; i < label.size(); ++i) {
        // Skips the mark and takes the next character as it stands, so "A&&B" becomes "A&B". A
        // mark at the very end has nothing to skip to and is kept.
        if (label[i] == '&' && i + 1 < label.size()) ++i;
        plain += label[i];
    }
    return plain;
}

void RegisterPanelResources(const std::string& fileName, const std::vector<PanelResource>& list) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Replaces any list registered under the same name. Panels already loaded are not affected,
    // because each holds its own copy of its resource.
    resources[fileName] = list;
}

void RegisterControlCallback(const std::string& name, CtrlCallbackPtr callback) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    controlCallbacks[name] = callback;
}

void RegisterPanelCallback(const std::string& name, PanelCallbackPtr callback) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    panelCallbacks[name] = callback;
}

// ------------------------------------------------------------ panels

int LoadPanel(int parentPanel, const char* fileName, int resourceId) {
    int handle = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        auto file = resources.find(fileName ? fileName : "");
        if (file == resources.end()) return kUiErrNoResource;
        for (const PanelResource& r : file->second) {
            if (r.resourceId == resourceId) {
                handle = createPanel(r, parentPanel);
                break;
            }
        }
        // No panel ever gets handle 0, so it still being 0 means that the file has no panel with
        // this id.
        if (handle == 0) return kUiErrNoResource;
    }
    // One notice stands for the panel and its tab pages; the handles of the pages are found in the
    // panel's state.
    notify(ChangeKind::PanelLoaded, handle, 0);
    return handle;
}

int DisplayPanel(int panel) { return setPanelVisible(panel, true); }
int DisplayPanelBeside(int panel, int anchorPanel) { return setPanelVisible(panel, true, anchorPanel); }
int HidePanel(int panel) { return setPanelVisible(panel, false); }

int DiscardPanel(int panel) {
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        auto p = panels.find(panel);
        if (p == panels.end()) return kUiErrBadHandle;
        // The pages go first, while the panel's entry still holds their handles. Erasing other
        // entries of a map does not disturb the iterator p.
        for (int page : p->second.state.tabPages) panels.erase(page);
        panels.erase(p);
    }
    // The panel has already left the model, so a receiver of this notice can use the handle but
    // can no longer query the panel.
    notify(ChangeKind::PanelDiscarded, panel, 0);
    return 0;
}

int DefaultPanel(int panel) {
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        auto p = panels.find(panel);
        if (p == panels.end()) return kUiErrBadHandle;
        for (auto& entry : p->second.controls) {
            Control& c = entry.second;
            // Value, text and label come back from the resource. Dimming, visibility and the items
            // and selection of a ring are left as they are.
            c.state.value = c.resource.value;
            c.state.text = c.resource.text;
            c.state.label = labelWithoutAccessKey(c.resource.label);
            // A user's unconfirmed edit has just been overwritten, so CommitPendingEdits must not
            // report it.
            c.state.editPending = false;
        }
    }
    // A single notice covers the whole panel; no notices are sent for its separate controls.
    notify(ChangeKind::Reset, panel, 0);
    return 0;
}

int GetPanelHandleFromTabPage(int panel, int tabControl, int pageIndex, int* pagePanel) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    // An unknown panel and a panel whose tab control has another id give the same error.
    if (p == panels.end() || p->second.state.tabControlId != tabControl) return kUiErrBadHandle;
    const auto& pages = p->second.state.tabPages;
    if (pageIndex < 0 || pageIndex >= static_cast<int>(pages.size())) return kUiErrBadValue;
    *pagePanel = pages[pageIndex];
    return 0;
}

bool IsPanelVisible(int panel) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    return p != panels.end() && p->second.state.visible;
}

int RunUserInterface() { return currentView()->runEventLoop(); }

int QuitUserInterface(int code) {
    currentView()->quitEventLoop(code);
    return 0;
}

int ProcessSystemEvents() {
    currentView()->processEvents();
    return 0;
}

void PostToUserInterface(std::function<void()> function) { currentView()->post(std::move(function)); }

// ------------------------------------------------------------ controls

int SetCtrlVal(int panel, int control, int value) {
    return changeControl(panel, control, ChangeKind::Value, [value](Control& c, ToolkitChange& note) {
        note.number = value;
        switch (c.state.kind) {
            // For a ring the number is matched against the values of its items, not their
            // positions, and an unknown value is refused.
            case CTRL_RING: return selectRingValue(c, value);
            case CTRL_TOGGLE:
            case CTRL_LED: c.state.value = value != 0; return 0;
            case CTRL_NUMERIC:
                // The program's value replaces whatever the user had typed, so there is no edit
                // left to confirm.
                c.state.editPending = false;
                c.state.value = value;
                return 0;
            case CTRL_COMMAND_BUTTON: c.state.value = value; return 0;
            // A slide keeps its position in the floating-point field, which it also uses as a
            // progress bar.
            case CTRL_SLIDE: c.state.number = value; return 0;
            // The cast makes this return an int like the others; a lambda with a deduced return
            // type must not mix types.
            default: return static_cast<int>(kUiErrBadValue);
        }
    });
}

int SetCtrlVal(int panel, int control, double value) {
    return changeControl(panel, control, ChangeKind::Value, [value](Control& c, ToolkitChange& note) {
        note.number = value;
        if (c.state.kind == CTRL_SLIDE) {
            c.state.number = value;
            return 0;
        }
        if (c.state.kind == CTRL_NUMERIC) {
            // The conversion cuts the fraction off towards zero: 2.9 is stored as 2.
            c.state.value = static_cast<int>(value);
            c.state.editPending = false;
            return 0;
        }
        return static_cast<int>(kUiErrBadValue);
    });
}

int SetCtrlVal(int panel, int control, const char* text) {
    std::string given = text ? text : "";
    // The kind is needed beforehand because the type of notice is fixed when changeControl is
    // called. For an unknown handle this is the negative error, which matches no kind, and the
    // second call below then returns kUiErrBadHandle.
    int kind = readControl(panel, control, [](Control& c) { return static_cast<int>(c.state.kind); });
    if (kind == CTRL_TEXT_BOX) {
        return changeControl(panel, control, ChangeKind::TextAppended, [&given](Control& c, ToolkitChange& note) {
            // The note carries the added piece alone, so a receiver can append it without
            // redrawing the whole box.
            note.text = normalizeLineEnds(given);
            c.state.text += note.text;
            appendShownText(c.state, note.text);
            return 0;
        });
    }
    return changeControl(panel, control, ChangeKind::Text, [&given](Control& c, ToolkitChange& note) {
        if (c.state.kind != CTRL_STRING && c.state.kind != CTRL_TEXT_MESSAGE) return static_cast<int>(kUiErrBadValue);
        // The limit applies to the program's text as well as the user's, and the note takes the
        // clipped text so that view and model agree.
        c.state.text = clipToLength(given, c.state.maxLength);
        c.state.editPending = false;
        note.text = c.state.text;
        return 0;
    });
}

int GetCtrlVal(int panel, int control, int* value) {
    return readControl(panel, control, [value](Control& c) {
        if (c.state.kind == CTRL_RING) {
            // With no item selected the index is -1; the call then fails and leaves the caller's
            // variable untouched.
            if (c.state.index < 0 || c.state.index >= static_cast<int>(c.state.items.size()))
                return static_cast<int>(kUiErrBadValue);
            *value = c.state.items[c.state.index].value;
            return 0;
        }
        if (c.state.kind == CTRL_SLIDE) {
            *value = static_cast<int>(c.state.number);
            return 0;
        }
        *value = c.state.value;
        return 0;
    });
}

int GetCtrlVal(int panel, int control, double* value) {
    return readControl(panel, control, [value](Control& c) {
        *value = c.state.kind == CTRL_SLIDE ? c.state.number : c.state.value;
        return 0;
    });
}

int GetCtrlVal(int panel, int control, char* text, size_t size) {
    return readControl(panel, control, [text, size](Control& c) {
        copyText(c.state.text, text, size);
        return 0;
    });
}

int GetCtrlValString(int panel, int control, std::string* text) {
    return readControl(panel, control, [text](Control& c) {
        *text = c.state.text;
        return 0;
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    // Line times are announced as Text because the whole shown text is rebuilt. Unknown attributes
    // fall to Value here, but they are refused below and so never reach the view.
    ChangeKind kind = attribute == ATTR_DIMMED       ? ChangeKind::Dimmed
                      : attribute == ATTR_ON_COLOR   ? ChangeKind::OnColor
                      : attribute == ATTR_CTRL_INDEX ? ChangeKind::Index
                      : attribute == ATTR_VISIBLE    ? ChangeKind::Visible
                      : attribute == ATTR_TEXT_COLOR ? ChangeKind::Look
                      : attribute == ATTR_LINE_TIMES ? ChangeKind::Text
                                                     : ChangeKind::Value;
    return changeControl(panel, control, kind, [attribute, value](Control& c, ToolkitChange& note) {
        note.number = value;
        switch (attribute) {
            case ATTR_DIMMED: c.state.dimmed = value != 0; return 0;
            // Keeps the 24 colour bits: 0x12345678 is stored as 0x345678.
            case ATTR_ON_COLOR: c.state.onColor = value & 0xFFFFFF; return 0;
            case ATTR_VISIBLE: c.state.visible = value != 0; return 0;
            case ATTR_MAX_ENTRY_LENGTH: c.state.maxLength = value; return 0;
            // Any negative number is stored as -1, the one value that stands for the panel file's
            // colour.
            case ATTR_TEXT_COLOR: c.state.textColor = value < 0 ? -1 : (value & 0xFFFFFF); return 0;
            case ATTR_CTRL_INDEX:
                // -1: no item selected (the list shows its placeholder).
                if (value < -1 || value >= static_cast<int>(c.state.items.size()))
                    return static_cast<int>(kUiErrBadValue);
                c.state.index = value;
                return 0;
            case ATTR_LINE_TIMES:
                if (c.state.kind != CTRL_TEXT_BOX) return static_cast<int>(kUiErrBadValue);
                // Setting the same state again must stop here, since the rebuild below would give
                // the existing lines new times.
                if (c.state.lineTimes == (value != 0)) return 0;
                c.state.lineTimes = value != 0;
                c.state.shownText.clear();
                // The arrival times of earlier lines are not stored, so lines already in the box
                // are led by the time of the switch.
                appendShownText(c.state, c.state.text);
                return 0;
            default: return static_cast<int>(kUiErrBadValue);
        }
    });
}

int SetCtrlAttribute(int panel, int control, int attribute, const char* text) {
    std::string given = text ? text : "";
    if (attribute == ATTR_TOOLTIP) {
        // The note carries no text, so a receiver has to read the new hint from the control.
        return changeControl(panel, control, ChangeKind::Look, [&given](Control& c, ToolkitChange&) {
            c.state.toolTip = given;
            return 0;
        });
    }
    if (attribute != ATTR_LABEL_TEXT) return kUiErrBadValue;
    return changeControl(panel, control, ChangeKind::Label, [&given](Control& c, ToolkitChange& note) {
        // Stored exactly as given; access-key marks are not removed here as they are for a label
        // from the resource.
        c.state.label = given;
        note.text = given;
        return 0;
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, int* value) {
    return readControl(panel, control, [attribute, value](Control& c) {
        switch (attribute) {
            case ATTR_DIMMED: *value = c.state.dimmed; return 0;
            case ATTR_ON_COLOR: *value = c.state.onColor; return 0;
            case ATTR_VISIBLE: *value = c.state.visible; return 0;
            case ATTR_CTRL_INDEX: *value = c.state.index; return 0;
            case ATTR_MAX_ENTRY_LENGTH: *value = c.state.maxLength; return 0;
            case ATTR_TEXT_COLOR: *value = c.state.textColor; return 0;
            // This attribute can be read but not set through SetCtrlAttribute; the flag is written
            // by ToolkitRecordListOpen.
            case ATTR_LIST_OPEN: *value = c.state.listOpen; return 0;
            case ATTR_LINE_TIMES: *value = c.state.lineTimes; return 0;
            default: return static_cast<int>(kUiErrBadValue);
        }
    });
}

int GetCtrlAttribute(int panel, int control, int attribute, char* text, size_t size) {
    if (attribute != ATTR_LABEL_TEXT && attribute != ATTR_TOOLTIP) return kUiErrBadValue;
    return readControl(panel, control, [attribute, text, size](Control& c) {
        copyText(attribute == ATTR_TOOLTIP ? c.state.toolTip : c.state.label, text, size);
        return 0;
    });
}

int InsertListItem(int panel, int control, int index, const char* label, int value) {
    std::string text = label ? label : "";
    return changeControl(panel, control, ChangeKind::Items, [&](Control& c, ToolkitChange&) {
        auto& items = c.state.items;
        // Any index outside the list, not just -1, appends.
        if (index < 0 || index > static_cast<int>(items.size())) index = static_cast<int>(items.size());
        items.insert(items.begin() + index, ListItem{text, value});
        // With nothing selected, item 0 becomes the selection, so the first item of an empty list
        // is selected at once. Otherwise the index follows its item: with item 2 selected, an
        // insertion at 1 moves the index to 3.
        if (c.state.index < 0)
            c.state.index = 0;
        else if (index <= c.state.index && items.size() > 1)
            c.state.index++;
        return 0;
    });
}

int DeleteListItem(int panel, int control, int index, int count) {
    return changeControl(panel, control, ChangeKind::Items, [index, count](Control& c, ToolkitChange&) {
        auto& items = c.state.items;
        int size = static_cast<int>(items.size());
        // An index equal to the size is allowed, which lets ClearListCtrl succeed on a list that
        // is already empty.
        if (index < 0 || index > size) return static_cast<int>(kUiErrBadValue);
        // A negative count, or one that runs past the end, deletes through the last item: in a
        // list of 5, index 3 with count 4 ends at 5.
        int end = (count < 0 || index + count > size) ? size : index + count;
        items.erase(items.begin() + index, items.begin() + end);
        // The selection stays on its item if that survives: with item 4 selected, deleting items 1
        // and 2 makes the index 2. If the selected item goes, the one that moves up to the start
        // of the gap is selected, or item 0 when the gap was at the end. An index before the gap
        // needs no change.
        if (items.empty())
            c.state.index = -1;
        else if (c.state.index >= end)
            c.state.index -= end - index;
        else if (c.state.index >= index)
            c.state.index = index < static_cast<int>(items.size()) ? index : 0;
        return 0;
    });
}

int ClearListCtrl(int panel, int control) { return DeleteListItem(panel, control, 0, -1); }

int GetNumListItems(int panel, int control, int* count) {
    return readControl(panel, control, [count](Control& c) {
        *count = static_cast<int>(c.state.items.size());
        return 0;
    });
}

int SetCtrlIndex(int panel, int control, int index) { return SetCtrlAttribute(panel, control, ATTR_CTRL_INDEX, index); }

int GetCtrlIndex(int panel, int control, int* index) {
    return GetCtrlAttribute(panel, control, ATTR_CTRL_INDEX, index);
}

int GetLabelFromIndex(int panel, int control, int index, char* label, size_t size) {
    return readControl(panel, control, [index, label, size](Control& c) {
        if (index < 0 || index >= static_cast<int>(c.state.items.size())) return static_cast<int>(kUiErrBadValue);
        copyText(c.state.items[index].label, label, size);
        return 0;
    });
}

int GetValueFromIndex(int panel, int control, int index, int* value) {
    return readControl(panel, control, [index, value](Control& c) {
        if (index < 0 || index >= static_cast<int>(c.state.items.size())) return static_cast<int>(kUiErrBadValue);
        *value = c.state.items[index].value;
        return 0;
    });
}

int InsertTextBoxLine(int panel, int control, int index, const char* text) {
    std::string line = normalizeLineEnds(text ? text : "");
    return changeControl(panel, control, ChangeKind::TextAppended, [&](Control& c, ToolkitChange& note) {
        if (c.state.kind != CTRL_TEXT_BOX) return static_cast<int>(kUiErrBadValue);
        (void)index;  // lines are only ever added at the end
        std::string added;
        // Ends an unfinished last line first, so that the new text starts on a line of its own.
        // After "abc", the line "x" adds "\nx\n".
        if (!c.state.text.empty() && c.state.text.back() != '\n') added += '\n';
        added += line + "\n";
        c.state.text += added;
        appendShownText(c.state, added);
        // Includes the line break that was put in front, so a receiver that appends the note ends
        // up with the model's text.
        note.text = added;
        return 0;
    });
}

int ResetTextBox(int panel, int control, const char* text) {
    std::string contents = normalizeLineEnds(text ? text : "");
    return changeControl(panel, control, ChangeKind::Text, [&](Control& c, ToolkitChange& note) {
        if (c.state.kind != CTRL_TEXT_BOX) return static_cast<int>(kUiErrBadValue);
        c.state.text = contents;
        // Has to be emptied before the rebuild; otherwise the new contents would follow the old
        // ones and might continue their last line without a stamp.
        c.state.shownText.clear();
        appendShownText(c.state, contents);
        note.text = contents;
        return 0;
    });
}

int ScrollTextBoxToEnd(int panel, int control) {
    return changeControl(panel, control, ChangeKind::ScrollToEnd, [](Control& c, ToolkitChange&) {
        // Nothing in the model changes: the function checks the kind of control and lets
        // changeControl send the notice.
        return c.state.kind == CTRL_TEXT_BOX ? 0 : static_cast<int>(kUiErrBadValue);
    });
}

int SetActiveCtrl(int panel, int control) {
    // The empty change serves to check that the control exists and to tell the view. The focus is
    // recorded afterwards, and not at all for an unknown control.
    int result = changeControl(panel, control, ChangeKind::Focus, [](Control&, ToolkitChange&) { return 0; });
    if (result == 0) ToolkitRecordFocus(panel, control);
    return result;
}

int GetActiveCtrl(int* panel, int* control) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    *panel = focusPanel;
    *control = focusControl;
    return 0;
}

int GetTextBoxShownText(int panel, int control, std::string* text) {
    return readControl(panel, control, [text](Control& c) {
        // The plain text is returned while line times are off, because appendShownText does not
        // maintain the shown text then.
        if (c.state.kind != CTRL_TEXT_BOX) return static_cast<int>(kUiErrBadValue);
        *text = c.state.lineTimes ? c.state.shownText : c.state.text;
        return 0;
    });
}

// ------------------------------------------------------------ pop-ups

int MessagePopup(const char* title, const char* message) {
    // No model lock is held during the call, so other threads can go on using the controls while a
    // box is open.
    currentView()->messagePopup(title ? title : "", message ? message : "");
    return 0;
}

int ConfirmPopup(const char* title, const char* message, const char* yesLabel, const char* noLabel) {
    return currentView()->confirmPopup(title ? title : "", message ? message : "", yesLabel ? yesLabel : "Yes",
                                       noLabel ? noLabel : "No");
}

// The four parameters without names, for restricting and allowing, have no effect here.
int FileSelectPopup(const char* defaultDirectory, const char* defaultPattern, const char* patternList,
                    const char* title, int buttonLabel, int, int, int, int, char* pathOut, size_t size) {
    std::string path;
    std::string caption = title ? title : "";
    std::string folder = defaultDirectory ? defaultDirectory : "";
    std::string pattern = defaultPattern ? defaultPattern : "";
    std::string list = patternList ? patternList : "";
    // Adding to a file has its own call on the view. The other selectors share fileSelect, where
    // the flag is true for saving alone.
    int result = buttonLabel == VAL_SELECT_BUTTON
                     ? currentView()->fileSelectToAppend(caption, folder, pattern, list, path)
                     : currentView()->fileSelect(caption, folder, pattern, list, buttonLabel == VAL_SAVE_BUTTON, path);
    if (result == VAL_NO_FILE_SELECTED) return result;
    // The terminator needs a byte as well, so a path of 8 bytes requires a size of 9. Testing here
    // is necessary because copyText would cut the path silently.
    if (path.size() >= size) return kUiErrTooLong;
    copyText(path, pathOut, size);
    return result;
}

namespace {

// Empty parts are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty part.
// patternsOf and the add function below drop what is empty.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::vector<std::string> patternsOf(const std::string& group) {
    std::vector<std::string> patterns;
    for (std::string pattern : splitAt(group, ';')) {
        // Spaces around a pattern are removed and blank patterns skipped, so " *.hex ; " yields
        // just "*.hex".
        size_t first = pattern.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        pattern = pattern.substr(first, pattern.find_last_not_of(' ') - first + 1);
        patterns.push_back(pattern);
    }
    return patterns;
}

// "*.hex", "*.a43" -> "HEX, A43 files"; "*" -> "All files".
std::string filterNameOf(const std::vector<std::string>& patterns) {
    std::string names;
    for (const std::string& pattern : patterns) {
        // rfind with position 0 can match at the start alone, so this is a prefix test: "*.tar.gz"
        // gives "tar.gz", which the next line turns into capitals.
        std::string name = pattern.rfind("*.", 0) == 0 ? pattern.substr(2) : pattern;
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char may hold in non-ASCII text.
        for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        if (pattern == "*") name = "All";
        names += (names.empty() ? "" : ", ") + name;
    }
    return names + " files";
}

}  // namespace

std::vector<FileFilter> FileDialogFilters(const std::string& defaultPattern, const std::string& patternList,
                                          size_t* shownFirst) {
    std::vector<FileFilter> filters;
    // Filters are compared by their patterns, not their names, so the first one offered with a
    // given list keeps its name and place. A group without patterns adds nothing.
    auto add = [&filters](const std::string& name, const std::vector<std::string>& patterns) {
        if (patterns.empty()) return;
        for (const FileFilter& f : filters)
            if (f.patterns == patterns) return;
        filters.push_back({name.empty() ? filterNameOf(patterns) : name, patterns});
    };
    bool namedFirst = false;
    for (const std::string& group : splitAt(patternList, '|')) {
        size_t equals = group.find('=');
        if (equals != std::string::npos) {
            // Must be worked out before the group is added, while an empty filters list still
            // shows that nothing came before it.
            namedFirst = namedFirst || filters.empty();
            add(group.substr(0, equals), patternsOf(group.substr(equals + 1)));
            continue;
        }
        std::vector<std::string> patterns = patternsOf(group);
        add("", patterns);
        // "*.hex;*.a43" gives three filters: both together, then each alone. For a group of one
        // pattern the single filter equals the whole group, and add drops it.
        for (const std::string& pattern : patterns) add("", {pattern});
    }
    // A default without a wildcard is the name the dialogue suggests, not a pattern.
    bool pattern = defaultPattern.find_first_of("*?") != std::string::npos;
    // A default pattern that the list does not offer is added at the end; one already there is
    // dropped as a duplicate.
    if (pattern) add("", patternsOf(defaultPattern));
    *shownFirst = 0;
    // The default is searched for by its patterns, since it may have been in the list already at
    // any place. A named group in the lead takes precedence and keeps index 0.
    if (!namedFirst && pattern)
        for (size_t i = 0; i < filters.size(); ++i)
            if (filters[i].patterns == patternsOf(defaultPattern)) *shownFirst = i;
    return filters;
}

// ------------------------------------------------------------ progress bar

int ProgressBar_ConvertFromSlide(int panel, int control) {
    return changeControl(panel, control, ChangeKind::Percentage, [](Control& c, ToolkitChange&) {
        if (c.state.kind != CTRL_SLIDE) return static_cast<int>(kUiErrBadValue);
        // The other progress bar functions refuse a control until this flag is set, so a slide
        // must be converted first. The bar then starts from 0.
        c.state.isProgressBar = true;
        c.state.number = 0.0;
        return 0;
    });
}

int ProgressBar_Start(int panel, int control, const char* description) {
    std::string label = description ? description : "";
    return changeControl(panel, control, ChangeKind::Label, [&label](Control& c, ToolkitChange& note) {
        // Sets the label and leaves the percentage alone, so a bar used before keeps its position
        // until the next percentage arrives.
        if (!c.state.isProgressBar) return static_cast<int>(kUiErrBadValue);
        c.state.label = label;
        note.text = label;
        return 0;
    });
}

int ProgressBar_SetAttribute(int panel, int control, int attribute, int value) {
    // Uses readControl because there is no setting to store and so nothing to announce.
    return readControl(panel, control, [attribute, value](Control& c) {
        if (!c.state.isProgressBar) return static_cast<int>(kUiErrBadValue);
        // Only the manual mode exists here: the bar moves when a percentage is set.
        return attribute == ATTR_PROGRESSBAR_UPDATE_MODE && value == VAL_PROGRESSBAR_MANUAL_MODE
                   ? 0
                   : static_cast<int>(kUiErrBadValue);
    });
}

int ProgressBar_SetPercentage(int panel, int control, double percentage, const char* description) {
    // Tested before the control is looked up, so a bad percentage gives kUiErrBadValue even with
    // an unknown handle, and neither number nor label changes.
    if (!percentageAcceptable(percentage)) return kUiErrBadValue;
    std::string label = description ? description : "";
    return changeControl(panel, control, ChangeKind::Percentage, [&](Control& c, ToolkitChange& note) {
        if (!c.state.isProgressBar) return static_cast<int>(kUiErrBadValue);
        c.state.number = percentage;
        c.state.label = label;
        note.number = percentage;
        note.text = label;
        return 0;
    });
}

// ------------------------------------------------------------ model access

void SetToolkitView(ToolkitView* newView) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // The view is not owned here: the caller keeps it alive until another one, or null for the
    // headless view, has been set.
    view = newView ? newView : &headlessView;
}

void SetHeadlessMessageHandler(std::function<void(const std::string&, const std::string&)> handler) {
    std::lock_guard<std::mutex> guard(headlessView.lock_);
    headlessView.messageHandler_ = std::move(handler);
}

void SetHeadlessFileSelectHandler(
    std::function<int(const std::string&, const std::string&, const std::string&, std::string&)> handler) {
    std::lock_guard<std::mutex> guard(headlessView.lock_);
    headlessView.fileHandler_ = std::move(handler);
}

void SetHeadlessConfirmHandler(std::function<int(const std::string&, const std::string&)> handler) {
    std::lock_guard<std::mutex> guard(headlessView.lock_);
    headlessView.confirmHandler_ = std::move(handler);
}

std::vector<std::string> ToolkitMessages() {
    std::lock_guard<std::mutex> guard(headlessView.lock_);
    // Returns a copy of what has been recorded since the program started; neither this call nor
    // ToolkitReset empties the list.
    return headlessView.messages_;
}

void SetToolkitObserver(std::function<void(const ToolkitChange&)> newObserver) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // The observer is called on whichever thread made the change, after the view, and without the
    // model lock. An empty function switches it off.
    observer = std::move(newObserver);
}

// Copies the state out, so the caller can examine it without the lock; later changes do not show
// in the copy.
bool ToolkitControl(int panel, int control, ControlState* state) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    Control* c = findControl(panel, control);
    if (c == nullptr) return false;
    *state = c->state;
    return true;
}

bool ToolkitPanel(int panel, PanelState* state) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    if (p == panels.end()) return false;
    *state = p->second.state;
    return true;
}

int ToolkitControlId(int panel, const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    if (p == panels.end()) return 0;
    // The map runs in order of id, so the lowest id wins if two controls share a name. 0 means
    // that nothing was found.
    for (auto& entry : p->second.controls)
        if (entry.second.state.name == name) return entry.first;
    return 0;
}

CtrlCallbackPtr ToolkitControlCallback(int panel, int control) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    Control* c = findControl(panel, control);
    return c ? c->callback : nullptr;
}

PanelCallbackPtr ToolkitPanelCallback(int panel) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    return p == panels.end() ? nullptr : p->second.callback;
}

bool ToolkitPanelResource(int panel, PanelResource* resource) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    auto p = panels.find(panel);
    if (p == panels.end()) return false;
    *resource = p->second.resource;
    return true;
}

void ToolkitRecordUserValue(int panel, int control, int value) {
    changeControl(panel, control, ChangeKind::Value, [value](Control& c, ToolkitChange& note) {
        c.state.value = value;
        // Marks a numeric as edited but not confirmed. EVENT_COMMIT clears the mark, as does a
        // value set by the program.
        c.state.editPending = c.state.kind == CTRL_NUMERIC;
        note.number = value;
        return 0;
    });
}

void ToolkitRecordUserText(int panel, int control, const std::string& text) {
    changeControl(panel, control, ChangeKind::Text, [&text](Control& c, ToolkitChange& note) {
        // Applies the same limit as SetCtrlVal, in case the entry delivered more characters than
        // the control accepts.
        c.state.text = clipToLength(text, c.state.maxLength);
        c.state.editPending = c.state.kind == CTRL_STRING;
        note.text = c.state.text;
        return 0;
    });
}

void ToolkitRecordUserIndex(int panel, int control, int index) {
    changeControl(panel, control, ChangeKind::Index, [index](Control& c, ToolkitChange& note) {
        // Unlike ATTR_CTRL_INDEX, this refuses -1: the program can leave a list without a
        // selection, a recorded user choice cannot.
        if (index < 0 || index >= static_cast<int>(c.state.items.size())) return static_cast<int>(kUiErrBadValue);
        c.state.index = index;
        note.number = index;
        return 0;
    });
}

void ToolkitRecordListOpen(int panel, int control, bool open) {
    changeControl(panel, control, ChangeKind::Look, [open](Control& c, ToolkitChange&) {
        c.state.listOpen = open;
        return 0;
    });
}

void ToolkitRecordFocus(int panel, int control) {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    focusPanel = panel;
    focusControl = control;
}

int ToolkitDropFiles(int panel, const std::vector<std::string>& paths, int targetPanel, int targetControl) {
    PanelCallbackPtr callback = ToolkitPanelCallback(panel);
    // The callback receives a pointer to non-const data, which the const parameter cannot supply,
    // so it gets this copy. The copy ends with the call; a callback that needs the paths later has
    // to copy them.
    std::vector<std::string> list = paths;
    return callback ? callback(panel, EVENT_FILESDROPPED, &list, targetControl, targetPanel) : 0;
}

int ToolkitFireEvent(int panel, int control, int event) {
    // Control 0 addresses the panel itself, whose callback has no control argument.
    if (control == 0) {
        PanelCallbackPtr callback = ToolkitPanelCallback(panel);
        return callback ? callback(panel, event, nullptr, 0, 0) : 0;
    }
    if (event == EVENT_COMMIT) {
        // A confirmed edit is pending no more.
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        // Cleared before the callback runs, so that a callback which itself calls
        // CommitPendingEdits does not commit this control again.
        if (Control* c = findControl(panel, control)) c->state.editPending = false;
    }
    CtrlCallbackPtr callback = ToolkitControlCallback(panel, control);
    // The callback runs without the model lock and may change or discard controls. Without a
    // callback the event counts as handled with result 0.
    return callback ? callback(panel, control, event, nullptr, 0, 0) : 0;
}

int CommitPendingEdits(int panel) {
    // The ids are gathered first and the events fired after the lock is released, because
    // callbacks may alter the very state being looked through.
    std::vector<int> pending;
    {
        std::lock_guard<std::recursive_mutex> guard(modelLock);
        auto p = panels.find(panel);
        if (p == panels.end()) return kUiErrBadHandle;
        for (int id : p->second.state.controlIds) {
            const ControlState& state = p->second.controls[id].state;
            // A dimmed or hidden control is passed over but keeps its mark, so a later call can
            // still confirm it once it can be used again.
            if (state.editPending && !state.dimmed && state.visible) pending.push_back(id);
        }
    }
    // If a callback discards the panel, the remaining events find neither control nor callback and
    // do nothing, yet they are still counted in the result.
    for (int id : pending) ToolkitFireEvent(panel, id, EVENT_COMMIT);
    return static_cast<int>(pending.size());
}

int UserSetValue(int panel, int control, int value) {
    if (!userMayOperate(panel, control)) return kUiErrDimmed;
    // Recorded before the events so that a callback reading the control gets the new value. The
    // commit event then clears the pending mark that a numeric has just received.
    ToolkitRecordUserValue(panel, control, value);
    ToolkitFireEvent(panel, control, EVENT_VAL_CHANGED);
    ToolkitFireEvent(panel, control, EVENT_COMMIT);
    return 0;
}

int UserSetText(int panel, int control, const std::string& text) {
    if (!userMayOperate(panel, control)) return kUiErrDimmed;
    ToolkitRecordUserText(panel, control, text);
    // The same order as for a typed entry: the change is reported first, then the confirmation.
    ToolkitFireEvent(panel, control, EVENT_VAL_CHANGED);
    ToolkitFireEvent(panel, control, EVENT_COMMIT);
    return 0;
}

int UserSelectIndex(int panel, int control, int index) {
    if (!userMayOperate(panel, control)) return kUiErrDimmed;
    ToolkitRecordUserIndex(panel, control, index);
    ToolkitFireEvent(panel, control, EVENT_VAL_CHANGED);
    ToolkitFireEvent(panel, control, EVENT_COMMIT);
    return 0;
}

int UserClick(int panel, int control) {
    if (!userMayOperate(panel, control)) return kUiErrDimmed;
    ControlState state;
    // The state is copied before the first event, because the click callback may discard the panel
    // and the kind is still needed afterwards.
    ToolkitControl(panel, control, &state);
    ToolkitFireEvent(panel, control, EVENT_LEFT_CLICK);
    if (state.kind == CTRL_COMMAND_BUTTON) ToolkitFireEvent(panel, control, EVENT_COMMIT);
    return 0;
}

int UserClosePanel(int panel) {
    // A panel that has neither a callback nor a visible window is treated as unknown. Otherwise
    // the result is that of the panel's callback, or 0 without one.
    if (!ToolkitPanelCallback(panel) && !IsPanelVisible(panel)) return kUiErrBadHandle;
    return ToolkitFireEvent(panel, 0, EVENT_CLOSE);
}

// Does not ask whether the user may operate the control, so a dimmed or hidden timer ticks as
// well.
int UserTimerTick(int panel, int control) { return ToolkitFireEvent(panel, control, EVENT_TIMER_TICK); }

void ToolkitReset() {
    std::lock_guard<std::recursive_mutex> guard(modelLock);
    // Clears the panels and registrations without a notice to the view. The view, the observer and
    // the headless handlers stay installed.
    panels.clear();
    resources.clear();
    controlCallbacks.clear();
    panelCallbacks.clear();
    // Numbering starts again, so a handle kept from before the reset may later name a different
    // panel.
    nextPanelHandle = 1;
    focusPanel = 0;
    focusControl = 0;
}
