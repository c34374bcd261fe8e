// The page's side of a session's events: each event, and each call of the window's look
// (ui/session_look.h), becomes an event that the page's script shows
// (Module.onEngineEvent), in the order they came, with the window's words and colours.
#pragma once

#include "link/reporter.h"
#include "ui/session_look.h"

class PageReporter : public Reporter, public StatusSurface {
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
    void portOpenFailed(bool missing, const char* title, const char* text) override;
    void standardOutputLine(const char* text) override;
    void connectAttemptStarted(double timeoutSeconds) override;
    void bootloaderIdentified(const char* version) override;
    void imageLoaded(const ImageSummary& image) override;
    void uploadStarted(uint32_t recordLines) override;
    void recordLinesAcknowledged(uint32_t acknowledged) override;
    void taskEnded(Outcome outcome, const std::string& cause) override;
};
