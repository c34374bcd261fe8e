#pragma once
// Value types shared by the simulated bootloader and its users.

#include <cstdint>
#include <string>

namespace ventrik_sim {

enum class Memory { Flash, Eeprom };

enum class SimState {
    WaitingForAutobaud,  // only 'U' gets an answer; other bytes count as pre-string
    CommandMode,         // identified; takes "\n", "pf\n", "pe\n", "g\n"
    ProgrammingFlash,    // record lines go into flash
    ProgrammingEeprom,   // record lines go into EEPROM
    ApplicationRunning,  // "g\n" received, or no autobaud in time after a reset: nothing is answered
    LineClosed           // the simulator closed its end of the line
};

const char* stateName(SimState state);

// When the identification reply goes out.
//  Auto:        on the first 'U', and once more on a blank that follows 'U's
//               (an RS485 tool flushes the first answer and listens after the blank).
//  FirstU:      on the first 'U' only.
//  SpaceAfterU: only on a blank that follows at least one 'U' (strict RS485 peer).
enum class AutobaudTrigger { Auto, FirstU, SpaceAfterU };

enum class AckFault {
    None,         // "pf+" / "pe+"
    Refused,      // "pf-" / "pe-", programming mode is not entered
    OtherMemory,  // acknowledges (and then programs) the other memory
    Missing       // no acknowledgement text and no CR LF at all
};

enum class BadLineReply { Xon, Silence };

// Misbehaviour switches; all off by default.
struct Faults {
    bool silent = false;         // a dead target: nothing is answered or acted on
    int leadingNuls = 0;         // NUL bytes in front of the identification
    int identDelayMs = 0;        // pause before the identification reply
    bool noXoff = false;         // no XOFF after "pf\n" / "pe\n"
    std::string junkBeforeXoff;  // sent right before that XOFF
    AckFault ack = AckFault::None;
    std::string junkBeforeXon;  // sent between the CR LF of the ack and the XON
    bool noXonAfterAck = false;
    int silentFromLine = 0;    // programming lines from this one (1-based) get no answer; 0 off
    int silentOnType = -1;     // record lines of this type get no answer; -1 off
    int closeOnLine = 0;       // the line is closed when this programming line (1-based) arrives; 0 off
    std::string replyGarbage;  // sent in front of every XON that answers a line
    BadLineReply badLine = BadLineReply::Xon;
    int lineDelayMs = 0;  // time "spent programming" before a line's XON
};

struct Identity {
    std::string text = "vtk07";
    std::string version = "1.3";
};

enum class EventKind {
    AutobaudAnswered,
    Command,
    ProgrammingStarted,
    RecordLine,
    BadRecordLine,
    EndOfFile,
    StartCommand,
    LineClosed,
    ResetPulse,            // the reset line was pulsed
    AutobaudWindowExpired  // no autobaud in time after a reset: the application runs
};

struct SimEvent {
    EventKind kind;
    std::string text;  // one human-readable log line
};

}  // namespace ventrik_sim
