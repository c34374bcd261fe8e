// Everything the connect, programming, start and upload tasks tell the outside world
// goes through a Reporter: the communication log, the status LED, the connect button's
// label, the progress bar, the control-state rules the dialogue triggers and the one
// message box. The window implements it with its controls, the command line with its
// standard output; tests record the calls. The tasks call it from the thread they run
// on, so an implementation that shows controls must hand the calls to its GUI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/outcome.h"

// LED on-colours the dialogue uses.
constexpr int kColorGreen = 0x00FF00;
constexpr int kColorRed = 0xFF0000;
constexpr int kColorYellow = 0xFFFF00;

// What a programming run is about to send, once its file has loaded: for records kept
// by front ends that write them (the command line's run report).
struct ImageSummary {
    const char* path;
    const char* format;           // "Intel HEX", "S-record", "binary", "ELF"
    unsigned long long fileSize;  // bytes of the hex file
    uint32_t lowestAddress;       // first cell a data record wrote
    uint32_t highestAddress;      // one past the last
    const uint8_t* bytes;         // the cells the data lines carry: 0 .. sentBytes - 1
    uint32_t sentBytes;           // 16 × the number of data lines
    uint32_t recordLines;         // data, segment and end-of-file lines the upload sends
};

// The enable rules of the window that the dialogue asks for, by name.
enum class ControlRule {
    Connect,
    ProgramFlash,
    ProgramEeprom,
    StartApplication,
    FlashFileSelect,
    EepromFileSelect,
    SessionActions,      // ProgramFlash, ProgramEeprom, StartApplication
    ConnectionSettings,  // port, baud rate, pre-string controls
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // Adds `text` (no line end) as a new last line of the log.
    virtual void appendLine(const std::string& text) = 0;
    // Appends `text` unchanged; it carries its own "\r\n".
    virtual void appendText(const std::string& text) = 0;

    virtual void ledSwitch(int on) = 0;
    virtual void ledColor(int color) = 0;
    virtual void ledLabel(const char* label) = 0;
    virtual void connectButtonLabel(const char* label) = 0;
    // 0.0..100.0; anything else (NaN) leaves the bar as it was.
    virtual void progress(double percentage) = 0;
    // flag 0: make unusable; non-zero: usable if the state allows.
    virtual void enable(ControlRule rule, int flag) = 0;
    // The open failure's modal message; returns once the user has seen it.
    virtual void messageBox(const char* title, const char* text) = 0;
    // A port that cannot be opened, with the message box's words. `missing`: nothing is
    // there to open (the port is gone), which a front end that shows the cause beside its
    // status says there, without a modal box. By default every failure is the box.
    virtual void portOpenFailed(bool missing, const char* title, const char* text) {
        (void)missing;
        messageBox(title, text);
    }
    // A diagnostic line for the program's standard output ("uploadHexLine -> timeout").
    virtual void standardOutputLine(const char* text) = 0;
    // The autobaud stream has begun; the attempt ends at the latest after
    // `timeoutSeconds`. Front ends that show a countdown override it.
    virtual void connectAttemptStarted(double timeoutSeconds) { (void)timeoutSeconds; }
    // The bootloader identified itself with this version text: the bytes as received, for
    // records that keep them; what shows them on a screen passes them through shownSafely.
    virtual void bootloaderIdentified(const char* version) { (void)version; }
    // A run's file has loaded; the handshake and the upload follow. The summary's
    // pointers live until the call returns.
    virtual void imageLoaded(const ImageSummary& image) { (void)image; }
    // The upload begins; it sends `recordLines` lines (data, segment and end-of-file).
    virtual void uploadStarted(uint32_t recordLines) { (void)recordLines; }
    // The upload running has had `acknowledged` record lines answered with XON so far;
    // called after each such line, so the last call tells where an upload ended.
    virtual void recordLinesAcknowledged(uint32_t acknowledged) { (void)acknowledged; }
    // A task (connect or disconnect, programming run, start) has ended with `outcome`, its
    // last report; `cause` is one sentence a person understands about why it ended so
    // (empty after a success), for a front end that shows it beside the status. The flag
    // of the task (connectState, programmingActive) is clear by then.
    virtual void taskEnded(Outcome outcome, const std::string& cause) {
        (void)outcome;
        (void)cause;
    }

    // printf-style conveniences over appendLine and appendText.
    void logLine(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void logText(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Bytes that came from the device, made safe for a log or a terminal: every byte outside
// printable ASCII shows as \x and two lower-case hex digits (ESC as \x1b), a backslash
// as two, so that no escape sequence of the device ever reaches a terminal raw.
std::string shownSafely(const char* bytes, size_t length);
inline std::string shownSafely(const std::string& bytes) { return shownSafely(bytes.data(), bytes.size()); }
