#include "app/cli_live_events.h"

#include <cstdio>

#include "app/cli_table.h"
#include "platform/runtime.h"

PortEvents::PortEvents(EventWriter* writer, const EventPort& port) : writer_(writer), port_(port), began_(Timer()) {}

EventTime PortEvents::now() const { return EventTime{std::chrono::system_clock::now(), Timer() - began_}; }

void PortEvents::write(const std::string& line) {
    // A rig that stopped reading costs it its events, never the boards their programming.
    if (writer_ != nullptr) (void)writer_->write(line);
}

void PortEvents::take(const std::string& line) {
    std::vector<std::string> f;
    if (writer_ == nullptr || !splitEvent(line, &f) || f.empty()) return;
    // A new session begins with its first connect.
    if (f[0] == "stage" && f.size() == 2 && f[1] == "connect") {
        seen_ = PortRecord{};
        pacer_ = ProgressPacer{};
        write(attemptStartedEvent(port_, now(), ++attempts_));
    }
    if (f[0] == "stage") pacer_ = ProgressPacer{};
    if (!applyEvent(seen_, line)) return;
    if (f[0] == "bootloader") write(bootloaderIdentifiedEvent(port_, now(), f[1]));
    if (f[0] == "image" && !seen_.files.empty()) {
        const FileRecord& file = seen_.files.back();
        bool hasValue = seen_.uniqueData && seen_.uniqueData->memory == file.memory;
        write(fileLoadedEvent(port_, now(), file, hasValue ? seen_.uniqueData : std::nullopt));
    }
    // The progress belongs to an upload; a reset of the bar at the session's end is none.
    bool uploading = seen_.stage == "flash" || seen_.stage == "eeprom";
    if (f[0] == "progress" && uploading && pacer_.due(seen_.percent, Timer()))
        write(
            progressEvent(port_, now(), seen_.files.empty() ? seen_.stage : seen_.files.back().memory, seen_.percent));
    if (f[0] == "outcome") {
        std::optional<std::string> cause;
        if (seen_.exitStatus != 0) cause = reasonOf(seen_);
        write(taskEndedEvent(port_, now(), seen_.outcome, seen_.exitStatus, cause));
    }
}

// A station's board process tells only the attempt that found its board: each board's
// session counts from 1.
void PortEvents::boardArrived(unsigned long long board) {
    attempts_ = 0;
    write(boardArrivedEvent(port_, now(), board));
}

void PortEvents::boardLeft(unsigned long long board) { write(boardLeftEvent(port_, now(), board)); }

bool openEventsTarget(const std::string& target, std::unique_ptr<EventWriter>* writer) {
    if (target.empty()) return true;
    Result<std::unique_ptr<EventWriter>, EventsProblem> opened = EventWriter::open(target);
    if (!opened) {
        fprintf(stderr, "ventrik: --events %s: %s\n", target.c_str(), opened.sentence().c_str());
        return false;
    }
    *writer = std::move(opened).value();
    return true;
}
