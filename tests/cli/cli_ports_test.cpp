// Many ports at once: the real `ventrik` against several simulated bootloaders, each
// port in its own process; the run report read back with a strict JSON parser and
// checked against the layout the manual gives.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/sha256.h"
#include "sim/bootloader_sim.h"
#include "tests/cli/strict_json.h"
#include "tests/support/hex_text.h"
#include "tests/support/test_home.h"

namespace ports {

using strict_json::Value;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- the report's layout

enum class Kind { String, StringOrNull, Count, Seconds, Array, ObjectOrNull };

// One member that a JSON object must have: its key and the kind of value allowed there. A table of
// these covers a single level. Kind says only that a value is an array or an object, so what lies
// inside needs a table and a check of its own.
struct Rule {
    const char* key;
    Kind kind;
};

// checkObject refuses missing and unknown keys alike, so a key added to the report or dropped from
// it has to change in these tables too. The order of the entries does not matter.
const std::vector<Rule> kDocumentRules{{"tool", Kind::String},
                                       {"version", Kind::String},
                                       {"started", Kind::String},
                                       {"exitStatus", Kind::Count},
                                       {"ports", Kind::Array}};
// The keys marked OrNull must still be present when there is nothing to tell; leaving one out is a
// problem, null is not.
const std::vector<Rule> kPortRules{{"port", Kind::Count},
                                   {"device", Kind::String},
                                   {"description", Kind::StringOrNull},
                                   {"serialNumber", Kind::StringOrNull},
                                   {"bootloaderVersion", Kind::StringOrNull},
                                   {"job", Kind::ObjectOrNull},
                                   {"files", Kind::Array},
                                   {"uniqueData", Kind::ObjectOrNull},
                                   {"recordLinesSent", Kind::Count},
                                   {"recordPauseMs", Kind::Count},
                                   {"durationSeconds", Kind::Seconds},
                                   {"outcome", Kind::String},
                                   {"exitStatus", Kind::Count},
                                   {"log", Kind::Array}};
const std::vector<Rule> kFileRules{{"memory", Kind::String},       {"path", Kind::String},
                                   {"format", Kind::String},       {"size", Kind::Count},
                                   {"lowestAddress", Kind::Count}, {"highestAddress", Kind::Count},
                                   {"sentBytes", Kind::Count},     {"sha256", Kind::String},
                                   {"recordLines", Kind::Count},   {"recordLinesSent", Kind::Count}};
// The time may have a fraction, unlike the counts, which is why Seconds is a kind apart from
// Count.
const std::vector<Rule> kLogRules{{"t", Kind::Seconds}, {"text", Kind::String}};
const std::vector<Rule> kJobRules{{"name", Kind::String}, {"checksum", Kind::String}};
const std::vector<Rule> kUniqueDataRules{{"memory", Kind::String}, {"address", Kind::Count},
                                         {"value", Kind::String},  {"bytes", Kind::String},
                                         {"place", Kind::Count},   {"reservation", Kind::String}};

// `text` has the shape of `pattern`, where '9' stands for any digit.
bool shaped(const std::string& text, const std::string& pattern) {
    // Equal lengths let the loop use one index for both strings.
    if (text.size() != pattern.size()) return false;
    // With the pattern "99:9", "12:3" passes and "1a:3" fails at index 1. Only the shape is
    // tested, not the range, so "99:9" passes as well. The cast is needed because isdigit is
    // undefined for a negative char.
    for (size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i]) return false;
    return true;
}

bool hasKind(const Value& v, Kind kind) {
    switch (kind) {
        case Kind::String: return v.isString();
        case Kind::StringOrNull: return v.isString() || v.isNull();
        // Zero is a valid count; a number the parser did not mark as an integer is not, nor is a
        // negative one.
        case Kind::Count: return v.isNumber() && v.integer && v.number >= 0;
        case Kind::Seconds: return v.isNumber() && v.number >= 0;
        case Kind::Array: return v.isArray();
        case Kind::ObjectOrNull: return v.isObject() || v.isNull();
    }
    // Reached only by a value outside the enumeration. As the switch has no default, a compiler
    // can warn when a new Kind has no case.
    return false;
}

// Exactly the keys of `rules`, each of its kind.
void checkObject(const Value& v, const std::vector<Rule>& rules, const std::string& where,
                 std::vector<std::string>& problems) {
    // Something that is not an object gets this one problem instead of one for each key it cannot
    // have.
    if (!v.isObject()) {
        problems.push_back(where + " is not an object");
        return;
    }
    // Presence is looked for before the type, so a missing key is reported once, as lacking, and
    // v[rule.key] is read only for a key that is there.
    for (const Rule& rule : rules) {
        bool found = false;
        for (const auto& member : v.members)
            if (member.first == rule.key) found = true;
        if (!found)
            problems.push_back(where + " lacks \"" + rule.key + "\"");
        else if (!hasKind(v[rule.key], rule.kind))
            problems.push_back(where + "." + rule.key + " has the wrong type");
    }
    // The opposite direction: a key that no rule names is a problem too, so the report cannot grow
    // without its layout being updated.
    for (const auto& member : v.members) {
        bool known = false;
        for (const Rule& rule : rules) known = known || member.first == rule.key;
        if (!known) problems.push_back(where + " has an unknown key \"" + member.first + "\"");
    }
}

