// Works ventrik_gui.exe from outside, as a user would, for the end-to-end flows under Wine:
//   wingui_drive COMMAND [ARGUMENTS]   (prints what it reads; exit status 1 when it fails)
// Controls are named by their identifiers (ui/ventrik_gui_ids.h) within a top-level window
// named by its title ("main" is the main window). Keys and the mouse go through the
// system's input queue (SendInput), as a keyboard's and a mouse's do, to the window in
// front; the driver brings the named window to the front first.
//   wait-window TITLE SECONDS       until the window is shown
//   click TITLE ID                  a click on a button or check box (not a dimmed one)
//   press TITLE ID                  the mouse clicked on the control, dimmed or not
//   set-text TITLE ID TEXT          puts TEXT into an entry and presses Enter
//   type TITLE ID TEXT [KEY...]     clicks into an entry, selects its text, types TEXT over
//                                   it, then presses the keys
//   keys TITLE KEY...               key presses: a letter, a name (enter, tab, down, up,
//                                   escape, space, home, end), led by alt+, shift+, ctrl+
//   choose TITLE ID PREFIX HOW      opens the list with a click and takes the first item
//                                   that starts with PREFIX: HOW is "mouse" (a click on
//                                   it) or "keys" (Down or Up to it, then Enter)
//   items TITLE ID                  the list's items, one a line
//   text TITLE ID                   the control's text (a lamp: its label)
//   enabled TITLE ID                "1" or "0"
//   focus TITLE                     the identifier of the control with the focus, or 0
//   wait-text TITLE ID TEXT SECONDS until the control's text holds TEXT
//   wait-focus TITLE ID SECONDS     until the control has the focus
//   place TITLE [ID]                the window's (or control's) screen rectangle: x y w h
//   area TITLE                      the work area of the window's screen: x y w h
//   apart TITLE OTHER               both windows lie in the work area, side by side
//   reach TITLE                     every control of the window can be brought into view:
//                                   the window lies in the work area, Tab shows each
//                                   control it visits, and the wheel shows the first and
//                                   the last row
//   colour TITLE ID                 the colour most of the control's pixels on the screen
//                                   have: red, yellow, blue, white, grey or other
//   hint TITLE ID                   the hint that shows while the mouse rests on the control
//   box TITLE SECONDS [KEY]         waits for a message box of the window: its title, its
//                                   text, and "icon: " with the main colour of its icon
//                                   (red for an error) or "none"; then KEY pressed in it
//   close TITLE                     the close box
//   gone TITLE SECONDS              until no window has the title
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "platform/system/wide_text.h"
#include "platform/toolkit/toolkit_win32.h"

namespace {

constexpr const char* kMainTitle = "ventrik - serial bootloader programmer";

std::wstring titleOf(const std::string& name) { return widen(name == "main" ? kMainTitle : name); }

HWND topWindow(const std::string& name) {
    HWND window = FindWindowW(kWin32PanelClass, titleOf(name).c_str());
    return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

struct Search {
    int id;
    HWND found;
};

// A control of the tab page wins over one of the window itself with the same identifier
// (the tab control shares its number with a check box on the page).
BOOL CALLBACK matchId(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    if (GetDlgCtrlID(child) != search->id) return TRUE;
    search->found = child;
    return GetParent(child) == GetAncestor(child, GA_ROOT);
}

HWND controlOf(const std::string& name, int id) {
    HWND top = topWindow(name);
    if (top == nullptr) return nullptr;
    Search search{kWin32ControlIdBase + id, nullptr};
    EnumChildWindows(top, matchId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string textOf(HWND window) {
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(std::max<LRESULT>(0, length)) + 1, L'\0');
    LRESULT got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]));
    text.resize(static_cast<size_t>(std::max<LRESULT>(0, got)));
    return narrow(text);
}

// Polls `ready` every `step` ms until it holds or `seconds` have passed.
template <typename F>
bool waitFor(double seconds, F ready, int step = 50) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
    return true;
}

std::vector<std::string> itemsOf(HWND list) {
    std::vector<std::string> items;
    int count = static_cast<int>(SendMessageW(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        wchar_t text[1024] = {0};
        SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        items.push_back(narrow(text));
    }
    return items;
}

int fail(const std::string& why) {
    fprintf(stderr, "wingui_drive: %s\n", why.c_str());
    return 1;
}

// ---- input through the system's queue

HWND focusOf(HWND top) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(top, nullptr), &info) ? info.hwndFocus : nullptr;
}

