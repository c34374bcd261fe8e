// Files and folders over POSIX calls. Paths are bytes to the kernel, so UTF-8 passes as is.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/files.h"

namespace {

// ENOTDIR counts as NotFound because a path that goes through a plain file, such as notes.txt/x,
// names nothing. examinePath relies on this mapping to tell Missing from Unknown, so a code moved
// here changes its answer too.
FileProblem problemOf(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR: return FileProblem::NotFound;
        case EEXIST: return FileProblem::Exists;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY: return FileProblem::Denied;
        default: return FileProblem::Other;
    }
}

// Fills `error` (when given) from errno and returns false, so failures read as one line.
bool fail(FileError* error, int code) {
    // The code comes in as an argument, so that a caller can save errno before another call
    // changes it.
    if (error != nullptr) *error = FileError{problemOf(code), code, systemErrorText(code)};
    return false;
}

// No system call failed here, so errno is not consulted and the code stays 0.
bool notRegular(FileError* error) {
    if (error != nullptr) *error = FileError{FileProblem::NotRegular, 0, "not a regular file"};
    return false;
}

PathKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::Regular;
    if (S_ISDIR(mode)) return PathKind::Folder;
    if (S_ISFIFO(mode)) return PathKind::Fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return PathKind::Device;
    if (S_ISSOCK(mode)) return PathKind::Socket;
    if (S_ISLNK(mode)) return PathKind::Link;
    return PathKind::Unknown;
}

// A closed File gives -1, which the system calls refuse with EBADF.
int fd(const File& file) { return static_cast<int>(file.native()); }

// Both "a" and "a/" joined with "b" give "a/b". An empty folder would give "/b", in the root,
// which is why the "." that folderOfPath returns for a bare name matters.
std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

Error<FileProblem> systemFailure(int code) { return Error<FileProblem>{problemOf(code), systemErrorText(code)}; }

Result<void, FileProblem> lockOperation(int descriptor, int operation) {
    // A signal can end the wait for a lock with EINTR; the same operation is then asked for again,
    // and other errors go back to the caller.
    while (flock(descriptor, operation) != 0)
        if (errno != EINTR) return systemFailure(errno);
    return {};
}

}  // namespace

std::string systemErrorText(int code) { return strerror(code); }

PathFacts examinePath(const std::string& path, bool followLinks, FileError* error) {
    PathFacts facts;
    struct stat info;
    int result = followLinks ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    if (result != 0) {
        // Saved first, since building the error text may change errno and the code is needed again
        // for the kind.
        int code = errno;
        fail(error, code);
        // ENOENT gives Missing, while EACCES from a folder that may not be searched gives Unknown.
        // The error is filled in both cases.
        facts.kind = problemOf(code) == FileProblem::NotFound ? PathKind::Missing : PathKind::Unknown;
        return facts;
    }
    facts.kind = kindOf(info.st_mode);
    facts.size = static_cast<uint64_t>(info.st_size);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
    // 0100644 becomes 0644.
    facts.permissions = static_cast<int>(info.st_mode & 07777);
    facts.readOnly = (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // The cast comes before the multiplication so that it runs in 64 bits: 1700000000 seconds
    // become 1.7e18, well below the limit of about 9.2e18.
    facts.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return facts;
}

// A failure of this close is lost; a writer that must know of it calls close itself first.
File::~File() { close(); }

// The source is marked closed, so that one object alone closes the descriptor.
File::File(File&& other) noexcept : native_(other.native_) { other.native_ = kClosed; }

File& File::operator=(File&& other) noexcept {
    // Without this check a move onto itself would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = kClosed;
    }
    return *this;
}

File File::adopt(intptr_t native) {
    File file;
    file.native_ = native;
    return file;
}

long long File::read(void* buffer, size_t count, FileError* error) {
    for (;;) {
        ssize_t n = ::read(fd(*this), buffer, count);
        if (n >= 0) return n;
        if (errno != EINTR) {
            fail(error, errno);
            return -1;
        }
    }
}

