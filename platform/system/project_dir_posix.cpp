/*
 * Picks the folder that holds the program's settings on Linux, and joins file names to a folder.
 * GetProjectDir asks findProjectDir, which takes the first that applies: VENTRIK_HOME, the
 * executable's folder when it holds ventrik_gui.ini or is writable and not a bin folder, and last
 * a ventrik folder under the user's configuration. Inside, an empty string means that no folder
 * was found; GetProjectDir turns it into -1. Nothing is cached, so each call looks again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/runtime.h"

namespace {

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    buffer[length] = '\0';
    char* slash = strrchr(buffer, '/');
    if (slash == nullptr) return std::string();
    *slash = '\0';
    // For a program directly in the root the cut leaves an empty string, which stands for "/".
    return buffer[0] ? std::string(buffer) : std::string("/");
}

bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Creates the parents in turn: /home/u/.config gives /home, /home/u, then the whole path once no
// slash is left. EEXIST lets parts that are already there pass.
bool makeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

std::string configFolder() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative value is ignored and HOME is used instead.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = getenv("HOME");
        if (home == nullptr || home[0] != '/') return std::string();
        base = std::string(home) + "/.config";
    }
    std::string folder = base + "/ventrik";
    return makeFolders(folder) ? folder : std::string();
}

// A program installed into some prefix's bin/ keeps its settings with the user, even when
// that folder happens to be writable (root, a user prefix).
bool isInstalledFolder(const std::string& folder) {
    // The size test keeps the offset from wrapping below zero on a shorter path.
    return folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "/bin") == 0;
}

std::string findProjectDir() {
    const char* override = getenv("VENTRIK_HOME");
    if (override != nullptr && override[0] != '\0') return override;
    std::string exe = executableFolder();
    if (!exe.empty() && isFile(exe + "/ventrik_gui.ini")) return exe;
    if (!exe.empty() && !isInstalledFolder(exe) && access(exe.c_str(), W_OK) == 0) return exe;
    return configFolder();
}

}  // namespace

int GetProjectDir(char* directory, size_t size) {
    if (directory == nullptr || size == 0) return -1;
    directory[0] = '\0';
    std::string folder = findProjectDir();
    if (folder.empty() || folder.size() + 1 > size) return -1;
    memcpy(directory, folder.c_str(), folder.size() + 1);
    return 0;
}

int MakePathname(const char* directory, const char* fileName, char* path, size_t size) {
    if (path == nullptr || size == 0) return -1;
    path[0] = '\0';
    std::string joined = directory;
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += fileName;
    if (joined.size() + 1 > size) return -1;
    memcpy(path, joined.c_str(), joined.size() + 1);
    return 0;
}
