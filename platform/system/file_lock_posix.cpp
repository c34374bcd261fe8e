/*
 * Opens the lock file, waits in flock, and stores the descriptor in file_ once the lock is won, so
 * held() stays false after a failure.
 */
#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/system/file_lock.h"

bool FileLock::lock(const std::string& path, FileError* error) {
    unlock();
    int opened = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (opened < 0) {
        int code = errno;
        if (error != nullptr) *error = FileError{FileProblem::Other, code, systemErrorText(code)};
        return false;
    }
    File candidate = File::adopt(opened);
    while (flock(opened, LOCK_EX) != 0) {
        // A signal ended the wait without the lock, so it starts again.
        if (errno == EINTR) continue;
        int code = errno;
        if (error != nullptr) *error = FileError{FileProblem::Other, code, systemErrorText(code)};
        return false;
    }
    file_ = std::move(candidate);
    return true;
}
