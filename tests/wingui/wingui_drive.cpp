// Works ventrik_gui.exe from outside, as a user would, for the end-to-end flows under Wine:
//   wingui_drive COMMAND [ARGUMENTS]   (prints what it reads; exit status 1 when it fails)
// Controls are named by their identifiers (ui/ventrik_gui_ids.h) within a top-level window
// named by its title ("main" is the main window).
//   wait-window TITLE SECONDS       until the window is shown
//   click TITLE ID                  a click on a button or check box
//   set-text TITLE ID TEXT          types TEXT into an entry and presses Enter
//   select TITLE ID PREFIX          picks the first list item that starts with PREFIX
//   items TITLE ID                  the list's items, one a line
//   text TITLE ID                   the control's text (a lamp: its label)
//   enabled TITLE ID                "1" or "0"
//   wait-text TITLE ID TEXT SECONDS until the control's text holds TEXT
//   key TITLE VK                    a key press (virtual-key code) sent to the window's focus
//   close TITLE                     the close box
//   gone TITLE SECONDS              until no window has the title
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    wchar_t text[4096] = {0};
    SendMessageW(window, WM_GETTEXT, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(text));
    return narrow(text);
}

// Polls `ready` every 50 ms until it holds or `seconds` have passed.
template <typename F>
bool waitFor(double seconds, F ready) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void notifyParent(HWND control, int code) {
    PostMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                 reinterpret_cast<LPARAM>(control));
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

int run(const std::vector<std::string>& a) {
    const std::string& command = a[1];
    if (command == "wait-window" && a.size() == 4)
        return waitFor(atof(a[3].c_str()), [&] { return topWindow(a[2]) != nullptr; }) ? 0 : fail("no window " + a[2]);
    if (command == "gone" && a.size() == 4)
        return waitFor(atof(a[3].c_str()),
                       [&] { return FindWindowW(kWin32PanelClass, titleOf(a[2]).c_str()) == nullptr; })
                   ? 0
                   : fail("the window " + a[2] + " is still there");
    if (command == "close" && a.size() == 3) {
        HWND top = topWindow(a[2]);
        return top != nullptr && PostMessageW(top, WM_CLOSE, 0, 0) ? 0 : fail("no window " + a[2]);
    }
    if (command == "key" && a.size() == 4) {
        HWND top = topWindow(a[2]);
        if (top == nullptr) return fail("no window " + a[2]);
        UINT key = static_cast<UINT>(strtoul(a[3].c_str(), nullptr, 0));
        // The window's thread, like a key press on it, gives the key to its focus.
        DWORD thread = GetWindowThreadProcessId(top, nullptr);
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        HWND focus = GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr ? info.hwndFocus : top;
        PostMessageW(focus, WM_KEYDOWN, key, 1);
        PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
        return 0;
    }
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
    if (command == "select" && a.size() == 5) {
        std::vector<std::string> items = itemsOf(control);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].compare(0, a[4].size(), a[4]) != 0) continue;
            SendMessageW(control, CB_SETCURSEL, i, 0);
            notifyParent(control, CBN_SELCHANGE);
            return 0;
        }
        return fail("no item starting with " + a[4]);
    }
    if (command == "items" && a.size() == 4) {
        for (const std::string& item : itemsOf(control)) printf("%s\n", item.c_str());
        return 0;
    }
    if (command == "text" && a.size() == 4) {
        printf("%s\n", textOf(control).c_str());
        return 0;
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