long long File::readAt(uint64_t offset, void* buffer, size_t count, FileError* error) {
    for (;;) {
        // pread takes the position as an argument and leaves the file's own position alone, so
        // here a later read is not disturbed.
        ssize_t n = pread(fd(*this), buffer, count, static_cast<off_t>(offset));
        if (n >= 0) return n;
        if (errno != EINTR) {
            fail(error, errno);
            return -1;
        }
    }
}

bool File::writeAll(const void* data, size_t count, FileError* error) {
    const char* bytes = static_cast<const char*>(data);
    // A write may take part of the bytes, and the next one goes on from there: of 10000 bytes with
    // 4096 taken, it starts at byte 4096 with 5904 left. A count of 0 succeeds without a call.
    for (size_t done = 0; done < count;) {
        ssize_t n = ::write(fd(*this), bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, errno);
        // A write that takes nothing sets no errno, and trying again could loop forever, so it is
        // reported as a full disk.
        if (n == 0) return fail(error, ENOSPC);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool File::flushToDisk(FileError* error) {
    while (fsync(fd(*this)) != 0)
        if (errno != EINTR) return fail(error, errno);
    return true;
}

bool File::setPermissions(int mode, FileError* error) {
    if (mode < 0) {
        // The umask can only be read by setting it; it is put back at once.
        mode_t mask = umask(0);
        umask(mask);
        // With a umask of 022 this gives 0644, the mode a plain open with 0666 would have given.
        mode = static_cast<int>(0666 & ~mask);
    }
    // fchmod is not narrowed by the umask, so the mode is set as given.
    if (fchmod(fd(*this), static_cast<mode_t>(mode)) != 0) return fail(error, errno);
    return true;
}

Result<void, FileProblem> File::lockExclusive() { return lockOperation(fd(*this), LOCK_EX); }

Result<void, FileProblem> File::unlock() { return lockOperation(fd(*this), LOCK_UN); }

bool File::close(FileError* error) {
    if (native_ == kClosed) return true;
    int result = ::close(fd(*this));
    // Marked closed even when the close failed: on Linux the descriptor is gone by then, and
    // closing the number again could hit a file opened since. For the same reason EINTR is not
    // retried.
    native_ = kClosed;
    if (result != 0) return fail(error, errno);
    return true;
}

Result<File, FileProblem> duplicateStandardOutput() {
    // The copy is closed on exec, so a started program does not inherit it. It shares its file
    // position with standard output.
    int copy = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return systemFailure(errno);
    return File::adopt(copy);
}

bool openRegularFileForReading(const std::string& path, File* file, uint64_t* size, FileError* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return fail(error, errno);
    if (!S_ISREG(info.st_mode)) return notRegular(error);
    // O_NONBLOCK covers a FIFO or device swapped in after the look.
    int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return fail(error, errno);
    // From here candidate owns the descriptor, so a refusal below closes it and leaves *file as it
    // was.
    File candidate = File::adopt(opened);
    // fstat asks about the file that was opened, not about the name, which may lead elsewhere by
    // now.
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) return notRegular(error);
    *size = static_cast<uint64_t>(info.st_size);
    *file = std::move(candidate);
    return true;
}

bool openFileForAppending(const std::string& path, File* file, uint64_t* size, FileError* error) {
    // O_NONBLOCK: a FIFO swapped in after the look fails the open instead of waiting.
    int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return notRegular(error);
    } else if (errno == ENOENT) {
        // O_EXCL never creates through a link: a name held by a link that leads nowhere fails.
        if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return notRegular(error);
        // When another program creates the file after the look, the open fails and the caller gets
        // FileProblem::Exists.
        flags |= O_CREAT | O_EXCL;
    } else {
        // Other failures, such as a folder that may not be searched, end here without an attempt
        // to create anything.
        return fail(error, errno);
    }
    // The mode counts just when the file is created, and the umask narrows it: 022 leaves 0644.
    int opened = open(path.c_str(), flags, 0666);
    if (opened < 0) return fail(error, errno);
    File candidate = File::adopt(opened);
    if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) return notRegular(error);
    *size = static_cast<uint64_t>(info.st_size);
    *file = std::move(candidate);
    return true;
}

