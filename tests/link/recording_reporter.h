// A Reporter that writes down every report as one short line, so a test reads like the
// dialogue it checks: "text:Found ventrik bootloader version 1.3\r\n", "label:Connected!".
// It is also the surface of the window's look (ui/session_look.h): a session reports to
// look(), which hands every event on here and shows the look here too, in one sequence.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "link/reporter.h"
#include "ui/session_look.h"

class RecordingReporter : public Reporter, public StatusSurface {
public:
    void appendLine(const std::string& text) override { note("line:" + text); }
    void appendText(const std::string& text) override { note("text:" + text); }
    void ledSwitch(int on) override { note(on ? "led:on" : "led:off"); }
    void ledColor(int color) override;
    void ledLabel(const char* label) override { note(std::string("label:") + label); }
    void connectButtonLabel(const char* label) override { note(std::string("button:") + label); }
    void progress(double percentage) override;
    void enable(ControlRule rule, int flag) override;
    void portOpenFailed(bool, const char* title, const char* text) override {
        note(std::string("message:") + title + ":" + text);
    }
    void standardOutputLine(const char* text) override { note(std::string("stdout:") + text); }
    void connectAttemptStarted(double timeoutSeconds) override;
    void bootloaderIdentified(const char* version) override { note(std::string("identified:") + version); }
    void imageLoaded(const ImageSummary& image) override;
    void recordLinesAcknowledged(uint32_t count) override { note("acknowledged:" + std::to_string(count)); }
    void uploadStarted(uint32_t lines) override { note("upload:" + std::to_string(lines)); }
    void taskEnded(Outcome outcome, const std::string& cause) override {
        note(std::string("ended:") + outcomeInfo(outcome).name + ":" + cause);
    }

    // What a session reports to: the window's look over this recorder.
    Reporter& look() { return look_; }

    std::vector<std::string> reports() const;
    // The log as the window would show it: lines end with "\n", texts keep "\r\n".
    std::string log() const;
    // True when `expected` occur in this order (others may lie between them).
    bool inOrder(const std::vector<std::string>& expected) const;
    // Every report, one per line, for failure messages.
    std::string dump() const;

private:
    void note(const std::string& report);
    mutable std::mutex lock_;
    std::vector<std::string> reports_;
    LookReporter look_{*this, *this};
};
