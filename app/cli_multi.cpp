/*
 * Starts a child process per port, merges their output and works out one exit status. run() spawns
 * the children, and loop() then repeats in a single thread: pass on stop requests, read the pipes,
 * reap children whose two streams have closed, redraw. take() cuts chunks into lines, and
 * takeLine() feeds an event line to both the child's live events and its record. The flag ended
 * guards the process pointer, which may be null once it is set.
 */
#include "app/cli_multi.h"

#include <memory>
#include <string>

#include "app/cli_table.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/process.h"

namespace {

constexpr double kRedrawInterval = 0.1;  // at most ten redraws a second
constexpr double kIdleWait = 1.0;

// One port's process and what is known of it. Output and events arrive on separate streams in
// arbitrary pieces, so each has its own buffer for an unfinished line.
struct Child {
    PortRecord record;
    std::unique_ptr<PortEvents> live;
    std::vector<std::string> arguments;
    std::unique_ptr<ChildProcess> process;
    std::string eventsPending;
    std::string outputPending;
    double startedAt = 0;
    bool ended = false;
};

class PortsRun {
public:
    PortsRun(const Options& o, const std::vector<PortTarget>& ports,
             const std::vector<std::optional<BoardValue>>& values, FILE* human, EventWriter* events);
    int run(std::vector<PortRecord>* records);

private:
    void spawn(Child& child);
    void loop();
    void passOnStopRequests();
    Child* ownerOf(const ChildProcess* process);
    void take(Child& child, const ChildChunk& chunk);
    void takeLine(Child& child, const std::string& line, bool event);
    void addLogLine(Child& child, const std::string& text);
    void reap(Child& child);
    void redraw(bool force);
    bool allEnded() const;

    FILE* human_;
    bool onTerminal_;
    std::vector<Child> children_;
    LiveTable table_;
    // Negative until the first draw, which is therefore not held back.
    double lastDraw_ = -1;
    bool dirty_ = true;
    // How many stop requests the children have been told of; compared with stopRequestCount().
    int stopsPassedOn_ = 0;
};

PortsRun::PortsRun(const Options& o, const std::vector<PortTarget>& ports,
                   const std::vector<std::optional<BoardValue>>& values, FILE* human, EventWriter* events)
    : human_(human), onTerminal_(isTerminal(human)), table_(human) {
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortTarget& p = ports[i];
        Child child;
        child.record.number = p.number;
        child.record.device = p.device;
        child.record.description = p.description;
        child.record.serialNumber = p.serialNumber;
        child.live = std::make_unique<PortEvents>(events, EventPort{p.number, p.device});
        // A port given by name keeps the user's wording, with its number alongside; otherwise the
        // number is the port and 0 leaves --port-number out.
        child.arguments = portArguments(o, p.named ? p.given : std::to_string(p.number), p.named ? p.number : 0);
        // values runs parallel to ports and must be at least as long.
        if (values[i]) {
            std::vector<std::string> more = boardValueArguments(*values[i], o.records);
            child.arguments.insert(child.arguments.end(), more.begin(), more.end());
        }
        children_.push_back(std::move(child));
    }
}

// The child tells its run on the events channel and prints nothing else unless something
// goes wrong; what it prints comes up as log lines of its port.
void PortsRun::spawn(Child& child) {
    child.startedAt = Timer();
    std::string problem;
    child.process = startSelf(child.arguments, "--events-fd", &problem);
    if (child.process) return;
    addLogLine(child, "Cannot start a process for this port: " + problem + ".");
    child.record.outcome = "Crashed";
    child.record.exitStatus = kExitNoProcess;
    // Marks the child as ended so that no loop touches its null process.
    child.ended = true;
}

void PortsRun::addLogLine(Child& child, const std::string& text) {
    child.record.log.push_back(LogEntry{Timer() - child.startedAt, text});
    // On a terminal the line is only kept in the record, since direct output would break into the
    // table.
    if (onTerminal_) return;
    std::string line = "COM" + std::to_string(child.record.number) + ": " + text + "\n";
    fwrite(line.data(), 1, line.size(), human_);
    fflush(human_);
}

void PortsRun::takeLine(Child& child, const std::string& line, bool event) {
    dirty_ = true;
    if (!event) {
        addLogLine(child, line);
        return;
    }
    child.live->take(line);
    // Comparing the log's size before and after tells whether this event added a line; only then
    // is there something new to print.
    size_t logged = child.record.log.size();
    if (!applyEvent(child.record, line) || onTerminal_ || child.record.log.size() == logged) return;
    std::string text = "COM" + std::to_string(child.record.number) + ": " + child.record.log.back().text + "\n";
    fwrite(text.data(), 1, text.size(), human_);
    fflush(human_);
}

