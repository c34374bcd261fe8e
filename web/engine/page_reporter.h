// The page's side of the dialogue's reports: each call becomes an event that the page's
// script shows (Module.onEngineEvent), in the order the dialogue made them, with the
// window's words and colours as the dialogue chose them.
#pragma once

#include "link/reporter.h"

class PageReporter : public Reporter {
public:
    void appendLine(const std::string& text) override;
    void appendText(const std::string& text) override;
    void ledSwitch(int on) override;
    void ledColor(int color) override;
    void ledLabel(const char* label) override;
    void connectButtonLabel(const char* label) override;
    void progress(double percentage) override;
    void enable(ControlRule rule, int flag) override;
    // Shown by the page in a dialogue of its own; returns once the user has closed it.
    void messageBox(const char* title, const char* text) override;
    void standardOutputLine(const char* text) override;
    void connectAttemptStarted(double timeoutSeconds) override;
    void bootloaderIdentified(const char* version) override;
    void imageLoaded(const ImageSummary& image) override;
    void uploadStarted(uint32_t recordLines) override;
    void recordLinesAcknowledged(uint32_t acknowledged) override;
    void taskEnded(Outcome outcome, const std::string& cause) override;
};
