/*
 * Keeps the window's one session behind a file-level pointer, with its port number in an atomic
 * beside it that other threads can read without touching the pointer. Each task first takes its
 * LinkTask into a unique_ptr, so that every return deletes it, then ties the session's stops to
 * the window's flags and runs one step. The pointer, the port and bootloaderConnected are cleared
 * together once the session is gone.
 */
#include "ui/window_session.h"

#include "link/firmware_load.h"
#include "ui/app_state.h"
#include "ui/window_reporter.h"

namespace {

std::unique_ptr<Session> session;
std::atomic<int> sessionPort{0};

// The session is gone (closed by its last step, or never opened).
void forgetSession() {
    session.reset();
    sessionPort = 0;
    bootloaderConnected = 0;
}

// Returns 0 even when closing fails, because the session is dropped either way.
int disconnect() {
    if (session) (void)session->close(windowReporter());
    forgetSession();
    return 0;
}

}  // namespace

std::unique_ptr<Session>& windowSession() { return session; }

Session& openWindowSession(const SessionConfig& config) {
    // With a session already held, `config` is ignored and the existing session is returned.
    if (!session) {
        // The session outlives the run that opened it, and so the run's own stop flag: its
        // stops come from followWindowStops, step by step.
        SessionConfig own = config;
        own.abortRequest = nullptr;
        session = std::make_unique<Session>(own);
        sessionPort = config.port;
    }
    bootloaderConnected = 1;
    return *session;
}

void keepWindowFlags(void) {
    if (!session || !session->isOpen()) forgetSession();
}

int windowSessionPort(void) { return sessionPort.load(); }

void followWindowStops(Session& s, const std::atomic<int>* runStop) {
    // The check keeps the bare `runStop` pointer and reads it later, so the flag must outlive the
    // check.
    s.stop().abortWhen(
        [runStop] { return taskAbortRequest.load() != 0 || (runStop != nullptr && runStop->load() != 0); });
    s.stop().endAttemptWhen([] { return connectState.load() == 2; });
}

int connectBootloaderTask(void* functionData) {
    std::unique_ptr<LinkTask> task(static_cast<LinkTask*>(functionData));
    if (!task) return -1;
    if (bootloaderConnected) return disconnect();
    Session& attempt = openWindowSession(task->config);
    followWindowStops(attempt, nullptr);
    StepResult connected = attempt.connect(windowReporter());
    keepWindowFlags();
    return connected ? 0 : -1;
}

int programMemoryTask(void* functionData) {
    std::unique_ptr<LinkTask> task(static_cast<LinkTask*>(functionData));
    if (!task || !bootloaderConnected || !session) return -1;
    followWindowStops(*session, task->stopRequest.get());
    FirmwareLoad file = loadRunFirmware(task->config, task->target);
    StepResult run = session->program(task->target, file, windowReporter());
    // The task may hold the last reference to its stop flag and goes on return, while the session
    // can stay open for another run.
    if (session) followWindowStops(*session, nullptr);
    keepWindowFlags();
    return run ? 0 : -1;
}

int startApplicationTask(void* functionData) {
    std::unique_ptr<LinkTask> task(static_cast<LinkTask*>(functionData));
    if (!task) return -1;
    if (!bootloaderConnected || !session) return 0;
    followWindowStops(*session, task->stopRequest.get());
    StepResult started = session->start(windowReporter());
    // Dropped whatever the result, and before `task` is deleted, so the stop flag needs no untying
    // here.
    forgetSession();
    return started ? 0 : -1;
}
