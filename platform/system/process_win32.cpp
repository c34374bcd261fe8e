// Child processes by CreateProcessW of this program's own file, with inherited pipe
// handles. Anonymous pipes cannot be waited on, so every pipe has a reader thread that
// blocks in ReadFile and queues what it reads in one inbox; readChildren waits for the
// inbox's event and the stop handler's event together.
#include <windows.h>
// Needs the types windows.h defines:
#include <shellapi.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/process.h"
#include "platform/system/stop_wake.h"
#include "platform/system/wide_text.h"

namespace {

// The exit code kill gives a child: 128 + 9, as a shell shows a process ended by SIGKILL.
constexpr DWORD kKilledExitCode = 137;

int streamIndex(ChildStream stream) { return stream == ChildStream::Output ? 0 : 1; }

struct Queued {
    const void* owner;  // the child's state
    ChildStream stream;
    std::string bytes;
    bool ended;
};

// What the reader threads have read and readChildren has not taken yet. `ready` is set
// while anything is queued.
struct Inbox {
    std::mutex lock;
    std::deque<Queued> queue;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    void put(Queued item) {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(item));
        SetEvent(ready);
    }

    // Removes and returns everything queued for `owners` (all owners when empty).
    std::vector<Queued> take(const std::vector<const void*>& owners) {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<Queued> taken;
        std::deque<Queued> kept;
        for (Queued& item : queue) {
            bool wanted = owners.empty();
            for (const void* owner : owners) wanted = wanted || owner == item.owner;
            if (wanted)
                taken.push_back(std::move(item));
            else
                kept.push_back(std::move(item));
        }
        queue.swap(kept);
        if (queue.empty()) ResetEvent(ready);
        return taken;
    }
};

Inbox& inbox() {
    static Inbox* shared = new Inbox;  // never destroyed: reader threads may outlive main
    return *shared;
}

std::wstring ownFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds blanks or quotes,
// with the backslashes before a quote (and before the closing quote) doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::string lastErrorText() { return windowsErrorText(GetLastError()); }

// A pipe whose write end the child inherits; the read end stays with this process only.
bool makePipe(HANDLE* readEnd, HANDLE* writeEnd) {
    if (!CreatePipe(readEnd, writeEnd, nullptr, 0)) return false;
    SetHandleInformation(*writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return true;
}

void closeHandle(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

void readUntilEnd(HANDLE pipe, const void* owner, ChildStream stream) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        inbox().put(Queued{owner, stream, std::string(buffer, got), false});
    inbox().put(Queued{owner, stream, std::string(), true});
}

// Exactly the three handles the child is to have are inherited, also while another thread
// starts a process of its own.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
                 UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                           handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }
    ~InheritedHandles() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return ready_ ? list_ : nullptr; }

private:
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ready_ = false;
};

// A job that holds the child and kills it when its last handle closes, which the system
// does when this process ends however it ends: a child whose parent was killed would go on
// with a board that no one records, holding a serial number its parent's next run gives
// out again. Null where the system refuses (the child then runs as before).
HANDLE jobEndingWithParent(HANDLE process) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

struct ChildProcess::State {
    HANDLE process = nullptr;
    DWORD id = 0;
    HANDLE stopEvent = nullptr;
    HANDLE job = nullptr;                  // ends the child with this process (its last handle closes)
    HANDLE pipes[2] = {nullptr, nullptr};  // read ends: output, events
    std::thread readers[2];
    bool open[2] = {true, true};
    bool waited = false;
    bool killed = false;
    ChildEnd end;
};

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
    State& s = *state_;
    if (!s.waited) {
        kill();
        wait();
    }
    // The child is gone, so its pipe ends are closed and the readers have come to the end.
    for (std::thread& reader : s.readers)
        if (reader.joinable()) reader.join();
    inbox().take({state_.get()});
    for (HANDLE& pipe : s.pipes) closeHandle(pipe);
    closeHandle(s.stopEvent);
    closeHandle(s.job);
    closeHandle(s.process);
}

bool ChildProcess::streamOpen(ChildStream stream) const { return state_->open[streamIndex(stream)]; }