void checkFile(const Value& f, const std::string& where, std::vector<std::string>& problems) {
    checkObject(f, kFileRules, where, problems);
    // The list is shared by the whole report, so a problem found earlier, even in another file or
    // port, also ends the check here. The lines below can therefore rely on each member being
    // there with the right type.
    if (!problems.empty()) return;
    if (f["memory"].text != "flash" && f["memory"].text != "eeprom") problems.push_back(where + ".memory");
    const std::string& format = f["format"].text;
    if (format != "Intel HEX" && format != "S-record" && format != "ELF" && format != "binary")
        problems.push_back(where + ".format");
    // A SHA-256 digest is 32 bytes, hence 64 hexadecimal digits; capital letters are refused.
    const std::string& sha = f["sha256"].text;
    if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdef") != std::string::npos)
        problems.push_back(where + ".sha256");
    // Equal addresses pass; only a lowest address above the highest is a problem.
    if (f["lowestAddress"].number > f["highestAddress"].number) problems.push_back(where + " address range");
    // What is sent goes in whole blocks of 16 bytes: 1024 passes, 1000 does not, and 0 passes for
    // a file of which nothing was sent. The cast is there because % takes integers only.
    if (static_cast<long long>(f["sentBytes"].number) % 16 != 0) problems.push_back(where + ".sentBytes");
    // Fewer lines sent than the file has is allowed, as an upload can end halfway.
    if (f["recordLinesSent"].number > f["recordLines"].number) problems.push_back(where + ".recordLinesSent");
}

void checkPort(const Value& p, const std::string& where, std::vector<std::string>& problems) {
    checkObject(p, kPortRules, where, problems);
    if (!problems.empty()) return;
    // The port's own total must be the sum over its files: with 65 and 10 lines sent in two files,
    // the port has to say 75.
    double linesSent = 0;
    for (size_t i = 0; i < p["files"].items.size(); ++i) {
        checkFile(p["files"][i], where + ".files[" + std::to_string(i) + "]", problems);
        if (problems.empty()) linesSent += p["files"][i]["recordLinesSent"].number;
    }
    // Compared only while the list is empty. After a problem some files are missing from the sum,
    // and a second, misleading problem would follow from that.
    if (problems.empty() && linesSent != p["recordLinesSent"].number) problems.push_back(where + ".recordLinesSent");
    // Null was already accepted by the port's rules, so only an object that is really there is
    // checked against its own table.
    if (!p["job"].isNull()) checkObject(p["job"], kJobRules, where + ".job", problems);
    if (!p["uniqueData"].isNull()) checkObject(p["uniqueData"], kUniqueDataRules, where + ".uniqueData", problems);
    if (p["recordPauseMs"].number > 100) problems.push_back(where + ".recordPauseMs");
    // Times may repeat but not go back: 0.1, 0.1, 0.4 passes, while 0.4 followed by 0.3 does not.
    double before = 0;
    for (size_t i = 0; i < p["log"].items.size(); ++i) {
        const Value& line = p["log"][i];
        checkObject(line, kLogRules, where + ".log[" + std::to_string(i) + "]", problems);
        // Without this return, the time would be read from a line that may not have one.
        if (!problems.empty()) return;
        if (line["t"].number < before) problems.push_back(where + ".log times go backwards");
        before = line["t"].number;
    }
    // An exit status has to fit in the one byte that the system hands to the parent process.
    if (p["exitStatus"].number > 255 || p["outcome"].text.empty()) problems.push_back(where + " outcome");
}

// Checks from the outside in, each level before the members below it are read, and returns the
// problems as text. An empty list means the layout is followed. Once something is wrong the deeper
// checks stop early, so the first entry is the one to look at.
std::vector<std::string> layoutProblems(const Value& doc) {
    std::vector<std::string> problems;
    checkObject(doc, kDocumentRules, "report", problems);
    if (!problems.empty()) return problems;
    if (doc["tool"].text != "ventrik") problems.push_back("report.tool");
    if (!shaped(doc["started"].text, "9999-99-99T99:99:99.999Z"))
        problems.push_back("report.started is not ISO 8601 UTC: " + doc["started"].text);
    // The loop does not stop at a port with a problem, but later ports then get only the check of
    // their keys and types, since checkPort returns straight after it.
    for (size_t i = 0; i < doc["ports"].items.size(); ++i)
        checkPort(doc["ports"][i], "ports[" + std::to_string(i) + "]", problems);
    return problems;
}

// The manual's example is held to the same layout, so the two cannot drift apart.
TEST(ReportLayout, TheManualsExampleFollowsIt) {
    std::ifstream in(std::string(VENTRIK_DOCS) + "/command-line.md");
    std::stringstream s;
    s << in.rdbuf();
    std::string page = s.str();
    // Takes the first json block of the page, so an example placed before it in the manual would
    // be the one tested.
    size_t start = page.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    // The opening fence is eight characters long: three backquotes, "json" and the line feed.
    start += 8;
    size_t end = page.find("```", start);
    Value doc = strict_json::parse(page.substr(start, end - start));
    std::vector<std::string> problems = layoutProblems(doc);
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(doc["ports"].items.size(), 2u);
}

