// The window's session with the bootloader and the three tasks that drive it on the one
// worker thread: connectBootloaderTask, programMemoryTask and startApplicationTask. The
// window holds at most one session, owned here; the tasks, the board run and (while the
// worker is idle) the quit rule use it, and keep bootloaderConnected as the session goes
// (the window's reporter keeps connectState and programmingActive as its tasks go).
#pragma once

#include <atomic>
#include <memory>

#include "link/session.h"

// A task as the thread pool carries it: the settings as the click found them, the memory
// of a programming run (1 flash, 2 EEPROM) and, for a run, a stop of its own. The task
// takes over the object and deletes it.
struct LinkTask {
    SessionConfig config;
    int target = 1;
    // Set by the Stop that ends this run (its config.abortRequest points to it): the task
    // keeps it alive for as long as it runs, whoever else holds it.
    std::shared_ptr<std::atomic<int>> stopRequest;
};

// Thread-pool functions. functionData is a LinkTask made with new, which the task
// deletes. They return 0 when the step succeeded, -1 otherwise.
//
// Connects and identifies or, while a session is open, disconnects; a connect attempt
// ends early when connectState becomes 2.
int connectBootloaderTask(void* functionData);
// One programming run on the open session; nothing when no session is open (a run
// queued behind one that ended the session).
int programMemoryTask(void* functionData);
// Starts the application and disconnects; nothing when no session is open (a second
// press queued behind the first).
int startApplicationTask(void* functionData);

// The window's session, open or being opened; null when there is none. For the board run,
// on the worker.
std::unique_ptr<Session>& windowSession();
// Makes a session on `config` the window's, unless it has one: from here on it counts as
// open for every other part of the window (bootloaderConnected). On the worker.
Session& openWindowSession(const SessionConfig& config);
// After a step on the window's session: a session that closed is forgotten
// (bootloaderConnected 0). On the worker.
void keepWindowFlags(void);

// Makes the window's stops the session's for the step it is about to run: taskAbortRequest
// and `runStop` (may be null) abort it, connectState 2 ends a connect attempt. Call
// followWindowStops(session, nullptr) once the step is over, before `runStop` goes.
void followWindowStops(Session& session, const std::atomic<int>* runStop);

// The port number of the window's open session, or 0. Any thread.
int windowSessionPort(void);
