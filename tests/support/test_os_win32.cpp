/*
 * Does the same work with Windows calls. Its pipe lives in the system's pipe namespace, not in a
 * folder, and exists only while a server handle is open, so the handles are kept in a map.
 */
#include <windows.h>

#include <cstdlib>
#include <map>

#include "platform/system/wide_text.h"
#include "tests/support/test_os.h"

namespace {

// The server ends of the pipes made here, by path; they live as long as the test program.
std::map<std::string, HANDLE>& pipeServers() {
    static std::map<std::string, HANDLE> servers;
    return servers;
}

}  // namespace

// The C runtime takes an empty value as a removal, so an empty `value` leaves no variable, where
// POSIX would keep an empty one.
void setEnvironment(const std::string& name, const std::string& value) {
    _wputenv_s(widen(name).c_str(), widen(value).c_str());
}

void clearEnvironment(const std::string& name) { _wputenv_s(widen(name).c_str(), L""); }

std::string makeWaitingPipe(const std::string&, const std::string& name) {
    // The process id keeps test programs running side by side apart: "x" in process 4242 gives
    // \\.\pipe\x-4242.
    std::string path = "\\\\.\\pipe\\" + name + "-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(widen(path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                     0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return std::string();
    // Closing this handle would remove the pipe and leave `path` naming nothing.
    pipeServers()[path] = server;
    return path;
}

void releaseWaitingPipe(const std::string& path) {
    HANDLE client = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
}

std::vector<std::string> specialDevices() { return {"NUL", "COM1", "\\\\.\\COM1"}; }

std::string missingFileText() { return windowsErrorText(ERROR_FILE_NOT_FOUND); }

// A caller must take -1 as unknown, not as closed.
int openInThisProcess(const std::string&) { return -1; }