// ------------------------------------------------------------------------ fixtures

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error. childrenOf relies on this
    // for processes that end while it looks at them.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line feed at the very end adds no empty line, so "a\nb\n" and "a\nb" both give two lines.
// Blank lines in between are kept as empty strings.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// The program as a production line's script starts it: standard output and error
// into files, its process id at hand for signals. The simulators' threads run on while
// it forks, so the child does nothing but dup2 and exec.
class Ventrik {
public:
    // Everything that allocates or opens is done before the fork, because the child of a process
    // with several threads may call only async-signal-safe functions until it executes the
    // program. Both output files are truncated here, so a second run in the same home replaces the
    // output of the first.
    Ventrik(const TestHome& home, const std::vector<std::string>& arguments)
        : out_(home.file("stdout.txt")), err_(home.file("stderr.txt")), args_{VENTRIK_CLI} {
        args_.insert(args_.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args_, so args_ must not change from here until
        // the fork.
        for (std::string& a : args_) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // With O_CLOEXEC the original descriptors close when the program is executed. The copies
        // made by dup2 do not inherit the flag and stay open as 1 and 2.
        int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            // The statuses 98 and 99 tell a failed redirection and a failed exec apart from the
            // statuses that the tests expect. _exit leaves out the exit handlers and buffers
            // copied from the test process.
            if (dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(98);
            execv(VENTRIK_CLI, argv.data());
            _exit(99);
        }
        close(out);
        close(err);
    }
    pid_t pid() const { return pid_; }
    // The exit status; -1 when a signal ended it.
    int wait() {
        int raw = 0;
        // This reaps the process, so it is to be called once per run: a second call would find no
        // child, leave raw at 0 and return 0.
        waitpid(pid_, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    // Reads the file as it is at the moment of the call, so the output is complete only after
    // wait().
    std::string out() const { return readFile(out_); }
    std::string err() const { return readFile(err_); }

private:
    std::string out_, err_;
    std::vector<std::string> args_;
    pid_t pid_;
};

// Gives each test a home of its own, a 1024-byte flash image with its HEX file, and simulated
// bootloaders made on demand. Faults and identities are set on a simulator before the program is
// started, so that its first byte already meets them.
class CliPorts : public ::testing::Test {
protected:
    void SetUp() override {
        // i * 7 alone repeats every 256 bytes, as 7 * 256 is a multiple of 256. Adding i / 256
        // makes the four blocks differ: byte 0 is 0 and byte 256 is 1793, stored as 1. A block
        // written to the wrong place therefore shows in a comparison.
        for (int i = 0; i < 1024; ++i) image.push_back(static_cast<uint8_t>(i * 7 + i / 256));
        std::string hex;
        // 1024 bytes in records of 16 make 64 data lines. With the end-of-file record added below,
        // the file has the 65 lines that the tests count.
        for (unsigned a = 0; a < image.size(); a += 16) hex += hexRecordText(0, a, &image[a], 16);
        home.writeFile("app.hex", hex + ":00000001FF\n");
    }
    // The first call for a number makes the simulator, links it into the home as ports/comN and
    // starts it; later calls return the same one. A test must therefore call this, directly or
    // through silence(), before it runs the program on that port. The reference stays valid while
    // other ports are added, because the map holds pointers.
    ventrik_sim::BootloaderSim& sim(int n) {
        auto& s = sims[n];
        if (!s) {
            s = ventrik_sim::BootloaderSim::createPty();
            EXPECT_TRUE(s->linkAs(home.path() + "/ports/com" + std::to_string(n)));
            s->start();
        }
        return *s;
    }
    void silence(int n) {
        ventrik_sim::Faults silent;
        silent.silent = true;
        sim(n).setFaults(silent);
    }
    // Fits only runs with --start: besides the right flash contents it wants exactly one start, so
    // a port that was programmed but not started does not count, nor does one started twice.
    bool programmed(int n) {
        return sim(n).memoryRange(ventrik_sim::Memory::Flash, 0, image.size()) == image && sim(n).startCount() == 1;
    }
    // Waits until the autobaud stream reaches each of `ns`: their processes are running.
    bool attemptsRunning(const std::vector<int>& ns) {
        // The ports are waited for in turn, up to five seconds each, and the first to time out
        // ends the wait with false. The count also includes bytes from earlier runs, so this tells
        // something only on a simulator not used before.
        for (int n : ns)
            if (!sim(n).waitFor([this, n] { return sim(n).receivedCount() > 0; }, std::chrono::seconds(5)))
                return false;
        return true;
    }
    Value report(const std::string& text) {
        Value doc = strict_json::parse(text);
        std::vector<std::string> problems = layoutProblems(doc);
        // Layout problems fail the test without ending it, and the document is returned all the
        // same. That is why the callers assert the number of ports before they index into them.
        for (const std::string& p : problems) ADD_FAILURE() << p;
        return doc;
    }

    // Members are destroyed in reverse order, so the simulators go first and the home with their
    // links last.
    TestHome home;
    std::vector<uint8_t> image;
    std::map<int, std::unique_ptr<ventrik_sim::BootloaderSim>> sims;
};

// Takes the port arguments by value and appends the options for an upload and start, so a test can
// put other options such as --report among the ports.
std::vector<std::string> programAndStart(const TestHome& home, std::vector<std::string> ports) {
    ports.insert(ports.end(), {"--baud", "57600", "--flash", home.file("app.hex"), "--start"});
    return ports;
}

// Each port's log lines, taken from prefixed standard output ("COM5: ...").
std::map<int, std::vector<std::string>> prefixedLines(const std::string& output, std::string* rest) {
    std::map<int, std::vector<std::string>> byPort;
    for (const std::string& line : linesOf(output)) {
        size_t colon = line.find(": ");
        // In "COM12: text" the colon is at 5 and so is the first character from 3 on that is no
        // digit, which gives port 12 and the text from 7. "COM6 failed: ..." has a blank at 4 and
        // its colon at 11, so it goes to rest. "colon > 3" keeps "COM: " out, where stoi would get
        // an empty string and throw.
        bool prefixed = line.rfind("COM", 0) == 0 && colon != std::string::npos && colon > 3 &&
                        line.find_first_not_of("0123456789", 3) == colon;
        if (prefixed)
            byPort[std::stoi(line.substr(3, colon - 3))].push_back(line.substr(colon + 2));
        else
            *rest += line + "\n";
    }
    return byPort;
}

// Leaves the times out, since they differ from run to run and standard output does not show them.
std::vector<std::string> logTexts(const Value& port) {
    std::vector<std::string> texts;
    for (const Value& line : port["log"].items) texts.push_back(line["text"].text);
    return texts;
}

// ---------------------------------------------------------------------------- tests

// The one test that sits through a full 15 s connect time-out.
TEST_F(CliPorts, SilentPortFailsAloneWhileTheOthersAreProgrammed) {
    for (int n : {5, 6, 7}) sim(n);
    // Has to come before the run, or the port could answer the first connect attempt.
    silence(6);
    Ventrik run(home,
                programAndStart(home, {"--port", "5", "--port", "6", "--port", "7", "--report", home.file("r.json")}));
    ASSERT_EQ(run.wait(), 3) << run.out();
    EXPECT_TRUE(programmed(5));
    EXPECT_TRUE(programmed(7));
    // No command arrived, so the program never took the silent port for connected.
    EXPECT_TRUE(sim(6).commands().empty());

    Value doc = report(home.readFile("r.json"));
    ASSERT_EQ(doc["ports"].items.size(), 3u);
    EXPECT_EQ(doc["exitStatus"].number, 3);
    const char* outcomes[] = {"Started", "NoBootloader", "Started"};
    for (int i = 0; i < 3; ++i) {
        const Value& p = doc["ports"][i];
        EXPECT_EQ(p["port"].number, 5 + i);
        EXPECT_EQ(p["outcome"].text, outcomes[i]);
        EXPECT_EQ(p["exitStatus"].number, i == 1 ? 3 : 0);
    }
    // Nothing answered, so no version is known and no file was begun: null and an empty array,
    // with both keys still present.
    EXPECT_TRUE(doc["ports"][1]["bootloaderVersion"].isNull());
    EXPECT_TRUE(doc["ports"][1]["files"].items.empty());
    const Value& file = doc["ports"][2]["files"][0];
    EXPECT_EQ(doc["ports"][2]["bootloaderVersion"].text, "1.3");
    EXPECT_EQ(file["path"].text, home.file("app.hex"));
    // The image fills addresses 0 to 1023, so the number expected here is the one just past its
    // last byte.
    EXPECT_EQ(file["highestAddress"].number, 1024);
    EXPECT_EQ(file["recordLinesSent"].number, 65);  // 64 data lines and the end of file
    // The digest is compared with what the simulator holds in flash, not with the HEX file, so it
    // stands for the bytes that reached the device.
    std::vector<uint8_t> received = sim(7).memoryRange(ventrik_sim::Memory::Flash, 0, 1024);
    EXPECT_EQ(file["sha256"].text, sha256Hex(received.data(), received.size()));

    // Without a terminal every log line goes out whole, behind its port, and nothing else
    // comes before the summary.
    std::string rest;
    auto byPort = prefixedLines(run.out(), &rest);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(byPort[5 + i], logTexts(doc["ports"][i])) << "COM" << 5 + i;
    EXPECT_EQ(rest.find("Port "), 1u) << rest;  // a blank line, then the summary's header
    EXPECT_NE(rest.find("COM6 failed: NoBootloader, exit status 3: no bootloader answered (time-out)"),
              std::string::npos)
        << rest;
}

// Ports by range and by device path; the report on standard output, so the rest moves
// to standard error; the status is the first failing port's in the order given, though
// a later one fails sooner.
TEST_F(CliPorts, FirstFailingPortInTheOrderGivenSetsTheStatus) {
    ventrik_sim::Faults noXoff;
    noXoff.noXoff = true;
    sim(5).setFaults(noXoff);
    // Five bytes: 0x01, a quote, a backslash, 0xff and an exclamation mark. The length is given so
    // that it does not rest on a terminating zero.
    const std::string nasty("\x01\"\\\xff!", 5);
    sim(6).setIdentity(ventrik_sim::Identity{nasty, "1.0"});
    std::string device7 = sim(7).devicePath();
    Ventrik run(home, {"--port", "5-6", "--port", device7, "--baud", "57600", "--flash", home.file("app.hex"),
                       "--report", "-"});
    // COM5 ends with 5 and COM6 with 4. As COM5 comes first in the order given, 5 is the status of
    // the whole run.
    ASSERT_EQ(run.wait(), 5) << run.err();

    // The whole of standard output is parsed, so a single log line straying into it would break
    // the JSON.
    Value doc = report(run.out());
    ASSERT_EQ(doc["ports"].items.size(), 3u);
    EXPECT_EQ(doc["ports"][0]["outcome"].text, "XoffError");
    EXPECT_EQ(doc["ports"][1]["outcome"].text, "WrongBootloader");
    EXPECT_EQ(doc["ports"][1]["exitStatus"].number, 4);
    // Of the five bytes, 0x01 and 0xff are expected as \x01 and \xff and the backslash doubled,
    // while the quote and the exclamation mark stay as they are.
    auto texts = logTexts(doc["ports"][1]);
    // The device's bytes show as escapes, never raw.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Wrong bootloader found: \\x01\"\\\\\\xff!."), texts.end());
    const Value& named = doc["ports"][2];
    EXPECT_EQ(named["outcome"].text, "Done");
    EXPECT_EQ(named["device"].text, device7);
    EXPECT_GT(named["port"].number, 96);  // a number of its own, not COM7's
    // This run has no --start, so programmed() would not fit; only the flash contents are
    // compared.
    EXPECT_EQ(sim(7).memoryRange(ventrik_sim::Memory::Flash, 0, image.size()), image);
    EXPECT_NE(run.err().find("COM5 failed: XoffError, exit status 5"), std::string::npos) << run.err();
}

// One wrong command line. The name becomes part of the test's name and may hold only letters and
// digits. In spite of its name, ports holds all the arguments, and HOME in one of them stands for
// the test's home folder. says is a piece of the expected message.
struct UsageCase {
    const char* name;
    std::vector<std::string> ports;
    const char* says;
};

// GoogleTest finds this by its name and the argument's type. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CliPortUsage : public CliPorts, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CliPortUsage, IsRefusedBeforeAnyPortIsTouched) {
    std::vector<std::string> args;
    // A copy, because the parameter is const and the path is put in place of HOME here; the home
    // does not exist yet when the cases are built.
    for (std::string a : GetParam().ports) {
        size_t at = a.find("HOME");
        if (at != std::string::npos) a.replace(at, 4, home.path());
        args.push_back(a);
    }
    // The device of port 5 has to exist, so that the refusal cannot come from a missing device and
    // the count below has something to measure.
    sim(5);
    Ventrik run(home, args);
    EXPECT_EQ(run.wait(), 64);
    EXPECT_NE(run.err().find(GetParam().says), std::string::npos) << run.err();
    EXPECT_EQ(sim(5).receivedCount(), 0u);
}

// Where an expected message ends in a blank, the blank closes the word: "no such port: -1 " does
// not match a message about -12.
INSTANTIATE_TEST_SUITE_P(
    Ports, CliPortUsage,
    ::testing::Values(UsageCase{"BackwardsRange", {"--port", "5-3"}, "no such port range: 5-3"},
                      UsageCase{"RangeBeyondTheLast", {"--port", "5", "--port", "250-256"}, "no such port range"},
                      UsageCase{"NumberZero", {"--port", "5", "--port", "0"}, "no such port: 0"},
                      UsageCase{"SameNumberTwice", {"--port", "5-6", "--port", "5"}, "port 5 is given twice"},
                      UsageCase{"SameDeviceTwice", {"--port", "5", "--port", "HOME/ports/com5"}, "is given twice"},
                      // Digits and dashes are a number or a range, never a device path.
                      UsageCase{"NegativeNumber", {"--port", "-1"}, "no such port: -1 "},
                      UsageCase{"RangeWithoutItsEnd", {"--port", "1-"}, "no such port: 1- "},
                      UsageCase{"NumberTooLarge", {"--port", "99999999"}, "no such port: 99999999 "},
                      // COMn names port n, whatever its leading zeros or a colon after it.
                      UsageCase{"NameOfNoPort", {"--port", "COM0"}, "no such port: COM0 "},
                      UsageCase{"NameAndNumberOfOnePort", {"--port", "COM05:", "--port", "5"}, "port 5 is given twice"},
                      // An adapter's identity that can never open, whatever is plugged in.
                      UsageCase{"UsbIdentityWithoutItsProductId",
                                {"--port", "5", "--port", "usb:0403:"},
                                "port usb:0403:: no VID:PID in usb:0403:"},
                      UsageCase{"ReportFolderMissing",
                                {"--port", "5", "--port", "6", "--report", "HOME/none/r.json"},
                                "cannot create a file there"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(CliPorts, CtrlCStopsEveryPortCleanlyAndLeavesThemFree) {
    for (int n : {5, 6, 7}) silence(n);
    Ventrik run(home, {"--port", "5-7", "--report", home.file("r.json")});
    // The signal must find every port in the middle of its attempt; sent sooner, it could arrive
    // before the ports' processes exist.
    ASSERT_TRUE(attemptsRunning({5, 6, 7}));
    auto asked = Clock::now();
    // Only the program itself gets the signal, not its process group as with Ctrl-C at a terminal,
    // so it has to stop its ports' processes by itself.
    kill(run.pid(), SIGINT);
    // 130 is 128 plus 2, the number of SIGINT.
    ASSERT_EQ(run.wait(), 130) << run.out();
    // Well below the connect time-out of 15 s, so the attempts were cut short and did not simply
    // run out.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(3));

    Value doc = report(home.readFile("r.json"));
    ASSERT_EQ(doc["ports"].items.size(), 3u);
    for (const Value& p : doc["ports"].items) {
        EXPECT_EQ(p["outcome"].text, "Stopped");
        EXPECT_EQ(p["exitStatus"].number, 130);
        auto texts = logTexts(p);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Connect attempt stopped; nothing more was sent."),
                  texts.end());
    }
    // Counts taken after the program has ended and again 300 ms later must agree; a port's process
    // still alive would go on sending and raise them.
    std::vector<uint64_t> received;
    for (int n : {5, 6, 7}) received.push_back(sim(n).receivedCount());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sim(5 + i).receivedCount(), received[i]) << "COM" << 5 + i;
    // No file whose name begins with ".r.json" may be left beside the report. rfind with position
    // 0 matches only at the beginning of the name.
    DIR* dir = opendir(home.path().c_str());
    while (dirent* entry = readdir(dir)) EXPECT_NE(std::string(entry->d_name).rfind(".r.json", 0), 0u);
    closedir(dir);

    // No process of the run holds a port any more.
    for (int n : {5, 6, 7}) sim(n).setFaults(ventrik_sim::Faults{});
    // The simulators answer now, so status 0 shows that all three ports could be opened and
    // connected again.
    Ventrik again(home, {"--port", "5-7"});
    EXPECT_EQ(again.wait(), 0) << again.out();
}

// A second device node for the same device (as mknod or a container's /dev makes) is the
// same port given twice. Making a node needs root.
TEST_F(CliPorts, SameDeviceThroughAnotherNodeIsGivenTwice) {
    struct stat device;
    // stat follows links down to the device itself, and st_rdev is its device number, which the
    // new node gets as well. The two paths then have nothing but that number in common.
    ASSERT_EQ(stat(sim(5).devicePath().c_str(), &device), 0);
    std::string node = home.file("same-tty");
    if (mknod(node.c_str(), S_IFCHR | 0600, device.st_rdev) != 0) GTEST_SKIP() << "cannot make a device node here";
    Ventrik run(home, {"--port", "5", "--port", node, "--start"});
    EXPECT_EQ(run.wait(), 64);
    EXPECT_NE(run.err().find("port " + node + " is given twice"), std::string::npos) << run.err();
    EXPECT_EQ(sim(5).receivedCount(), 0u);
}

// A device that does not exist is named as such: the box's guess that another program
// holds it never reaches the log.
TEST_F(CliPorts, MissingDeviceIsNotCalledBusy) {
    sim(6);
    Ventrik run(home, {"--port", "/dev/ventrik-no-such-port", "--port", "6", "--report", home.file("r.json")});
    // Port 6 succeeds, so the 2 comes from the missing device.
    EXPECT_EQ(run.wait(), 2) << run.out();
    Value doc = report(home.readFile("r.json"));
    std::vector<std::string> texts = logTexts(doc["ports"][0]);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Cannot open /dev/ventrik-no-such-port: no such device."),
              texts.end());
    for (const std::string& text : texts)
        EXPECT_EQ(text.find("Probably used by another application"), std::string::npos);
}

// An adapter named by its identity that is not plugged in is "No Port", as an unplugged
// one is, named on the command line or in a ports/comN file; the other ports go on.
TEST_F(CliPorts, AdapterNotThereIsNoPortAndTheOthersGoOn) {
    sim(6);
    // A plain file with the identity in it, where sim() would have put a link to a device.
    home.writeFile("ports/com9", "usb:0403:6001:ventrik-none\n");
    Ventrik run(home, {"--port", "usb:ventrik-none", "--port", "9", "--port", "6", "--report", home.file("r.json")});
    EXPECT_EQ(run.wait(), 2) << run.out();
    Value doc = report(home.readFile("r.json"));
    // Both texts stop at the opening parenthesis, because what follows depends on the adapters
    // plugged into the machine that runs the test.
    const char* says[] = {
        "Cannot open usb:ventrik-none: no USB serial adapter with serial number ventrik-none is there (",
        "Cannot open usb:0403:6001:ventrik-none: no USB serial adapter with 0403:6001 and serial "
        "number ventrik-none is there ("};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(doc["ports"][i]["outcome"].text, "NoPort");
        std::vector<std::string> texts = logTexts(doc["ports"][i]);
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.rfind(says[i], 0) == 0;
        })) << says[i];
    }
    // A port whose file names an adapter keeps the number it was given.
    EXPECT_EQ(doc["ports"][1]["port"].number, 9);
    // No file and no --start were given for this run, so connecting is all there is to do and the
    // outcome says so.
    EXPECT_EQ(doc["ports"][2]["outcome"].text, "Connected");
}

