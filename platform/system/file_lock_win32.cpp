/*
 * Opens or creates the lock file, waits in LockFileEx, and hands the handle to file_ once the lock
 * is granted; on a failed wait candidate closes it.
 */
#include <windows.h>

#include "platform/system/file_lock.h"
#include "platform/system/wide_text.h"

bool FileLock::lock(const std::string& path, FileError* error) {
    unlock();
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (error != nullptr) *error = FileError{FileProblem::Other, static_cast<int>(code), windowsErrorText(code)};
        return false;
    }
    File candidate = File::adopt(reinterpret_cast<intptr_t>(handle));
    // Offset zero with both length halves at MAXDWORD covers the whole file, and without
    // LOCKFILE_FAIL_IMMEDIATELY the call waits for another holder.
    OVERLAPPED whole{};
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        DWORD code = GetLastError();
        if (error != nullptr) *error = FileError{FileProblem::Other, static_cast<int>(code), windowsErrorText(code)};
        return false;
    }
    file_ = std::move(candidate);
    return true;
}
