// A line of writer processes (records_writer) against one records target, as the tests of
// many stations run it: two stations' settings folders with three writers each, one counter.
// The run kills one writer in the middle of a board with SIGKILL and starts it again, and
// takes the target away once while a board is in progress (`disturb`), bringing it back
// (`restore`) once that board's end is in the spool and every writer has stopped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct LineWriter {
    std::string station;
    std::string spoolFolder;
    int quota = 0;      // boards still to pass
    int holdAt = 0;     // the board at which it waits, 0 for none
    bool held = false;  // it has waited once; a run after that does not
    pid_t pid = -1;
    int input = -1;   // its standard input
    int output = -1;  // its standard output
    std::string pending;
    std::vector<std::string> lines;  // every line it said, in every run
    int runs = 0;
};

struct LineRunResult {
    std::vector<std::string> spooledIds;  // ends that went to the spool
    uint64_t spoolWrittenIn = 0;          // what the opens said they wrote in from the spool
    uint64_t failed = 0;                  // boards that ended failed
    uint64_t recoveredByKilled = 0;       // what the killed writer's second run gave back
    bool spooledWhileAway = false;        // the held board's end went to the spool
    std::vector<std::string> problems;    // what went wrong in the run itself
};

class LineRun {
public:
    LineRun(std::string writerProgram, std::string target, std::vector<std::string> extraArguments);
    ~LineRun();
    // Two settings folders in `folder`, three writers each, `boards` passing boards in all.
    LineRunResult run(const std::string& folder, int boards, const std::function<void()>& disturb,
                      const std::function<void()>& restore);

private:
    void start(LineWriter& w);
    bool nextEvent(size_t* which, std::string* line, bool* ended);
    void take(LineWriter& w, const std::string& line, LineRunResult& result);

    std::string program_;
    std::string target_;
    std::vector<std::string> extra_;
    std::vector<LineWriter> writers_;
};
