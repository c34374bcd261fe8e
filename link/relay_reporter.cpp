/*
 * Forwards reporter calls to a target, or keeps them while holding and replays them in their order
 * on release. Each method wraps its call in a function that owns copies of its arguments, and pass
 * decides whether it runs now or waits. The last log line is noted at once, even when the call
 * itself is held.
 */
#include "link/relay_reporter.h"

#include <memory>

namespace {

// A line's text without the line end it carries.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

void HoldingReporter::release() {
    // Cleared first, and the list swapped out, so that a call made during the replay goes straight
    // to the target instead of growing the list being walked.
    holding_ = false;
    std::vector<std::function<void(Reporter&)>> held;
    held.swap(held_);
    for (auto& call : held) call(target_);
}

void HoldingReporter::pass(std::function<void(Reporter&)> call) {
    if (holding_)
        held_.push_back(std::move(call));
    else
        call(target_);
}

void HoldingReporter::appendLine(const std::string& text) {
    lastLine_ = text;
    pass([text](Reporter& r) { r.appendLine(text); });
}

void HoldingReporter::appendText(const std::string& text) {
    std::string line = withoutLineEnd(text);
    size_t lastBreak = line.find_last_of("\r\n");
    // "a\r\nb\r\n" leaves "b" as the last line; text made of line ends alone keeps the earlier
    // one.
    if (!line.empty()) lastLine_ = lastBreak == std::string::npos ? line : line.substr(lastBreak + 1);
    pass([text](Reporter& r) { r.appendText(text); });
}

void HoldingReporter::taskBegan(Task task, int memory) {
    pass([task, memory](Reporter& r) { r.taskBegan(task, memory); });
}

void HoldingReporter::stageBegan(Stage stage) {
    pass([stage](Reporter& r) { r.stageBegan(stage); });
}

void HoldingReporter::progress(double percentage) {
    pass([percentage](Reporter& r) { r.progress(percentage); });
}

void HoldingReporter::portOpenFailed(bool missing, const char* title, const char* text) {
    // The texts are copied because the caller's pointers may be gone by the replay; neither may be
    // null.
    pass([missing, t = std::string(title), m = std::string(text)](Reporter& r) {
        r.portOpenFailed(missing, t.c_str(), m.c_str());
    });
}

void HoldingReporter::standardOutputLine(const char* text) {
    pass([line = std::string(text)](Reporter& r) { r.standardOutputLine(line.c_str()); });
}

void HoldingReporter::connectAttemptStarted(double timeoutSeconds) {
    pass([timeoutSeconds](Reporter& r) { r.connectAttemptStarted(timeoutSeconds); });
}

void HoldingReporter::bootloaderIdentified(const char* version) {
    pass([text = std::string(version)](Reporter& r) { r.bootloaderIdentified(text.c_str()); });
}

// The summary's pointers live only during the call: a held one keeps copies.
void HoldingReporter::imageLoaded(const ImageSummary& image) {
    // Without holding, the summary goes on directly, which spares copying the image's bytes.
    if (!holding_) return target_.imageLoaded(image);
    auto path = std::make_shared<std::string>(image.path);
    auto format = std::make_shared<std::string>(image.format);
    // Copies exactly sentBytes bytes, so `bytes` must point to at least that many.
    auto bytes = std::make_shared<std::vector<uint8_t>>(image.bytes, image.bytes + image.sentBytes);
    ImageSummary copy = image;
    // std::function may copy the call it stores; shared ownership keeps such copies from
    // duplicating the bytes. The pointers are set only at replay, from the strings and bytes the
    // call owns, which is why the lambda is mutable.
    held_.push_back([copy, path, format, bytes](Reporter& r) mutable {
        copy.path = path->c_str();
        copy.format = format->c_str();
        copy.bytes = bytes->data();
        r.imageLoaded(copy);
    });
}

void HoldingReporter::uploadStarted(uint32_t recordLines) {
    pass([recordLines](Reporter& r) { r.uploadStarted(recordLines); });
}

void HoldingReporter::recordLinesAcknowledged(uint32_t acknowledged) {
    pass([acknowledged](Reporter& r) { r.recordLinesAcknowledged(acknowledged); });
}

void HoldingReporter::taskEnded(Outcome outcome, const std::string& cause) {
    pass([outcome, cause](Reporter& r) { r.taskEnded(outcome, cause); });
}
