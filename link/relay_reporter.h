// Reporters that stand between a task and the reporter that shows its words: one that
// hands every call on, for front ends that change a few of them, and one that holds the
// calls back until it is told whether they are wanted (a station's connect attempts,
// which are worth showing only when one of them finds a board).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/reporter.h"

// Hands every call to `target`, which must outlive it. Subclasses override what they
// show differently.
class RelayReporter : public Reporter {
public:
    explicit RelayReporter(Reporter& target) : target_(target) {}

    void appendLine(const std::string& text) override { target_.appendLine(text); }
    void appendText(const std::string& text) override { target_.appendText(text); }
    void taskBegan(Task task, int memory) override { target_.taskBegan(task, memory); }
    void stageBegan(Stage stage) override { target_.stageBegan(stage); }
    void progress(double percentage) override { target_.progress(percentage); }
    void portOpenFailed(bool missing, const char* title, const char* text) override {
        target_.portOpenFailed(missing, title, text);
    }
    void standardOutputLine(const char* text) override { target_.standardOutputLine(text); }
    void connectAttemptStarted(double timeoutSeconds) override { target_.connectAttemptStarted(timeoutSeconds); }
    void bootloaderIdentified(const char* version) override { target_.bootloaderIdentified(version); }
    void imageLoaded(const ImageSummary& image) override { target_.imageLoaded(image); }
    void uploadStarted(uint32_t recordLines) override { target_.uploadStarted(recordLines); }
    void recordLinesAcknowledged(uint32_t acknowledged) override { target_.recordLinesAcknowledged(acknowledged); }
    void taskEnded(Outcome outcome, const std::string& cause) override { target_.taskEnded(outcome, cause); }

protected:
    Reporter& target() { return target_; }

private:
    Reporter& target_;
};

// Keeps every call, copied, until release() hands them to `target` in their order (and
// every later call at once) or the reporter goes without a release, which drops them. It
// keeps the last log line it was given, released or not. One thread at a time.
class HoldingReporter : public Reporter {
public:
    explicit HoldingReporter(Reporter& target) : target_(target) {}

    // Hands on what was held; from now on every call goes on at once.
    void release();
    // The last line logged (appendLine, or appendText without its line end); empty: none.
    const std::string& lastLogLine() const { return lastLine_; }

    void appendLine(const std::string& text) override;
    void appendText(const std::string& text) override;
    void taskBegan(Task task, int memory) override;
    void stageBegan(Stage stage) override;
    void progress(double percentage) override;
    void portOpenFailed(bool missing, const char* title, const char* text) override;
    void standardOutputLine(const char* text) override;
    void connectAttemptStarted(double timeoutSeconds) override;
    void bootloaderIdentified(const char* version) override;
    void imageLoaded(const ImageSummary& image) override;
    void uploadStarted(uint32_t recordLines) override;
    void recordLinesAcknowledged(uint32_t acknowledged) override;
    void taskEnded(Outcome outcome, const std::string& cause) override;

private:
    void pass(std::function<void(Reporter&)> call);

    Reporter& target_;
    bool holding_ = true;
    std::vector<std::function<void(Reporter&)>> held_;
    std::string lastLine_;
};

// Says nothing: for a question whose answer is all that counts (is a board still there?).
class QuietReporter : public Reporter {
public:
    void appendLine(const std::string&) override {}
    void appendText(const std::string&) override {}
    void standardOutputLine(const char*) override {}
};
