// What kind of character device a path names, told without opening it: opening a
// device can act (a watchdog starts counting), so the port layer looks first.
#pragma once

#include <sys/types.h>

#include <string>

// The kernel's subsystem of the character device `device` as sysfs lists it ("tty",
// "mem", "misc"...), or "" when sysfs does not list it (pseudo-terminals, no /sys).
std::string charDeviceSubsystem(dev_t device);

// True when `mode`/`device` (from stat) may be a terminal: a character device that sysfs
// places under tty, or does not list at all. Only opening it can tell for sure.
bool mayBeTerminal(mode_t mode, dev_t device);
