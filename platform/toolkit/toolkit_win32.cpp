/*
 * Presents the toolkit model's panels as native Win32 windows and turns what the user does in them
 * into model records and events. Control runs two ways: the model calls changed(), which ends in
 * apply() or refreshControl() on the GUI thread, while window messages enter through the window
 * procedures and reach panelMessage() and controlMessage(), which record in the model before they
 * fire an event. Work from other threads waits in a locked queue until a message posted to a
 * hidden window makes the GUI thread run it. Sizes come from layOutPanel(), fed with measures in
 * the fonts of the window's DPI, so resizing, scrolling and a DPI change share fitContent() and
 * arrange(). InitWin32Toolkit() must run on the thread that will run the event loop;
 * ShutdownWin32Toolkit() undoes it.
 */
#include "platform/toolkit/toolkit_win32.h"

#include <windows.h>
// The Win32 headers above first: the ones below depend on them.
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/wide_text.h"
#include "platform/toolkit/panel_layout.h"
#include "platform/toolkit/toolkit_model.h"

#ifndef WM_DPICHANGED
// SDK headers define this message for newer target versions of Windows only. Its number is fixed
// by the system, so panelMessage() can handle it whatever version the build targets.
#define WM_DPICHANGED 0x02E0
#endif

namespace {

// queue() posts one of these for each function it stores, and runQueued() takes one function for
// each that arrives. The range from WM_APP up is left to applications, so no system message
// collides with it.
constexpr UINT kRunTask = WM_APP + 1;  // to the message window: run the next queued function
constexpr wchar_t kLedClass[] = L"VentrikLed";
constexpr wchar_t kMessageClass[] = L"VentrikMessages";
// A drawn lamp keeps its state in its window's extra room.
constexpr int kLedOn = 0;
// These are byte offsets into the lamp window's extra memory. With 8-byte pointers the on-state
// lies at 0, the colour at 8 and the font at 16, so registerClasses() has to reserve three
// LONG_PTRs; a further slot needs a larger cbWndExtra.
constexpr int kLedColor = static_cast<int>(sizeof(LONG_PTR));
constexpr int kLedFont = 2 * static_cast<int>(sizeof(LONG_PTR));
// The longest status word the lamp keeps room for, so that nothing moves when it changes.
constexpr wchar_t kLongestStatusWord[] = L"Memory Error";

// A null name asks for the module of the running program itself. The window classes and the icon
// resource are looked up under this handle.
HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// The model keeps a colour as 0xRRGGBB, whereas a COLORREF holds red in its lowest byte. So
// 0xFF8000 is taken apart into 255, 128, 0 and becomes the COLORREF 0x000080FF.
COLORREF colorRef(int rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Works on each channel in whole numbers: a channel of 190 at 60 percent gives 114. The cap at 255
// matters for percentages above 100, where a channel would otherwise spill out of its byte.
COLORREF scaled(COLORREF color, int percent) {
    auto part = [percent](int c) { return std::min(255, c * percent / 100); };
    return RGB(part(GetRValue(color)), part(GetGValue(color)), part(GetBValue(color)));
}

// `percent` of `other` in `color`.
COLORREF mixed(COLORREF color, COLORREF other, int percent) {
    // A weighted mean of each channel, rounded down: 240 mixed with 25 percent of 109 is (240 * 75
    // + 109 * 25) / 100 = 207. With `percent` from 0 to 100 the result stays between the two
    // channels and needs no cap.
    auto part = [percent](int a, int b) { return (a * (100 - percent) + b * percent) / 100; };
    return RGB(part(GetRValue(color), GetRValue(other)), part(GetGValue(color), GetGValue(other)),
               part(GetBValue(color), GetBValue(other)));
}

// Model text uses LF line ends; an edit control shows CR LF.
std::wstring shownLines(const std::string& text) {
    // Each LF gets a CR put before it, so "a\nb" of three characters becomes four. The input is
    // expected to hold bare LFs, as a CR already there is kept and another one added. The reserve
    // allows for one line end in sixteen characters; more than that merely costs a reallocation.
    std::wstring wide = widen(text);
    std::wstring out;
    out.reserve(wide.size() + wide.size() / 16);
    for (wchar_t c : wide) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

std::wstring windowText(HWND window) {
    int length = GetWindowTextLengthW(window);
    // One character more than the length leaves room for the terminating zero that GetWindowTextW
    // writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    int got = GetWindowTextW(window, &text[0], length + 1);
    // The length asked for beforehand may be larger than what is really copied, so the string is
    // cut to the count returned. An empty or failed read leaves an empty string.
    text.resize(static_cast<size_t>(std::max(0, got)));
    return text;
}

// The letter a caption marks with '&', or 0.
wchar_t accessKey(const std::wstring& caption) {
    // The loop ends one short of the last character, so an '&' at the very end marks nothing. A
    // doubled '&&' is a literal ampersand and is stepped over as a pair: "Save && &Close" yields
    // 'C', not the second ampersand.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != L'&') continue;
        if (caption[i + 1] == L'&') {
            ++i;
            continue;
        }
        return caption[i + 1];
    }
    return 0;
}

// The caption for a label the program set: the resource's caption where it reads the same;
// another label gets the resource caption's access key where it has that letter, so that
// Alt+C stays on the connect button whatever its label says.
std::wstring captionFor(const std::string& resourceLabel, const std::string& label) {
    // With the resource caption "&Connect" and the label "Disconnect" the two read differently,
    // the letter is 'C', and the first c of the label stands at index 3, so the result is
    // "Dis&connect". A label without the letter is returned with no access key.
    std::wstring designed = widen(resourceLabel);
    if (labelWithoutAccessKey(resourceLabel) == label) return designed;
    // An ampersand in the program's label is plain text, but a Win32 caption would take it as the
    // access key mark. Doubling it makes it show as itself.
    std::wstring escaped;
    for (wchar_t c : widen(label)) {
        if (c == L'&') escaped += L'&';
        escaped += c;
    }
    wchar_t letter = accessKey(designed);
    if (letter == 0) return escaped;
    for (size_t i = 0; i < escaped.size(); ++i) {
        // An ampersand here is the first of a doubled pair. Skipping both keeps the mark from
        // landing inside the pair and changing what it means.
        if (escaped[i] == L'&') {
            ++i;
            continue;
        }
        if (towlower(escaped[i]) == towlower(letter)) return escaped.substr(0, i) + L"&" + escaped.substr(i);
    }
    return escaped;
}

// Asks the model rather than the window, because a window may not yet show a change made on
// another thread. A control the model does not know counts as not operable. The handlers of user
// actions call this before they record anything.
bool operable(int panel, int control) {
    ControlState state;
    return ToolkitControl(panel, control, &state) && !state.dimmed && state.visible;
}

// ---- the system's facilities that newer Windows has, looked up at run time

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);

// GetModuleHandleW finds a module that is already loaded and takes no reference to it, so nothing
// has to be released. The result is null when the module or the function is missing, and each
// caller then has another way. The cast by way of void* keeps compilers from warning about unlike
// function types.
template <typename F>
F systemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name))) : nullptr;
}