bool createNewFile(const std::string& path, int permissions, File* file, FileError* error) {
    mode_t mode = permissions >= 0 ? static_cast<mode_t>(permissions) : 0666;
    // The mode governs later opens, not this one, so a file created with 0444 can still be written
    // through this descriptor.
    int opened = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (opened < 0) return fail(error, errno);
    // The umask must not narrow an exact mode (a replaced file keeps its own).
    if (permissions >= 0) fchmod(opened, mode);
    *file = File::adopt(opened);
    return true;
}

bool createTemporaryFile(const std::string& folder, const std::string& prefix, File* file, std::string* path,
                         FileError* error) {
    std::string pattern = joined(folder, prefix + "XXXXXX");
    // mkostemp writes the chosen characters over the six X in place, so pattern holds the real
    // name afterwards. The file starts with mode 0600.
    int opened = mkostemp(&pattern[0], O_CLOEXEC);
    if (opened < 0) return fail(error, errno);
    *file = File::adopt(opened);
    *path = pattern;
    return true;
}

bool replaceFile(const std::string& source, const std::string& target, FileError* error) {
    // rename swaps the name in one step but works within one file system; across two it fails with
    // EXDEV and nothing has moved.
    if (rename(source.c_str(), target.c_str()) != 0) return fail(error, errno);
    // The rename lives in the folder: flush that too, or a power cut can undo it. Best
    // effort, as a folder that cannot be flushed has the new file in place all the same.
    int folder = open(folderOfPath(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        ::close(folder);
    }
    return true;
}

// The open asks for neither O_CREAT nor O_TRUNC, so the test makes no file and empties none.
bool fileWritable(const std::string& path, FileError* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return fail(error, errno);
    if (!S_ISREG(info.st_mode)) return notRegular(error);
    // O_NONBLOCK covers a FIFO or device swapped in after the look.
    int opened = open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return fail(error, errno);
    ::close(opened);
    return true;
}

bool removeFile(const std::string& path, FileError* error) {
    // unlink removes the name itself: for a symbolic link the link goes and its target stays.
    if (unlink(path.c_str()) != 0) return fail(error, errno);
    return true;
}

bool readLink(const std::string& path, std::string* target, FileError* error) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return fail(error, errno);
    // EINVAL is also what readlink reports for something that is no link.
    if (!S_ISLNK(info.st_mode)) return fail(error, EINVAL);
    // st_size is the length of the target, but some links, as in /proc, report 0, and then
    // PATH_MAX is used. The extra byte shows a cut: a target of 10 bytes gets a buffer of 11, so a
    // length of 10 is whole and 11 is not.
    std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return fail(error, errno);
    // A target that fills the buffer may have grown since lstat: not read whole.
    if (length == 0 || static_cast<size_t>(length) >= buffer.size()) return fail(error, ENAMETOOLONG);
    // readlink writes no closing zero, so the length decides where the text ends.
    target->assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

std::string canonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::string deviceIdentity(const std::string& path) {
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))) return "";
    // Character and block devices are numbered apart, hence the letter in front. On Linux
    // /dev/ttyS0 gives "c4:64". st_rdev is the device the node stands for; st_dev would be the
    // file system holding the node.
    return std::string(S_ISCHR(info.st_mode) ? "c" : "b") + std::to_string(major(info.st_rdev)) + ":" +
           std::to_string(minor(info.st_rdev));
}

std::string joinPath(const std::string& folder, const std::string& name) { return joined(folder, name); }

std::string folderOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // "/a/b" gives "/a", and "/b" gives "/" instead of an empty text.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isAbsolutePath(const std::string& path) { return !path.empty() && path[0] == '/'; }