ChildEnd ChildProcess::wait() {
    State& s = *state_;
    if (s.waited) return s.end;
    WaitForSingleObject(s.process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(s.process, &code);
    s.waited = true;
    if (s.killed && code == kKilledExitCode) {
        s.end.signal = 9;
        s.end.cause = "Killed";
    } else if ((code & 0xF0000000u) == 0xC0000000u) {
        // An NTSTATUS error code: the process died of an exception, as of a signal elsewhere.
        char text[32];
        snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        s.end.cause = text;
    } else {
        s.end.exited = true;
        s.end.exitStatus = static_cast<int>(code);
    }
    return s.end;
}

bool ChildProcess::requestStop() { return !state_->waited && SetEvent(state_->stopEvent); }

bool ChildProcess::kill() {
    if (state_->waited) return false;
    state_->killed = true;
    return TerminateProcess(state_->process, kKilledExitCode) != 0;
}

long ChildProcess::processId() const { return static_cast<long>(state_->id); }

std::unique_ptr<ChildProcess> startSelf(const std::vector<std::string>& arguments, const std::string& eventsOption,
                                        std::string* problem) {
    std::wstring program = ownFile();
    if (program.empty()) {
        *problem = lastErrorText();
        return nullptr;
    }
    HANDLE output[2] = {nullptr, nullptr}, events[2] = {nullptr, nullptr};
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input =
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    auto cleanUp = [&] {
        for (HANDLE* h : {&output[0], &output[1], &events[0], &events[1], &input}) closeHandle(*h);
    };
    if (input == INVALID_HANDLE_VALUE || !makePipe(&output[0], &output[1]) || !makePipe(&events[0], &events[1])) {
        *problem = lastErrorText();
        cleanUp();
        return nullptr;
    }
    // Handles are 32-bit values even in a 64-bit process, so the number fits any int.
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::string& a : arguments) commandLine += L" " + quoted(widen(a));
    commandLine += L" " + quoted(widen(eventsOption)) + L" " + std::to_wstring(reinterpret_cast<uintptr_t>(events[1]));

    InheritedHandles handles({input, output[1], events[1]});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output[1];
    startup.StartupInfo.hStdError = output[1];
    startup.lpAttributeList = handles.list();
    DWORD flags = CREATE_SUSPENDED | (startup.lpAttributeList != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
    PROCESS_INFORMATION created{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &created)) {
        *problem = lastErrorText();
        cleanUp();
        return nullptr;
    }
    auto state = std::make_unique<ChildProcess::State>();
    state->process = created.hProcess;
    state->id = created.dwProcessId;
    state->job = jobEndingWithParent(created.hProcess);
    // Made while the child is suspended, so it exists by the time the child looks for it.
    state->stopEvent = CreateEventW(nullptr, FALSE, FALSE, widen(stopEventName(created.dwProcessId)).c_str());
    ResumeThread(created.hThread);
    CloseHandle(created.hThread);
    closeHandle(output[1]);
    closeHandle(events[1]);
    closeHandle(input);
    state->pipes[0] = output[0];
    state->pipes[1] = events[0];
    const void* owner = state.get();
    state->readers[0] = std::thread(readUntilEnd, output[0], owner, ChildStream::Output);
    state->readers[1] = std::thread(readUntilEnd, events[0], owner, ChildStream::Events);
    return std::make_unique<ChildProcess>(std::move(state));
}

namespace {

// Joins what one call found per stream: all bytes of a stream in one chunk, its end after.
void addChunk(std::vector<ChildChunk>& chunks, ChildProcess* child, const Queued& item) {
    for (ChildChunk& chunk : chunks) {
        if (chunk.child == child && chunk.stream == item.stream && !chunk.ended && !item.ended) {
            chunk.bytes += item.bytes;
            return;
        }
    }
    chunks.push_back(ChildChunk{child, item.stream, item.bytes, item.ended});
}

}  // namespace

std::vector<ChildChunk> readChildren(const std::vector<ChildProcess*>& children, double timeoutSeconds) {
    std::vector<const void*> owners;
    for (ChildProcess* child : children) owners.push_back(child->state_.get());
    std::vector<ChildChunk> chunks;
    std::vector<Queued> taken = inbox().take(owners);
    if (taken.empty() && !owners.empty()) {
        HANDLE events[2] = {inbox().ready, reinterpret_cast<HANDLE>(stopWakeHandle())};
        DWORD count = stopWakeHandle() == -1 ? 1 : 2;
        DWORD timeout = timeoutSeconds > 0 ? static_cast<DWORD>(std::ceil(timeoutSeconds * 1000)) : 0;
        WaitForMultipleObjects(count, events, FALSE, timeout);
        taken = inbox().take(owners);
    }
    for (const Queued& item : taken) {
        for (ChildProcess* child : children) {
            if (child->state_.get() != item.owner) continue;
            if (item.ended) child->state_->open[streamIndex(item.stream)] = false;
            addChunk(chunks, child, item);
        }
    }
    return chunks;
}

bool writeEventsChannel(long long channel, const std::string& text) {
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(channel));
    for (size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!WriteFile(pipe, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr) ||
            written == 0)
            return false;
        done += written;
    }
    return true;
}

std::vector<std::string> programArguments(int, char**) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; wide != nullptr && i < count; ++i) arguments.push_back(narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::string hostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return std::string();
    return narrow(name, length);
}
