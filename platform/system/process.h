// This program started again as a child process, one per job that must not share a fault
// with the others: its standard output and error come back on one pipe, and one extra
// "events" channel on another; the parent reads all children's pipes with one wait. The
// file that implements these is chosen in CMake.
//
//   POSIX: fork and exec of /proc/self/exe. The child's descriptors 1 and 2 are the output
//          pipe and descriptor 3 the events pipe; nothing else stays open in it. The pipes
//          are read with poll.
//   Windows: CreateProcessW of the path GetModuleFileNameW gives, with the pipes' write
//          ends as inherited handles (standard output and error, and the events channel
//          whose handle number goes on the command line). Anonymous pipes cannot be read
//          with overlapped I/O, so each pipe has a reader thread that blocks in ReadFile
//          and queues what it reads; readChildren waits for that queue.
#pragma once

#include <memory>
#include <string>
#include <vector>

// The two channels a child writes on.
enum class ChildStream { Output, Events };

// How a child ended.
struct ChildEnd {
    bool exited = false;  // it returned from main or called exit: exitStatus holds the status
    int exitStatus = 0;   // 0..255 on POSIX; the whole exit code on Windows
    int signal = 0;       // POSIX: the signal that ended it; Windows: 9 when kill ended it
    std::string cause;    // when it did not exit, in words: the signal's name on POSIX
                          // ("Killed", "Segmentation fault"); on Windows "Killed" after
                          // kill, else the exception ("exception 0xC0000005")
};

class ChildProcess;

// What readChildren found on one stream.
struct ChildChunk {
    ChildProcess* child;
    ChildStream stream;
    std::string bytes;   // in the order written; never split across two chunks of one call
    bool ended = false;  // the stream has ended (bytes is then empty); no more chunks follow
};

class ChildProcess {
public:
    struct State;  // the system's side, defined by the implementing file
    explicit ChildProcess(std::unique_ptr<State> state);
    // A child still running is killed and waited for, so none outlives its parent's record
    // of it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True while the stream has not ended (readChildren has not yet returned its end).
    bool streamOpen(ChildStream stream) const;

    // Waits until the child has ended and tells how. An interrupted wait is resumed. Later
    // calls return the same.
    ChildEnd wait();

    // Asks the child to stop as a stop request of its own would (console.h): POSIX sends
    // the signal that brought this program its last stop request (SIGINT when none came);
    // Windows sets the child's named stop event ("Local\ventrik-stop-PID"), which the
    // child's stop handler watches; a console Ctrl event is not used, as it reaches only
    // a child that shares a console with its parent. Returns false when the child has
    // already been waited for or the request cannot be sent.
    bool requestStop();

    // Ends the child at once (SIGKILL; TerminateProcess). Returns false when it has already
    // been waited for.
    bool kill();

    long processId() const;

private:
    friend std::vector<ChildChunk> readChildren(const std::vector<ChildProcess*>& children, double timeoutSeconds);
    std::unique_ptr<State> state_;
};

// A child never outlives this process: when it ends without waiting for the child (killed,
// crashed), the system ends the child too. On POSIX that follows the thread that started
// the child, so start children from a thread that lives as long as they should.
// Starts this program again with `arguments` (argv[1] on), followed by `eventsOption` and
// the number of the events channel as the next argument ("--events-fd", "3"), which the
// child passes to writeEventsChannel. Returns the child, or null with `problem` filled with
// the system's words when no process or pipe can be made.
std::unique_ptr<ChildProcess> startSelf(const std::vector<std::string>& arguments, const std::string& eventsOption,
                                        std::string* problem);

// Waits at most `timeoutSeconds` until some open stream of `children` has bytes or ends,
// or a stop request arrives (console.h), then returns what is there without waiting more.
// Returns an empty list when the time ran out or only a stop request came.
std::vector<ChildChunk> readChildren(const std::vector<ChildProcess*>& children, double timeoutSeconds);

// In the child: writes all of `text` to the events channel numbered `channel`. Returns
// false when the parent has gone (the child then carries on quietly). An interrupted write
// is resumed.
bool writeEventsChannel(long long channel, const std::string& text);

// This program's arguments in UTF-8, argv[0] included: POSIX passes them on as given;
// Windows takes them from the UTF-16 command line, since `argv` carries them in the ANSI
// code page, where a name such as Förderband-Ω is lost.
std::vector<std::string> programArguments(int argc, char** argv);

// This computer's name on the network, as the system gives it ("" when it gives none): what
// tells one station PC's records from another's.
std::string hostName();
