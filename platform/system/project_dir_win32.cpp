// The program's folder on Windows: where a portable tool keeps its settings, beside the
// program, unless that folder takes no file (Program Files); then %APPDATA%\ventrik.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/runtime.h"
#include "platform/system/wide_text.h"

namespace {

// Asks twice: the first call, without a buffer, returns the length with the terminator, the second
// the length without it, so the resize drops the terminator. An unset and an empty variable both
// give an empty string.
std::wstring variable(const wchar_t* name) {
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return std::wstring();
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(name, &value[0], size);
    value.resize(size);
    return value;
}

std::wstring executableFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A length equal to the buffer size means the path was cut, so the buffer doubles, from
        // 260 to 520 and on, until the length is smaller.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t separator = path.find_last_of(L"\\/");
    // C:\Tools\app.exe has its last separator at index 8 and gives C:\Tools.
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

bool isFile(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether a file can be made in the folder, told by making one: the folder's access rules
// (and a read-only medium) decide, which no attribute shows.
bool takesFiles(const std::wstring& folder) {
    std::wstring probe = folder + L"\\ventrik-write-test-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // CREATE_NEW refuses a name that exists, so no present file is overwritten, and the
    // delete-on-close flag removes the probe at CloseHandle.
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::wstring applicationDataFolder() {
    std::wstring base = variable(L"APPDATA");
    if (base.empty()) return std::wstring();
    std::wstring folder = base + L"\\ventrik";
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
    return folder;
}

std::string findProjectDir() {
    std::wstring override = variable(L"VENTRIK_HOME");
    if (!override.empty()) return narrow(override);
    std::wstring exe = executableFolder();
    // The ini file is looked for first, so a folder that already holds one is used even when it is
    // read-only, and no probe is made there.
    if (!exe.empty() && (isFile(exe + L"\\ventrik_gui.ini") || takesFiles(exe))) return narrow(exe);
    return narrow(applicationDataFolder());
}

}  // namespace

int GetProjectDir(char* directory, size_t size) {
    if (directory == nullptr || size == 0) return -1;
    directory[0] = '\0';
    std::string folder = findProjectDir();
    // Counted in bytes of the narrowed text plus the terminator; a folder that does not fit is
    // refused whole, and directory stays an empty string.
    if (folder.empty() || folder.size() + 1 > size) return -1;
    memcpy(directory, folder.c_str(), folder.size() + 1);
    return 0;
}

int MakePathname(const char* directory, const char* fileName, char* path, size_t size) {
    if (path == nullptr || size == 0) return -1;
    path[0] = '\0';
    std::string joined = directory;
    // Either separator at the end is kept: C:/data/ and a.txt give C:/data/a.txt, while C:\data
    // gives C:\data\a.txt.
    if (joined.empty() || (joined.back() != '\\' && joined.back() != '/')) joined += '\\';
    joined += fileName;
    if (joined.size() + 1 > size) return -1;
    memcpy(path, joined.c_str(), joined.size() + 1);
    return 0;
}