// The vertical DPI of the screen as this process sees it, the fallback wherever a window's own DPI
// cannot be had. 96 stands for 100 percent scaling, in case the device reports nothing usable.
int screenDpi() {
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

// The function pointer is a static, so the lookup happens on the first call only. A null window, a
// missing function and a result of 0, which means a bad window, all lead to the screen's DPI.
int dpiOfWindow(HWND window) {
    static auto getDpi = systemFunction<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    UINT dpi = getDpi && window ? getDpi(window) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : screenDpi();
}

// A measure of the system's (a scroll bar's width) at `dpi`.
int systemMetric(int index, int dpi) {
    // Without the per-DPI call the plain metric, which belongs to the screen's DPI, is converted:
    // a 17 pixel bar at 96 DPI becomes MulDiv(17, 144, 96) = 26 at 144, as MulDiv rounds to the
    // nearest.
    static auto forDpi = systemFunction<GetSystemMetricsForDpiFn>(L"user32.dll", "GetSystemMetricsForDpi");
    return forDpi ? forDpi(index, static_cast<UINT>(dpi)) : MulDiv(GetSystemMetrics(index), dpi, screenDpi());
}

// Grows a client rectangle to the outer one in place. The second call runs when the first is
// missing or fails. Neither allows for scroll bars, which is why fitWindow() and narrowestWidth()
// add a bar's width themselves.
void adjustWindowRect(RECT* rect, DWORD style, DWORD exStyle, int dpi) {
    static auto adjust = systemFunction<AdjustWindowRectExForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (adjust == nullptr || !adjust(rect, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(rect, style, FALSE, exStyle);
}

// ---- fonts and measures at one DPI

struct Look {
    // The font handles belong to the view's map of looks, and its destructor deletes them. A copy
    // of a Look copies just the handles, so a copy must not delete them.
    int dpi = 96;
    HFONT font = nullptr;   // the system's message font, as dialogues use
    HFONT mono = nullptr;   // a fixed-pitch font of the same height
    HFONT large = nullptr;  // large bold type, read from a few metres away
    // This height and the next stay as they are only when makeLook() cannot measure its fonts;
    // they keep the layout from collapsing to nothing in that case.
    int largeHeight = 24;
    int textHeight = 13;
    // Design sizes throughout are pixels at 96 DPI. At 144 DPI a gap of 8 becomes 12 and a margin
    // of 10 becomes 15.
    int scale(int pixels) const { return MulDiv(pixels, dpi, 96); }
};

// Three attempts in order of quality: the message font for exactly this DPI, the system-wide one
// converted to it, and a fixed face and size when the system tells nothing.
LOGFONTW messageFont(int dpi) {
    static auto forDpi = systemFunction<SystemParametersInfoForDpiFn>(L"user32.dll", "SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi)))
        return metrics.lfMessageFont;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // The metrics just read fit the screen's DPI, so the height is converted from that. A
        // height of -12 at 96 DPI becomes -18 at 144; the sign is kept, since it makes the value a
        // character height rather than a cell height.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, screenDpi());
        return metrics.lfMessageFont;
    }
    LOGFONTW font{};
    // A point is 1/72 inch, so 9 points at 96 DPI are 12 pixels. The minus sign tells GDI to match
    // the height of the characters without the leading above them.
    font.lfHeight = -MulDiv(9, dpi, 72);
    lstrcpyW(font.lfFaceName, L"Segoe UI");
    return font;
}

Look makeLook(int dpi) {
    Look look;
    look.dpi = dpi;
    LOGFONTW font = messageFont(dpi);
    look.font = CreateFontIndirectW(&font);
    // The other two fonts start as copies of the message font, so they keep its height, weight and
    // character set except where a line below changes them.
    LOGFONTW mono = font;
    mono.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    lstrcpyW(mono.lfFaceName, L"Consolas");
    look.mono = CreateFontIndirectW(&mono);
    LOGFONTW large = font;
    // 18 points come to 24 pixels at 96 DPI, twice the size of the 9-point fallback font.
    large.lfHeight = -MulDiv(18, dpi, 72);
    large.lfWeight = FW_BOLD;
    look.large = CreateFontIndirectW(&large);
    // The real line heights are read from the created fonts, as the layout reckons in them and a
    // requested height says little about the cell. The device context's first font is kept in
    // `old` and put back after both measurements, since a context must be released with its own
    // objects selected.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, look.font);
    TEXTMETRICW metrics{};
    if (GetTextMetricsW(dc, &metrics)) look.textHeight = metrics.tmHeight;
    SelectObject(dc, look.large);
    if (GetTextMetricsW(dc, &metrics)) look.largeHeight = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return look;
}

// DT_CALCRECT makes DrawTextW measure without drawing. An empty text is measured as a blank to
// learn the line height but reported with width 0. With `accessKeys` the mark takes no room, so
// "&Open" is as wide as "Open"; without it an ampersand counts like other characters.
LayoutSize textSize(HDC dc, const std::wstring& text, bool accessKeys) {
    RECT rect{0, 0, 0, 0};
    UINT format = DT_CALCRECT | DT_SINGLELINE | (accessKeys ? 0 : DT_NOPREFIX);
    DrawTextW(dc, text.empty() ? L" " : text.c_str(), -1, &rect, format);
    return LayoutSize{text.empty() ? 0 : static_cast<int>(rect.right - rect.left),
                      static_cast<int>(rect.bottom - rect.top)};
}

// ---- the views's state of one control and one panel

struct Bound {
    int panel = 0;
    int control = 0;
    // The control's own copy of its design data: what it falls back on when the model's state
    // leaves a label, a tooltip or a text empty.
    ControlResource resource;
    // Stays null for a timer, which has no window of its own and ticks through the panel's window.
    HWND window = nullptr;   // the control itself
    HWND caption = nullptr;  // the text before it
    HWND arrows = nullptr;   // a numeric's up-down arrows
    HWND extra = nullptr;    // a numeric's unit, a progress bar's percentage
    // Kept with the model's LF line ends, so that refreshTextBox() can compare it with the model
    // directly and need not read a long text back from the window.
    std::string shownText;   // a text box: the model text it shows
    // The entries last put into the combo box. refreshRing() compares against them to decide
    // whether the list has to be filled anew.
    std::vector<ListItem> shownItems;
    // A negative value means no colour of its own, and colorStatic() then leaves the system's text
    // colour in place.
    int textColor = -1;
    // Mirrors what was last asked of SetTimer or KillTimer, so that a refresh which changes
    // nothing leaves the running interval alone.
    bool timerRunning = false;
    bool listCancelled = false;  // a ring's open list was closed without a choice
    bool checked = false;        // a drawn toggle's state as shown
    std::wstring toolTip;        // what the tooltip shows now (it keeps a pointer to it)
};

struct PanelWindows {
    HWND window = nullptr;
    // True for a window of its own, false for a tab page, which is a child window of its parent
    // panel's window. Sizing, scrolling and showing are done for top-level windows; a page just
    // fills the body of the tab control.
    bool topLevel = false;
    int parentPanel = 0;  // a tab page: the panel whose tab control holds it
    PanelResource resource;
    std::map<int, Bound> controls;
    std::map<int, HWND> frames;  // framed sections by index
    // Panel numbers of the tab pages. Each page has its own entry in the view's map of panels, so
    // discardPanel() has to erase these along with the panel itself.
    std::vector<int> pages;
    HWND tabs = nullptr;
    HWND tooltip = nullptr;    // shared with the panel's pages
    HWND lastFocus = nullptr;  // given back when the window is active again
    bool positioned = false;   // shown once: its place is the user's
    POINT scroll{0, 0};        // a top-level window smaller than its panel: how far it is scrolled
    // Set while fitContent() works. Showing or hiding a scroll bar changes the client area and
    // sends WM_SIZE, which would otherwise start the same work again from inside itself.
    bool arranging = false;
};

class Win32View;
// Window procedures are plain functions, so this is how they reach the view. While it is null they
// hand messages to the system's default handling.
Win32View* theView = nullptr;

LRESULT CALLBACK panelProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ledProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK messageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Holds every window and font of the toolkit. Panels, looks and event loops are touched on the GUI
// thread only, without a lock; the task queue and the dirty marks are shared between threads and
// guarded by lock_. Methods called from elsewhere move themselves over with queue() or
// onGuiAndWait().
class Win32View : public ToolkitView {
public:
    // The constructing thread becomes the GUI thread for good, because Win32 delivers a window's
    // messages to the thread that created it.
    Win32View() : guiThread_(GetCurrentThreadId()) {
        // A message-only window is never seen. Tasks are announced to a window and not to the
        // thread because the modal loops of message boxes and menus dispatch window messages but
        // drop thread messages, so queued work goes on while a dialogue is open.
        messageWindow_ =
            CreateWindowExW(0, kMessageClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance(), nullptr);
    }

    ~Win32View() override {
        std::vector<HWND> windows;
        for (auto& entry : panels_)
            if (entry.second->topLevel) windows.push_back(entry.second->window);
        // The handles were collected first so that the panels can be forgotten before a window is
        // destroyed. Messages sent during destruction then find no panel and get default handling
        // instead of firing events. Tab pages need no call of their own, as child windows go with
        // their parent.
        panels_.clear();
        for (HWND window : windows) DestroyWindow(window);
        DestroyWindow(messageWindow_);
        // Fonts come last: no window that might still draw with them is left.
        for (auto& entry : looks_) {
            DeleteObject(entry.second.font);
            DeleteObject(entry.second.mono);
            DeleteObject(entry.second.large);
        }
    }

    // False when the message window could not be created. Without it no task from another thread
    // could ever run, so InitWin32Toolkit() gives such a view up.
    bool ready() const { return messageWindow_ != nullptr; }

    // ---- ToolkitView

    void changed(const ToolkitChange& change) override {
        // Changes of whole panels keep their order and each is carried out, whereas changes of
        // single controls may be merged, since a refresh reads the model's latest state anyway. On
        // the GUI thread both kinds take effect before this returns.
        switch (change.kind) {
            case ChangeKind::PanelLoaded:
            case ChangeKind::PanelShown:
            case ChangeKind::PanelHidden:
            case ChangeKind::PanelDiscarded:
            case ChangeKind::Reset:
            case ChangeKind::Focus:
            case ChangeKind::ScrollToEnd:
                if (onGuiThread())
                    apply(change);
                else
                    queue([this, change] { apply(change); });
                return;
            default: break;
        }
        // Tells a refresh whether it may overwrite an entry's text. Dimming a field, for example,
        // passes false, so what the user is typing there survives.
        bool textToo = change.kind == ChangeKind::Text || change.kind == ChangeKind::TextAppended;
        if (onGuiThread()) {
            refreshControl(change.panel, change.control, textToo);
            return;
        }
        // From another thread: mark the control and post one refresh for all marked ones,
        // which reads the model as it is when it runs.
        bool post = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            bool& text = dirty_[{change.panel, change.control}];
            // Merged marks keep the stronger demand: a text change followed by a dimming still
            // refreshes the text. The reference starts as false when the control was not marked
            // yet.
            text = text || textToo;
            post = !refreshPosted_;
            refreshPosted_ = true;
        }
        // Posted after the guarded block has ended, because queue() takes the same lock and a
        // std::mutex cannot be taken twice by one thread. Only the first change since the last
        // refresh posts; later ones are picked up by the same task.
        if (post) queue([this] { refreshDirty(); });
    }

    int runEventLoop() override {
        // A quit asked for while no loop was running is kept and ends the next loop before it
        // waits for anything. It is used up here, so a later loop runs normally.
        if (quitPending_) {
            quitPending_ = false;
            return quitCode_;
        }
        loops_.push_back(Loop{});
        // A callback may start another loop inside this one. The entry is reached by index because
        // such a nested push_back can move the vector's contents and leave a reference dangling.
        // Nested loops have removed their entries again by the time this one goes on.
        size_t depth = loops_.size();
        MSG message;
        while (!loops_[depth - 1].quit) {
            // GetMessageW returns 0 for WM_QUIT and -1 on an error, so testing for non-zero alone
            // would take the error for a message.
            BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got <= 0) {
                // WM_QUIT is not this program's way to end; a failing queue ends the loop.
                loops_[depth - 1] = Loop{true, -1};
                break;
            }
            dispatch(message);
        }
        int code = loops_[depth - 1].code;
        loops_.pop_back();
        return code;
    }

    void quitEventLoop(int code) override {
        if (!onGuiThread()) {
            // The loops belong to the GUI thread, so the request is repeated there, in order with
            // the other queued tasks.
            queue([this, code] { quitEventLoop(code); });
            return;
        }
        if (loops_.empty()) {
            quitPending_ = true;
            quitCode_ = code;
            return;
        }
        // Ends the innermost loop alone; outer loops keep running until they are told to quit
        // themselves.
        loops_.back() = Loop{true, code};
        PostMessageW(messageWindow_, WM_NULL, 0, 0);  // wakes GetMessage
    }

    // Queued even when called on the GUI thread, so the function runs later from message handling
    // and not inside the caller.
    void post(std::function<void()> function) override { queue(std::move(function)); }

    void processEvents() override {
        if (!onGuiThread()) return;
        // Handles waiting messages for up to 20 milliseconds, so a flood of them cannot hold the
        // caller. The subtraction is unsigned and survives the tick counter's wrap: from
        // 0xFFFFFFFA to 4 it gives 10. One message that takes long can still exceed the limit.
        DWORD start = GetTickCount();
        MSG message;
        while (GetTickCount() - start < 20 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A WM_QUIT met here is swallowed, so it does not end a surrounding event loop.
            if (message.message == WM_QUIT) continue;
            dispatch(message);
        }
    }

    // The program's message boxes say what failed (a port that cannot be opened, a log
    // that cannot be written): they carry the error icon.
    void messagePopup(const std::string& title, const std::string& message) override {
        std::wstring caption = widen(title);
        std::wstring text = widen(message);
        // The owner is looked up inside the task because GetActiveWindow() answers for the calling
        // thread only. The converted strings live on the caller's stack, which is enough as the
        // call waits for the box to close.
        onGuiAndWait([&] { MessageBoxW(dialogOwner(), text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR); });
    }

    int confirmPopup(const std::string& title, const std::string& message, const std::string& yesLabel,
                     const std::string& noLabel) override {
        int answer = 0;
        onGuiAndWait([&] { answer = askYesOrNo(widen(title), widen(message), widen(yesLabel), widen(noLabel)); });
        return answer;
    }

    int fileSelect(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                   const std::string& patternList, bool save, std::string& path) override {
        int result = VAL_NO_FILE_SELECTED;
        // Writing brings the question before an existing file is replaced. Appending has its own
        // method, since it must not ask that.
        FileUse use = save ? FileUse::Write : FileUse::Read;
        onGuiAndWait([&] { result = chooseFile(title, directory, defaultPattern, patternList, use, path); });
        return result;
    }

    int fileSelectToAppend(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                           const std::string& patternList, std::string& path) override {
        int result = VAL_NO_FILE_SELECTED;
        onGuiAndWait(
            [&] { result = chooseFile(title, directory, defaultPattern, patternList, FileUse::Append, path); });
        return result;
    }

    // ---- messages of the panels' windows (GUI thread)

    LRESULT panelMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // The panel's number is stored in the window only after CreateWindowExW has returned.
        // Messages sent during creation therefore read 0, and the comparison of handles below
        // sends them to the default handling, as it does for a window whose panel was discarded.
        int panel = static_cast<int>(GetWindowLongPtrW(window, GWLP_USERDATA));
        PanelWindows* p = findPanel(panel);
        if (p == nullptr || p->window != window) return DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
            // The close box is only reported. Returning without the default handling keeps the
            // window from being destroyed; whether it hides or goes is up to the program.
            case WM_CLOSE: ToolkitFireEvent(panel, 0, EVENT_CLOSE); return 0;
            case WM_COMMAND: command(*p, wParam, lParam); return 0;
            case WM_NOTIFY: return notify(*p, reinterpret_cast<NMHDR*>(lParam));
            // Arrives while the combo box is still being created, before its Bound has a window
            // handle. So the height is worked out from the panel's look and the item number alone,
            // with no lookup of the control.
            case WM_MEASUREITEM: {
                auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
                if (item->CtlType != ODT_COMBOBOX) break;
                item->itemHeight = static_cast<UINT>(ringItemHeight(lookOf(*p), static_cast<int>(item->itemID)));
                return TRUE;
            }
            case WM_DRAWITEM: {
                auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
                Bound* b = boundOf(item->hwndItem);
                if (b == nullptr) break;
                if (item->CtlType == ODT_COMBOBOX) drawRingItem(*b, *item);
                if (item->CtlType == ODT_BUTTON) drawToggle(*b, *item);
                return TRUE;
            }
            // The timer's id is the control's number plus kWin32ControlIdBase, as refreshTimer()
            // sets it, and is turned back here.
            case WM_TIMER: timerTick(*p, static_cast<int>(wParam) - kWin32ControlIdBase); return 0;
            // Read-only and disabled edit controls send this message as well as static texts,
            // which is why colorStatic() has to tell them apart.
            case WM_CTLCOLORSTATIC:
                return colorStatic(*p, reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
            case WM_DROPFILES: dropFiles(*p, reinterpret_cast<HDROP>(wParam)); return 0;
            case WM_SIZE:
                // A minimised window has no client area to lay out in. Tab pages are left out
                // because arrangePages() lays them out after it has moved them.
                if (p->topLevel && wParam != SIZE_MINIMIZED) fitContent(panel);
                return 0;
            case WM_GETMINMAXINFO:
                if (p->topLevel && p->resource.resizable) {
                    // The narrowest layout plus its frame is the smallest size the user may drag
                    // to. It is held to the screen's work area, as on a small screen a larger
                    // minimum would push the window over the edge; scroll bars then reach the
                    // rest.
                    LayoutSize least = frameSize(*p, naturalSize(panel, true));
                    RECT area = workArea(window);
                    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                    info->ptMinTrackSize.x = std::min<LONG>(least.width, area.right - area.left);
                    info->ptMinTrackSize.y = std::min<LONG>(least.height, area.bottom - area.top);
                }
                return 0;
            case WM_VSCROLL:
            case WM_HSCROLL:
                // A non-zero lParam names the control that sent the message, here a numeric's
                // arrows. Zero means the window's own scroll bar.
                if (lParam != 0) {
                    if (message == WM_VSCROLL) arrowsMoved(*p, reinterpret_cast<HWND>(lParam));
                } else if (p->topLevel) {
                    scrollBy(panel, message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(wParam));
                }
                return 0;
            case WM_MOUSEWHEEL:
                if (!p->topLevel) break;  // a page passes it on to its window
                wheel(panel, GET_WHEEL_DELTA_WPARAM(wParam));
                return 0;
            case WM_ACTIVATE:
                // When the window loses activation the focused control is noted, tab pages
                // included, as IsChild looks at all depths. On the way back that control gets the
                // focus again; the default handling would give it to the window itself, and keys
                // would go nowhere.
                if (LOWORD(wParam) == WA_INACTIVE) {
                    HWND focus = GetFocus();
                    if (focus != nullptr && IsChild(window, focus)) p->lastFocus = focus;
                } else {
                    giveBackFocus(*p);
                }
                return 0;
            case WM_DPICHANGED: dpiChanged(panel, HIWORD(wParam), reinterpret_cast<RECT*>(lParam)); return 0;
            case WM_NEXTDLGCTL: nextDialogControl(window, wParam, lParam); return 0;
            default: break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // What a dialogue box does when the dialogue manager moves the focus: a label's access
    // key asks for the label, then for the next control after it, which is the label's own.
    static void nextDialogControl(HWND window, WPARAM wParam, LPARAM lParam) {
        HWND root = GetAncestor(window, GA_ROOT);
        // A non-zero low word means wParam is the window to focus. Otherwise wParam is a
        // direction, non-zero for backwards, and the next tab stop is searched from the present
        // focus.
        HWND target =
            LOWORD(lParam) ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(root, GetFocus(), wParam != 0);
        if (target == nullptr || !IsChild(root, target)) return;
        SetFocus(target);
        // An entry reached by the keyboard has its text selected, ready to be typed over.
        if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
    }

    // What the controls' own procedures leave to the view: focus, Enter in an entry, and
    // what the dialogue manager may take from a text box.
    LRESULT controlMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC original) {
        Bound* b = boundOf(window);
        // A control sends messages while it is created and destroyed, when the view has no record
        // that matches it. They go straight to the control's own procedure.
        if (b == nullptr) return CallWindowProcW(original, window, message, wParam, lParam);
        ControlKind kind = b->resource.kind;
        bool entry = kind == CTRL_STRING || kind == CTRL_NUMERIC;
        switch (message) {
            // The model hears of the focus at once, and a control out of view in a scrolled window
            // is brought in, before the control handles the message itself.
            case WM_SETFOCUS:
                ToolkitRecordFocus(b->panel, b->control);
                scrollIntoView(window);
                break;
            case WM_KILLFOCUS:
                // wParam is the window that gets the focus next. If it is one of the controls, its
                // own WM_SETFOCUS records it; only a focus that leaves them all is recorded as
                // none.
                if (boundOf(reinterpret_cast<HWND>(wParam)) == nullptr) ToolkitRecordFocus(0, 0);
                break;
            case WM_GETDLGCODE: {
                LRESULT code = CallWindowProcW(original, window, message, wParam, lParam);
                auto* msg = reinterpret_cast<MSG*>(lParam);
                // The dialogue manager passes the key message it is about to handle, or null when
                // it merely asks in general.
                bool enterKey = msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) &&
                                msg->wParam == VK_RETURN;
                // Claiming the key makes Enter reach the entry as WM_KEYDOWN, handled below.
                // Unclaimed, IsDialogMessageW would turn it into a press of the default button.
                if (entry && enterKey) code |= DLGC_WANTALLKEYS;
                // A read-only text keeps Tab and Escape for the window, and is not all
                // selected when the focus comes.
                if (isReadOnlyText(*b)) code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_HASSETSEL);
                return code;
            }
            case WM_KEYDOWN:
                if (entry && wParam == VK_RETURN) {
                    // The numbers are copied because committing runs callbacks, and a callback may
                    // discard the panel and this Bound with it.
                    int panel = b->panel;
                    int control = b->control;
                    if (kind == CTRL_STRING)
                        commitText(panel, control, true);
                    else
                        commitNumber(panel, control);
                    return 0;
                }
                break;
            case WM_CHAR:
                if (entry && wParam == L'\r') return 0;  // taken on the key press; no beep
                break;
            default: break;
        }
        return CallWindowProcW(original, window, message, wParam, lParam);
    }

    LRESULT runQueued() {
        std::function<void()> task;
        {
            // The task is taken out under the lock but run without it. A task may queue another or
            // change the model, both of which need the lock, and it may open a dialogue whose own
            // loop goes on with the tasks behind it.
            std::lock_guard<std::mutex> guard(lock_);
            if (tasks_.empty()) return 0;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
        return 0;
    }

    // Public because controlProcedure() looks up the procedure to forward to. An entry is made
    // when a control is subclassed and removed on its last message.
    std::map<HWND, WNDPROC> originals_;  // the procedures the controls had before

private:
    // One entry for each runEventLoop() call in progress, the innermost last.
    struct Loop {
        bool quit = false;
        int code = 0;
    };

    bool onGuiThread() const { return GetCurrentThreadId() == guiThread_; }

    void queue(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            tasks_.push_back(std::move(task));
        }
        // Posted after the task is stored, so the message never arrives before there is something
        // to run.
        PostMessageW(messageWindow_, kRunTask, 0, 0);
    }

    // Runs `task` on the GUI thread and returns when it is done.
    void onGuiAndWait(const std::function<void()>& task) {
        // On the GUI thread the task has to run directly: queued, it would wait for a message that
        // this thread, blocked in the wait below, could never fetch.
        if (onGuiThread()) {
            task();
            return;
        }
        std::mutex doneLock;
        std::condition_variable doneSignal;
        bool done = false;
        queue([&] {
            task();
            std::lock_guard<std::mutex> guard(doneLock);
            done = true;
            // Signalled with the lock still held. The waiting thread thus cannot wake, return and
            // destroy the condition variable on its stack while notify_all is using it.
            doneSignal.notify_all();
        });
        std::unique_lock<std::mutex> guard(doneLock);
        // The condition is tested before each sleep, so a task that finished before the wait began
        // is noticed, and a wake-up without cause does not end the wait.
        doneSignal.wait(guard, [&] { return done; });
    }

    void dispatch(MSG& message) {
        // Keys for a panel go through IsDialogMessageW, which gives it Tab, access keys, Enter and
        // Escape as in a dialogue box. A true result means the message was dealt with; dispatching
        // it again would act on it twice.
        HWND root = message.hwnd ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
        if (root != nullptr && isPanelWindow(root) && IsDialogMessageW(root, &message)) return;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    bool isPanelWindow(HWND window) const {
        for (const auto& entry : panels_)
            if (entry.second->window == window) return true;
        return false;
    }

    // Null for a number with no windows. The pointer holds until discardPanel() erases the panel,
    // since adding others to the map does not move it.
    PanelWindows* findPanel(int panel) {
        auto p = panels_.find(panel);
        return p == panels_.end() ? nullptr : p->second.get();
    }

    Bound* find(int panel, int control) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return nullptr;
        auto c = p->controls.find(control);
        return c == p->controls.end() ? nullptr : &c->second;
    }

    // Works back from a window to its control: the parent holds the panel's number, and the
    // window's id holds the control's. The last comparison weeds out captions, frames and arrows,
    // which are children of the same panel but not the control itself.
    Bound* boundOf(HWND window) {
        if (window == nullptr) return nullptr;
        HWND parent = GetParent(window);
        int panel = parent ? static_cast<int>(GetWindowLongPtrW(parent, GWLP_USERDATA)) : 0;
        Bound* b = find(panel, GetDlgCtrlID(window) - kWin32ControlIdBase);
        return b != nullptr && b->window == window ? b : nullptr;
    }

    // The active panel owns the pop-up, else the first visible top-level one in the order of panel
    // numbers, else nobody. The owner matters because Windows disables it while the pop-up is open
    // and keeps the pop-up above it.
    HWND dialogOwner() {
        HWND active = GetActiveWindow();
        if (active != nullptr && isPanelWindow(active)) return active;
        for (const auto& entry : panels_)
            if (entry.second->topLevel && IsWindowVisible(entry.second->window)) return entry.second->window;
        return nullptr;
    }

    // Fonts are made once for each DPI met and kept for the view's lifetime, so moving a window
    // between two screens creates nothing new after the first time. A reference stays valid when
    // other looks are added.
    Look& lookFor(int dpi) {
        auto found = looks_.find(dpi);
        if (found == looks_.end()) found = looks_.emplace(dpi, makeLook(dpi)).first;
        return found->second;
    }

    // A page has no DPI entry, so the search climbs to the top-level window and takes that one's.
    // While the window is not entered yet, the screen's DPI serves.
    Look& lookOf(const PanelWindows& p) {
        const PanelWindows* top = &p;
        while (!top->topLevel && findPanel(top->parentPanel) != nullptr) top = findPanel(top->parentPanel);
        auto found = dpis_.find(top->window);
        return lookFor(found == dpis_.end() ? screenDpi() : found->second);
    }

    static bool isReadOnlyText(const Bound& b) {
        return b.resource.kind == CTRL_TEXT_BOX || (b.resource.kind == CTRL_TEXT_MESSAGE && b.resource.place.grow);
    }

    // ---- changes of whole panels

    void apply(const ToolkitChange& change) {
        switch (change.kind) {
            case ChangeKind::PanelLoaded: buildPanel(change.panel); break;
            case ChangeKind::PanelShown:
            case ChangeKind::PanelHidden:
                // Both kinds ask the model what holds now instead of trusting the message. A show
                // queued from another thread and followed by a hide therefore ends hidden,
                // whichever is carried out first. For a show, `number` carries the panel to be
                // placed beside.
                if (IsPanelVisible(change.panel))
                    showPanel(change.panel, static_cast<int>(change.number));
                else if (PanelWindows* p = findPanel(change.panel); p != nullptr && p->topLevel)
                    ShowWindow(p->window, SW_HIDE);
                break;
            case ChangeKind::Focus: focusControl(change.panel, change.control); break;
            case ChangeKind::ScrollToEnd: scrollToEnd(change.panel, change.control); break;
            case ChangeKind::PanelDiscarded: discardPanel(change.panel); break;
            case ChangeKind::Reset: refreshPanel(change.panel, true); break;
            default: break;
        }
    }

    void buildPanel(int panel) {
        PanelResource resource;
        if (!ToolkitPanelResource(panel, &resource)) return;
        // A window of fixed size has no sizing border and no maximise box. Neither style includes
        // WS_VISIBLE, so the panel is created hidden and with a provisional size.
        DWORD style =
            resource.resizable ? WS_OVERLAPPEDWINDOW : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        // WS_EX_CONTROLPARENT lets the Tab key search inside child windows; without it the
        // controls on tab pages would be skipped.
        DWORD exStyle = WS_EX_CONTROLPARENT | (resource.acceptsFileDrops ? WS_EX_ACCEPTFILES : 0);
        HWND window = CreateWindowExW(exStyle, kWin32PanelClass, widen(resource.title).c_str(), style | WS_CLIPCHILDREN,
                                      CW_USEDEFAULT, CW_USEDEFAULT, 200, 200, nullptr, nullptr, instance(), nullptr);
        if (window == nullptr) return;
        SetWindowLongPtrW(window, GWLP_USERDATA, panel);
        auto widgets = std::make_unique<PanelWindows>();
        widgets->window = window;
        widgets->topLevel = true;
        widgets->resource = resource;
        PanelWindows& p = *widgets;
        // Entered in the map before any control is created, as creating one already sends messages
        // that look the panel up. `p` still points to the same object afterwards: moving the
        // unique_ptr does not move what it owns.
        panels_[panel] = std::move(widgets);
        dpis_[window] = dpiOfWindow(window);
        p.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr,
                                    instance(), nullptr);
        // A maximum width also lets the tooltip break long texts into lines. 420 pixels at 96 DPI
        // are 630 at 144.
        SendMessageW(p.tooltip, TTM_SETMAXTIPWIDTH, 0, lookOf(p).scale(420));
        // The order counts: the window can be sized only once its controls exist, as a tab control
        // takes part in measuring its pages, and the refresh fills windows that are already in
        // place.
        createControls(panel, p);
        fitWindow(panel);
        refreshPanel(panel, true);
    }

    void createControls(int panel, PanelWindows& p) {
        PanelState state;
        ToolkitPanel(panel, &state);
        std::set<int> framed;
        // Tab moves through child windows in the order they were created, so creating them in the
        // panel's tab order is all it takes.
        for (int id : panelTabOrder(p.resource)) {
            const ControlResource* resource = resourceOf(p.resource, id);
            if (resource == nullptr) continue;
            int section = resource->place.section;
            bool titled = section >= 0 && section < static_cast<int>(p.resource.sections.size()) &&
                          !p.resource.sections[section].empty();
            // insert() reports true the first time a section turns up, so each titled section gets
            // one group box, made just before its first control. A section without a title gets
            // none.
            if (titled && framed.insert(section).second)
                p.frames[section] = makeWindow(0, WC_BUTTONW, p.resource.sections[section], BS_GROUPBOX, p.window, 0);
            createControl(panel, p, *resource);
            if (resource->kind == CTRL_TAB) createPages(panel, p, state, *resource);
        }
        // Timers get an entry but no window. refreshControl() needs the entry to start and stop
        // them.
        for (const ControlResource& resource : p.resource.controls) {
            if (resource.kind != CTRL_TIMER) continue;
            Bound& b = p.controls[resource.id];
            b.panel = panel;
            b.control = resource.id;
            b.resource = resource;
        }
    }

    // Created at a provisional place of 10 by 10 pixels, as arrange() sets the real one. For a
    // child window the menu argument is its id; captions, units and arrows pass 0 and so are never
    // taken for a control.
    HWND makeWindow(DWORD exStyle, const wchar_t* windowClass, const std::string& text, DWORD style, HWND parent,
                    int id) {
        HWND window =
            CreateWindowExW(exStyle, windowClass, widen(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10,
                            parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance(), nullptr);
        return window;
    }

    void createControl(int panel, PanelWindows& p, const ControlResource& c) {
        Bound& b = p.controls[c.id];
        b.panel = panel;
        b.control = c.id;
        b.resource = c;
        int id = kWin32ControlIdBase + c.id;
        // Created right before its control, so that the caption's access key, which leads to the
        // next tab stop after a static text, arrives at this control.
        if (!c.caption.empty()) b.caption = makeWindow(0, WC_STATICW, c.caption, SS_LEFT, p.window, 0);
        // Each control forms a group of its own. The arrow keys move the focus within a group, so
        // they cannot wander from one control to the next.
        const DWORD tab = WS_TABSTOP | WS_GROUP;
        switch (c.kind) {
            case CTRL_COMMAND_BUTTON:
                b.window = makeWindow(0, WC_BUTTONW, c.label, BS_PUSHBUTTON | tab, p.window, id);
                break;
            case CTRL_TOGGLE:
                // A button-like toggle is drawn here (drawToggle), so that dimmed it looks dimmed.
                b.window = makeWindow(0, WC_BUTTONW, c.label, (c.pushLike ? BS_OWNERDRAW : BS_AUTOCHECKBOX) | tab,
                                      p.window, id);
                break;
            case CTRL_RING:
                // Its items are drawn here (drawRingItem), with the placeholder while none is chosen.
                b.window =
                    makeWindow(0, WC_COMBOBOXW, "",
                               CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL | tab, p.window, id);
                break;
            case CTRL_STRING:
                b.window = makeWindow(WS_EX_CLIENTEDGE, WC_EDITW, "", ES_AUTOHSCROLL | tab, p.window, id);
                // The hint shows in an empty field and, with FALSE, goes away as soon as the field
                // has the focus.
                if (!c.placeholder.empty())
                    SendMessageW(b.window, EM_SETCUEBANNER, FALSE,
                                 reinterpret_cast<LPARAM>(widen(c.placeholder).c_str()));
                break;
            case CTRL_NUMERIC:
                b.window = makeWindow(WS_EX_CLIENTEDGE, WC_EDITW, "", ES_AUTOHSCROLL | ES_NUMBER | tab, p.window, id);
                // UDS_SETBUDDYINT has the arrows write the new number into the field, and
                // UDS_ARROWKEYS lets the up and down keys do the same. UDS_NOTHOUSANDS is needed
                // for reading it back: a separator as in "1,000" would end the parsing in
                // commitNumber().
                b.arrows = makeWindow(0, UPDOWN_CLASSW, "",
                                      UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | UDS_HOTTRACK, p.window, 0);
                SendMessageW(b.arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(b.window), 0);
                // A maximum not above the minimum means the resource sets no range, so the arrows
                // go up as far as an int can.
                SendMessageW(b.arrows, UDM_SETRANGE32, c.minimum, c.maximum > c.minimum ? c.maximum : INT_MAX);
                {
                    // One acceleration entry valid from second 0: the arrows move by `step`
                    // however long they are held. A step below 1 is taken as 1, since otherwise
                    // they would not move.
                    UDACCEL step{0, static_cast<UINT>(std::max(1, c.step))};
                    SendMessageW(b.arrows, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&step));
                }
                if (!c.suffix.empty())
                    b.extra = makeWindow(0, WC_STATICW, c.suffix, SS_LEFT | SS_NOPREFIX, p.window, 0);
                break;
            // The lamp draws its text with DT_NOPREFIX, so the mark is removed here or it would
            // show as an ampersand.
            case CTRL_LED: b.window = makeWindow(0, kLedClass, labelWithoutAccessKey(c.label), 0, p.window, id); break;
            case CTRL_SLIDE:
                b.window = makeWindow(0, PROGRESS_CLASSW, "", PBS_SMOOTH, p.window, id);
                SendMessageW(b.window, PBM_SETRANGE32, 0, 100);
                b.extra = makeWindow(0, WC_STATICW, "0 %", SS_RIGHT | SS_NOPREFIX, p.window, 0);
                break;
            case CTRL_TEXT_BOX:
                b.window = makeWindow(WS_EX_CLIENTEDGE, WC_EDITW, "",
                                      ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | tab, p.window, id);
                // Zero lifts the limit on the text to the control's maximum; with the default
                // limit a long text that grows by appending would stop growing.
                SendMessageW(b.window, EM_SETLIMITTEXT, 0, 0);
                break;
            case CTRL_TEXT_MESSAGE:
                if (c.place.grow) {
                    // A long text (the help) reads in a scrolling, read-only box.
                    b.window = makeWindow(WS_EX_CLIENTEDGE, WC_EDITW, "",
                                          ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | tab, p.window, id);
                    SendMessageW(b.window, EM_SETLIMITTEXT, 0, 0);
                } else {
                    b.window = makeWindow(0, WC_STATICW, "", (c.place.alignRight ? SS_RIGHT : SS_LEFT) | SS_NOPREFIX,
                                          p.window, id);
                }
                break;
            case CTRL_TAB:
                // WS_CLIPSIBLINGS keeps the tab control from painting over the pages, which are
                // its siblings and lie on top of it.
                b.window = makeWindow(0, WC_TABCONTROLW, "", WS_CLIPSIBLINGS, p.window, id);
                p.tabs = b.window;
                break;
            default: return;
        }
        if (b.window == nullptr) return;
        // From here on messages to the control pass through controlProcedure() first. The
        // procedure it had must be kept, because the control's actual behaviour lives there.
        WNDPROC original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(b.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(controlProcedure)));
        originals_[b.window] = original;
        addToolTips(p, b);
    }

    void createPages(int panel, PanelWindows& p, const PanelState& state, const ControlResource& tabs) {
        Bound& b = p.controls[tabs.id];
        for (size_t i = 0; i < state.tabPages.size(); ++i) {
            int page = state.tabPages[i];
            PanelResource resource;
            if (!ToolkitPanelResource(page, &resource)) continue;
            std::wstring title = widen(resource.title);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = &title[0];
            SendMessageW(b.window, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
            // The page is a child of the panel's window, not of the tab control, and uses the
            // panels' window class. Its controls therefore send their notifications to
            // panelProcedure() under the page's own number.
            HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kWin32PanelClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                                          10, p.window, nullptr, instance(), nullptr);
            SetWindowLongPtrW(window, GWLP_USERDATA, page);
            auto widgets = std::make_unique<PanelWindows>();
            widgets->window = window;
            widgets->parentPanel = panel;
            widgets->resource = resource;
            // One tooltip window serves the panel and its pages; createControls() below adds the
            // page's tools to it, so the handle must be set first.
            widgets->tooltip = p.tooltip;
            PanelWindows& pageWindows = *widgets;
            panels_[page] = std::move(widgets);
            p.pages.push_back(page);
            createControls(page, pageWindows);
            // The page lies over the tab control's body: the tab control goes under it, and
            // last in the Tab key's order (one page: nothing to switch to).
            SetWindowPos(b.window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }

    // Points into the panel's own list, so the result is good as long as that resource is neither
    // changed nor destroyed. Null when the id is unknown.
    static const ControlResource* resourceOf(const PanelResource& panel, int id) {
        for (const ControlResource& c : panel.controls)
            if (c.id == id) return &c;
        return nullptr;
    }

    void addToolTips(PanelWindows& p, Bound& b) {
        if (p.tooltip == nullptr) return;
        // One tool on the control while it takes the mouse, one on its area of the panel
        // for while it is dimmed (a dimmed control's mouse goes to the panel).
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = p.window;
        tool.uId = reinterpret_cast<UINT_PTR>(b.window);
        // Instead of holding a text the tool asks for it each time, and notify() answers with the
        // control's current one. A changed tooltip thus needs no message to the tooltip window.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(p.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        // The second tool is an area, told from the first by the missing TTF_IDISHWND flag. Its
        // rectangle is empty until arrange() sets it, under the same id and window.
        tool.uFlags = TTF_SUBCLASS;
        tool.uId = static_cast<UINT_PTR>(kWin32ControlIdBase + b.control);
        SendMessageW(p.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    // ---- sizes and places

    // What the layout needs to know, in this panel's pixels. `least`: the narrowest the
    // panel may become (no minimum width of its own, filling fields at a short width), which
    // a window short of room on its screen shrinks to.
    LayoutMeasures measures(PanelWindows& p, HDC dc, bool least = false) {
        Look& look = lookOf(p);
        LayoutMeasures m;
        // The callback refers to the panel, its look and the open device context, so the measures
        // must be used while that context is alive. Callers keep both inside one withFont() call.
        m.control = [this, &p, dc, &look, least](const ControlResource& c) {
            return controlSize(p, c, dc, look, least);
        };
        m.caption = [dc](const std::string& caption) { return textSize(dc, widen(caption), true); };
        m.margin = look.scale(p.topLevel ? 10 : 8);
        m.gap = look.scale(8);
        m.rowGap = look.scale(5);
        m.sectionGap = look.scale(8);
        m.frameTop = look.textHeight + look.scale(6);
        m.frameSide = look.scale(10);
        m.frameBottom = look.scale(10);
        // The narrowest layout drops the panel's designed width, so its contents alone decide how
        // far it can shrink.
        m.minimumWidth = least ? 0 : look.scale(p.resource.width);
        return m;
    }

    LayoutSize controlSize(PanelWindows& p, const ControlResource& c, HDC dc, const Look& look, bool least) {
        // With text 13 pixels high at 96 DPI an entry is 21 high and a button 23. Tying both to
        // the text height keeps them in step with the user's font.
        int field = look.textHeight + look.scale(8);
        int button = look.textHeight + look.scale(10);
        // A width set in the resource always counts. Without one the kind's default does, held to
        // 120 for a filling field in the narrowest layout: a text box that defaults to 400 can
        // shrink to 120.
        auto given = [&look, &c, least](int otherwise) {
            if (least && c.place.fill && c.place.width == 0) otherwise = std::min(otherwise, 120);
            return look.scale(c.place.width > 0 ? c.place.width : otherwise);
        };
        int lines = std::max(1, c.place.lines);
        switch (c.kind) {
            case CTRL_COMMAND_BUTTON:
                // Wide enough for the label with 10 pixels on either side, yet at least 75, so
                // that short labels do not make tiny buttons.
                return {std::max(look.scale(75), textSize(dc, widen(c.label), true).width + look.scale(20)), button};
            case CTRL_TOGGLE:
                if (c.pushLike)
                    return {std::max(look.scale(50), textSize(dc, widen(c.label), true).width + look.scale(20)),
                            button};
                return {textSize(dc, widen(c.label), true).width + look.scale(24), look.textHeight + look.scale(6)};
            case CTRL_RING: return {given(120), field};
            case CTRL_STRING: return {given(200), field};
            case CTRL_NUMERIC: {
                int width = given(90);
                // The unit's text and a gap of 4 are added outside the field's own width.
                // arrange() takes the same two off again, so both must change together.
                if (!c.suffix.empty()) width += look.scale(4) + textSize(dc, widen(c.suffix), false).width;
                return {width, field};
            }
            case CTRL_LED:
                // Reserves the lamp, its spacing and the longest status word whatever the label
                // says now, so the width does not depend on the state.
                return {look.textHeight + look.scale(12) + textSize(dc, kLongestStatusWord, false).width, button};
            case CTRL_SLIDE: return {given(200), look.textHeight + look.scale(6)};
            case CTRL_TEXT_BOX: return {given(400), lines * look.textHeight + look.scale(8)};
            case CTRL_TEXT_MESSAGE:
                return {c.place.width > 0 ? look.scale(c.place.width) : 0,
                        lines * (c.largeType ? look.largeHeight : look.textHeight)};
            case CTRL_TAB: return tabSize(p, c, least);
            default: return {0, 0};
        }
    }

    LayoutSize tabSize(PanelWindows& p, const ControlResource& c, bool least) {
        LayoutSize pages;
        // The body must hold the largest page in each direction, and the widest and the tallest
        // may be two different pages.
        for (int page : p.pages) {
            LayoutSize natural = naturalSize(page, least);
            pages.width = std::max(pages.width, natural.width);
            pages.height = std::max(pages.height, natural.height);
        }
        auto tabs = p.controls.find(c.id);
        RECT frame{0, 0, pages.width, pages.height};
        // With TRUE the tab control turns the body's rectangle into the outer one that surrounds
        // it, tabs and borders included. The result can start at negative coordinates, hence the
        // differences below.
        if (tabs != p.controls.end() && tabs->second.window != nullptr)
            SendMessageW(tabs->second.window, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&frame));
        return {frame.right - frame.left, frame.bottom - frame.top};
    }

    // Runs `measure` with the panel's normal font selected, which the text sizes depend on. The
    // font is taken out again before the context is released, and the result is returned by value,
    // so nothing may keep the context.
    template <typename F>
    auto withFont(PanelWindows& p, F measure) {
        HDC dc = GetDC(p.window);
        HGDIOBJ old = SelectObject(dc, lookOf(p).font);
        auto result = measure(dc);
        SelectObject(dc, old);
        ReleaseDC(p.window, dc);
        return result;
    }

    // The size of the panel's client area without scrolling. For a panel with tabs this comes back
    // here for each page by way of controlSize() and tabSize(). An unknown panel has size zero.
    LayoutSize naturalSize(int panel, bool least = false) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return {};
        return withFont(*p,
                        [this, p, least](HDC dc) { return layOutPanel(p->resource, measures(*p, dc, least)).size; });
    }

    // The window's outer size for a client area of `client`.
    LayoutSize frameSize(PanelWindows& p, LayoutSize client) {
        RECT frame{0, 0, client.width, client.height};
        // Scroll bar styles are masked out so that the answer is the same whether a bar happens to
        // show or not; callers that want room for one add it.
        adjustWindowRect(&frame, GetWindowLongW(p.window, GWL_STYLE) & ~(WS_VSCROLL | WS_HSCROLL),
                         GetWindowLongW(p.window, GWL_EXSTYLE), lookOf(p).dpi);
        return {frame.right - frame.left, frame.bottom - frame.top};
    }

    int panelOf(const PanelWindows& p) const { return static_cast<int>(GetWindowLongPtrW(p.window, GWLP_USERDATA)); }

    // Sizes a top-level window to what its panel needs (a resizable one: at least its
    // resource's height), within its screen's work area: a screen too small for it gets the
    // window as large as the screen allows, and scroll bars inside.
    void fitWindow(int panel) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr || !p->topLevel) return;
        LayoutSize size = naturalSize(panel);
        if (p->resource.resizable) size.height = std::max(size.height, lookOf(*p).scale(p->resource.height));
        LayoutSize frame = frameSize(*p, size);
        RECT area = workArea(p->window);
        int dpi = lookOf(*p).dpi;
        // Too tall for the screen, the window takes the whole work height and grows by a bar's
        // width, so the vertical bar does not take room from the controls and call up a horizontal
        // one as well.
        if (frame.height > area.bottom - area.top) {
            frame.height = area.bottom - area.top;
            frame.width += systemMetric(SM_CXVSCROLL, dpi);
        }
        // Checked second because the step above may have widened the window. The height grows by a
        // horizontal bar in turn, but never beyond the work area.
        if (frame.width > area.right - area.left) {
            frame.width = area.right - area.left;
            frame.height = std::min<int>(frame.height + systemMetric(SM_CYHSCROLL, dpi), area.bottom - area.top);
        }
        SetWindowPos(p->window, nullptr, 0, 0, frame.width, frame.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Called outright because Windows sends WM_SIZE only when the size really changes, and a
        // font change may leave it the same.
        fitContent(panel);
    }

    // Lays a top-level window's panel out in its client area: at the area's size where the
    // panel fits, else at the panel's own size, scrolled, with scroll bars for the rest.
    void fitContent(int panel) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr || !p->topLevel || p->arranging) return;
        p->arranging = true;
        LayoutSize least = naturalSize(panel, true);
        // A scroll bar shown or hidden changes the client area; a few rounds settle it.
        for (int round = 0; round < 4; ++round) {
            RECT client;
            GetClientRect(p->window, &client);
            // Each direction takes the larger of what shows and the least the panel needs. The
            // part by which the content exceeds the client area is what can be scrolled.
            LayoutSize content{std::max<int>(client.right, least.width), std::max<int>(client.bottom, least.height)};
            // Holds the position to what is left to scroll: with content 600 high in an area of
            // 400, a position of 250 becomes 200. If everything fits, the position returns to 0.
            p->scroll.x = std::max(0, std::min<int>(p->scroll.x, content.width - client.right));
            p->scroll.y = std::max(0, std::min<int>(p->scroll.y, content.height - client.bottom));
            setScrollBar(p->window, SB_HORZ, content.width, client.right, p->scroll.x);
            setScrollBar(p->window, SB_VERT, content.height, client.bottom, p->scroll.y);
            RECT now;
            GetClientRect(p->window, &now);
            // A bar that appeared or vanished has changed the room, so the sums are done again.
            // The last round lays out in any case, so two bars that call each other up cannot
            // leave the panel unarranged.
            if (round < 3 && (now.right != client.right || now.bottom != client.bottom)) continue;
            arrange(panel, content.width, content.height, p->scroll);
            // Scrolled or narrowed, the controls moved: nothing of their old places stays.
            RedrawWindow(p->window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            break;
        }
        p->arranging = false;
    }

    static void setScrollBar(HWND window, int bar, int content, int shown, int position) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        // The range includes its last value, hence the 1 taken off. Windows hides a bar whose page
        // covers the range: content 400 in an area of 400 gives the range 0 to 399 and no bar,
        // whereas 401 shows one.
        info.nMax = content - 1;
        info.nPage = static_cast<UINT>(std::max(0, shown));
        info.nPos = position;
        SetScrollInfo(window, bar, &info, TRUE);
    }

    // The target may lie outside the range, since fitContent() corrects it. A request for the
    // present position does nothing, which spares a full layout and redraw.
    void scrollTo(int panel, POINT to) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr || (to.x == p->scroll.x && to.y == p->scroll.y)) return;
        p->scroll = to;
        fitContent(panel);
    }

    void scrollBy(int panel, int bar, int code) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        if (!GetScrollInfo(p->window, bar, &info)) return;
        int line = lookOf(*p).textHeight * 2;
        // A page leaves one step of the old view visible for orientation. In a very low window it
        // is still one step at least, so paging never stands still or runs backwards.
        int page = std::max<int>(line, static_cast<int>(info.nPage) - line);
        int at = info.nPos;
        switch (code) {
            case SB_LINEUP: at -= line; break;
            case SB_LINEDOWN: at += line; break;
            case SB_PAGEUP: at -= page; break;
            case SB_PAGEDOWN: at += page; break;
            case SB_THUMBTRACK:
            // The position is read from the scroll information because the message itself carries
            // just 16 bits of it.
            case SB_THUMBPOSITION: at = info.nTrackPos; break;
            case SB_TOP: at = 0; break;
            // This is past the last possible position, which is one page less; fitContent() brings
            // it back.
            case SB_BOTTOM: at = info.nMax; break;
            default: return;
        }
        scrollTo(panel, bar == SB_VERT ? POINT{p->scroll.x, at} : POINT{at, p->scroll.y});
    }

    void wheel(int panel, int delta) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        UINT lines = 3;
        SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
        // One notch away from the user is a delta of 120: with 3 lines of 13 pixels the step is
        // -120 * 3 * 13 / 120 = -39, which is upwards. Multiplying first lets the small deltas of
        // fine wheels count. The cap of 20 lines handles the setting for whole pages, a huge
        // number that would overflow.
        int step = -delta * static_cast<int>(std::min<UINT>(lines, 20)) * lookOf(*p).textHeight / WHEEL_DELTA;
        // Without a vertical bar there is nothing to scroll up or down, so the wheel moves the
        // panel sideways.
        bool vertical = (GetWindowLongW(p->window, GWL_STYLE) & WS_VSCROLL) != 0;
        scrollTo(panel, vertical ? POINT{p->scroll.x, p->scroll.y + step} : POINT{p->scroll.x + step, p->scroll.y});
    }

    // Scrolls a control that takes the focus into view (Tab, an access key).
    void scrollIntoView(HWND control) {
        HWND root = GetAncestor(control, GA_ROOT);
        PanelWindows* top = findPanel(static_cast<int>(GetWindowLongPtrW(root, GWLP_USERDATA)));
        if (top == nullptr || top->window != root || !(GetWindowLongW(root, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)))
            return;
        RECT r;
        GetWindowRect(control, &r);
        // The rectangle comes in screen coordinates. Relative to the window's client area, the
        // scroll position added further down turns it into a place in the panel.
        MapWindowPoints(nullptr, root, reinterpret_cast<POINT*>(&r), 2);
        RECT client;
        GetClientRect(root, &client);
        // In the panel's own coordinates: the control with a margin round it, and what shows.
        int margin = lookOf(*top).scale(6);
        POINT to = top->scroll;
        // The far edge is handled first and the near edge second, so a control larger than the
        // view ends with its start showing. With 400 pixels shown from 0 and a control from 420 to
        // 441, the margin of 6 gives the position 447 - 400 = 47.
        auto show = [margin](LONG& at, LONG low, LONG high, LONG shown) {
            if (high + margin > at + shown) at = high + margin - shown;
            if (low - margin < at) at = low - margin;
        };
        show(to.y, r.top + to.y, r.bottom + to.y, client.bottom);
        show(to.x, r.left + to.x, r.right + to.x, client.right);
        scrollTo(panelOf(*top), to);
    }

    // Gives every window of the panel the font of its DPI (once: a scroll lays the panel out
    // again), and a list's items their height in it.
    void applyFont(PanelWindows& p) {
        Look& look = lookOf(p);
        auto set = [](HWND window, HFONT font) {
            if (window != nullptr && reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)) != font)
                SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        };
        for (auto& entry : p.frames) set(entry.second, look.font);
        for (auto& entry : p.controls) {
            Bound& b = entry.second;
            set(b.window, b.resource.monospace ? look.mono : b.resource.largeType ? look.large : look.font);
            set(b.caption, look.font);
            set(b.extra, look.font);
            if (b.resource.kind != CTRL_RING || b.window == nullptr) continue;
            // -1 sets the height of the closed field and 0 that of the items, which share one
            // height in a fixed owner-drawn list.
            for (int item : {-1, 0}) {
                int height = ringItemHeight(look, item);
                if (SendMessageW(b.window, CB_GETITEMHEIGHT, item, 0) != height)
                    SendMessageW(b.window, CB_SETITEMHEIGHT, item, height);
            }
        }
        // The tooltip is shared with the pages, so the top-level panel alone sets its font.
        if (p.tooltip != nullptr && p.topLevel) set(p.tooltip, look.font);
    }

    // A list's field (item -1) as high as an entry's text area, its items a little apart.
    static int ringItemHeight(const Look& look, int item) { return look.textHeight + look.scale(item < 0 ? 2 : 3); }

    // Places the panel's controls for a client area `width` by `height`, moved by `origin`
    // (how far the window is scrolled). Narrower than the panel's own width, the panel
    // takes its narrowest layout, widened to the width.
    void arrange(int panel, int width, int height, POINT origin = POINT{0, 0}) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        applyFont(*p);
        // Measured after the fonts are set. Below the panel's normal width the short field widths
        // apply; at or above it the normal ones are stretched as the layout allows.
        bool narrow = width < naturalSize(panel).width;
        PanelLayout layout =
            withFont(*p, [&](HDC dc) { return layOutPanel(p->resource, measures(*p, dc, narrow), width, height); });
        // Scrolling is done by placing everything that much further up and left; the window itself
        // clips what falls outside.
        moveLayout(layout, -origin.x, -origin.y);
        Look& look = lookOf(*p);
        for (const PlacedSection& section : layout.sections) {
            auto frame = p->frames.find(section.section);
            if (frame == p->frames.end()) continue;
            const LayoutRect& r = section.frame;
            MoveWindow(frame->second, r.x, r.y, r.width, r.height, TRUE);
        }
        for (const PlacedControl& placed : layout.controls) {
            auto found = p->controls.find(placed.control);
            if (found == p->controls.end()) continue;
            Bound& b = found->second;
            // A copy that is cut from the right as parts are placed: first the unit or percentage,
            // then the arrows. The control's window gets what remains.
            LayoutRect r = placed.rect;
            if (placed.hasCaption && b.caption != nullptr)
                MoveWindow(b.caption, placed.caption.x, placed.caption.y, placed.caption.width, placed.caption.height,
                           TRUE);
            if (b.extra != nullptr) {
                // A progress bar reserves the width of "100 %" at all times, so the bar does not
                // get shorter when the number gains a digit.
                int extraWidth =
                    b.resource.kind == CTRL_SLIDE
                        ? withFont(*p, [](HDC dc) { return textSize(dc, L"100 %", false).width; })
                        : withFont(*p, [&b](HDC dc) { return textSize(dc, widen(b.resource.suffix), false).width; });
                // Centres the text on the control's height: for a field of 21 and text of 13 it
                // starts 4 pixels down.
                int textTop = r.y + (r.height - look.textHeight) / 2;
                MoveWindow(b.extra, r.right() - extraWidth, textTop, extraWidth, look.textHeight, TRUE);
                r.width -= extraWidth + look.scale(b.resource.kind == CTRL_SLIDE ? 8 : 4);
            }
            if (b.arrows != nullptr) {
                int arrowsWidth = GetSystemMetrics(SM_CXVSCROLL) * look.dpi / 96;
                MoveWindow(b.arrows, r.right() - arrowsWidth, r.y, arrowsWidth, r.height, TRUE);
                r.width -= arrowsWidth;
            }
            int height = r.height;
            // The height given to a drop-down list takes in its open part. The closed field gets
            // its height from the item height set in applyFont().
            if (b.resource.kind == CTRL_RING) height = r.height + look.scale(200);  // room for the open list
            MoveWindow(b.window, r.x, r.y, r.width, height, TRUE);
            // Comes after the tab control has been moved, because the pages are placed by its
            // actual position.
            if (b.resource.kind == CTRL_TAB) arrangePages(*p, b);
            // The area for the dimmed control's tooltip follows the control. Window and id must
            // equal those in addToolTips(), or the message finds no tool.
            if (p->tooltip != nullptr) {
                TTTOOLINFOW tool{};
                tool.cbSize = sizeof tool;
                tool.hwnd = p->window;
                tool.uId = static_cast<UINT_PTR>(kWin32ControlIdBase + b.control);
                tool.rect = RECT{r.x, r.y, r.right(), r.y + r.height};
                SendMessageW(p->tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
            }
        }
    }

    static void moveLayout(PanelLayout& layout, int dx, int dy) {
        auto move = [dx, dy](LayoutRect& r) {
            r.x += dx;
            r.y += dy;
        };
        for (PlacedSection& section : layout.sections) move(section.frame);
        for (PlacedControl& placed : layout.controls) {
            move(placed.rect);
            move(placed.caption);
        }
    }

    void arrangePages(PanelWindows& p, Bound& tabs) {
        RECT body;
        GetWindowRect(tabs.window, &body);
        // The tab control and the pages are siblings, so their places are reckoned in the client
        // area of the window they share.
        MapWindowPoints(nullptr, p.window, reinterpret_cast<POINT*>(&body), 2);
        // With FALSE the outer rectangle is reduced to the body inside the tabs, the reverse of
        // what tabSize() asks.
        SendMessageW(tabs.window, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&body));
        for (int page : p.pages) {
            PanelWindows* pageWindows = findPanel(page);
            if (pageWindows == nullptr) continue;
            MoveWindow(pageWindows->window, body.left, body.top, body.right - body.left, body.bottom - body.top, TRUE);
            arrange(page, body.right - body.left, body.bottom - body.top);
        }
    }

    void dpiChanged(int panel, int dpi, const RECT* suggested) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        // Stored before anything else, since lookOf() reads it: the tooltip width, the frame and
        // the layout that follow all use the new DPI.
        dpis_[p->window] = dpi;
        SendMessageW(p->tooltip, TTM_SETMAXTIPWIDTH, 0, lookOf(*p).scale(420));
        SetWindowPos(p->window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // The suggested size is the old one scaled, but text does not grow in exact proportion. A
        // window the user cannot resize is therefore measured again.
        if (!p->resource.resizable) fitWindow(panel);
        for (auto& entry : p->controls) refreshControl(panel, entry.first, false);
        InvalidateRect(p->window, nullptr, TRUE);
    }

    // ---- showing

    void showPanel(int panel, int anchorPanel) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr || !p->topLevel) return;
        PanelWindows* anchor = findPanel(anchorPanel);
        // The window is placed beside the anchor each time it opens, but one already on the screen
        // is merely brought to the front and stays where it is. Without a visible anchor it is
        // centred the first time only.
        if (anchor != nullptr && IsWindowVisible(anchor->window) && !IsWindowVisible(p->window)) {
            placeBeside(*p, *anchor);
        } else if (!p->positioned) {
            centre(p->window);
        }
        p->positioned = true;
        ShowWindow(p->window, SW_SHOW);
        SetForegroundWindow(p->window);
        SetActiveWindow(p->window);
    }

    // The part of the nearest screen that the taskbar leaves free. Taking the nearest one gives an
    // answer for a window outside all screens too.
    static RECT workArea(HWND window) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
        return info.rcWork;
    }

    static void centre(HWND window) {
        RECT frame;
        GetWindowRect(window, &frame);
        RECT area = workArea(window);
        int width = frame.right - frame.left;
        int height = frame.bottom - frame.top;
        int x = area.left + std::max(0L, (area.right - area.left - width) / 2);
        // Puts a third of the spare height above the window: 600 spare pixels become 200 above and
        // 400 below. Nothing below zero is used, so the title bar of a window taller than the
        // screen stays within reach.
        int y = area.top + std::max(0L, (area.bottom - area.top - height) / 3);
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // Right of the anchor where the screen has room, else left of it, top edges aligned where
    // they fit. Short of room on both sides, the window narrows (down to the narrowest its
    // panel allows), and the anchor moves towards the screen's left edge and narrows too, as
    // far as it takes for both to stand side by side within the screen; only a screen too
    // small for both at their narrowest has the window over the anchor.
    void placeBeside(PanelWindows& p, PanelWindows& anchor) {
        RECT a;
        RECT f;
        GetWindowRect(anchor.window, &a);
        GetWindowRect(p.window, &f);
        RECT area = workArea(anchor.window);
        int areaWidth = area.right - area.left;
        int width = std::min<int>(f.right - f.left, areaWidth);
        int height = std::min<int>(f.bottom - f.top, area.bottom - area.top);
        int gap = lookOf(p).scale(8);
        int x = a.right + gap;
        if (x + width > area.right) x = a.left - gap - width;
        // Neither side has room. Take a screen 0 to 1000, an anchor 100 to 700, a gap of 8 and a
        // window of 500 that can narrow to 350: it gets 1000 - 8 - 600 = 392, the anchor moves to
        // 0, and the window starts at 608.
        if (x < area.left) {
            int leastWidth = std::min(narrowestWidth(p), areaWidth);
            int anchorWidth = a.right - a.left;
            // How much the window's narrowest width exceeds what the anchor leaves. With 450
            // instead of 350 in that example, 58 are missing, so the anchor narrows from 600 to
            // 542 if its own panel allows that.
            int missing = leastWidth - (areaWidth - gap - anchorWidth);
            if (missing > 0) anchorWidth = std::max(narrowestWidth(anchor), anchorWidth - missing);
            width = std::max(leastWidth, std::min(width, areaWidth - gap - anchorWidth));
            if (anchorWidth + gap + width <= areaWidth) {
                // The anchor moves left no further than it must, and not past the screen's edge.
                LONG anchorLeft = std::max(area.left, std::min<LONG>(a.left, area.right - width - gap - anchorWidth));
                SetWindowPos(anchor.window, nullptr, anchorLeft, a.top, anchorWidth, a.bottom - a.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
                x = anchorLeft + anchorWidth + gap;
            } else {
                x = area.right - width;
            }
        }
        // Starts level with the anchor's top, moved up where the lower edge would leave the
        // screen.
        int y = std::max(area.top, std::min<LONG>(a.top, area.bottom - height));
        SetWindowPos(p.window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The narrowest a top-level window may be: its panel's narrowest layout, and room for
    // the vertical scroll bar it shows.
    int narrowestWidth(PanelWindows& p) {
        int width = frameSize(p, naturalSize(panelOf(p), true)).width;
        if (GetWindowLongW(p.window, GWL_STYLE) & WS_VSCROLL) width += systemMetric(SM_CXVSCROLL, lookOf(p).dpi);
        return width;
    }

    void giveBackFocus(PanelWindows& p) {
        // The remembered control may have been destroyed, dimmed or hidden since. Then the first
        // tab stop of the window gets the focus.
        if (p.lastFocus != nullptr && IsWindow(p.lastFocus) && IsWindowEnabled(p.lastFocus) &&
            IsWindowVisible(p.lastFocus)) {
            SetFocus(p.lastFocus);
            return;
        }
        HWND first = GetNextDlgTabItem(p.window, nullptr, FALSE);
        if (first != nullptr) SetFocus(first);
    }

    void focusControl(int panel, int control) {
        Bound* b = find(panel, control);
        if (b == nullptr || b->window == nullptr || !IsWindowEnabled(b->window)) return;
        HWND root = GetAncestor(b->window, GA_ROOT);
        // Noted as the control to return to, so that the wish is met when the window becomes
        // active later.
        if (PanelWindows* top = findPanel(static_cast<int>(GetWindowLongPtrW(root, GWLP_USERDATA))))
            top->lastFocus = b->window;
        // Setting the focus in a visible window that is not active would bring that window forward
        // and take the keyboard from the one in use. It then waits for the activation.
        if (GetActiveWindow() == root || !IsWindowVisible(root)) SetFocus(b->window);
    }

    void scrollToEnd(int panel, int control) {
        refreshControl(panel, control, true);  // what the worker added meanwhile first
        Bound* b = find(panel, control);
        if (b == nullptr || b->window == nullptr) return;
        int length = GetWindowTextLengthW(b->window);
        SendMessageW(b->window, EM_SETSEL, length, length);
        SendMessageW(b->window, EM_SCROLLCARET, 0, 0);
        SendMessageW(b->window, WM_VSCROLL, SB_BOTTOM, 0);
    }

    void discardPanel(int panel) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        HWND window = p->window;
        bool topLevel = p->topLevel;
        // The records go before the window. Messages sent during its destruction find no panel, so
        // no focus is recorded and no event fired. `p` is gone after this, which is why the handle
        // and the flag were copied.
        for (int page : p->pages) panels_.erase(page);
        panels_.erase(panel);
        if (topLevel) {
            dpis_.erase(window);
            DestroyWindow(window);
        }
    }

    // ---- windows refreshed from the model

    void refreshPanel(int panel, bool all) {
        PanelWindows* p = findPanel(panel);
        if (p == nullptr) return;
        // The numbers are copied and each control is looked up anew, because a refresh can move
        // the focus, which commits an entry and runs callbacks. A loop over the map itself would
        // break if one of them discarded the panel.
        std::vector<int> ids;
        for (const auto& entry : p->controls) ids.push_back(entry.first);
        std::vector<int> pages = p->pages;
        for (int id : ids) refreshControl(panel, id, all);
        for (int page : pages) refreshPanel(page, all);
    }

    void refreshDirty() {
        std::map<std::pair<int, int>, bool> dirty;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The marks are taken and the flag cleared under one lock. A change that comes
            // afterwards finds the flag cleared and posts a new refresh, so none is lost while
            // these are being worked off.
            dirty.swap(dirty_);
            refreshPosted_ = false;
        }
        for (const auto& entry : dirty) refreshControl(entry.first.first, entry.first.second, entry.second);
    }

    void setEnabled(Bound& b, bool enabled) {
        if ((IsWindowEnabled(b.window) != FALSE) == enabled) return;
        HWND next = nullptr;
        // The successor has to be found while the control is still enabled and focused, as the
        // search for the next tab stop starts from it.
        if (!enabled && GetFocus() == b.window)
            next = GetNextDlgTabItem(GetAncestor(b.window, GA_ROOT), b.window, FALSE);
        for (HWND part : {b.window, b.caption, b.arrows, b.extra})
            if (part != nullptr) EnableWindow(part, enabled);
        // A control that is dimmed while it has the focus hands it to the next one, so
        // the keyboard is never left with nowhere to go.
        if (next != nullptr && next != b.window) SetFocus(next);
    }

    void setVisible(Bound& b, bool visible) {
        if ((IsWindowVisible(b.window) != FALSE) == visible) return;
        for (HWND part : {b.window, b.caption, b.arrows, b.extra})
            if (part != nullptr) ShowWindow(part, visible ? SW_SHOWNA : SW_HIDE);
    }

    void setText(HWND window, const std::wstring& text) {
        if (windowText(window) == text) return;
        // Setting an edit control's text sends EN_CHANGE before the call returns. The flag lets
        // command() tell this from typing; without it the program's own text would be recorded as
        // the user's.
        settingText_ = true;
        SetWindowTextW(window, text.c_str());
        settingText_ = false;
    }

    void refreshControl(int panel, int control, bool textToo) {
        // Looks the control up on every call, so a number whose panel is already discarded, as a
        // late refresh may carry, does nothing.
        Bound* b = find(panel, control);
        if (b == nullptr) return;
        ControlState state;
        if (!ToolkitControl(panel, control, &state)) return;
        if (state.kind == CTRL_TIMER) {
            refreshTimer(*b, state);
            return;
        }
        if (b->window == nullptr) return;
        setEnabled(*b, !state.dimmed);
        setVisible(*b, state.visible);
        // The model's text comes before the resource's. Nothing is sent to the tooltip window,
        // which asks for this string when it opens.
        b->toolTip = widen(state.toolTip.empty() ? b->resource.toolTip : state.toolTip);
        if (state.textColor != b->textColor) {
            b->textColor = state.textColor;
            InvalidateRect(b->window, nullptr, TRUE);
        }
        switch (state.kind) {
            case CTRL_COMMAND_BUTTON: setText(b->window, captionFor(b->resource.label, state.label)); break;
            case CTRL_TOGGLE:
                // A drawn toggle has no check state of its own, so the view keeps it and repaints
                // on a change. A check box is told its state, which does not count as a click.
                if (b->resource.pushLike && b->checked != (state.value != 0)) {
                    b->checked = state.value != 0;
                    InvalidateRect(b->window, nullptr, TRUE);
                } else if (!b->resource.pushLike) {
                    SendMessageW(b->window, BM_SETCHECK, state.value ? BST_CHECKED : BST_UNCHECKED, 0);
                }
                // An empty label in the model means the designed caption stays.
                if (!state.label.empty()) setText(b->window, captionFor(b->resource.label, state.label));
                break;
            case CTRL_RING: refreshRing(*b, state); break;
            case CTRL_STRING:
                // A maximum of 0 means no limit; the number used is the largest a single-line edit
                // control accepts.
                SendMessageW(b->window, EM_SETLIMITTEXT, state.maxLength > 0 ? state.maxLength : 0x7FFFFFFE, 0);
                if (textToo && windowText(b->window) != widen(state.text)) {
                    setText(b->window, widen(state.text));
                    // The end shows where the text does not fit: a path's file name.
                    int length = GetWindowTextLengthW(b->window);
                    SendMessageW(b->window, EM_SETSEL, length, length);
                    SendMessageW(b->window, EM_SCROLLCARET, 0, 0);
                }
                break;
            case CTRL_NUMERIC:
                // While the field has the focus its text belongs to the user, and a refresh for
                // another reason leaves it. A change of the text itself, or commitNumber(), passes
                // `textToo` and gets through.
                if (GetFocus() != b->window || textToo) setText(b->window, std::to_wstring(state.value));
                break;
            case CTRL_LED: refreshLed(*b, state); break;
            case CTRL_SLIDE: {
                // Rounded to the nearest whole percent, so 41.6 moves the bar to 42 and the text
                // beside it says the same.
                int value = static_cast<int>(std::lround(state.number));
                if (SendMessageW(b->window, PBM_GETPOS, 0, 0) != value) SendMessageW(b->window, PBM_SETPOS, value, 0);
                setText(b->extra, state.label.empty() ? std::to_wstring(value) + L" %" : widen(state.label));
                break;
            }
            case CTRL_TEXT_BOX: refreshTextBox(*b, state.lineTimes ? state.shownText : state.text); break;
            case CTRL_TEXT_MESSAGE: {
                // An empty text shows the resource's own (the help lives there).
                const std::string& text = state.text.empty() ? b->resource.text : state.text;
                if (b->resource.place.grow) {
                    std::wstring shown = shownLines(text);
                    if (windowText(b->window) == shown) break;
                    setText(b->window, shown);
                    // A new long text is read from its beginning.
                    SendMessageW(b->window, EM_SETSEL, 0, 0);
                    SendMessageW(b->window, EM_SCROLLCARET, 0, 0);
                } else
                    setText(b->window, widen(text));
                break;
            }
            default: break;
        }
    }

    void refreshTimer(Bound& b, const ControlState& state) {
        PanelWindows* p = findPanel(b.panel);
        if (p == nullptr) return;
        // A dimmed timer stands still, and so does one without a positive interval. The interval
        // is in seconds while SetTimer wants milliseconds: 2.0 becomes 2000.
        bool run = !state.dimmed && state.interval > 0.0;
        // Setting a running timer again would start its interval over, so frequent refreshes could
        // keep it from ever ticking.
        if (run == b.timerRunning) return;
        UINT_PTR id = static_cast<UINT_PTR>(kWin32ControlIdBase + b.control);
        if (run)
            SetTimer(p->window, id, static_cast<UINT>(std::lround(state.interval * 1000.0)), nullptr);
        else
            KillTimer(p->window, id);
        b.timerRunning = run;
    }

    void refreshRing(Bound& b, const ControlState& state) {
        // An open list is the user's until it closes: the item under the mouse or the
        // arrow keys is not put back, and its close refreshes it from the model.
        if (SendMessageW(b.window, CB_GETDROPPEDSTATE, 0, 0) != FALSE) return;
        // Rebuilt only when the items differ, so the 2-second refresh that finds the same
        // ports again does not disturb the list.
        bool same = b.shownItems.size() == state.items.size();
        for (size_t i = 0; same && i < state.items.size(); ++i)
            same = b.shownItems[i].label == state.items[i].label && b.shownItems[i].value == state.items[i].value;
        // Clearing the list drops the selection too, which the lines below restore from the model.
        if (!same) {
            SendMessageW(b.window, CB_RESETCONTENT, 0, 0);
            for (const ListItem& item : state.items)
                SendMessageW(b.window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(item.label).c_str()));
            b.shownItems = state.items;
        }
        // An index beyond the items counts as no choice, and the field then shows the placeholder.
        // Selecting by message sends no CBN_SELCHANGE, so this is not mistaken for the user's
        // choice.
        int index = state.index < static_cast<int>(state.items.size()) ? state.index : -1;
        if (SendMessageW(b.window, CB_GETCURSEL, 0, 0) != index) SendMessageW(b.window, CB_SETCURSEL, index, 0);
    }

    void refreshLed(Bound& b, const ControlState& state) {
        LONG_PTR on = state.value != 0;
        LONG_PTR color = state.onColor;
        // Compares with what the lamp's window already holds, so a lamp that stays the same is not
        // repainted.
        if (GetWindowLongPtrW(b.window, kLedOn) != on || GetWindowLongPtrW(b.window, kLedColor) != color) {
            SetWindowLongPtrW(b.window, kLedOn, on);
            SetWindowLongPtrW(b.window, kLedColor, color);
            InvalidateRect(b.window, nullptr, TRUE);
        }
        std::wstring label = widen(state.label);
        if (windowText(b.window) != label) {
            SetWindowTextW(b.window, label.c_str());
            InvalidateRect(b.window, nullptr, TRUE);
        }
    }

    void refreshTextBox(Bound& b, const std::string& now) {
        const std::string& shown = b.shownText;
        // The text counts as appended when what is shown is its beginning. From "a\n" to "a\nb\n"
        // just "b\n" is added; an equal length then means nothing changed, and anything else
        // replaces the whole text.
        bool appended = now.size() >= shown.size() && now.compare(0, shown.size(), shown) == 0;
        if (appended && now.size() == shown.size()) return;
        if (!appended) {
            setText(b.window, shownLines(now));
            b.shownText = now;
            return;
        }
        // Only the new text is added; the view follows it when it was at the end, and
        // otherwise stays where the user scrolled to.
        SCROLLINFO scroll{};
        scroll.cbSize = sizeof scroll;
        scroll.fMask = SIF_ALL;
        // The view is at the end when its last visible line reaches the range's last value: with a
        // range up to 99 and a page of 20 that holds from position 79 on. A text without a scroll
        // bar counts as at the end.
        bool atEnd =
            !GetScrollInfo(b.window, SB_VERT, &scroll) || scroll.nPos + static_cast<int>(scroll.nPage) >= scroll.nMax;
        // Noted before the text is added, because inserting moves the selection to the end and may
        // scroll the view.
        int firstLine = static_cast<int>(SendMessageW(b.window, EM_GETFIRSTVISIBLELINE, 0, 0));
        DWORD selStart = 0;
        DWORD selEnd = 0;
        SendMessageW(b.window, EM_GETSEL, reinterpret_cast<WPARAM>(&selStart), reinterpret_cast<LPARAM>(&selEnd));
        std::wstring added = shownLines(now.substr(shown.size()));
        int length = GetWindowTextLengthW(b.window);
        SendMessageW(b.window, EM_SETSEL, length, length);
        // Replacing an empty selection at the end appends there, and works by message even in a
        // read-only control. FALSE leaves the insertion out of the undo memory.
        SendMessageW(b.window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
        if (atEnd) {
            SendMessageW(b.window, WM_VSCROLL, SB_BOTTOM, 0);
        } else {
            SendMessageW(b.window, EM_SETSEL, selStart, selEnd);
            int nowFirst = static_cast<int>(SendMessageW(b.window, EM_GETFIRSTVISIBLELINE, 0, 0));
            // The view is moved by the difference between the first visible lines before and
            // after, which puts the user's line back at the top.
            SendMessageW(b.window, EM_LINESCROLL, 0, firstLine - nowFirst);
        }
        // Comes last because `shown` refers to this very string, and the new part was cut out by
        // its old length.
        b.shownText = now;
    }

    // ---- what the user does

    void deliver(int panel, int control, std::initializer_list<int> events) {
        // Fires the events in the order listed. It takes numbers instead of a Bound, since a
        // callback may discard the panel between two of them.
        for (int event : events) ToolkitFireEvent(panel, control, event);
    }

    void command(PanelWindows& p, WPARAM wParam, LPARAM lParam) {
        int id = LOWORD(wParam);
        int code = HIWORD(wParam);
        int panel = static_cast<int>(GetWindowLongPtrW(p.window, GWLP_USERDATA));
        // Enter and Escape arrive from the dialogue manager as IDOK and IDCANCEL. Enter ends here
        // without effect, as no button is the default one.
        if (lParam == 0 || id == IDOK || id == IDCANCEL) {
            // Escape, by the dialogue manager: a window that asks for it takes it as its close box.
            if (id == IDCANCEL && p.topLevel && p.resource.closeOnEscape) ToolkitFireEvent(panel, 0, EVENT_CLOSE);
            return;
        }
        int control = id - kWin32ControlIdBase;
        Bound* b = find(panel, control);
        // A notification counts only when it comes from the control's own window.
        if (b == nullptr || b->window != reinterpret_cast<HWND>(lParam)) return;
        switch (b->resource.kind) {
            case CTRL_COMMAND_BUTTON:
                // The model is asked again because the click may have been waiting while another
                // thread dimmed the button.
                if (code == BN_CLICKED && operable(panel, control))
                    deliver(panel, control, {EVENT_LEFT_CLICK, EVENT_COMMIT});
                break;
            case CTRL_TOGGLE:
                if (code != BN_CLICKED) break;
                // A check box has already turned itself over when the click arrives, so refusing
                // the click also means putting the model's state back on the screen.
                if (!operable(panel, control)) {
                    refreshControl(panel, control, false);
                    break;
                }
                // A click turns a drawn toggle over; a check box has turned itself.
                ToolkitRecordUserValue(
                    panel, control,
                    b->resource.pushLike ? !b->checked : SendMessageW(b->window, BM_GETCHECK, 0, 0) == BST_CHECKED);
                deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
                break;
            case CTRL_RING: ringCommand(*b, code); break;
            case CTRL_STRING:
                if (code == EN_CHANGE && !settingText_ && operable(panel, control)) {
                    // Each edit is recorded and reported at once, so a callback can comment on
                    // the text while it is typed; it counts on Enter or when the focus leaves.
                    ToolkitRecordUserText(panel, control, narrow(windowText(b->window)));
                    deliver(panel, control, {EVENT_VAL_CHANGED});
                }
                if (code == EN_KILLFOCUS) commitText(panel, control, false);
                break;
            case CTRL_NUMERIC:
                // The model knows a typed number at once, unconfirmed, so that a task started
                // before Enter or leaving the field takes what the field shows.
                if (code == EN_CHANGE && !settingText_ && operable(panel, control)) recordTypedNumber(*b);
                if (code == EN_KILLFOCUS) commitNumber(panel, control);
                break;
            default: break;
        }
    }

    void ringCommand(Bound& b, int code) {
        // Copied because the events below run callbacks, after which `b` may no longer exist.
        int panel = b.panel;
        int control = b.control;
        switch (code) {
            case CBN_DROPDOWN:
                b.listCancelled = false;
                // Tells the model that the list is open; the matching false follows when it
                // closes.
                ToolkitRecordListOpen(panel, control, true);
                // A click on the list counts too: it takes the item shown.
                if (operable(panel, control)) deliver(panel, control, {EVENT_LEFT_CLICK});
                return;
            // Windows sends this before CBN_CLOSEUP, which then finds the flag and takes no
            // choice.
            case CBN_SELENDCANCEL: b.listCancelled = true; return;
            case CBN_CLOSEUP: {
                // The item the user took in the open list (a click, or Enter) is read before
                // the model hears that the list closed: that refresh shows the model's item.
                int index = static_cast<int>(SendMessageW(b.window, CB_GETCURSEL, 0, 0));
                if (!b.listCancelled) takeChoice(b, index);
                ToolkitRecordListOpen(panel, control, false);
                return;
            }
            case CBN_SELCHANGE:
                // The arrow keys and the wheel on the closed list choose at once; in the open
                // list the choice counts when it closes.
                if (SendMessageW(b.window, CB_GETDROPPEDSTATE, 0, 0) == FALSE)
                    takeChoice(b, static_cast<int>(SendMessageW(b.window, CB_GETCURSEL, 0, 0)));
                return;
            default: return;
        }
    }

    void takeChoice(Bound& b, int index) {
        int panel = b.panel;
        int control = b.control;
        ControlState state;
        // No item and the item that is already chosen both end here, so clicking the current
        // choice again fires no change.
        if (!ToolkitControl(panel, control, &state) || index < 0 || index == state.index) return;
        if (!operable(panel, control)) {
            refreshControl(panel, control, false);
            return;
        }
        ToolkitRecordUserIndex(panel, control, index);
        deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
    }

    // A string control's text counts when Enter is pressed or the focus leaves it: what
    // the user changed is recorded and committed; Enter commits even an unchanged text.
    // Only what the user typed is recorded, so an untouched field is never written back.
    void commitText(int panel, int control, bool byReturn) {
        Bound* b = find(panel, control);
        if (b == nullptr) return;
        // The text cannot count now, so the field is put back to what the model holds.
        if (!operable(panel, control)) {
            refreshControl(panel, control, true);
            return;
        }
        // An edit confirmed meanwhile (a task started took it) is not confirmed twice.
        ControlState state;
        // The model knows whether an edit still waits for its confirmation. Leaving a field nobody
        // typed in finds none and fires nothing.
        bool pending = ToolkitControl(panel, control, &state) && state.editPending;
        if (SendMessageW(b->window, EM_GETMODIFY, 0, 0)) SendMessageW(b->window, EM_SETMODIFY, FALSE, 0);
        if (pending) ToolkitRecordUserText(panel, control, narrow(windowText(b->window)));
        // Enter commits an unchanged text too, while losing the focus needs a pending edit. When
        // Enter has confirmed the text, leaving the field later does not commit it again.
        if (pending || byReturn) deliver(panel, control, {EVENT_COMMIT});
    }

    // The field's number, or false when its text is none within the control's range.
    static bool typedNumber(const Bound& b, int* number) {
        std::string text = narrow(windowText(b.window));
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a number: "12a" stops at the a and is refused, and so is an empty
        // field.
        if (text.empty() || end == nullptr || *end != '\0') return false;
        const ControlResource& r = b.resource;
        // A number on its way may be out of range, as "2" is with a minimum of 10 when "20" is
        // meant, so it is not recorded. commitNumber(), in contrast, moves a finished number to
        // the nearest limit.
        if (r.maximum > r.minimum && (value < r.minimum || value > r.maximum)) return false;
        *number = static_cast<int>(value);
        return true;
    }

    void recordTypedNumber(const Bound& b) {
        int number = 0;
        ControlState state;
        // Records without firing an event. A number equal to the model's is left out, so it does
        // not become a pending edit.
        if (typedNumber(b, &number) && ToolkitControl(b.panel, b.control, &state) && number != state.value)
            ToolkitRecordUserValue(b.panel, b.control, number);
    }

    // A numeric's typed digits count on Enter or when the focus leaves; the arrows count
    // at once. The value is held within the control's range.
    void commitNumber(int panel, int control) {
        Bound* b = find(panel, control);
        if (b == nullptr) return;
        ControlState state;
        if (!ToolkitControl(panel, control, &state)) return;
        std::string text = narrow(windowText(b->window));
        char* end = nullptr;
        long value = std::strtol(text.c_str(), &end, 10);
        // Text that is no number, or a control that is not operable, brings the model's number
        // back into the field.
        if (text.empty() || end == nullptr || *end != '\0' || !operable(panel, control)) {
            refreshControl(panel, control, true);
            return;
        }
        const ControlResource& r = b->resource;
        // With a range of 1 to 100 a typed 250 becomes 100. A maximum not above the minimum means
        // there is no range to hold to.
        if (r.maximum > r.minimum) value = std::max<long>(r.minimum, std::min<long>(r.maximum, value));
        // recordTypedNumber() has usually stored the number while it was typed, so comparing
        // values alone would miss the commit; the pending edit shows that it is still due.
        if (static_cast<int>(value) != state.value || state.editPending) {
            ToolkitRecordUserValue(panel, control, static_cast<int>(value));
            deliver(panel, control, {EVENT_VAL_CHANGED, EVENT_COMMIT});
        }
        // Shows the number as accepted, after a correction too. It goes by panel and control
        // number, because the callbacks may have removed the Bound.
        refreshControl(panel, control, true);
    }

    void arrowsMoved(PanelWindows& p, HWND arrows) {
        for (auto& entry : p.controls) {
            if (entry.second.arrows != arrows) continue;
            // The arrows have written their number into the field, so it is taken from there like
            // a typed one. The loop ends right afterwards, since a callback may have changed the
            // map it runs over.
            commitNumber(entry.second.panel, entry.second.control);
            return;
        }
    }

    void timerTick(PanelWindows& p, int control) {
        int panel = static_cast<int>(GetWindowLongPtrW(p.window, GWLP_USERDATA));
        // Stopping a timer does not withdraw a tick already under way, so the model is asked
        // whether the timer still counts.
        if (operable(panel, control)) ToolkitFireEvent(panel, control, EVENT_TIMER_TICK);
    }

    LRESULT notify(PanelWindows& p, NMHDR* header) {
        if (header == nullptr || header->code != TTN_GETDISPINFOW) return 0;
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        for (auto& entry : p.controls) {
            Bound& b = entry.second;
            // Each control has two tools, one identified by its window and one by its number. The
            // flag says which kind of id this is, so a handle and a number that happen to be equal
            // are not confused.
            bool byWindow = (info->uFlags & TTF_IDISHWND) && header->idFrom == reinterpret_cast<UINT_PTR>(b.window);
            bool byArea = !(info->uFlags & TTF_IDISHWND) &&
                          header->idFrom == static_cast<UINT_PTR>(kWin32ControlIdBase + b.control);
            if (!byWindow && !byArea) continue;
            // The area's tool serves a dimmed control only: an operable one has its own.
            if (byArea && b.window != nullptr && IsWindowEnabled(b.window)) return 0;
            // A null text keeps an empty tooltip from opening. Otherwise the tooltip window reads
            // straight from the control's string, which therefore has to outlive this call.
            info->lpszText = b.toolTip.empty() ? nullptr : &b.toolTip[0];
            return 0;
        }
        return 0;
    }

    LRESULT colorStatic(PanelWindows& p, HDC dc, HWND control) {
        Bound* b = boundOf(control);
        if (b != nullptr && isReadOnlyText(*b)) {
            // A text to read keeps the look of a text field, though nobody types into it.
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        // A dimmed text keeps the system's colour, so its own colour does not make it look active.
        if (b != nullptr && b->textColor >= 0 && IsWindowEnabled(control)) SetTextColor(dc, colorRef(b->textColor));
        (void)p;
        // The returned brush paints the control's background. System brushes belong to Windows, so
        // nobody has to delete it.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }

    // An item of a list, or its field: the item's text, or the placeholder in grey while
    // none is chosen, in the system's colours for a chosen, a dimmed and a plain item.
    void drawRingItem(Bound& b, const DRAWITEMSTRUCT& d) {
        // Windows passes -1 for the closed field when no item is chosen.
        bool none = d.itemID == static_cast<UINT>(-1);
        bool dimmed = (d.itemState & ODS_DISABLED) != 0;
        bool chosen = (d.itemState & ODS_SELECTED) != 0 && !dimmed && !none;
        std::wstring text = widen(b.resource.placeholder);
        if (!none) {
            LRESULT length = SendMessageW(b.window, CB_GETLBTEXTLEN, d.itemID, 0);
            // One character is added for the terminating zero and cut off again below. An error is
            // reported as -1, which max() turns into an empty text.
            text.assign(static_cast<size_t>(std::max<LRESULT>(0, length)) + 1, L'\0');
            SendMessageW(b.window, CB_GETLBTEXT, d.itemID, reinterpret_cast<LPARAM>(&text[0]));
            text.resize(static_cast<size_t>(std::max<LRESULT>(0, length)));
        }
        FillRect(d.hDC, &d.rcItem, GetSysColorBrush(chosen ? COLOR_HIGHLIGHT : dimmed ? COLOR_BTNFACE : COLOR_WINDOW));
        SetBkMode(d.hDC, TRANSPARENT);
        SetTextColor(d.hDC, GetSysColor(chosen           ? COLOR_HIGHLIGHTTEXT
                                        : dimmed || none ? COLOR_GRAYTEXT
                                                         : COLOR_WINDOWTEXT));
        RECT r = d.rcItem;
        r.left += lookOf(*findPanel(b.panel)).scale(3);
        DrawTextW(d.hDC, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        // A chosen item shows the focus by its highlight. The placeholder has none, so the closed
        // field gets a focus rectangle instead.
        if (none && (d.itemState & ODS_FOCUS) && (d.itemState & ODS_COMBOBOXEDIT)) DrawFocusRect(d.hDC, &d.rcItem);
    }

    // A button-like toggle: raised when off, in the selection's colour when on, and grey,
    // on or off, while dimmed.
    void drawToggle(Bound& b, const DRAWITEMSTRUCT& d) {
        const Look& look = lookOf(*findPanel(b.panel));
        bool dimmed = (d.itemState & ODS_DISABLED) != 0;
        bool pressed = (d.itemState & ODS_SELECTED) != 0;
        COLORREF face = GetSysColor(COLOR_BTNFACE);
        COLORREF fill = b.checked ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_WINDOW);
        // The dimmed look replaces the colours chosen above: plain button grey when off, with a
        // quarter of the grey text colour mixed in when on, so the two states can still be told
        // apart.
        if (dimmed) fill = b.checked ? mixed(face, GetSysColor(COLOR_GRAYTEXT), 25) : face;
        if (pressed && !dimmed) fill = scaled(fill, 85);
        // The whole rectangle is filled first, because the rounded shape leaves its corners bare.
        FillRect(d.hDC, &d.rcItem, GetSysColorBrush(COLOR_BTNFACE));
        HBRUSH brush = CreateSolidBrush(fill);
        HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(dimmed ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW));
        HGDIOBJ oldBrush = SelectObject(d.hDC, brush);
        HGDIOBJ oldPen = SelectObject(d.hDC, pen);
        int round = look.scale(4);
        RoundRect(d.hDC, d.rcItem.left, d.rcItem.top, d.rcItem.right, d.rcItem.bottom, round, round);
        // The old pen and brush go back before the new ones are deleted, as GDI does not delete an
        // object that is still selected.
        SelectObject(d.hDC, oldPen);
        SelectObject(d.hDC, oldBrush);
        DeleteObject(pen);
        DeleteObject(brush);
        // The label keeps its access key mark, which DrawTextW turns into an underline.
        // ODS_NOACCEL says that Windows hides these underlines at the moment, and the drawing
        // follows that.
        std::wstring label = windowText(b.window);
        RECT r = d.rcItem;
        SetBkMode(d.hDC, TRANSPARENT);
        SetTextColor(d.hDC, GetSysColor(dimmed ? COLOR_GRAYTEXT : b.checked ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
        UINT format = DT_SINGLELINE | DT_CENTER | DT_VCENTER | ((d.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0);
        DrawTextW(d.hDC, label.c_str(), -1, &r, format);
        if ((d.itemState & ODS_FOCUS) && !(d.itemState & ODS_NOFOCUSRECT)) {
            InflateRect(&r, -look.scale(3), -look.scale(3));
            DrawFocusRect(d.hDC, &r);
        }
    }

    // The control under `point` (client coordinates of `window`), looking into tab pages.
    std::pair<int, int> controlAt(HWND window, POINT point) {
        for (;;) {
            HWND child = ChildWindowFromPointEx(window, point, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
            if (child == nullptr || child == window) return {0, 0};
            // A child that is no control may be a tab page. The point is then converted to that
            // child's coordinates and the search goes on inside it, until it reaches a control or
            // a window with nothing at that point.
            if (Bound* b = boundOf(child)) return {b->panel, b->control};
            MapWindowPoints(window, child, &point, 1);
            window = child;
        }
    }

    void dropFiles(PanelWindows& p, HDROP drop) {
        std::vector<std::string> paths;
        // This index asks for the number of files instead of a name.
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminating zero, so the buffer is one longer and is
            // trimmed after the copy.
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(length + 1, L'\0');
            DragQueryFileW(drop, i, &path[0], length + 1);
            path.resize(length);
            paths.push_back(narrow(path));
        }
        POINT point{0, 0};
        // Has to be read before DragFinish frees the drop's memory.
        DragQueryPoint(drop, &point);
        DragFinish(drop);
        if (paths.empty()) return;
        // Control 0 of panel 0 stands for a drop on no control; the panel that received the files
        // is passed along in any case.
        std::pair<int, int> target = controlAt(p.window, point);
        ToolkitDropFiles(static_cast<int>(GetWindowLongPtrW(p.window, GWLP_USERDATA)), paths, target.first,
                         target.second);
    }

    // ---- pop-ups

    int askYesOrNo(const std::wstring& title, const std::wstring& message, const std::wstring& yes,
                   const std::wstring& no) {
        // The function is present only in the newer version of the common controls, so it is asked
        // for by name. A program linked to it directly would not start where it is missing.
        auto taskDialog = systemFunction<TaskDialogIndirectFn>(L"comctl32.dll", "TaskDialogIndirect");
        if (taskDialog != nullptr) {
            // The standard ids carry the program's own wording, so the result can be read like
            // that of a plain Yes/No box.
            TASKDIALOG_BUTTON buttons[] = {{IDYES, yes.c_str()}, {IDNO, no.c_str()}};
            TASKDIALOGCONFIG config{};
            config.cbSize = sizeof config;
            config.hwndParent = dialogOwner();
            config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
            config.pszWindowTitle = title.c_str();
            config.pszMainIcon = TD_WARNING_ICON;
            config.pszContent = message.c_str();
            config.cButtons = 2;
            config.pButtons = buttons;
            // Enter without further thought answers No. Closing or cancelling the dialogue gives
            // an id other than IDYES and thus also 0.
            config.nDefaultButton = IDNO;
            int pressed = IDNO;
            // A dialogue that cannot be shown falls through to the message box, so the question is
            // put in either case.
            if (SUCCEEDED(taskDialog(&config, &pressed, nullptr, nullptr))) return pressed == IDYES ? 1 : 0;
        }
        // Without task dialogues: Yes and No, said in the text.
        std::wstring text = message + L"\n\nYes: " + yes + L".  No: " + no + L".";
        return MessageBoxW(dialogOwner(), text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
                       IDYES
                   ? 1
                   : 0;
    }

    // What a file dialogue is for: a file to read, one to write (a question before one is
    // replaced), or one to add to (an existing one or a new name, no such question).
    enum class FileUse { Read, Write, Append };

    int chooseFile(const std::string& title, const std::string& directory, const std::string& defaultPattern,
                   const std::string& patternList, FileUse use, std::string& path) {
        size_t shownFirst = 0;
        std::vector<FileFilter> offered = FileDialogFilters(defaultPattern, patternList, &shownFirst);
        // A default without wildcards, such as "log.txt", is offered as the file's name, whereas
        // "*.txt" merely selects files.
        bool suggestedName = !defaultPattern.empty() && defaultPattern.find_first_of("*?") == std::string::npos;
        // "Firmware files (*.hex;*.elf)", then the patterns it takes.
        std::wstring filters;
        for (const FileFilter& filter : offered) {
            std::string patterns;
            for (const std::string& pattern : filter.patterns) patterns += (patterns.empty() ? "" : ";") + pattern;
            // The dialogue expects pairs of a description and its patterns, each closed by a zero
            // character, with a further zero after the last pair. The zeros are appended as single
            // characters, since a string literal would end at the first one.
            filters += widen(filter.name + " (" + patterns + ")") + L'\0' + widen(patterns) + L'\0';
        }
        filters += std::wstring(L"All files (*.*)") + L'\0' + L"*.*" + L'\0' + L'\0';
        // Room for the longest path Windows can handle. The dialogue reads the suggested name from
        // this buffer and writes its answer back; a zero at the start means no suggestion.
        std::vector<wchar_t> file(32768, L'\0');
        if (suggestedName) {
            std::wstring name = widen(defaultPattern);
            std::copy(name.begin(), name.end(), file.begin());
        }
        std::wstring folder = widen(directory);
        // The file dialogue wants backslashes, while the caller may pass either kind.
        std::replace(folder.begin(), folder.end(), L'/', L'\\');
        std::wstring caption = widen(title);
        // A name typed without an extension gets the first filter's.
        std::wstring extension;
        // Asks whether the pattern starts with "*.", so "*.hex" yields the extension "hex". A
        // pattern of another form gives no default extension.
        if (!offered.empty() && offered[0].patterns[0].rfind("*.", 0) == 0)
            extension = widen(offered[0].patterns[0].substr(2));
        bool save = use != FileUse::Read;
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = dialogOwner();
        dialog.lpstrFilter = filters.c_str();
        // The dialogue counts its filters from 1.
        dialog.nFilterIndex = static_cast<DWORD>(shownFirst + 1);
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
        dialog.lpstrTitle = caption.c_str();
        dialog.lpstrDefExt = save && !extension.empty() ? extension.c_str() : nullptr;
        // OFN_NOCHANGEDIR keeps the program's current directory, on which its relative paths
        // depend. Reading demands an existing file, writing asks before replacing one, and
        // appending does neither.
        dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_ENABLESIZING |
                       (use == FileUse::Read ? OFN_FILEMUSTEXIST : 0) |
                       (use == FileUse::Write ? OFN_OVERWRITEPROMPT : 0);
        BOOL chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
        // Cancelled, or the dialogue failed: `path` keeps what the caller had in it.
        if (!chosen) return VAL_NO_FILE_SELECTED;
        path = narrow(file.data());
        // The answer depends on what lies on the disk after the choice: a regular file counts as
        // existing, everything else as new.
        return examinePath(path, true).kind == PathKind::Regular ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
    }

    DWORD guiThread_;
    HWND messageWindow_ = nullptr;
    // Tab pages have entries here just like top-level panels, which is how findPanel() serves
    // both.
    std::map<int, std::unique_ptr<PanelWindows>> panels_;
    std::map<HWND, int> dpis_;  // the DPI of each top-level window's monitor
    std::map<int, Look> looks_;
    std::vector<Loop> loops_;
    // Holds a quit that came while no loop was running, together with its code, until the next
    // runEventLoop().
    bool quitPending_ = false;
    int quitCode_ = 0;
    bool settingText_ = false;  // the program is writing a control's text: no user edit

    // Guards the three members below, which other threads write to. It is never held while a task
    // or a refresh runs.
    std::mutex lock_;
    // Run in the order they were queued.
    std::deque<std::function<void()>> tasks_;
    std::map<std::pair<int, int>, bool> dirty_;  // (panel, control) -> text changed too
    bool refreshPosted_ = false;
};

LRESULT CALLBACK panelProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (theView == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return theView->panelMessage(window, message, wParam, lParam);
}

LRESULT CALLBACK controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC original = DefWindowProcW;
    if (theView != nullptr) {
        // The procedure is copied out before anything else, because the message may lead to the
        // control's destruction and to the removal of its entry.
        auto found = theView->originals_.find(window);
        if (found != theView->originals_.end()) original = found->second;
        // The last message a window gets. Its entry is dropped because Windows may give the same
        // handle to a later window, and the message still has to reach the original procedure so
        // that it can free its own data.
        if (message == WM_NCDESTROY) {
            if (found != theView->originals_.end()) theView->originals_.erase(found);
            return CallWindowProcW(original, window, message, wParam, lParam);
        }
        return theView->controlMessage(window, message, wParam, lParam, original);
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

LRESULT CALLBACK messageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Before the view is set, and after it is gone, a leftover task message has no effect.
    if (message == kRunTask && theView != nullptr) return theView->runQueued();
    return DefWindowProcW(window, message, wParam, lParam);
}

// The status lamp: a round light in its on-colour (grey when off), its label beside it.
void paintLed(HWND window) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
    auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(window, kLedFont));
    // Until applyFont() has sent a font the slot is zero, and a stock font takes its place.
    HGDIOBJ oldFont = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The lamp is as tall as the text but leaves a pixel free above and below. In a window 23 high
    // with text of 13 it measures 13 and starts at 5.
    int diameter = std::min<int>(metrics.tmHeight, client.bottom - 2);
    int top = (client.bottom - diameter) / 2;
    bool on = GetWindowLongPtrW(window, kLedOn) != 0;
    COLORREF base = on ? colorRef(static_cast<int>(GetWindowLongPtrW(window, kLedColor))) : RGB(190, 190, 190);
    HBRUSH fill = CreateSolidBrush(base);
    // A lit lamp gets a rim of its own colour at 60 percent brightness, so it stands out in each
    // colour.
    HPEN edge = CreatePen(PS_SOLID, 1, on ? scaled(base, 60) : GetSysColor(COLOR_BTNSHADOW));
    HGDIOBJ oldBrush = SelectObject(dc, fill);
    HGDIOBJ oldPen = SelectObject(dc, edge);
    Ellipse(dc, 2, top, 2 + diameter, top + diameter);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(fill);
    DeleteObject(edge);
    std::wstring label = windowText(window);
    // The gap grows with the lamp: with a diameter of 13 it is 8, and the label starts at 2 + 13 +
    // 8 = 23.
    RECT text{2 + diameter + MulDiv(8, diameter, 13), 0, client.right, client.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(window) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextW(dc, label.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

LRESULT CALLBACK ledProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: paintLed(window); return 0;
        // Claims the background as erased, since paintLed() fills the whole area itself. Erasing
        // first would make the lamp flicker.
        case WM_ERASEBKGND: return 1;
        case WM_SETFONT:
            // The window stores the handle and does not own the font. WM_GETFONT below must return
            // it, because applyFont() compares it to see whether a new one is needed.
            SetWindowLongPtrW(window, kLedFont, static_cast<LONG_PTR>(wParam));
            if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return GetWindowLongPtrW(window, kLedFont);
        // The default procedure keeps the text, but knows nothing of the label drawn here, so a
        // repaint is asked for.
        case WM_SETTEXT: {
            LRESULT result = DefWindowProcW(window, message, wParam, lParam);
            InvalidateRect(window, nullptr, TRUE);
            return result;
        }
        // The label turns grey when the lamp is dimmed, which takes a repaint.
        case WM_ENABLE: InvalidateRect(window, nullptr, TRUE); return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool registerClasses() {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_BAR_CLASSES;
    InitCommonControlsEx(&controls);
    // Window classes stay registered for the life of the process, and registering one twice fails.
    // The static remembers them across a shutdown and a new start.
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW panel{};
    panel.cbSize = sizeof panel;
    panel.lpfnWndProc = panelProcedure;
    panel.hInstance = instance();
    panel.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    panel.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    panel.lpszClassName = kWin32PanelClass;
    panel.hIcon = LoadIconW(instance(), MAKEINTRESOURCEW(1));
    panel.hIconSm = panel.hIcon;
    // The lamp's class differs from the panels' in its procedure, its name, the missing icons and
    // the extra memory; cursor and background are taken over.
    WNDCLASSEXW led = panel;
    led.lpfnWndProc = ledProcedure;
    led.lpszClassName = kLedClass;
    led.hIcon = nullptr;
    led.hIconSm = nullptr;
    // Room for the slots that kLedOn, kLedColor and kLedFont point to. Windows fills it with
    // zeros, so a new lamp starts off and without a font.
    led.cbWndExtra = 3 * sizeof(LONG_PTR);
    WNDCLASSEXW messages{};
    messages.cbSize = sizeof messages;
    messages.lpfnWndProc = messageProcedure;
    messages.hInstance = instance();
    messages.lpszClassName = kMessageClass;
    registered = RegisterClassExW(&panel) && RegisterClassExW(&led) && RegisterClassExW(&messages);
    return registered;
}

}  // namespace

int InitWin32Toolkit() {
    // A second call leaves the existing view in place and reports success.
    if (theView != nullptr) return 1;
    if (!registerClasses()) return 0;
    auto view = std::make_unique<Win32View>();
    // On failure the unique_ptr destroys the unfinished view, and nothing has been handed to the
    // model yet.
    if (!view->ready()) return 0;
    // Set before the model learns of the view: the windows built at the model's word need their
    // procedures to find it.
    theView = view.release();
    SetToolkitView(theView);
    return 1;
}

void ShutdownWin32Toolkit() {
    if (theView == nullptr) return;
    // The model lets go of the view first, so no change reaches a view that is being taken apart.
    SetToolkitView(nullptr);
    Win32View* view = theView;
    // theView stays set until the destructor is done, because destroying the windows sends their
    // last messages through controlProcedure(), which still needs the original procedures kept in
    // the view.
    delete view;
    theView = nullptr;
}
