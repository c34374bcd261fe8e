/*
 * Flattens the reporter's calls into events of one shape, a kind, a text, a detail and a number,
 * and passes them to the page's script. Nearly all go through tell to pageEvent, which runs the
 * page's handler before it returns, and this keeps the events in order. portOpenFailed goes
 * through pageMessageBox instead and waits for the page. Where Module has no handler, the call
 * does nothing.
 */
#include "web/engine/page_reporter.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, pageEvent, (const char* kind, const char* text, const char* detail, double value), {
    if (typeof Module['onEngineEvent'] === 'function')
        Module['onEngineEvent'](UTF8ToString(kind), UTF8ToString(text), UTF8ToString(detail), value);
});

// The handler's promise is awaited, so the calling C++ stays suspended until it settles; the build
// must support suspending calls. Both strings are converted before the wait begins.
EM_ASYNC_JS(void, pageMessageBox, (const char* title, const char* text), {
    if (typeof Module['onMessageBox'] === 'function')
        await Module['onMessageBox'](UTF8ToString(title), UTF8ToString(text));
});
// clang-format on

namespace {

// The pointers need to last only for this call, since pageEvent copies them into script strings; a
// temporary's c_str() is therefore enough. `detail` comes last here, unlike in pageEvent, so that
// callers can leave it out.
void tell(const char* kind, const char* text = "", double value = 0.0, const char* detail = "") {
    pageEvent(kind, text, detail, value);
}

// The script receives names rather than enum numbers, so reordering ControlRule leaves the events
// unchanged. A value not listed gives an empty name.
const char* ruleName(ControlRule rule) {
    switch (rule) {
        case ControlRule::Connect: return "connect";
        case ControlRule::ProgramFlash: return "programFlash";
        case ControlRule::ProgramEeprom: return "programEeprom";
        case ControlRule::StartApplication: return "startApplication";
        case ControlRule::FlashFileSelect: return "flashFileSelect";
        case ControlRule::EepromFileSelect: return "eepromFileSelect";
        case ControlRule::SessionActions: return "sessionActions";
        case ControlRule::ConnectionSettings: return "connectionSettings";
    }
    return "";
}

}  // namespace

void PageReporter::appendLine(const std::string& text) { tell("line", text.c_str()); }
void PageReporter::appendText(const std::string& text) { tell("text", text.c_str()); }
void PageReporter::ledSwitch(int on) { tell("ledSwitch", "", on); }
void PageReporter::ledColor(int color) { tell("ledColor", "", color); }
void PageReporter::ledLabel(const char* label) { tell("ledLabel", label); }
void PageReporter::connectButtonLabel(const char* label) { tell("connectLabel", label); }
void PageReporter::progress(double percentage) { tell("progress", "", percentage); }
void PageReporter::enable(ControlRule rule, int flag) { tell("enable", ruleName(rule), flag); }
// The first argument is not passed on; the page gets only the title and the text.
void PageReporter::portOpenFailed(bool, const char* title, const char* text) { pageMessageBox(title, text); }
void PageReporter::standardOutputLine(const char* text) { tell("standardOutput", text); }
void PageReporter::connectAttemptStarted(double timeoutSeconds) { tell("attemptStarted", "", timeoutSeconds); }
void PageReporter::bootloaderIdentified(const char* version) {
    // `version` must be non-null and end in a zero, as its length is measured here.
    tell("identified", shownSafely(version, std::char_traits<char>::length(version)).c_str());
}
void PageReporter::imageLoaded(const ImageSummary& image) { tell("imageLoaded", image.format, image.recordLines); }
// A double holds every uint32_t exactly, so the counts arrive unrounded.
void PageReporter::uploadStarted(uint32_t recordLines) { tell("uploadStarted", "", recordLines); }
void PageReporter::recordLinesAcknowledged(uint32_t acknowledged) { tell("acknowledged", "", acknowledged); }
void PageReporter::taskEnded(Outcome outcome, const std::string& cause) {
    // The outcome travels twice, as its number in the value and its name in the detail, with the
    // cause as the text.
    tell("taskEnded", cause.c_str(), static_cast<double>(outcome), outcomeInfo(outcome).name);
}
