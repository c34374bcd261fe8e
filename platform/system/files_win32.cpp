// Files and folders over Win32 calls: every path is UTF-8 here and UTF-16 at the call.
// No handle made here is inherited by a child process.
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/system/files.h"
#include "platform/system/wide_text.h"

namespace {

// A sharing or lock violation means another program holds the file, so both count as Denied.
// examinePath depends on the NotFound group to report Missing, and createTemporaryFile on the
// Exists group to try another name.
FileProblem problemOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY: return FileProblem::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return FileProblem::Exists;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return FileProblem::Denied;
        default: return FileProblem::Other;
    }
}

bool fail(FileError* error, DWORD code) {
    if (error != nullptr) *error = FileError{problemOf(code), static_cast<int>(code), windowsErrorText(code)};
    return false;
}

// Must come straight after the failed call, since another system call in between may replace the
// last error.
bool failLast(FileError* error) { return fail(error, GetLastError()); }

bool notRegular(FileError* error) {
    if (error != nullptr) *error = FileError{FileProblem::NotRegular, 0, "not a regular file"};
    return false;
}

// INVALID_HANDLE_VALUE is -1 as an integer, the same value as File's closed mark, so a closed File
// turns into an invalid handle.
HANDLE handleOf(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File adopt(HANDLE handle) { return File::adopt(reinterpret_cast<intptr_t>(handle)); }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The system ignores case in these prefixes, so "\\.\PIPE\x" must match too. A text shorter than
// the prefix does not match.
bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    size_t length = wcslen(prefix);
    return text.size() >= length && _wcsnicmp(text.c_str(), prefix, length) == 0;
}

// Names such as COM1, NUL or CON (in any folder, on the systems that still reserve them
// there) open devices, not files; the system's own path rules turn them into \\.\NAME,
// which is how they are told apart without being opened. Returns that form, or "" for a
// path in the file system.
std::wstring deviceForm(const std::wstring& path) {
    // With no buffer the call returns the size needed, closing zero included; the second call
    // returns the length without it. For NUL, which becomes \\.\NUL, that is 8 and then 7, and the
    // resize cuts the spare character.
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    // A path the system cannot expand counts as no device, and the caller's next call on it
    // reports the error.
    if (length == 0) return std::wstring();
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
    full.resize(length);
    return startsWithNoCase(full, L"\\\\.\\") ? full : std::wstring();
}

bool namesDevice(const std::wstring& path, PathKind* kind) {
    std::wstring device = deviceForm(path);
    if (device.empty()) return false;
    *kind = startsWithNoCase(device, L"\\\\.\\pipe\\") ? PathKind::Fifo : PathKind::Device;
    return true;
}

// The reparse tag of a path that carries the reparse-point attribute.
DWORD reparseTag(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path.c_str(), &found);
    // Zero is no link tag, so a path that cannot be looked up is treated as no link.
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    // The system puts the tag in dwReserved0, which has this meaning just for entries with the
    // reparse-point attribute; the caller checks that first.
    return found.dwReserved0;
}

// A mount point is what a junction is made of. Other reparse points, such as deduplicated files,
// stand for their own contents and are reported as ordinary files or folders.
bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// Knows just folders and regular files, so callers sort out devices and links before they come
// here.
void setFacts(PathFacts* facts, DWORD attributes, DWORD sizeHigh, DWORD sizeLow, const FILETIME& written) {
    facts->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::Regular;
    // Widened before the shift, since a DWORD cannot be shifted by 32. High 1 and low 5 give
    // 4294967301 bytes.
    facts->size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    facts->readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    facts->permissions = facts->readOnly ? 0444 : 0666;
    facts->modified =
        static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
}

PathFacts missingOrUnknown(DWORD code, FileError* error) {
    fail(error, code);
    PathFacts facts;
    facts.kind = problemOf(code) == FileProblem::NotFound ? PathKind::Missing : PathKind::Unknown;
    return facts;
}