bool toFront(HWND top) {
    if (GetForegroundWindow() != top) SetForegroundWindow(top);
    return waitFor(5, [top] { return GetForegroundWindow() == top; });
}

void send(std::vector<INPUT> inputs) { SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)); }

INPUT keyInput(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

const std::map<std::string, WORD> kKeyNames = {
    {"enter", VK_RETURN}, {"tab", VK_TAB},   {"down", VK_DOWN},   {"up", VK_UP},        {"escape", VK_ESCAPE},
    {"space", VK_SPACE},  {"home", VK_HOME}, {"end", VK_END},     {"left", VK_LEFT},    {"right", VK_RIGHT},
    {"f4", VK_F4},        {"alt", VK_MENU},  {"shift", VK_SHIFT}, {"ctrl", VK_CONTROL},
};

// "alt+g", "shift+tab", "down", "x": the keys pressed together, modifiers first; empty
// when a name is unknown.
std::vector<WORD> chord(const std::string& spec) {
    std::vector<WORD> keys;
    size_t start = 0;
    while (start <= spec.size()) {
        size_t plus = spec.find('+', start);
        std::string name = spec.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        auto known = kKeyNames.find(name);
        if (known != kKeyNames.end()) {
            keys.push_back(known->second);
        } else if (name.size() == 1 && isalnum(static_cast<unsigned char>(name[0]))) {
            keys.push_back(static_cast<WORD>(toupper(static_cast<unsigned char>(name[0]))));
        } else {
            return {};
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    return keys;
}

bool pressKeys(const std::vector<std::string>& specs) {
    std::vector<INPUT> inputs;
    for (const std::string& spec : specs) {
        std::vector<WORD> keys = chord(spec);
        if (keys.empty()) return false;
        for (WORD key : keys) inputs.push_back(keyInput(key, false));
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) inputs.push_back(keyInput(*key, true));
    }
    send(inputs);
    return true;
}

void typeText(const std::wstring& text) {
    std::vector<INPUT> inputs;
    for (wchar_t c : text)
        for (bool up : {false, true}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = c;
            input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
            inputs.push_back(input);
        }
    send(inputs);
}

INPUT mouseInput(POINT at, DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE | flags;
    return input;
}

// One notch of the wheel where the mouse is: up for a positive `delta`.
INPUT wheelInput(int delta) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.mouseData = static_cast<DWORD>(delta);
    input.mi.dwFlags = MOUSEEVENTF_WHEEL;
    return input;
}

// A click is never the second half of a double click: it waits until the last input is
// older than the double-click time.
void clickAt(POINT at) {
    LASTINPUTINFO last{};
    last.cbSize = sizeof last;
    waitFor(2, [&last] { return !GetLastInputInfo(&last) || GetTickCount() - last.dwTime > GetDoubleClickTime(); });
    send({mouseInput(at, 0), mouseInput(at, MOUSEEVENTF_LEFTDOWN), mouseInput(at, MOUSEEVENTF_LEFTUP)});
}

POINT centreOf(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

RECT screenRect(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    return r;
}

bool hasClass(HWND window, const wchar_t* name) {
    wchar_t own[64] = {0};
    return window != nullptr && GetClassNameW(window, own, 64) && lstrcmpiW(own, name) == 0;
}

// A shown window of class `name` that the thread of `of` made.
struct ClassSearch {
    const wchar_t* name;
    DWORD thread;
    HWND found;
};

BOOL CALLBACK matchClass(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<ClassSearch*>(data);
    if (!hasClass(window, search->name) || !IsWindowVisible(window) ||
        GetWindowThreadProcessId(window, nullptr) != search->thread)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND shownWindowOfClass(const wchar_t* name, HWND of) {
    ClassSearch search{name, GetWindowThreadProcessId(of, nullptr), nullptr};
    EnumWindows(matchClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The open list of a combo box: a window of its own (GetComboBoxInfo does not reach into
// another process under Wine), the one list of its thread that is shown.
HWND openListOf(HWND combo) { return shownWindowOfClass(L"ComboLBox", combo); }

bool dropped(HWND combo) { return SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) != FALSE; }

int choose(HWND top, HWND combo, const std::string& prefix, const std::string& how) {
    std::vector<std::string> items = itemsOf(combo);
    int wanted = -1;
    for (size_t i = 0; i < items.size() && wanted < 0; ++i)
        if (items[i].compare(0, prefix.size(), prefix) == 0) wanted = static_cast<int>(i);
    if (wanted < 0) return fail("no item starting with " + prefix);
    if (!IsWindowEnabled(combo)) return fail("the list is dimmed");
    if (!toFront(top)) return fail("the window does not come to the front");
    clickAt(centreOf(screenRect(combo)));
    if (!waitFor(5, [combo] { return dropped(combo); })) return fail("the list does not open");
    HWND list = nullptr;
    if (!waitFor(2, [&] { return (list = openListOf(combo)) != nullptr; })) return fail("the open list is not shown");
    if (how == "mouse") {
        // The list is marked open a moment before it is placed and shown.
        RECT item;
        bool inSight = waitFor(2, [&] {
            RECT shown;
            SendMessageW(list, LB_GETITEMRECT, wanted, reinterpret_cast<LPARAM>(&item));
            GetClientRect(list, &shown);
            return item.top >= shown.top && item.bottom <= shown.bottom;
        });
        if (!inSight) return fail("the item is not in view in the open list");
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&item), 2);
        clickAt(centreOf(item));
    } else if (how == "keys") {
        int at = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
        std::vector<std::string> keys;
        for (int i = std::max(at, -1); i < wanted; ++i) keys.push_back("down");
        for (int i = at; i > wanted; --i) keys.push_back("up");
        keys.push_back("enter");
        pressKeys(keys);
    } else {
        return fail("choose by mouse or keys, not " + how);
    }
    return waitFor(5, [combo] { return !dropped(combo); }) ? 0 : fail("the list stays open");
}

// ---- what the window shows of its controls

struct Visit {
    std::set<HWND> seen;
    std::vector<std::string> hidden;  // controls the keyboard reached out of view
};

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

RECT clientOnScreen(HWND window) {
    RECT r;
    GetClientRect(window, &r);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT workAreaOf(HWND window) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
    return info.rcWork;
}

std::string rectText(const RECT& r) {
    char text[80];
    snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return text;
}

std::string describe(HWND control) {
    char text[64];
    snprintf(text, sizeof text, "control %d", GetDlgCtrlID(control) - kWin32ControlIdBase);
    return text;
}

BOOL CALLBACK collectStops(HWND child, LPARAM data) {
    auto* stops = reinterpret_cast<std::vector<HWND>*>(data);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if ((style & WS_TABSTOP) && IsWindowVisible(child) && IsWindowEnabled(child) &&
        GetDlgCtrlID(child) > kWin32ControlIdBase)
        stops->push_back(child);
    return TRUE;
}

BOOL CALLBACK collectShown(HWND child, LPARAM data) {
    auto* shown = reinterpret_cast<std::vector<HWND>*>(data);
    if (IsWindowVisible(child) && GetDlgCtrlID(child) > kWin32ControlIdBase) shown->push_back(child);
    return TRUE;
}

// The controls whose rectangles lie wholly in the window's client area now.
std::set<HWND> inView(HWND top) {
    std::vector<HWND> shown;
    EnumChildWindows(top, collectShown, reinterpret_cast<LPARAM>(&shown));
    RECT client = clientOnScreen(top);
    std::set<HWND> seen;
    for (HWND control : shown) {
        if (inside(screenRect(control), client)) seen.insert(control);
    }
    return seen;
}

int idOfFocus(HWND top);

int reach(HWND top) {
    RECT area = workAreaOf(top);
    RECT frame = screenRect(top);
    if (!inside(frame, area)) {
        char text[160];
        snprintf(text, sizeof text, "the window (%ld,%ld)-(%ld,%ld) leaves the work area (%ld,%ld)-(%ld,%ld)",
                 frame.left, frame.top, frame.right, frame.bottom, area.left, area.top, area.right, area.bottom);
        return fail(text);
    }
    if (!toFront(top)) return fail("the window does not come to the front");
    std::vector<HWND> stops;
    EnumChildWindows(top, collectStops, reinterpret_cast<LPARAM>(&stops));
    std::set<HWND> reached;
    std::vector<std::string> problems;
    // Tab round the window once and a little more; each control it reaches must be in view.
    for (size_t i = 0; i <= stops.size(); ++i) {
        HWND before = focusOf(top);
        pressKeys({"tab"});
        waitFor(
            2, [&] { return focusOf(top) != before; }, 5);
        HWND now = focusOf(top);
        // An entry of a combo box's own is the combo box's.
        if (now != nullptr && GetDlgCtrlID(now) <= kWin32ControlIdBase) now = GetParent(now);
        if (now == nullptr || !reached.insert(now).second) continue;
        // The window scrolls it into view as the focus comes.
        if (!waitFor(
                1, [&] { return inView(top).count(now) != 0; }, 5))
            problems.push_back(describe(now) + " at " + rectText(screenRect(now)) + " has the focus out of view in " +
                               rectText(clientOnScreen(top)));
    }
    for (HWND stop : stops)
        if (reached.count(stop) == 0) problems.push_back(describe(stop) + " is never reached by Tab");
    // The wheel over the window brings the last row and the first into view. It turns the
    // control with the focus, and a list would change its choice: a button takes the focus
    // first.
    for (size_t i = 0; i <= stops.size() && !hasClass(focusOf(top), L"Button"); ++i) {
        HWND before = focusOf(top);
        pressKeys({"tab"});
        waitFor(
            2, [&] { return focusOf(top) != before; }, 5);
    }
    std::vector<HWND> shown;
    EnumChildWindows(top, collectShown, reinterpret_cast<LPARAM>(&shown));
    auto lowest = std::max_element(shown.begin(), shown.end(),
                                   [](HWND a, HWND b) { return screenRect(a).bottom < screenRect(b).bottom; });
    auto highest = std::min_element(shown.begin(), shown.end(),
                                    [](HWND a, HWND b) { return screenRect(a).top < screenRect(b).top; });
    // Over the window's own margin: a dimmed control under the mouse takes the wheel
    // without passing it on.
    RECT client = clientOnScreen(top);
    POINT margin{client.left + 2, (client.top + client.bottom) / 2};
    for (auto [end, wheel] : {std::pair{lowest, -WHEEL_DELTA}, std::pair{highest, WHEEL_DELTA}}) {
        if (end == shown.end()) continue;
        HWND control = *end;
        send({mouseInput(margin, 0)});
        // The edge of the window's content that control makes comes into view, a notch at a
        // time: Wine merges the notches waiting in the queue.
        auto edgeShown = [&] {
            RECT r = screenRect(control);
            LONG edge = wheel < 0 ? r.bottom : r.top;
            return edge >= client.top && edge <= client.bottom;
        };
        for (int notch = 0; notch < 40 && !edgeShown(); ++notch) {
            LONG before = screenRect(control).top;
            send({wheelInput(wheel)});
            waitFor(
                0.5, [&] { return screenRect(control).top != before; }, 5);
        }
        if (!edgeShown())
            problems.push_back(describe(control) + " at " + rectText(screenRect(control)) +
                               " does not come into view with the wheel in " + rectText(client));
    }
    for (const std::string& problem : problems) fprintf(stderr, "wingui_drive: %s\n", problem.c_str());
    return problems.empty() ? 0 : 1;
}

void printRect(const RECT& r) { printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top); }

int idOfFocus(HWND top) {
    HWND focus = focusOf(top);
    if (focus != nullptr && GetDlgCtrlID(focus) <= kWin32ControlIdBase) focus = GetParent(focus);
    return focus != nullptr && IsChild(top, focus) ? GetDlgCtrlID(focus) - kWin32ControlIdBase : 0;
}

// ---- what a user reads off the screen: a control's hint, a message box and its icon

// The mouse rests on the control until its hint shows; its text, or "" when none shows.
std::string hintOf(HWND control) {
    RECT r = screenRect(control);
    POINT at = centreOf(r);
    send({mouseInput(POINT{at.x - 3, at.y}, 0)});
    send({mouseInput(at, 0)});
    HWND tip = nullptr;
    std::string text;
    waitFor(5, [&] {
        tip = shownWindowOfClass(L"tooltips_class32", control);
        text = tip != nullptr ? textOf(tip) : "";
        return !text.empty();
    });
    return text;
}

// The colour most of a window's pixels on the screen have: "red", "yellow", "blue",
// "white", "grey", "black" (nothing painted there yet) or "other".
std::string mainColourOf(HWND window) {
    RECT r = screenRect(window);
    HDC screen = GetDC(nullptr);
    std::map<std::string, int> counts;
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) {
            COLORREF c = GetPixel(screen, x, y);
            int red = GetRValue(c), green = GetGValue(c), blue = GetBValue(c);
            int spread = std::max({red, green, blue}) - std::min({red, green, blue});
            const char* name = "other";
            if (red > 150 && green < 110 && blue < 110)
                name = "red";
            else if (red > 170 && green > 150 && blue < 100)
                name = "yellow";
            else if (blue > 150 && red < 120)
                name = "blue";
            else if (spread < 30)
                name = red > 230 ? "white" : red < 40 ? "black" : "grey";
            ++counts[name];
        }
    ReleaseDC(nullptr, screen);
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    return most == counts.end() ? "black" : most->first;
}

// The colour of a control once it is painted.
std::string paintedColourOf(HWND window) {
    std::string colour;
    waitFor(2, [&] { return (colour = mainColourOf(window)) != "black"; });
    return colour;
}

bool isIcon(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

BOOL CALLBACK findIcon(HWND child, LPARAM data) {
    if (!hasClass(child, L"Static") || !isIcon(child)) return TRUE;
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
}

BOOL CALLBACK collectTexts(HWND child, LPARAM data) {
    if (hasClass(child, L"Static") && !isIcon(child)) *reinterpret_cast<std::string*>(data) += textOf(child);
    return TRUE;
}

// A message box of the window's: its title, text and the colour of its icon, a line each;
// then the key `answer` (when given) pressed in it, and the box gone.
int box(HWND top, double seconds, const std::string& answer) {
    HWND dialog = nullptr;
    if (!waitFor(seconds, [&] { return (dialog = shownWindowOfClass(L"#32770", top)) != nullptr; }))
        return fail("no message box");
    HWND icon = nullptr;
    EnumChildWindows(dialog, findIcon, reinterpret_cast<LPARAM>(&icon));
    std::string text;
    EnumChildWindows(dialog, collectTexts, reinterpret_cast<LPARAM>(&text));
    std::string colour = icon != nullptr ? paintedColourOf(icon) : "none";
    printf("%s\n%s\nicon: %s\n", textOf(dialog).c_str(), text.c_str(), colour.c_str());
    if (answer.empty()) return 0;
    if (!toFront(dialog)) return fail("the message box does not come to the front");
    if (!pressKeys({answer})) return fail("unknown key " + answer);
    return waitFor(5, [dialog] { return !IsWindowVisible(dialog); }) ? 0 : fail("the message box stays");
}

// Commands on a whole window.
int windowCommand(const std::vector<std::string>& a, HWND top) {
    const std::string& command = a[1];
    if (command == "close" && a.size() == 3) return PostMessageW(top, WM_CLOSE, 0, 0) ? 0 : fail("cannot close");
    if (command == "keys" && a.size() >= 4) {
        if (!toFront(top)) return fail("the window does not come to the front");
        return pressKeys(std::vector<std::string>(a.begin() + 3, a.end())) ? 0 : fail("unknown keys");
    }
    if (command == "focus" && a.size() == 3) {
        printf("%d\n", idOfFocus(top));
        return 0;
    }
    if (command == "wait-focus" && a.size() == 5) {
        int id = atoi(a[3].c_str());
        if (waitFor(atof(a[4].c_str()), [&] { return idOfFocus(top) == id; })) return 0;
        return fail("control " + a[3] + " does not get the focus; it is on " + std::to_string(idOfFocus(top)));
    }
    if (command == "place" && a.size() == 3) {
        printRect(screenRect(top));
        return 0;
    }
    if (command == "area" && a.size() == 3) {
        printRect(workAreaOf(top));
        return 0;
    }
    if (command == "reach" && a.size() == 3) return reach(top);
    if (command == "box" && (a.size() == 4 || a.size() == 5))
        return box(top, atof(a[3].c_str()), a.size() == 5 ? a[4] : "");
    if (command == "apart" && a.size() == 4) {
        HWND other = topWindow(a[3]);
        if (other == nullptr) return fail("no window " + a[3]);
        RECT one = screenRect(top);
        RECT two = screenRect(other);
        RECT area = workAreaOf(top);
        RECT both;
        std::string where =
            a[2] + " " + rectText(one) + ", " + a[3] + " " + rectText(two) + ", work area " + rectText(area);
        if (!inside(one, area) || !inside(two, area)) return fail("a window leaves the work area: " + where);
        if (IntersectRect(&both, &one, &two)) return fail("the windows overlap: " + where);
        return 0;
    }
    return -1;
}

int run(const std::vector<std::string>& a) {
    const std::string& command = a[1];
    if (command == "wait-window" && a.size() == 4)
        return waitFor(atof(a[3].c_str()), [&] { return topWindow(a[2]) != nullptr; }) ? 0 : fail("no window " + a[2]);
    if (command == "gone" && a.size() == 4)
        return waitFor(atof(a[3].c_str()),
                       [&] { return FindWindowW(kWin32PanelClass, titleOf(a[2]).c_str()) == nullptr; })
                   ? 0
                   : fail("the window " + a[2] + " is still there");
    if (a.size() < 3) return fail("what to do with " + command + "?");
    HWND top = topWindow(a[2]);
    if (top == nullptr) return fail("no window " + a[2]);
    int status = windowCommand(a, top);
    if (status >= 0) return status;
    if (a.size() < 4) return fail("what to do with " + command + "?");
    HWND control = controlOf(a[2], atoi(a[3].c_str()));
    if (command == "wait-text" && a.size() == 6) {
        bool found = waitFor(atof(a[5].c_str()), [&] {
            HWND now = controlOf(a[2], atoi(a[3].c_str()));
            return now != nullptr && textOf(now).find(a[4]) != std::string::npos;
        });
        if (found) return 0;
        HWND now = controlOf(a[2], atoi(a[3].c_str()));
        return fail("control " + a[3] + " does not show \"" + a[4] + "\" but \"" + (now ? textOf(now) : "") + "\"");
    }
    if (control == nullptr) return fail("no control " + a[3] + " in " + a[2]);
    if (command == "click" && a.size() == 4) {
        if (!IsWindowEnabled(control)) return fail("control " + a[3] + " is dimmed");
        SendMessageW(control, BM_CLICK, 0, 0);
        return 0;
    }
    if (command == "set-text" && a.size() == 5) {
        std::wstring text = widen(a[4]);
        SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageW(control, WM_KEYDOWN, VK_RETURN, 1);
        return 0;
    }
    if (command == "type" && a.size() >= 5) {
        if (!IsWindowEnabled(control)) return fail("control " + a[3] + " is dimmed");
        if (!toFront(top)) return fail("the window does not come to the front");
        clickAt(centreOf(screenRect(control)));
        if (!waitFor(5, [&] { return focusOf(top) == control; })) return fail("a click does not focus the entry");
        pressKeys({"home", "shift+end"});
        typeText(widen(a[4]));
        return pressKeys(std::vector<std::string>(a.begin() + 5, a.end())) ? 0 : fail("unknown keys");
    }
    if (command == "choose" && a.size() == 6) return choose(top, control, a[4], a[5]);
    if (command == "press" && a.size() == 4) {
        if (!toFront(top)) return fail("the window does not come to the front");
        clickAt(centreOf(screenRect(control)));
        return 0;
    }
    if (command == "place" && a.size() == 4) {
        printRect(screenRect(control));
        return 0;
    }
    if (command == "items" && a.size() == 4) {
        for (const std::string& item : itemsOf(control)) printf("%s\n", item.c_str());
        return 0;
    }
    if (command == "text" && a.size() == 4) {
        printf("%s\n", textOf(control).c_str());
        return 0;
    }
    if (command == "colour" && a.size() == 4) {
        printf("%s\n", paintedColourOf(control).c_str());
        return 0;
    }
    if (command == "hint" && a.size() == 4) {
        std::string hint = hintOf(control);
        printf("%s\n", hint.c_str());
        return hint.empty() ? fail("no hint shows over control " + a[3]) : 0;
    }
    if (command == "enabled" && a.size() == 4) {
        printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
        return 0;
    }
    return fail("unknown command " + command);
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments = programArguments(argc, argv);
    if (arguments.size() < 2) return fail("no command");
    int status = run(arguments);
    fflush(stdout);
    return status;
}