// The ids of the processes whose parent is `parent`, with their argument lists.
std::map<pid_t, std::string> childrenOf(pid_t parent) {
    std::map<pid_t, std::string> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        // atoi gives 0 for entries that are not numbers, such as "self" or "..", and the next line
        // skips them.
        pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        // The command name stands in parentheses and may itself hold blanks and parentheses, so
        // the fields are read after the last one. From "41 (a) b) S 40" that leaves " S 40", the
        // state and the parent's id. A process that has just ended gives an empty text and is
        // skipped.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found[pid] = readFile("/proc/" + std::string(entry->d_name) + "/cmdline");
    }
    closedir(proc);
    return found;
}

TEST_F(CliPorts, PortWhoseProcessIsKilledIsReportedAndTheOtherGoesOn) {
    sim(6);
    // A silent port keeps its process waiting in the connect attempt, so it is still there to be
    // killed.
    silence(5);
    Ventrik run(home, programAndStart(home, {"--port", "5", "--port", "6", "--report", home.file("r.json")}));
    ASSERT_TRUE(attemptsRunning({5}));
    int killed = 0;
    // The arguments in cmdline each end in a zero byte. The nine characters searched for include
    // that byte, so port 5 does not match port 50, and the length must be given because the string
    // would otherwise stop before it.
    for (const auto& child : childrenOf(run.pid()))
        if (child.second.find(std::string("--port=5\0", 9)) != std::string::npos)
            killed += kill(child.first, SIGKILL) == 0;
    // Exactly one process may match; with none or several the rest of the test would mean nothing.
    ASSERT_EQ(killed, 1);
    EXPECT_EQ(run.wait(), 128 + SIGKILL) << run.out();
    EXPECT_TRUE(programmed(6));

    Value doc = report(home.readFile("r.json"));
    ASSERT_EQ(doc["ports"].items.size(), 2u);
    EXPECT_EQ(doc["ports"][0]["outcome"].text, "Crashed");
    EXPECT_EQ(doc["ports"][0]["exitStatus"].number, 128 + SIGKILL);
    EXPECT_NE(logTexts(doc["ports"][0]).back().find("ended by signal 9"), std::string::npos);
    EXPECT_EQ(doc["ports"][1]["outcome"].text, "Started");
}