// The facts of what a link leads to: the system follows the chain on open.
PathFacts followedFacts(const std::wstring& path, FileError* error) {
    // Asking for the attributes alone avoids needing the right to read the contents.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
    HANDLE handle =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A link that leads nowhere fails here with a not-found code and is reported as Missing, which
    // openFileForAppending builds on.
    if (handle == INVALID_HANDLE_VALUE) return missingOrUnknown(GetLastError(), error);
    BY_HANDLE_FILE_INFORMATION info;
    PathFacts facts;
    // On failure the error code is taken before CloseHandle, which could replace it.
    if (GetFileInformationByHandle(handle, &info))
        setFacts(&facts, info.dwFileAttributes, info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
    else
        facts = missingOrUnknown(GetLastError(), error);
    CloseHandle(handle);
    return facts;
}

// Six characters for a temporary name; the create itself is exclusive, so the names need
// only differ, not be unguessable.
std::string randomSuffix() {
    // Shared by all threads, so that two names made within one tick of the clock still differ; the
    // process id does the same between processes.
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Unsigned arithmetic simply wraps when the products pass 64 bits, which does no harm to a
    // mix.
    unsigned long long mix = static_cast<unsigned long long>(now.QuadPart) * 6364136223846793005ULL +
                             GetCurrentProcessId() * 1442695040888963407ULL +
                             counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    // Takes the lowest base-36 digit and divides it away: a mix of 75 gives 3, "d", then 2, "c",
    // then zeros, so "dcaaaa". There are 36^6, about 2.2 billion, suffixes.
    for (int i = 0; i < 6; ++i) {
        suffix += kAlphabet[mix % 36];
        mix /= 36;
    }
    return suffix;
}

// Either separator at the end of the folder is kept, so "C:/" and "x" give "C:/x"; otherwise a
// backslash is added.
std::string joined(const std::string& folder, const std::string& name) {
    if (!folder.empty() && isSeparator(folder.back())) return folder + name;
    return folder + "\\" + name;
}

// The layout of a symbolic link's reparse data (the driver kit's REPARSE_DATA_BUFFER).
struct SymbolicLinkData {
    ULONG tag;
    USHORT dataLength;
    USHORT reserved;
    // The offsets and lengths are in bytes, and the offsets count from the start of the name area,
    // not from the start of this structure.
    USHORT substituteNameOffset;
    USHORT substituteNameLength;
    USHORT printNameOffset;
    USHORT printNameLength;
    ULONG flags;  // only in symbolic links; a junction's names start here
};

// Prefers the print name, the form meant for people, and falls back to the substitute name, which
// the system itself follows.
std::wstring linkTargetOf(const std::vector<char>& data) {
    const SymbolicLinkData* link = reinterpret_cast<const SymbolicLinkData*>(data.data());
    // The fields before flags take 16 bytes, so a junction's names start at 16 and a symbolic
    // link's at 20.
    size_t namesAt = link->tag == IO_REPARSE_TAG_SYMLINK ? sizeof(SymbolicLinkData) : offsetof(SymbolicLinkData, flags);
    const wchar_t* names = reinterpret_cast<const wchar_t*>(data.data() + namesAt);
    // Halving turns bytes into UTF-16 units: offset 8 and length 12 mean six characters from index
    // 4. The names need not end in a zero, so the length decides.
    std::wstring print(names + link->printNameOffset / 2, link->printNameLength / 2);
    if (!print.empty()) return print;
    std::wstring substitute(names + link->substituteNameOffset / 2, link->substituteNameLength / 2);
    if (startsWithNoCase(substitute, L"\\??\\")) substitute.erase(0, 4);
    return substitute;
}

// Reads the code once, so that the problem and the text describe the same failure.
Error<FileProblem> lastFailure() {
    DWORD code = GetLastError();
    return Error<FileProblem>{problemOf(code), windowsErrorText(code)};
}

}  // namespace

std::string systemErrorText(int code) { return windowsErrorText(static_cast<unsigned long>(code)); }

