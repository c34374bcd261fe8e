// ventrik: the command line front end for scripts and production lines. It runs the same
// dialogue as the window and reports through its own Reporter: the log goes to standard
// output as the window's log shows it, the upload progress to standard error when that is
// a terminal, and the exit status comes from the typed outcome of each step. Several
// ports run at once, each in a process of its own (cli_multi.h); --report keeps a JSON
// record of the run (records/run_report.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli_job.h"
#include "app/cli_live_events.h"
#include "app/cli_multi.h"
#include "app/cli_options.h"
#include "app/cli_ports.h"
#include "app/cli_session.h"
#include "app/cli_station.h"
#include "app/cli_unique_board.h"
#include "app/cli_unique_values.h"
#include "app/simulated_port.h"
#include "link/outcome.h"
#include "platform/runtime.h"
#include "platform/system/console.h"
#include "platform/system/process.h"
#include "records/records_store.h"
#include "records/records_summary.h"
#include "records/run_report.h"

namespace {

std::atomic<int> interrupted{0};

// Ctrl+C, a termination request or a multi-port parent's request: the session stops.
// Runs in a signal handler or on a system thread, so it only stores to an atomic.
void onStopRequest() { interrupted.store(1); }

// A port's process of a multi-port run starts with its stop requests held back (see
// process.h); they are let through once the handler is there.
bool catchStopRequests() {
    std::string problem;
    if (installStopHandler(onStopRequest, &problem)) return true;
    fprintf(stderr, "ventrik: cannot watch for Ctrl+C (%s)\n", problem.c_str());
    return false;
}

ResetLine resetLineOf(std::string name) {
    for (char& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (name == "dtr") return ResetLine::Dtr;
    if (name == "rts") return ResetLine::Rts;
    return ResetLine::None;
}

SessionConfig sessionFrom(const Options& o, int port, const std::string& preString) {
    SessionConfig c;
    c.port = port;
    c.baudrate = o.baud;
    c.rs485 = o.rs485;
    c.sendPreString = !o.preText.empty() || !o.preHex.empty();
    c.preString = preString;
    c.waitMilliseconds = o.waitMs;
    c.resetLine = resetLineOf(o.reset);
    c.resetMilliseconds = o.resetMs;
    c.flashPath = o.flash;
    c.eepromPath = o.eeprom;
    FileChoice flash = fileChoice(o, false), eeprom = fileChoice(o, true);
    c.flashFormat = flash.format;
    c.flashOffset = flash.offset;
    c.eepromFormat = eeprom.format;
    c.eepromOffset = eeprom.offset;
    c.timings.recordPause = o.recordPauseMs / 1000.0;
    c.flashFileSha256 = o.jobFlashSha256;
    c.eepromFileSha256 = o.jobEepromSha256;
    c.abortRequest = &interrupted;
    return c;
}

// One port of a multi-port run, in its own process: the log goes to the parent as events.
int runAsPortProcess(const Options& o, const std::string& preString) {
    if (o.ports.size() != 1) return usageError("--events-fd takes exactly one --port");
    int port = resolvePort(o.ports[0], o.portNumber);
    if (port == 0) return usageError("no such port: " + o.ports[0]);
    if (!catchStopRequests()) return kExitNoProcess;
    long long channel = o.eventsFd;
    // When the parent is gone the session still ends cleanly, unheard.
    CliReporter r(nullptr, [channel](const std::string& line) { writeEventsChannel(channel, line); });
    r.setPortName(portLabel(o.ports[0]));
    Result<std::optional<BoardValue>, UniqueDataProblem> value = boardValueGiven(o);
    if (!value) {
        r.note(value.sentence());
        r.finish(outcomeInfo(Outcome::FileError).name, outcomeInfo(Outcome::FileError).exitStatus);
        return outcomeInfo(Outcome::FileError).exitStatus;
    }
    int status = runPortSession(o, sessionFrom(o, port, preString), r, value.value());
    return settleOwnValue(o, value.value(), r, status);
}

// One port in this process, as the command line has always run it; with a report, the
// same events are folded into its record here.
int runHere(const Options& o, const PortTarget& port, const std::string& preString, FILE* human, PortRecord* record,
            const std::optional<BoardValue>& value, EventWriter* events) {
    record->number = port.number;
    record->device = port.device;
    record->description = port.description;
    record->serialNumber = port.serialNumber;
    EventSink sink;
    PortEvents live(events, EventPort{port.number, port.device});
    if (!o.report.empty() || !o.records.empty() || events != nullptr)
        sink = [record, &live](const std::string& line) {
            applyEvent(*record, line.substr(0, line.size() - 1));
            live.take(line.substr(0, line.size() - 1));
        };
    CliReporter r(human, sink);
    r.setPortName(portLabel(port.given));
    double started = Timer();
    int status = runPortSession(o, sessionFrom(o, port.number, preString), r, value);
    status = settleOwnValue(o, value, r, status);
    record->durationSeconds = Timer() - started;
    return status;
}

// The name a port's board goes by in the records and the counter: the station's name, or
// this PC's name, with the port ("line-pc-3 COM33"), so that runs on two PCs never take
// each other's reservations for their own.
std::string portName(const Options& o, int number) {
    std::string name = !o.stationName.empty() ? o.stationName : hostName().empty() ? "ventrik" : hostName();
    return name + " COM" + std::to_string(number);
}

// Reserves one value for each port's board, before any is touched, when the run places
// unique data. Returns kExitOk, or the status of the refusal (printed).
int reserveValues(const Options& o, const SessionConfig& c, const std::vector<PortTarget>& ports,
                  std::unique_ptr<ValueCounter>* counter, std::vector<std::optional<BoardValue>>* values) {
    std::vector<std::string> names;
    for (const PortTarget& p : ports) names.push_back(portName(o, p.number));
    int opened = openRunValues(o, c, names, counter);
    if (opened != kExitOk || !*counter) return opened;
    for (size_t i = 0; i < ports.size(); ++i) {
        Result<BoardValue, UniqueValueProblem> value = (*counter)->reserve(names[i]);
        if (value) {
            (*values)[i] = value.value();
            continue;
        }
        for (size_t j = 0; j < i; ++j) (*counter)->reclaim(*(*values)[j]);
        return usageError(value.sentence());
    }
    return kExitOk;
}

// A board's start and end in the records; a database settles its value with the end.
Result<void, RecordsProblem> keepRecord(const Options& o, RecordsStore& boards, const PortRecord& record,
                                        unsigned long long board, const std::string& started) {
    std::string station = portName(o, record.number);
    Result<StartedBoard, RecordsProblem> begun =
        boards.beginBoard(BoardStart{station, hostName(), record.number, record.device, started, false});
    BoardRecord r;
    r.id = begun ? begun->id : newRecordId();
    r.station = station;
    r.host = hostName();
    r.board = board;
    r.started = started;
    r.ended = isoTimeUtc(std::chrono::system_clock::now());
    r.port = record;
    return boards.endBoard(r);
}

// Each record goes to --records; then a port's value that neither its process nor its
// record settled goes to the next board.
int settleValues(const Options& o, ValueCounter* counter, const std::vector<std::optional<BoardValue>>& values,
                 const std::vector<PortRecord>& records, RecordsStore* boards, const std::string& started, int status) {
    for (size_t i = 0; i < records.size(); ++i) {
        Result<void, RecordsProblem> kept =
            boards != nullptr ? keepRecord(o, *boards, records[i], i + 1, started) : Result<void, RecordsProblem>();
        if (!kept) {
            fprintf(stderr, "ventrik: %s\n", kept.sentence().c_str());
            if (status == kExitOk) status = kExitReportFailed;
        }
        if (counter != nullptr && values[i]) counter->reclaim(*values[i]);
    }
    return status;
}

// Standard output lost its reader (a pipe into a program that has ended) or was never
// there: the run went on, as a board half-programmed because nobody read the log is
// worse than an unread log, and its status says that the output is incomplete.
int checkStandardOutput(bool closedAtStart, int status) {
    bool lost = closedAtStart || fflush(stdout) != 0 || ferror(stdout) != 0;
    if (!lost) return status;
    fprintf(stderr, "ventrik: standard output was closed; the log there is incomplete\n");
    return status == kExitOk ? kExitOutputLost : status;
}

int finishReport(ReportFile& file, const std::string& started, int status, const std::vector<PortRecord>& records) {
    RunReport report{started, status, records};
    std::string problem;
    if (file.commit(reportJson(report), &problem)) return status;
    fprintf(stderr, "ventrik: %s\n", problem.c_str());
    return status == kExitOk ? kExitReportFailed : status;
}

// --records-summary: what the records of a line say, from any target a station writes to.
int printRecordsSummary(const Options& o) {
    Result<RecordsSummary, RecordsProblem> summary = summarizeRecords(o.recordsSummary, o.since, o.csv);
    if (!summary) {
        fprintf(stderr, "ventrik: %s\n", summary.sentence().c_str());
        return kExitUsage;
    }
    fputs(summaryText(summary.value()).c_str(), stdout);
    if (!o.csv.empty()) printf("Every board is in %s as CSV.\n", o.csv.c_str());
    return kExitOk;
}

// The system's own help switches ("/?" and "-?" on Windows) ask for the help, except as
// the value of the option before them ("--pre-string /?" sends those two bytes).
void takeSystemHelpSwitches(const CLI::App& app, std::vector<std::string>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (!isSystemHelpSwitch(arguments[i])) continue;
        const CLI::Option* before = i > 0 ? app.get_option_no_throw(arguments[i - 1]) : nullptr;
        if (before == nullptr || before->get_items_expected_min() == 0) arguments[i] = "--help";
    }
}

int runPorts(const Options& o, const std::string& preString);

int run(std::vector<std::string> arguments) {
    CLI::App app{"ventrik: programs microcontrollers that carry the ventrik serial bootloader."};
    Options o;
    defineOptions(app, o);
    try {
        // CLI11 takes the arguments without the program's name, last one first.
        if (!arguments.empty()) arguments.erase(arguments.begin());
        takeSystemHelpSwitches(app, arguments);
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }
    if (o.listPorts) return listPorts();
    if (!o.recordsSummary.empty()) return printRecordsSummary(o);
    if (!o.makeJob.empty()) return makeJob(o);
    if (!o.job.empty()) {
        int applied = applyJob(app, o);
        if (applied != kExitOk) return applied;
    }
    std::string preString;
    int checked = checkOptions(o, &preString);
    if (checked != kExitOk) return checked;
    if (o.station) return runStation(o, sessionFrom(o, 0, preString));
    if (o.eventsFd >= 0) return runAsPortProcess(o, preString);
    if (!catchStopRequests()) return kExitNoProcess;
    if (o.simulator) {
        int n = startSimulatedPort();
        if (n == 0) return outcomeInfo(Outcome::NoPort).exitStatus;
        setSimulatedPortNeedsReset(o.simulatorNeedsReset);
        o.ports = {std::to_string(n)};
    }
    // The simulator's thread must end before the program does, whatever ends the run.
    int status = runPorts(o, preString);
    stopSimulatedPort();
    return status;
}

int runPorts(const Options& o, const std::string& preString) {
    if (o.ports.empty()) return usageError("--port (or --simulator) is required; see --help");
    std::vector<PortTarget> ports;
    std::string problem;
    if (!resolvePorts(o.ports, &ports, &problem)) return usageError(problem);
    // Only the table and the report show the adapters: a plain run does not ask.
    if (ports.size() > 1 || !o.report.empty()) describeAdapters(&ports);
    ReportFile report;
    if (!o.report.empty() && !report.open(o.report, &problem)) return usageError(problem);
    // With the report on standard output, what people read moves to standard error.
    if (o.report == "-" && o.events == "-") return usageError("--report - and --events - cannot share standard output");
    FILE* human = o.report == "-" || o.events == "-" ? stderr : stdout;
    std::string started = isoTimeUtc(std::chrono::system_clock::now());
    std::unique_ptr<RecordsStore> boards;
    if (!o.records.empty()) {
        RecordsOptions options;
        options.spoolFolder = settingsFolder();
        Result<std::unique_ptr<RecordsStore>, RecordsProblem> opened = openRecords(o.records, options);
        if (!opened) return usageError(opened.sentence() + " Nothing was sent.");
        boards = std::move(opened).value();
    }
    std::vector<std::optional<BoardValue>> values(ports.size());
    std::unique_ptr<ValueCounter> counter;
    int reserved = reserveValues(o, sessionFrom(o, 0, preString), ports, &counter, &values);
    if (reserved != kExitOk) return reserved;
    std::unique_ptr<EventWriter> events;
    if (!openEventsTarget(o.events, &events)) return kExitUsage;
    std::vector<PortRecord> records(1);
    int status = ports.size() == 1 ? runHere(o, ports[0], preString, human, &records[0], values[0], events.get())
                                   : runPortsConcurrently(o, ports, values, human, events.get(), &records);
    status = settleValues(o, counter.get(), values, records, boards.get(), started, status);
    if (o.report.empty()) return status;
    return finishReport(report, started, status, records);
}

}  // namespace

int main(int argc, char* argv[]) {
    bool outputClosed = holdStandardStreams();
    // A closed pipe makes writes fail instead of ending the program; the run goes on.
    ignoreBrokenPipes();
    prepareConsoleOutput();
    return checkStandardOutput(outputClosed, run(programArguments(argc, argv)));
}