// A port's process killed in the middle of its upload: its record keeps the lines its
// last events showed as answered.
TEST_F(CliPorts, KilledPortsRecordKeepsTheLinesAnswered) {
    ventrik_sim::Faults slow;
    // The delay stretches the upload of 65 lines, so that the kill after the tenth line lands well
    // before the end.
    slow.lineDelayMs = 20;
    sim(5).setFaults(slow);
    sim(6);
    Ventrik run(home, programAndStart(home, {"--port", "5", "--port", "6", "--report", home.file("r.json")}));
    ASSERT_TRUE(sim(5).waitFor([this] { return sim(5).recordLineCount() >= 10; }, std::chrono::seconds(10)));
    for (const auto& child : childrenOf(run.pid()))
        if (child.second.find(std::string("--port=5\0", 9)) != std::string::npos) kill(child.first, SIGKILL);
    EXPECT_EQ(run.wait(), 128 + SIGKILL) << run.out();
    // Read after the run has ended, when the number can no longer rise.
    uint64_t heard = sim(5).recordLineCount();

    Value doc = report(home.readFile("r.json"));
    const Value& port = doc["ports"][0];
    EXPECT_EQ(port["outcome"].text, "Crashed");
    ASSERT_EQ(port["files"].items.size(), 1u);
    double answered = port["files"][0]["recordLinesSent"].number;
    // With 10 lines heard, the report may say 9 or 10: the last one may have been received without
    // its answer having been passed on before the kill.
    EXPECT_GE(answered + 1, static_cast<double>(heard)) << "the line in flight at most is not counted";
    EXPECT_LE(answered, static_cast<double>(heard));
    EXPECT_EQ(port["recordLinesSent"].number, answered);
    EXPECT_EQ(doc["ports"][1]["files"][0]["recordLinesSent"].number, 65);
}