PathFacts examinePath(const std::string& path, bool followLinks, FileError* error) {
    std::wstring wide = widen(path);
    PathFacts facts;
    // An empty path names nothing, so it is reported as Missing without asking the system.
    if (wide.empty()) return missingOrUnknown(ERROR_PATH_NOT_FOUND, error);
    // Comes before the calls below so that they never touch a device. Size, permissions and time
    // keep their defaults.
    if (namesDevice(wide, &facts.kind)) return facts;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
        return missingOrUnknown(GetLastError(), error);
    // The attribute alone does not make a link, so the tag decides; it costs a further lookup,
    // made just for paths that carry the attribute.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(reparseTag(wide))) {
        if (followLinks) return followedFacts(wide, error);
        facts.kind = PathKind::Link;
        return facts;
    }
    setFacts(&facts, data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
    return facts;
}

File::~File() { close(); }

// The source is left closed, so that the handle has one owner and is closed once.
File::File(File&& other) noexcept : native_(other.native_) { other.native_ = kClosed; }

File& File::operator=(File&& other) noexcept {
    // A move onto itself must not close the handle it is meant to keep.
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
    // ReadFile counts in a DWORD. A bare cast would turn 4 GiB into 0, and the empty read would
    // look like the end of the file.
    DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD got = 0;
    if (ReadFile(handleOf(*this), buffer, chunk, &got, nullptr)) return got;
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer closed: its end
    failLast(error);
    return -1;
}

long long File::readAt(uint64_t offset, void* buffer, size_t count, FileError* error) {
    DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    // On a handle opened for synchronous use this structure just carries the position. The read
    // still moves the file's own position, so a later read does not go on from where it was.
    OVERLAPPED at{};
    // The offset is split into halves: 0x100000005 becomes 5 here and 1 in OffsetHigh.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handleOf(*this), buffer, chunk, &got, &at)) return got;
    // A read at a given position beyond the end fails with this code, where a plain read succeeds
    // with 0 bytes; both come out as 0.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    failLast(error);
    return -1;
}

bool File::writeAll(const void* data, size_t count, FileError* error) {
    const char* bytes = static_cast<const char*>(data);
    for (size_t done = 0; done < count;) {
        size_t left = count - done;
        // WriteFile counts in a DWORD too, so the data goes out in pieces of at most 1 GiB: 5 GiB
        // takes at least five calls.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(handleOf(*this), bytes + done, chunk, &written, nullptr)) return failLast(error);
        // A write that succeeds with nothing taken would keep the loop going forever, so it ends
        // as a full disk.
        if (written == 0) return fail(error, ERROR_DISK_FULL);
        done += written;
    }
    return true;
}

bool File::flushToDisk(FileError* error) {
    // The system wants write access for this, so a File from openRegularFileForReading is refused.
    if (!FlushFileBuffers(handleOf(*this))) return failLast(error);
    return true;
}

bool File::setPermissions(int, FileError*) { return true; }

