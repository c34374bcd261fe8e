// Everything a session tells the outside world goes through a Reporter, as events: the
// communication log's text, the task that begins and the stage it reaches, the
// bootloader's identification, the image a run sends, the record lines answered, the
// upload's progress, and each task's end with its outcome and cause. What they look like
// is each front end's to decide: the window's LED, labels and control rules (ui/), the
// command line's status line, a station's records. The session calls it from the thread
// it runs on, so an implementation that shows controls must hand the calls to its GUI
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/outcome.h"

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

// The tasks of a session (Session, link/session.h).
enum class Task { Connect, Program, Start, Close };

// The stages a task passes through that a front end may show.
enum class Stage {
    ReadingFile,    // a run's file is read ("Parsing hex file..."), after the handshake
    Uploading,      // the run's record lines go out
    Disconnecting,  // the session's port is closed, after a start or when asked
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // Adds `text` (no line end) as a new last line of the log.
    virtual void appendLine(const std::string& text) = 0;
    // Appends `text` unchanged; it carries its own "\r\n".
    virtual void appendText(const std::string& text) = 0;

    // A task begins; `memory` is a run's (1 flash, 2 EEPROM), 0 for the other tasks.
    virtual void taskBegan(Task task, int memory) {
        (void)task;
        (void)memory;
    }
    // The task running reaches `stage`.
    virtual void stageBegan(Stage stage) { (void)stage; }
    // The upload's progress after each data line answered: 0.0..100.0, or a value that
    // is no number (NaN, for an image of one byte), which leaves a bar as it was.
    virtual void progress(double percentage) { (void)percentage; }
    // A port that cannot be opened, with the words of the window's message box. `missing`:
    // nothing is there to open (the port is gone), which a front end that shows the cause
    // beside its status says there, without a box.
    virtual void portOpenFailed(bool missing, const char* title, const char* text) {
        (void)missing;
        (void)title;
        (void)text;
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
    // The task that began last has ended with `outcome`, its last report; `cause` is one
    // sentence a person understands about why it ended so (empty after a success), for a
    // front end that shows it beside the status.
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