// One port runs in the program itself as it always has; the report changes nothing on
// standard output, and its log is that output line for line.
TEST_F(CliPorts, OnePortWithAReportPrintsWhatItAlwaysDid) {
    // Both runs below use this simulator and each ends with a start, so it has to be ready for a
    // new connection after the first.
    sim(5).setRearmAfterStart(true);
    std::vector<std::string> args = programAndStart(home, {"--port", "5"});
    Ventrik plain(home, args);
    ASSERT_EQ(plain.wait(), 0);
    // Must be read before the second run begins, because that one truncates the same stdout.txt.
    std::string before = plain.out();
    args.insert(args.end(), {"--report", home.file("r.json")});
    Ventrik reported(home, args);
    ASSERT_EQ(reported.wait(), 0);
    EXPECT_EQ(reported.out(), before);

    Value doc = report(home.readFile("r.json"));
    ASSERT_EQ(doc["ports"].items.size(), 1u);
    EXPECT_EQ(doc["ports"][0]["outcome"].text, "Started");
    // The report's log is compared with the output of the run without a report, which equals that
    // of the run with one by the check above.
    EXPECT_EQ(logTexts(doc["ports"][0]), linesOf(before));
}

// A terminal line as it shows: escape sequences and carriage returns dropped.
std::string withoutControls(const std::string& row) {
    std::string shown;
    for (size_t i = 0; i < row.size(); ++i) {
        // In "\033[3Ax" the index goes past the escape and the bracket, then past the digit to
        // 'A'; the loop's own ++i skips that final letter, and only "x" is kept. An escape
        // character without a bracket after it is kept.
        if (row[i] == '\033' && i + 1 < row.size() && row[i + 1] == '[') {
            i += 2;
            while (i < row.size() && (isdigit(static_cast<unsigned char>(row[i])) || row[i] == ';')) ++i;
            continue;
        }
        if (row[i] != '\r') shown += row[i];
    }
    return shown;
}

