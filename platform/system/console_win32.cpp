// Stop requests from the console (Ctrl+C, Ctrl+Break) and from a parent's named event, and
// the console's width and text handling.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/system/console.h"
#include "platform/system/stop_wake.h"
#include "platform/system/wide_text.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

std::atomic<int> requests{0};
std::atomic<StopCallback> callback{nullptr};
std::atomic<bool> handling{false};
HANDLE wakeEvent = nullptr;      // set per request; lives as long as the program
HANDLE parentRequest = nullptr;  // the event a parent sets, when this is a started child
HANDLE parentRequestWait = nullptr;

void onStopRequest() {
    requests.fetch_add(1);
    StopCallback onStop = callback.load();
    if (onStop != nullptr) onStop();
    SetEvent(wakeEvent);
}

// Runs on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD type) {
    if (!handling.load() || (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)) return FALSE;
    onStopRequest();
    return TRUE;
}

VOID CALLBACK onParentRequest(PVOID, BOOLEAN) {
    if (handling.load()) onStopRequest();
}

// A child of startSelf finds the event its parent made for it under its own process id.
void watchParentRequests() {
    if (parentRequest != nullptr) return;
    parentRequest = OpenEventW(SYNCHRONIZE, FALSE, widen(stopEventName(GetCurrentProcessId())).c_str());
    if (parentRequest == nullptr) return;
    if (!RegisterWaitForSingleObject(&parentRequestWait, parentRequest, onParentRequest, nullptr, INFINITE,
                                     WT_EXECUTEDEFAULT)) {
        CloseHandle(parentRequest);
        parentRequest = nullptr;
    }
}

HANDLE consoleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

void enableEscapes(FILE* stream) {
    HANDLE console = consoleOf(stream);
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode)) SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

// A program started without a standard handle (a detached process, a handle closed by the
// caller) has no descriptor behind the stream, or one whose handle is gone.
bool streamClosed(FILE* stream, DWORD which) {
    HANDLE handle = GetStdHandle(which);
    return _fileno(stream) < 0 || handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           _get_osfhandle(_fileno(stream)) == -1;
}

}  // namespace

std::string stopEventName(unsigned long processId) { return "Local\\ventrik-stop-" + std::to_string(processId); }

bool installStopHandler(StopCallback onStop, std::string* problem) {
    if (wakeEvent == nullptr) wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wakeEvent == nullptr) {
        if (problem != nullptr) *problem = windowsErrorText(GetLastError());
        return false;
    }
    requests.store(0);
    callback.store(onStop);
    handling.store(true);
    // A program started with Ctrl+C ignored (a process group of its own) takes it again.
    SetConsoleCtrlHandler(nullptr, FALSE);
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
        if (problem != nullptr) *problem = windowsErrorText(GetLastError());
        handling.store(false);
        return false;
    }
    watchParentRequests();
    return true;
}

void removeStopHandler() {
    handling.store(false);
    callback.store(nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

int stopRequestCount() { return requests.load(); }

void ignoreBrokenPipes() {}

bool holdStandardStreams() {
    bool outputClosed = false;
    struct Standard {
        FILE* stream;
        DWORD which;
        const char* mode;
    };
    for (const Standard& s : {Standard{stdin, STD_INPUT_HANDLE, "rb"}, Standard{stdout, STD_OUTPUT_HANDLE, "wb"},
                              Standard{stderr, STD_ERROR_HANDLE, "wb"}}) {
        if (!streamClosed(s.stream, s.which)) continue;
        if (freopen("NUL", s.mode, s.stream) != nullptr)
            SetStdHandle(s.which, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s.stream))));
        outputClosed = outputClosed || s.stream == stdout;
    }
    return outputClosed;
}

bool isTerminal(FILE* stream) {
    DWORD mode = 0;
    return GetConsoleMode(consoleOf(stream), &mode) != 0;
}

int terminalWidth(FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(consoleOf(stream), &info)) return 0;
    int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 1 ? width : 0;
}

bool isSystemHelpSwitch(const std::string& argument) { return argument == "/?" || argument == "-?"; }

void prepareConsoleOutput() {
    SetConsoleOutputCP(CP_UTF8);
    enableEscapes(stdout);
    enableEscapes(stderr);
    // The bytes written are the bytes that arrive, as on POSIX: no "\n" grows a "\r".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

intptr_t stopWakeHandle() { return wakeEvent == nullptr ? -1 : reinterpret_cast<intptr_t>(wakeEvent); }

void clearStopWake() {}
