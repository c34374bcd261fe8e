// ventrik-sim: a simulated ventrik bootloader on a pseudo-terminal (or an
// existing serial device), for running the tool without hardware.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "sim/bootloader_sim.h"

using namespace ventrik_sim;

namespace {

// Turns the command line into one options object, opens a new pseudo-terminal or an existing
// serial device, and runs the simulated bootloader on it until SIGINT or SIGTERM arrives.
// Word-valued choices stay strings during parsing and become enum values before the simulator is
// configured, which happens before it starts. The event listener keeps references to the options
// and the simulator, so both must outlive the events. Received memory is written out at each
// end-of-file event and once more after the stop.
struct Options {
    std::string device;
    long baud = 115200;
    std::string link;
    Identity identity;
    bool pace = false;
    bool paceInput = false;
    bool rearm = false;
    std::string autobaud = "auto";
    std::string dumpFlash;
    std::string dumpEeprom;
    std::string ack = "ok";
    std::string badLine = "xon";
    Faults faults;
};

void addFaultOptions(CLI::App& app, Options& o) {
    // CLI11 keeps references to these fields and fills them during parsing, so the options object
    // must still exist then.
    auto& f = o.faults;
    app.add_flag("--silent", f.silent, "Answer nothing at all");
    app.add_option("--leading-nuls", f.leadingNuls, "NUL bytes before the identification");
    app.add_option("--ident-delay", f.identDelayMs, "Delay before the identification reply (ms)");
    app.add_flag("--no-xoff", f.noXoff, "No XOFF after a programming command");
    app.add_option("--junk-before-xoff", f.junkBeforeXoff, "Bytes sent before that XOFF");
    app.add_option("--ack", o.ack, "Acknowledgement: ok, refuse, other, missing")
        ->check(CLI::IsMember({"ok", "refuse", "other", "missing"}));
    app.add_option("--junk-before-xon", f.junkBeforeXon, "Bytes between the acknowledgement and XON");
    app.add_flag("--no-xon-after-ack", f.noXonAfterAck, "No XON after the acknowledgement");
    app.add_option("--silent-from-line", f.silentFromLine, "No answer from this record line (1-based) on");
    app.add_option("--silent-on-type", f.silentOnType, "No answer to record lines of this type");
    app.add_option("--close-on-line", f.closeOnLine, "Close the line when this record line (1-based) arrives");
    app.add_option("--reply-garbage", f.replyGarbage, "Bytes in front of every XON answer");
    app.add_option("--bad-line", o.badLine, "Answer to a bad record line: xon, silent")
        ->check(CLI::IsMember({"xon", "silent"}));
    app.add_option("--line-delay", f.lineDelayMs, "Time spent on each record line before XON (ms)");
}

void addOptions(CLI::App& app, Options& o) {
    app.add_option("--device", o.device, "Attach to this serial device instead of a new pty");
    app.add_option("--baud", o.baud, "Baud rate for --device");
    app.add_option("--link", o.link, "Create this symbolic link to the device (e.g. DIR/ports/com9)");
    app.add_option("--id", o.identity.text, "Identification text");
    app.add_option("--id-version", o.identity.version, "Version text");
    app.add_flag("--pace", o.pace, "Pace output at the baud rate the tool configured");
    app.add_flag("--pace-input", o.paceInput, "Take each incoming byte's time on the wire into account");
    app.add_flag("--rearm", o.rearm, "After a start command, wait for autobaud again");
    app.add_option("--autobaud", o.autobaud, "Answer autobaud on: auto, first-u, space")
        ->check(CLI::IsMember({"auto", "first-u", "space"}));
    app.add_option("--dump-flash", o.dumpFlash, "Write received flash here (on exit and after each end of file)");
    app.add_option("--dump-eeprom", o.dumpEeprom, "Write received EEPROM here (on exit and after each end of file)");
    addFaultOptions(app, o);
}

// Must run after parsing and before configure() passes the faults on. The default words "ok" and
// "xon" have no branch: they leave the initial values of Faults in place.
void applyChoices(Options& o) {
    if (o.ack == "refuse") o.faults.ack = AckFault::Refused;
    if (o.ack == "other") o.faults.ack = AckFault::OtherMemory;
    if (o.ack == "missing") o.faults.ack = AckFault::Missing;
    if (o.badLine == "silent") o.faults.badLine = BadLineReply::Silence;
}

AutobaudTrigger triggerFrom(const std::string& name) {
    if (name == "first-u") return AutobaudTrigger::FirstU;
    if (name == "space") return AutobaudTrigger::SpaceAfterU;
    // "auto" ends here; the IsMember check has already turned away unknown words.
    return AutobaudTrigger::Auto;
}

void say(const std::string& line) {
    // One mutex for all callers keeps a line printed by the listener from mixing with one printed
    // by main.
    static std::mutex outputMutex;
    std::lock_guard<std::mutex> lock(outputMutex);
    // std::endl flushes, so a script reading through a pipe sees the line at once.
    std::cout << line << std::endl;
}

void dumpMemory(const BootloaderSim& sim, Memory which, const std::string& path) {
    if (path.empty()) return;
    // Starts at address 0 even when the first data received lies higher, so offsets in the file
    // match memory addresses.
    const auto bytes = sim.memoryRange(which, 0, sim.highestAddress(which));
    // Truncation makes each dump replace the previous one instead of growing the file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this test reports it too; the
    // simulator carries on.
    if (!out) say("cannot write " + path);
}

void dumpAll(const BootloaderSim& sim, const Options& o) {
    dumpMemory(sim, Memory::Flash, o.dumpFlash);
    dumpMemory(sim, Memory::Eeprom, o.dumpEeprom);
}

std::unique_ptr<BootloaderSim> openLine(const Options& o) {
    // The baud rate matters only for a real device; a pseudo-terminal is created without it.
    return o.device.empty() ? BootloaderSim::createPty() : BootloaderSim::attach(o.device, o.baud);
}

void configure(BootloaderSim& sim, const Options& o) {
    sim.setIdentity(o.identity);
    sim.setFaults(o.faults);
    sim.setAutobaudTrigger(triggerFrom(o.autobaud));
    sim.setPacing(o.pace);
    sim.setInputPacing(o.paceInput);
    sim.setRearmAfterStart(o.rearm);
    // In main the options are declared before the simulator and so are destroyed after it, which
    // keeps the captured references valid.
    sim.setEventListener([&sim, &o](const SimEvent& event) {
        say(event.text);
        if (event.kind == EventKind::EndOfFile) dumpAll(sim, o);
    });
}

// Blocks SIGINT/SIGTERM in every thread and returns once one arrives.
void blockStopSignals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGINT);
    sigaddset(set, SIGTERM);
    // A blocked signal stays pending instead of killing the process, so sigwait can collect it and
    // the final dump still happens.
    pthread_sigmask(SIG_BLOCK, set, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated ventrik bootloader on a pseudo-terminal"};
    Options options;
    addOptions(app, options);
    // On a parse error or --help this macro returns from main, before any device is opened.
    CLI11_PARSE(app, argc, argv);
    applyChoices(options);

    sigset_t stopSignals;
    blockStopSignals(&stopSignals);  // before any thread starts, so all inherit it

    auto sim = openLine(options);
    if (!sim) {
        std::cerr << "cannot open " << (options.device.empty() ? "a pseudo-terminal" : options.device) << "\n";
        return 1;
    }
    if (!options.link.empty() && !sim->linkAs(options.link)) {
        std::cerr << "cannot create link " << options.link << "\n";
        return 1;
    }
    configure(*sim, options);
    say("device " + sim->devicePath() + (options.link.empty() ? "" : " linked as " + options.link));
    sim->start();

    // sigwait needs somewhere to store the signal number; both signals end the run the same way.
    int received = 0;
    sigwait(&stopSignals, &received);
    sim->stop();
    // Also covers an upload that broke off before its end-of-file record, for which the listener
    // wrote no dump.
    dumpAll(*sim, options);
    say("stopped");
    return 0;
}