// Every byte a file can have, so that the lock holds however the file grows.
Result<void, FileProblem> File::lockExclusive() {
    OVERLAPPED from{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the range is free.
    if (!LockFileEx(handleOf(*this), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from)) return lastFailure();
    return {};
}

Result<void, FileProblem> File::unlock() {
    OVERLAPPED from{};
    // The range must be exactly the one lockExclusive took, as the system does not release part of
    // a lock; change both together.
    if (!UnlockFileEx(handleOf(*this), 0, MAXDWORD, MAXDWORD, &from)) return lastFailure();
    return {};
}

bool File::close(FileError* error) {
    if (native_ == kClosed) return true;
    BOOL closed = CloseHandle(handleOf(*this));
    // Marked closed whatever CloseHandle said, so the destructor does not close the same handle
    // value again.
    native_ = kClosed;
    if (!closed) return failLast(error);
    return true;
}

Result<File, FileProblem> duplicateStandardOutput() {
    HANDLE process = GetCurrentProcess();
    HANDLE copy = nullptr;
    // DUPLICATE_SAME_ACCESS makes the system ignore the access argument 0, and FALSE keeps the
    // copy from being inherited.
    if (!DuplicateHandle(process, GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return lastFailure();
    return adopt(copy);
}

bool openRegularFileForReading(const std::string& path, File* file, uint64_t* size, FileError* error) {
    PathFacts facts = examinePath(path, true, error);
    // examinePath has already filled the error in both cases.
    if (facts.kind == PathKind::Missing || facts.kind == PathKind::Unknown) return false;
    if (facts.kind != PathKind::Regular) return notRegular(error);
    // Others may write, rename or delete the file while it is open here, so a long read does not
    // block them.
    HANDLE handle =
        CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failLast(error);
    // Owns the handle from here, so a refusal closes it and *file stays as it was.
    File candidate = adopt(handle);
    // The path may have been swapped since it was looked at.
    BY_HANDLE_FILE_INFORMATION info;
    // The type is asked first, so the file information is requested from disk files alone.
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegular(error);
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    *file = std::move(candidate);
    return true;
}

bool openFileForAppending(const std::string& path, File* file, uint64_t* size, FileError* error) {
    PathFacts facts = examinePath(path, true, error);
    // Missing goes on, since the file is then created. The look has filled the error by then, so
    // it means something just when this function returns false.
    if (facts.kind == PathKind::Unknown) return false;
    if (facts.kind != PathKind::Regular && facts.kind != PathKind::Missing) return notRegular(error);
    // A link that leads nowhere: creating through it would make a file where it points.
    if (facts.kind == PathKind::Missing && examinePath(path, false).kind == PathKind::Link) return notRegular(error);
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
    HANDLE handle = CreateFileW(
        widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, facts.kind == PathKind::Missing ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // With CREATE_NEW, a file that another program made since the look gives FileProblem::Exists.
    if (handle == INVALID_HANDLE_VALUE) return failLast(error);
    File candidate = adopt(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return notRegular(error);
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    *file = std::move(candidate);
    return true;
}

bool createNewFile(const std::string& path, int, File* file, FileError* error) {
    // CREATE_NEW fails on any name that exists, a dangling link included.
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Others may read, rename or delete the new file while it is open, but not open it for
    // writing, as FILE_SHARE_WRITE is left out.
    if (handle == INVALID_HANDLE_VALUE) return failLast(error);
    *file = adopt(handle);
    return true;
}

bool createTemporaryFile(const std::string& folder, const std::string& prefix, File* file, std::string* path,
                         FileError* error) {
    // Failed attempts are noted here, so the caller's error stays untouched when a later name
    // works.
    FileError last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = joined(folder, prefix + randomSuffix());
        if (createNewFile(candidate, -1, file, &last)) {
            *path = candidate;
            return true;
        }
        // Just a taken name is worth another try; a missing folder or a refused right would fail
        // the same way again. After 100 taken names the caller gets Exists.
        if (last.problem != FileProblem::Exists) break;
    }
    if (error != nullptr) *error = last;
    return false;
}

bool replaceFile(const std::string& source, const std::string& target, FileError* error) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of becoming a
    // copy that could be seen half written.
    if (!MoveFileExW(widen(source).c_str(), widen(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failLast(error);
    return true;
}

bool fileWritable(const std::string& path, FileError* error) {
    PathFacts facts = examinePath(path, true, error);
    if (facts.kind == PathKind::Missing || facts.kind == PathKind::Unknown) return false;
    if (facts.kind != PathKind::Regular) return notRegular(error);
    // Every sharing is allowed, so that only a program that refuses writers makes this fail.
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failLast(error);
    // The open was the whole test; OPEN_EXISTING creates nothing and leaves the contents alone.
    CloseHandle(handle);
    return true;
}

bool removeFile(const std::string& path, FileError* error) {
    // For a symbolic link to a file this deletes the link and not its target. A folder or a
    // read-only file is refused.
    if (!DeleteFileW(widen(path).c_str())) return failLast(error);
    return true;
}

bool readLink(const std::string& path, std::string* target, FileError* error) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself instead of following it, and the backup
    // flag is needed for links to folders and for junctions.
    HANDLE handle =
        CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return failLast(error);
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD length = 0;
    BOOL read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                                static_cast<DWORD>(data.size()), &length, nullptr);
    // Taken before CloseHandle can replace it; it is used just when the request failed.
    DWORD code = GetLastError();
    CloseHandle(handle);
    if (!read) return fail(error, code);
    // The first 16 bytes hold the tag and the name offsets, so a shorter answer is refused before
    // the tag is read.
    if (length < offsetof(SymbolicLinkData, flags) || !isLinkTag(reinterpret_cast<SymbolicLinkData*>(data.data())->tag))
        return fail(error, ERROR_NOT_A_REPARSE_POINT);
    *target = narrow(linkTargetOf(data));
    return true;
}

std::string canonicalPath(const std::string& path) {
    std::wstring wide = widen(path);
    if (wide.empty() || !deviceForm(wide).empty()) return path;
    // No access asked for: the handle serves only to ask for the path the system resolved.
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return path;
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &resolved[0], static_cast<DWORD>(resolved.size()), 0);
    // When the buffer is too small the call returns the size needed with the closing zero,
    // otherwise the length without it. A path of 300 characters gives 301, at least MAX_PATH
    // (260), so the buffer grows to 302 and the second call returns 300.
    if (length >= resolved.size()) {
        resolved.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle, &resolved[0], static_cast<DWORD>(resolved.size()), 0);
    }
    CloseHandle(handle);
    // The call failed, or the path grew once more in between; the caller gets its own path back.
    if (length == 0 || length >= resolved.size()) return path;
    resolved.resize(length);
    // Tested first because the shorter prefix matches as well and would leave UNC\server\share.
    // Dropping eight characters and adding two backslashes turns \\?\UNC\server\share into
    // \\server\share.
    if (startsWithNoCase(resolved, L"\\\\?\\UNC\\"))
        resolved = L"\\\\" + resolved.substr(8);
    else if (startsWithNoCase(resolved, L"\\\\?\\"))
        resolved.erase(0, 4);
    return narrow(resolved);
}

std::string deviceIdentity(const std::string& path) {
    std::wstring device = deviceForm(widen(path));
    // A pipe shares the device namespace but does not count as a device here, in line with the
    // Fifo kind of namesDevice.
    if (device.empty() || startsWithNoCase(device, L"\\\\.\\pipe\\")) return "";
    for (wchar_t& c : device) c = towupper(c);
    return narrow(device);
}

std::string joinPath(const std::string& folder, const std::string& name) { return joined(folder, name); }

std::string folderOfPath(const std::string& path) {
    size_t separator = path.find_last_of("\\/");
    bool drive = path.size() >= 2 && path[1] == ':';
    // "C:x" gives "C:", the current folder of that drive, and a bare "x" gives ".".
    if (separator == std::string::npos) return drive ? path.substr(0, 2) : ".";
    // The root of a drive or of the current drive keeps its separator.
    if (separator == 0 || (drive && separator == 2)) return path.substr(0, separator + 1);
    // "C:\a\b" gives "C:\a"; the roots were handled above, where "C:\x" gives "C:\" because "C:"
    // alone would mean that drive's current folder.
    return path.substr(0, separator);
}

std::string fileNameOfPath(const std::string& path) {
    size_t separator = path.find_last_of("\\/");
    // The drive is no part of the name: "C:x" gives "x".
    if (separator == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    return path.substr(separator + 1);
}

bool isAbsolutePath(const std::string& path) {
    if (!path.empty() && isSeparator(path[0])) return true;
    // The separator after the colon is required, since "C:x" depends on the current folder of
    // drive C.
    return path.size() >= 3 && path[1] == ':' && isSeparator(path[2]);
}
