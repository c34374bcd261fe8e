// Files and folders by UTF-8 path, over the system's own calls: POSIX, or Win32 with the
// path turned into UTF-16 at the call, so that a file in C:\Firmware\Förderband-Ω opens
// like any other. The floors above use these instead of open/stat/rename, so that one
// code path serves both systems; the file that implements them is chosen in CMake.
//
// The calls are made for what the tool does with files: read a file the user named without
// ever waiting on something that is not a file (a FIFO waits for a writer, opening a serial
// device switches its lines), and replace a file so that a crash at any moment leaves
// either the old file or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system/result.h"

// What a path names.
enum class PathKind {
    Missing,  // nothing under that name (or a folder on the way is missing or a file)
    Regular,  // a plain file
    Folder,
    Fifo,    // a named pipe
    Device,  // a character or block device (/dev/ttyS0; NUL, COM1 on Windows)
    Socket,
    Link,    // a symbolic link (Windows: also a junction), when links are not followed
    Unknown  // the system could not tell (a folder on the way that may not be searched)
};

// Why a call failed, as far as callers decide by it.
enum class FileProblem {
    None,
    NotFound,    // the path or a folder on the way does not exist
    Exists,      // something exists under the name that was to be new
    Denied,      // permissions, a read-only file, or a file another program holds
    NotRegular,  // the path names something other than a regular file
    Other
};

struct FileError {
    FileProblem problem = FileProblem::None;
    int code = 0;      // errno, or the Win32 error code; 0 for a refusal of this layer
    std::string text;  // the system's own words ("No such file or directory", "Access is
                       // denied"), or "not a regular file" for a refusal of this layer
};

// The system's words for an error code (errno on POSIX: strerror; a Win32 error code on
// Windows: its message without the closing full stop).
std::string systemErrorText(int code);

// What examinePath tells about a path.
struct PathFacts {
    PathKind kind = PathKind::Missing;
    uint64_t size = 0;      // bytes, for a regular file
    int permissions = 0;    // POSIX mode bits (07777); Windows: 0444 when read-only, else 0666
    bool readOnly = false;  // POSIX: no write bit at all; Windows: the read-only attribute
    // When the contents last changed, in the system's own ticks (POSIX: nanoseconds since
    // 1970; Windows: 100 ns since 1601): only for telling whether a file changed between
    // two looks.
    int64_t modified = 0;
};

// Looks at `path` without opening what it names: following symbolic links (`followLinks`,
// stat) or not (lstat: a link is PathKind::Link). Never blocks on a FIFO or a device.
// kind is Missing when nothing is there, Unknown with `error` filled when the system could
// not tell (then no other field is set).
PathFacts examinePath(const std::string& path, bool followLinks, FileError* error = nullptr);

// An open file: the system's descriptor or handle, closed when the object goes. A File is
// used by one thread at a time.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return native_ != kClosed; }

    // Reads up to `count` bytes at the current position. Returns the number read (fewer
    // than asked only at the end of the file or for a file that shrank), 0 at the end, or
    // -1 with `error` filled. An interrupted read is retried.
    long long read(void* buffer, size_t count, FileError* error = nullptr);

    // Reads up to `count` bytes from `offset` on, as read does; where a later read goes on
    // from is then unspecified. Returns the number read, 0 at or beyond the end, or -1 with
    // `error` filled.
    long long readAt(uint64_t offset, void* buffer, size_t count, FileError* error = nullptr);

    // Writes all `count` bytes. Returns true, or false with `error` filled when the system
    // takes fewer (a full disk) or fails; part of the bytes may have been written then.
    bool writeAll(const void* data, size_t count, FileError* error = nullptr);

    // Puts the file's bytes and size on the disk before it returns (fsync;
    // FlushFileBuffers). Returns true, or false with `error` filled.
    bool flushToDisk(FileError* error = nullptr);

    // Sets the file's POSIX permission bits to exactly `mode` (07777), or, for -1, to what a
    // new file gets by default (0666 less the umask). Windows keeps the permissions the
    // folder gives and returns true.
    bool setPermissions(int mode, FileError* error = nullptr);

    // Waits until this open file holds the exclusive lock of the whole file, against every
    // other open of the same file in this process or another: POSIX flock, so that two
    // opens in one process exclude each other too (fcntl's locks would not, and would end
    // when any descriptor of the file closes); Windows LockFileEx over every byte. An
    // interrupted wait is resumed. The lock keeps out only those who ask for it too, and
    // on Windows it also keeps other opens from reading or writing the file's bytes, so
    // lock a file kept for the lock alone. It lasts until unlock or close, and ends with
    // the process however that ends, a kill included. The error holds the system's words
    // (a file system that has no locks).
    Result<void, FileProblem> lockExclusive();
    // Gives the lock back; the file stays open.
    Result<void, FileProblem> unlock();

    // Closes the file. Returns false with `error` filled when the system reports a failure
    // of the close itself (a write the disk refused late). The file is closed either way.
    bool close(FileError* error = nullptr);

    // The descriptor (POSIX) or HANDLE (Windows) as an integer; for this layer's own files.
    intptr_t native() const { return native_; }
    // Takes ownership of an open descriptor or HANDLE; for this layer's own files.
    static File adopt(intptr_t native);

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t native_ = kClosed;
};

