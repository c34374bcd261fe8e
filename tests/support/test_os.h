// What the portable tests need that each system names or makes its own way; one file per
// system, chosen in CMake.
#pragma once

#include <string>
#include <vector>

// Sets (or, with clearEnvironment, removes) a variable of this process's environment.
void setEnvironment(const std::string& name, const std::string& value);
void clearEnvironment(const std::string& name);

// A pipe that no writer ever opens, for tests of "never waits": POSIX makes the FIFO
// `folder`/`name`; Windows makes the named pipe \\.\pipe\`name`-PID, a server waiting
// for a client. Returns its path, or "" when it cannot be made.
std::string makeWaitingPipe(const std::string& folder, const std::string& name);

// Ends whatever waits on the pipe: an open or read of a FIFO gets a writer that leaves at
// once; Windows's pipe gets its client.
void releaseWaitingPipe(const std::string& path);

// Devices that no loader may open or read: endless or empty ones (/dev/zero, /dev/null;
// NUL) and, on Windows, a serial port name (COM1), whose open would switch its lines.
std::vector<std::string> specialDevices();

// The system's words for a file that is not there ("No such file or directory"; "The
// system cannot find the file specified").
std::string missingFileText();

// Whether this process holds `path` open right now (a loader in another thread has opened
// it): 1 yes, 0 no, -1 when the system cannot tell (Windows).
int openInThisProcess(const std::string& path);
