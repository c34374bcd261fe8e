// The program and its console: stop requests (Ctrl+C, a termination request, a parent's
// request to stop), whether an output stream is a terminal and how wide it is, and text
// output that shows UTF-8 as written. The file that implements these is chosen in CMake.
#pragma once

#include <cstdio>
#include <string>

// Called once for every stop request. It runs in a signal handler (POSIX) or on a thread of
// the system's (Windows), so it may only store to lock-free atomics.
using StopCallback = void (*)();

// Installs the stop handler: from now on every stop request counts (stopRequestCount),
// wakes readChildren (process.h) and calls `onStop` (may be null). Stop requests are:
//   POSIX: SIGINT and SIGTERM (a system call they interrupt fails with EINTR). Both are
//          unblocked once the handler is in place, since a child of startSelf starts with
//          them blocked so that an early Ctrl+C waits for the handler.
//   Windows: Ctrl+C and Ctrl+Break at the console, and the named event a parent's
//          ChildProcess::requestStop sets (see process.h).
// Returns true, or false with `problem` filled when the handler cannot be installed.
bool installStopHandler(StopCallback onStop, std::string* problem = nullptr);

// Puts back the system's default handling of stop requests (the program ends).
void removeStopHandler();

// Stop requests since the handler was installed.
int stopRequestCount();

// Writes to a pipe whose reader has gone fail with an error instead of ending the program
// (POSIX: SIGPIPE ignored; Windows has no such signal, so nothing to do).
void ignoreBrokenPipes();

// Opens each standard stream the caller left closed on the null device (/dev/null; NUL),
// so that no file or port opened later takes its place and receives the log. Call first
// thing in main. Returns true when standard output was among them.
bool holdStandardStreams();

// True when `stream` is an interactive terminal (POSIX: isatty; Windows: a console, which
// a pipe or the NUL device is not).
bool isTerminal(FILE* stream);

// The width in columns of the terminal `stream` shows on, or 0 when it is no terminal or
// its width cannot be told.
int terminalWidth(FILE* stream);

// Whether `argument` is one of the ways this system's users ask a program for its help
// besides --help: "/?" and "-?" on Windows; none on POSIX, where "/?" is a path.
bool isSystemHelpSwitch(const std::string& argument);

// Prepares the console for the program's output: on Windows, UTF-8 as the output code page
// and escape sequences (cursor movement, line clearing) switched on where the console
// knows them; nothing to do on POSIX, whose terminals take UTF-8 and escapes as they are.
void prepareConsoleOutput();
