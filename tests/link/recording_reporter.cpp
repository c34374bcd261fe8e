/*
 * Turns each event into one tagged string and keeps the strings in order of arrival, so a test can
 * compare them as text. The overrides format their values and hand them to note(), which appends
 * under lock_. log(), inOrder() and dump() work on the copy that reports() takes, so they hold no
 * lock while they search or build text.
 */
#include "tests/link/recording_reporter.h"

#include <cstdio>

namespace {

const char* ruleName(ControlRule rule) {
    switch (rule) {
        case ControlRule::Connect: return "Connect";
        case ControlRule::ProgramFlash: return "ProgramFlash";
        case ControlRule::ProgramEeprom: return "ProgramEeprom";
        case ControlRule::StartApplication: return "StartApplication";
        case ControlRule::FlashFileSelect: return "FlashFileSelect";
        case ControlRule::EepromFileSelect: return "EepromFileSelect";
        case ControlRule::SessionActions: return "SessionActions";
        case ControlRule::ConnectionSettings: return "ConnectionSettings";
    }
    return "?";
}

}  // namespace

void RecordingReporter::ledColor(int color) {
    char text[32];
    // Padded to six hex digits, so 255 is noted as "color:0000FF".
    snprintf(text, sizeof text, "color:%06X", color);
    note(text);
}

void RecordingReporter::progress(double percentage) {
    char text[32];
    snprintf(text, sizeof text, "progress:%.2f", percentage);
    note(text);
}

void RecordingReporter::enable(ControlRule rule, int flag) {
    note(std::string("enable:") + ruleName(rule) + "=" + std::to_string(flag));
}

void RecordingReporter::connectAttemptStarted(double timeoutSeconds) {
    char text[48];
    snprintf(text, sizeof text, "attempt:%.1f", timeoutSeconds);
    note(text);
}

void RecordingReporter::imageLoaded(const ImageSummary& image) {
    char text[160];
    snprintf(text, sizeof text, "image:%llu bytes, 0x%X-0x%X, %u sent, %u lines, first %02X", image.fileSize,
             image.lowestAddress, image.highestAddress, image.sentBytes, image.recordLines, image.bytes[0]);
    note(text);
}

void RecordingReporter::note(const std::string& report) {
    std::lock_guard<std::mutex> hold(lock_);
    reports_.push_back(report);
}

std::vector<std::string> RecordingReporter::reports() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reports_;
}

std::string RecordingReporter::log() const {
    std::string text;
    for (const std::string& r : reports()) {
        // rfind from position 0 matches only a prefix. Both tags are five characters long, so
        // "line:abc" adds "abc" and a newline; reports with other tags add nothing.
        if (r.rfind("line:", 0) == 0) text += r.substr(5) + "\n";
        if (r.rfind("text:", 0) == 0) text += r.substr(5);
    }
    return text;
}

bool RecordingReporter::inOrder(const std::vector<std::string>& expected) const {
    std::vector<std::string> all = reports();
    size_t at = 0;
    // One report advances at most one step, so an entry expected twice must be reported twice.
    // Expecting a, c in a, b, c takes `at` to 1, leaves it at b, then reaches 2. An empty list is
    // true.
    for (const std::string& r : all)
        if (at < expected.size() && r == expected[at]) ++at;
    return at == expected.size();
}

std::string RecordingReporter::dump() const {
    std::string text;
    for (const std::string& r : reports()) text += "  " + r + "\n";
    return text;
}