// This process's standard output as a File of its own (a duplicate of descriptor 1; of
// the standard output handle on Windows), written like any file and closed without
// closing standard output. The error holds the system's words.
Result<File, FileProblem> duplicateStandardOutput();

// Opens `path` for reading when it names a regular file (links followed), without ever
// opening anything else: the kind is looked at before the open and again on the open
// file, so a FIFO, a device or a folder is refused with FileProblem::NotRegular and the
// text "not a regular file", and nothing swapped in between gets read. `size` receives the
// file's size at the open. Returns true, or false with `error` filled.
bool openRegularFileForReading(const std::string& path, File* file, uint64_t* size, FileError* error);

// Creates `path` as a new, empty regular file open for writing, failing with
// FileProblem::Exists when anything is there already, a symbolic link included (a link is
// never followed, so nothing planted under the name can redirect the write). `permissions`
// as for File::setPermissions: an exact mode (the umask does not narrow it), or -1 for the
// default. Returns true, or false with `error` filled.
bool createNewFile(const std::string& path, int permissions, File* file, FileError* error);

// Opens `path` for appending, the way a log or a file of records grows: a regular file there
// (links followed) is kept as it is, and every write goes to its end, also when another
// program appends at the same time; when nothing is there, a new file is made with the
// default permissions (0666 less the umask). Nothing else is ever opened: a FIFO, a device,
// a folder or a socket is refused with FileProblem::NotRegular and the text "not a regular
// file", and so is a symbolic link that leads nowhere, through which the new file would
// appear where the link points. The file may be read too (File::readAt). `size` receives
// its size at the open. Returns true, or false with `error` filled.
bool openFileForAppending(const std::string& path, File* file, uint64_t* size, FileError* error);

// Creates a new file named `folder`/`prefix` followed by six characters chosen so that
// the name is new, open for writing and private to this user until File::setPermissions.
// `path` receives its name. Returns true, or false with `error` filled.
bool createTemporaryFile(const std::string& folder, const std::string& prefix, File* file, std::string* path,
                         FileError* error);

// Puts the file `source` in the place of `target` in one step, so that whoever opens
// `target` finds the old file or the new one, never none and never part of one; both must
// be in the same folder. Then the folder's entry is flushed to the disk where the system
// has that (POSIX: fsync of the folder, best effort; Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Returns true, or false with
// `error` filled; `source` is left in place then.
bool replaceFile(const std::string& source, const std::string& target, FileError* error);

// Opens the existing regular file `path` (links followed) for reading and writing and
// closes it again, without changing it: true when the system would let this program write it (permission
// bits, a read-only mount; on Windows also another program's lock), false with `error`
// filled otherwise. A path that is no regular file is refused without being opened.
bool fileWritable(const std::string& path, FileError* error = nullptr);

// Removes the file (or link) `path`. Returns true, or false with `error` filled.
bool removeFile(const std::string& path, FileError* error = nullptr);

// The target a symbolic link stores, as stored (it may be relative to the link's folder).
// Returns false with `error` filled when `path` is no link or cannot be read.
bool readLink(const std::string& path, std::string* target, FileError* error = nullptr);

// `path` made absolute with every symbolic link on the way resolved, when it exists
// (POSIX: realpath, which opens nothing; Windows: GetFinalPathNameByHandleW on the file or
// folder, without the \\?\ prefix); otherwise `path` itself. A device is never opened
// for this: on Windows its name comes back as given.
std::string canonicalPath(const std::string& path);

// A text that is equal for two paths exactly when both name the same device, "" when
// `path` names no device (or nothing). POSIX: the numbers of a character device, so that
// two nodes made for one device (a copy made with mknod, a container's /dev) match;
// Windows: the device's name in the system's device namespace, upper case, so that COM7,
// com7 and \\.\COM7 match. Nothing is opened.
std::string deviceIdentity(const std::string& path);

// `folder` and `name` joined with one separator ('/'; '\' on Windows).
std::string joinPath(const std::string& folder, const std::string& name);

// The folder part of `path` ("." when there is none, the root itself for a file in the
// root), with the system's separators ('/'; on Windows '\' and '/', and drive letters).
std::string folderOfPath(const std::string& path);

// The last part of `path` after its folder ("" when `path` ends in a separator).
std::string fileNameOfPath(const std::string& path);

// True when `path` does not depend on the current folder: it starts at a root ("/x"; on
// Windows "C:\x", "\\server\share\x", and "\x" on the current drive).
bool isAbsolutePath(const std::string& path);
