// What a task of the dialogue needs to know, copied when the task is scheduled: the
// worker never reads a setting that the GUI thread may be writing meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image/hex_image.h"

// Timing of the link, in seconds. Tests shorten them through the session's copy.
struct LinkTimings {
    double portTimeout = 1.0;      // every read and write on the port
    double connectTimeout = 15.0;  // the autobaud stream, from its first byte
    double rs485Pause = 0.1;       // the half-duplex pauses
    double startPause = 1.0;       // between the lone LF and "g\n"
    double commandPause = 1.0;     // between the lone LF and a programming command
    double recordPause = 0.008;    // before each record line
};

// The modem line wired to the target's reset, if any.
enum class ResetLine { None, Dtr, Rts };

struct SessionConfig {
    int port = 0;  // COMn of the session to open
    int baudrate = 19200;
    // Half-duplex RS485 as the settings hold it (flagRS485): any non-zero value paces the
    // autobaud stream in bursts; exactly 1 adds the pause after a programming command.
    int rs485 = 0;
    bool sendPreString = false;
    std::string preString;  // raw bytes
    int waitMilliseconds = 1000;
    // Pulsed (asserted for resetMilliseconds, then released) right after the port opens,
    // before the pre-string and the autobaud stream.
    ResetLine resetLine = ResetLine::None;
    int resetMilliseconds = 50;
    std::string flashPath;
    std::string eepromPath;
    // How each file is read: by its content unless the user chose a format; a binary
    // file is placed from its offset on.
    FirmwareFormat flashFormat = FirmwareFormat::Auto;
    FirmwareFormat eepromFormat = FirmwareFormat::Auto;
    uint32_t flashOffset = 0;
    uint32_t eepromOffset = 0;
    // False when the offset given could not be read as an address (mistyped, or a settings
    // file edited by hand): a binary file is then refused, never placed at 0.
    bool flashOffsetKnown = true;
    bool eepromOffsetKnown = true;
    LinkTimings timings;
    // When set and non-zero, every wait of the dialogue ends at once and nothing more is
    // sent: the command line's Ctrl+C, the window's Stop of a programming run (a flag of
    // that run's own). A connect attempt of the window is stopped through connectState.
    const std::atomic<int>* abortRequest = nullptr;
};

class Reporter;

// A task as the thread pool carries it: the session's copy, the memory of a programming
// run (1 flash, 2 EEPROM) and where the task reports. The task takes over the object
// and deletes it; the reporter must outlive the task.
struct LinkTask {
    SessionConfig config;
    int target = 1;
    Reporter* reporter = nullptr;
    // The flag config.abortRequest points to, when the task has one of its own: the task
    // keeps it alive for as long as it runs, whoever else holds it.
    std::shared_ptr<std::atomic<int>> stopRequest;
};
