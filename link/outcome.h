// The typed result of each task of the dialogue. One table gives every outcome its
// name, the LED label and colour it leaves, the fixed log text it writes (where it has
// one) and the exit status of the command line, so no front end ever decides from a
// label's text what happened.
#pragma once

enum class [[nodiscard]] Outcome{
    Connected,        // identified: the session is open
    Disconnected,     // the session was closed
    Started,          // start command sent, session closed
    NoPort,           // the port could not be opened
    NoBootloader,     // nothing answered the autobaud stream in time
    Stopped,          // the user stopped the attempt or the run
    WrongBootloader,  // something answered, but not the ventrik identification
    PortFailed,       // the serial device failed during the dialogue
    Done,             // the image was uploaded and acknowledged
    FileError,        // the hex file cannot be used; nothing was sent
    MemoryError,      // no memory for the image; nothing was sent
    XoffError,        // no XOFF after the programming command
    ModeFail,         // no or a wrong acknowledgement of the programming command
    XonError,         // no XON after the acknowledgement
    UploadError,      // a record line went unanswered
};

// LED on-colours of the status the outcomes leave.
constexpr int kColorGreen = 0x00FF00;
constexpr int kColorRed = 0xFF0000;
constexpr int kColorYellow = 0xFFFF00;
// The LED colour an outcome does not change.
constexpr int kColorUnchanged = -1;

struct OutcomeInfo {
    Outcome outcome;
    const char* name;      // the enumerator's name, for reports
    const char* ledLabel;  // the status word the LED shows afterwards
    int ledColor;          // its on-colour, or kColorUnchanged
    int ledOn;             // 1 on, 0 off
    const char* logText;   // fixed log text with its "\r\n"; null where the text varies
    int exitStatus;        // the command line's exit status
    const char* meaning;   // one line for the command line's help
};

const OutcomeInfo& outcomeInfo(Outcome outcome);

// True for the outcomes after which the requested step has succeeded.
bool succeeded(Outcome outcome);

// Exit statuses of the command line that belong to no outcome.
constexpr int kExitUsage = 64;

// Every row of the table, in enumerator order, for help texts and tests.
const OutcomeInfo* outcomeTable(int* count);
