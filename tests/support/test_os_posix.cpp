#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/test_os.h"

void setEnvironment(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void clearEnvironment(const std::string& name) { unsetenv(name.c_str()); }

std::string makeWaitingPipe(const std::string& folder, const std::string& name) {
    std::string path = folder + "/" + name;
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
}

void releaseWaitingPipe(const std::string& path) {
    int writer = open(path.c_str(), O_RDWR | O_NONBLOCK);  // never waits, counts as a writer
    if (writer >= 0) close(writer);
}

std::vector<std::string> specialDevices() {
    std::vector<std::string> devices;
    for (const char* device : {"/dev/zero", "/dev/null"})
        if (access(device, F_OK) == 0) devices.push_back(device);
    return devices;
}

std::string missingFileText() { return strerror(ENOENT); }
