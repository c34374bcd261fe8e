// A lock that processes of one machine take by the name of a file, so that what several
// of them read and rewrite (a spool of records that one empties while another adds to it)
// is changed by one at a time. The lock is the system's own (flock; LockFileEx): it goes
// with the process that holds it, also when that process is killed, so no stale lock is
// ever left to clear by hand. The file itself stays empty and is never removed, since a
// process waiting on the old file would hold a lock nobody else sees.
#pragma once

#include <string>

#include "platform/system/files.h"

class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { unlock(); }

    // Creates `path` when it is not there (never through a symbolic link) and waits until
    // this process holds the lock on it. Returns true, or false with `error` filled.
    bool lock(const std::string& path, FileError* error = nullptr);
    bool held() const { return file_.isOpen(); }
    void unlock() { file_.close(); }

private:
    File file_;
};
