#include "app/cli_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/cli_json.h"
#include "app/cli_options.h"

namespace {

std::string fixed(double value) {
    char text[40];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string optionalString(const std::optional<std::string>& value) {
    return value ? jsonString(*value) : std::string("null");
}

std::string fileJson(const FileRecord& f) {
    std::string out = "{\"memory\": " + jsonString(f.memory) + ", \"path\": " + jsonString(f.path);
    out += ", \"format\": " + jsonString(f.format);
    out += ", \"size\": " + std::to_string(f.fileSize);
    out += ", \"lowestAddress\": " + std::to_string(f.lowestAddress);
    out += ", \"highestAddress\": " + std::to_string(f.highestAddress);
    out += ", \"sentBytes\": " + std::to_string(f.sentBytes);
    out += ", \"sha256\": " + jsonString(f.sha256);
    out += ", \"recordLines\": " + std::to_string(f.recordLines);
    out += ", \"recordLinesSent\": " + std::to_string(f.recordLinesSent) + "}";
    return out;
}

// One item a line at `indent`, or all on one line when `indent` is null.
template <typename Item, typename Format>
std::string arrayJson(const std::vector<Item>& items, const char* indent, Format format) {
    if (items.empty()) return "[]";
    if (indent == nullptr) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + format(items[i]);
        return out + "]";
    }
    std::string out = "[\n";
    for (size_t i = 0; i < items.size(); ++i) out += indent + format(items[i]) + (i + 1 < items.size() ? ",\n" : "\n");
    return out + std::string(indent, strlen(indent) - 2) + "]";
}

using Members = std::vector<std::pair<const char*, std::string>>;

// One member a line, the braces at `indent`; or all on one line when `indent` is null.
std::string objectJson(const Members& members, const char* indent) {
    std::string out = indent == nullptr ? "{" : "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        if (indent != nullptr) out += std::string(indent) + "  ";
        out += "\"" + std::string(members[i].first) + "\": " + members[i].second;
        if (i + 1 < members.size()) out += indent == nullptr ? ", " : ",\n";
    }
    return out + (indent == nullptr ? "}" : "\n" + std::string(indent) + "}");
}

std::string logEntryJson(const LogEntry& e) {
    return "{\"t\": " + fixed(e.seconds) + ", \"text\": " + jsonString(e.text) + "}";
}

// The port object's members in the README's order; the items of its arrays at
// `itemIndent`, or on the object's one line when that is null.
Members portMembers(const PortRecord& p, const char* itemIndent) {
    uint64_t sent = 0;
    for (const FileRecord& f : p.files) sent += f.recordLinesSent;
    return {{"port", std::to_string(p.number)},
            {"device", jsonString(p.device)},
            {"description", optionalString(p.description)},
            {"serialNumber", optionalString(p.serialNumber)},
            {"bootloaderVersion", optionalString(p.bootloaderVersion)},
            {"files", arrayJson(p.files, itemIndent, fileJson)},
            {"recordLinesSent", std::to_string(sent)},
            {"durationSeconds", fixed(p.durationSeconds)},
            {"outcome", jsonString(p.outcome)},
            {"exitStatus", std::to_string(p.exitStatus)},
            {"log", arrayJson(p.log, itemIndent, logEntryJson)}};
}

std::string portJson(const PortRecord& p) { return objectJson(portMembers(p, "        "), "    "); }

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a regular file";
}

// The file a report at `path` replaces: `path` itself when nothing or a regular file is
// there, the end of its chain of links when that is a regular file. Anything else (a
// FIFO, a device, a socket, a folder, a link to one of them or to nothing) is refused:
// renaming over it would replace what is not a report, /dev/null for one.
bool reportTarget(const std::string& path, std::string* target, std::string* problem) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            *target = path;
            return true;
        }
        *problem = "--report " + path + ": " + strerror(errno);
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        *target = path;
        return true;
    }
    if (S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        struct stat end;
        if (realpath(path.c_str(), resolved) != nullptr && stat(resolved, &end) == 0 && S_ISREG(end.st_mode)) {
            *target = resolved;
            return true;
        }
        *problem = "--report " + path + ": a symbolic link to something that is not a regular file";
        return false;
    }
    *problem = "--report " + path + ": " + kindOf(info.st_mode) + ", not a regular file";
    return false;
}

// Still nothing there, or still a regular file: what was checked when the run began.
bool stillReplaceable(const std::string& target) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0) return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

}  // namespace

std::string reportJson(const RunReport& report) {
    std::string out = "{\n";
    out += "  \"tool\": \"ventrik\",\n";
    out += std::string("  \"version\": \"") + kVentrikVersion + "\",\n";
    out += "  \"started\": " + jsonString(report.started) + ",\n";
    out += "  \"exitStatus\": " + std::to_string(report.exitStatus) + ",\n";
    out += "  \"ports\": " + arrayJson(report.ports, "    ", portJson) + "\n";
    return out + "}\n";
}

std::string boardRecordJson(unsigned long long board, const std::string& time, const PortRecord& port) {
    Members members{{"board", std::to_string(board)}, {"time", jsonString(time)}};
    for (auto& member : portMembers(port, nullptr)) members.push_back(std::move(member));
    return objectJson(members, nullptr);
}

std::string isoTimeUtc(std::chrono::system_clock::time_point when) {
    auto since = when.time_since_epoch();
    time_t seconds = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    long millis = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
             utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

ReportFile::~ReportFile() {
    if (fd_ < 0) return;
    close(fd_);
    unlink(temporary_.c_str());
}

bool ReportFile::open(const std::string& path, std::string* problem) {
    path_ = path;
    if (path == "-") return true;
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty()) {
        *problem = "--report " + path + ": names a folder, not a file";
        return false;
    }
    if (!reportTarget(path, &target_, problem)) return false;
    std::string targetName = target_.substr(target_.rfind('/') == std::string::npos ? 0 : target_.rfind('/') + 1);
    temporary_ = folderOf(target_) + "/." + targetName + ".XXXXXX";
    fd_ = mkostemp(&temporary_[0], O_CLOEXEC);
    if (fd_ < 0) {
        *problem = "--report " + path + ": cannot create a file there (" + strerror(errno) + ")";
        return false;
    }
    return true;
}

bool ReportFile::commit(const std::string& text, std::string* problem) {
    if (path_ == "-") {
        if (fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0) return true;
        *problem = "cannot write the report to standard output";
        return false;
    }
    // mkostemp makes the file private; a report is made to be read like any other file.
    mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd_, 0666 & ~mask) == 0 && writeAll(fd_, text) && fsync(fd_) == 0;
    int failure = errno;
    close(fd_);
    fd_ = -1;
    if (written && !stillReplaceable(target_)) {
        written = false;
        failure = EEXIST;  // something other than a report took the name meanwhile
    }
    if (written && rename(temporary_.c_str(), target_.c_str()) == 0) {
        // The rename itself lives in the folder: flush that too, or a power cut can undo it.
        int folder = ::open(folderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            fsync(folder);
            close(folder);
        }
        return true;
    }
    if (written) failure = errno;
    unlink(temporary_.c_str());
    *problem = "cannot write the report " + path_ + " (" + strerror(failure) + ")";
    return false;
}
