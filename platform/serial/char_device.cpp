/*
 * Judges whether a device number can belong to a terminal from the last path component of its
 * sysfs subsystem link, so the device itself is not opened.
 */
#include "platform/serial/char_device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

std::string charDeviceSubsystem(dev_t device) {
    std::string link =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) return std::string();
    std::string path(target, static_cast<size_t>(length));
    // A target ending in "/class/tty" gives "tty"; with no slash, npos + 1 wraps to 0 and the
    // whole target is returned.
    return path.substr(path.rfind('/') + 1);
}

bool mayBeTerminal(mode_t mode, dev_t device) {
    if (!S_ISCHR(mode)) return false;
    std::string subsystem = charDeviceSubsystem(device);
    return subsystem.empty() || subsystem == "tty";
}