// A line of `screen` that begins with these words, in this order, separated by blanks.
bool hasRow(const std::string& screen, const std::vector<std::string>& words) {
    // Whole words are compared, and more may follow on the line: COM5 and done match "COM5  done
    // Started". An empty list of words matches the first line there is.
    for (const std::string& line : linesOf(screen)) {
        std::stringstream s(withoutControls(line));
        std::string word;
        size_t matched = 0;
        while (matched < words.size() && s >> word && word == words[matched]) ++matched;
        if (matched == words.size()) return true;
    }
    return false;
}

// On a terminal: a table redrawn in place, at most ten times a second, no row wider than
// the terminal, and no log lines scrolling past.
TEST_F(CliPorts, TerminalShowsALiveTable) {
    sim(5);
    sim(6);
    winsize size{};
    size.ws_col = 72;
    size.ws_row = 24;
    int master = -1;
    std::vector<std::string> args = programAndStart(home, {"--port", "5", "--port", "6"});
    // execv takes pointers to non-const characters but does not change them, so casting the
    // literal is allowed. As in Ventrik, the list is finished before the fork.
    std::vector<char*> argv{const_cast<char*>(VENTRIK_CLI)};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    auto started = Clock::now();
    // The test keeps the terminal's slave side open too: when the program's side closes
    // first, Linux may hang the master up before the last of its output can be read.
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    pid_t child = fork();
    if (child == 0) {
        close(master);
        // Makes the slave side the controlling terminal of a new session and its standard input,
        // output and error, so that the program finds itself on a terminal.
        login_tty(slave);
        execv(VENTRIK_CLI, argv.data());
        _exit(99);
    }
    ASSERT_GT(child, 0);
    std::string screen;
    char buffer[4096];
    int raw = 0;
    bool ended = false;
    // The output is read while the program runs; left unread, it would fill the terminal's buffer
    // and block the program. The exit is asked for only after 200 ms of silence, and then another
    // silent poll is needed before the loop ends, so output written just before the exit is still
    // collected.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        int ready = poll(&p, 1, 200);
        if (ready > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                screen.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        if (ended) break;  // ended, and nothing more came for 200 ms
        // WNOHANG returns 0 while the program still runs. Once it has been reaped the loop either
        // reads on or breaks, so it is never waited for twice.
        ended = waitpid(child, &raw, WNOHANG) == child;
    }
    close(slave);
    close(master);
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << screen;

    size_t redraws = 0;
    // This sequence moves the cursor up three lines, which happens once for each redraw of the
    // table. ++at steps past a match so that the next search does not find it again.
    for (size_t at = 0; (at = screen.find("\033[3A", at)) != std::string::npos; ++at) ++redraws;
    EXPECT_GE(redraws, 1u) << screen;
    // The limit follows the measured time: a run of 2.5 s may redraw 27 times, 25 for the time and
    // 2 to spare.
    EXPECT_LE(redraws, static_cast<size_t>(seconds * 10) + 2) << seconds << " s";
    EXPECT_EQ(screen.find("COM5: "), std::string::npos) << screen;
    // Only the part before the first "Outcome" is held to the width; the summary after it may have
    // longer lines. A row must stay below 72 characters, which leaves the last column free.
    for (const std::string& row : linesOf(screen.substr(0, screen.find("Outcome")))) {
        std::string shown = withoutControls(row);
        EXPECT_LT(shown.size(), 72u) << shown;
    }
    // Begins at the last redraw, so an earlier state of the table cannot satisfy the check.
    std::string lastTable = screen.substr(screen.rfind("\033[3A"));
    EXPECT_TRUE(hasRow(lastTable, {"COM5", "done", "Started"}) && hasRow(lastTable, {"COM6", "done", "Started"}))
        << lastTable << "\n--- whole screen ---\n"
        << screen;
    // Only 1 to 99 count, because 0% or 100% could also come from a table that never showed the
    // upload moving. One such row for either port is enough, as which percentages get drawn
    // depends on timing.
    bool percentShown = false;
    for (int percent = 1; percent < 100 && !percentShown; ++percent)
        for (const char* port : {"COM5", "COM6"})
            percentShown = percentShown || hasRow(screen, {port, "flash", std::to_string(percent) + "%"});
    EXPECT_TRUE(percentShown) << screen;
    EXPECT_NE(screen.find("All 2 ports succeeded."), std::string::npos);
}

}  // namespace ports
