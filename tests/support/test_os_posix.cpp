/*
 * Does the tests' system-specific work with POSIX calls: environment variables, a FIFO without a
 * writer, device names, and a look through /proc for open files.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/support/test_os.h"

void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void clearEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string makeWaitingPipe(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    // mkfifo fails if the name exists, so a second call with the same name returns "".
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

void releaseWaitingPipe(const std::string& path) {
    int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);  // never waits, counts as a writer
    if (writer >= 0) close(writer);
}

std::vector<std::string> specialDevices() {
    std::vector<std::string> devices;
    // Only devices present here are returned, as a container may lack some.
    for (const char* device : {"/dev/zero", "/dev/null"})
        if (access(device, F_OK) == 0) devices.push_back(device);
    return devices;
}

std::string missingFileText() { return strerror(ENOENT); }

// Compares resolved paths, since the links in /proc/self/fd hold absolute targets. A path that
// does not resolve gives 0; without /proc the answer is -1.
int openInThisProcess(const std::string& path) {
    char wanted[PATH_MAX];
    if (realpath(path.c_str(), wanted) == nullptr) return 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int found = 0;
    while (dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // readlink fails on "." and "..", which are not links, so they are passed over.
        if (n <= 0) continue;
        // readlink writes no terminator; the buffer kept one byte free for it.
        target[n] = '\0';
        if (strcmp(target, wanted) == 0) found = 1;
    }
    closedir(fds);
    return found;
}