void PortsRun::take(Child& child, const ChildChunk& chunk) {
    bool events = chunk.stream == ChildStream::Events;
    std::string& pending = events ? child.eventsPending : child.outputPending;
    if (chunk.ended) {
        if (!pending.empty()) takeLine(child, pending, events);
        pending.clear();
        return;
    }
    pending += chunk.bytes;
    size_t end;
    // For "ab", a newline and "cd" this takes "ab" and leaves "cd" pending until more bytes arrive
    // or the stream ends.
    while ((end = pending.find('\n')) != std::string::npos) {
        takeLine(child, pending.substr(0, end), events);
        pending.erase(0, end + 1);
    }
}

void PortsRun::reap(Child& child) {
    ChildEnd end = child.process->wait();
    child.ended = true;
    dirty_ = true;  // its row now shows the result
    child.record.durationSeconds = Timer() - child.startedAt;
    PortRecord& r = child.record;
    if (end.exited) {
        // The process's own status replaces one its events gave; their outcome stays if the record
        // is finished.
        r.exitStatus = end.exitStatus;
        if (r.finished) return;
        addLogLine(child, "The port's process ended with exit status " + std::to_string(r.exitStatus) +
                              " before it had an outcome.");
        // Comes after the message, which names the real status. A 0 here would make run() count
        // the port as a success.
        if (r.exitStatus == 0) r.exitStatus = kExitNoOutcome;
    } else if (end.signal != 0) {
        // The shell's convention: signal 9 gives 137.
        r.exitStatus = 128 + end.signal;
        addLogLine(child,
                   "The port's process was ended by signal " + std::to_string(end.signal) + " (" + end.cause + ").");
    } else {
        // Windows ends a process that faults with an exception code, no signal: a status
        // of its own would not fit 0..255, so it counts as a process without an outcome.
        r.exitStatus = kExitNoOutcome;
        addLogLine(child, "The port's process was ended by " + end.cause + ".");
    }
    r.outcome = "Crashed";
}

// The first stop request is passed on to every port, which stops as it would alone; a
// second one ends the ports' processes that are still running.
void PortsRun::passOnStopRequests() {
    int requests = stopRequestCount();
    if (requests == stopsPassedOn_) return;
    stopsPassedOn_ = requests;
    for (Child& child : children_) {
        if (child.ended) continue;
        // If two requests came since the last look, the count jumps from 0 to 2 and the children
        // are killed without being asked first.
        if (requests > 1)
            child.process->kill();
        else
            child.process->requestStop();
    }
}

void PortsRun::redraw(bool force) {
    if (!onTerminal_ || !dirty_) return;
    double now = Timer();
    // dirty_ stays set on this return, so a change held back is drawn by a later pass.
    if (!force && lastDraw_ >= 0 && now - lastDraw_ < kRedrawInterval) return;
    std::vector<TableRow> rows;
    for (const Child& child : children_) rows.push_back(tableRow(child.record, child.ended));
    table_.draw(rows);
    lastDraw_ = now;
    dirty_ = false;
}

bool PortsRun::allEnded() const {
    for (const Child& child : children_)
        if (!child.ended) return false;
    return true;
}

Child* PortsRun::ownerOf(const ChildProcess* process) {
    for (Child& child : children_)
        if (child.process.get() == process) return &child;
    return nullptr;
}

void PortsRun::loop() {
    while (!allEnded()) {
        passOnStopRequests();
        std::vector<ChildProcess*> running;
        for (Child& child : children_)
            if (!child.ended) running.push_back(child.process.get());
        // While a redraw is due the wait is short, so quiet children do not put it off; otherwise
        // up to a second may pass before stop requests are looked at again.
        double wait = onTerminal_ && dirty_ ? kRedrawInterval : kIdleWait;
        // ownerOf is dereferenced unchecked: chunks must come from the processes in running, which
        // belong to children_.
        for (const ChildChunk& chunk : readChildren(running, wait)) take(*ownerOf(chunk.child), chunk);
        // Both streams ended: the child has ended or is ending now.
        for (Child& child : children_) {
            if (child.ended || child.process->streamOpen(ChildStream::Output) ||
                child.process->streamOpen(ChildStream::Events))
                continue;
            reap(child);
        }
        redraw(false);
    }
}

int PortsRun::run(std::vector<PortRecord>* records) {
    for (Child& child : children_) spawn(child);
    loop();
    // Draws the last changes even if the interval has not passed.
    redraw(true);
    records->clear();
    int status = kExitOk;
    for (const Child& child : children_) {
        records->push_back(child.record);
        // Keeps the first failure: statuses 0, 6 and 130 give 6.
        if (status == kExitOk) status = child.record.exitStatus;
    }
    printSummary(human_, *records);
    return status;
}

}  // namespace

int runPortsConcurrently(const Options& o, const std::vector<PortTarget>& ports,
                         const std::vector<std::optional<BoardValue>>& values, FILE* human, EventWriter* events,
                         std::vector<PortRecord>* records) {
    PortsRun run(o, ports, values, human, events);
    return run.run(records);
}
