// The dialogue with the bootloader: connect and identify, the programming run with its
// handshake, and start-application-and-disconnect. Each task works on the copy of the
// settings it was given (SessionConfig), reports through a Reporter and returns a typed
// Outcome; every end of a task, failed or not, restores the controls through the
// reporter and clears the flag that marks it running.
#pragma once

#include <string>

#include "image/hex_image.h"
#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

// Control bytes of the dialogue.
constexpr unsigned char kAutobaudByte = 'U';
constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kPrompt = '>';
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kXON = 0x11;
constexpr unsigned char kXOFF = 0x13;

// Port configuration.
constexpr int kInputQueueSize = 512;
constexpr int kOutputQueueSize = 44;

constexpr int kIdentificationReadLimit = 20;
constexpr int kDrainReadLimit = 100;
constexpr int kAcknowledgementReadLimit = 10;

// The port of the open session (0: none). Written by the connect and disconnect code.
int sessionComPort();

// Connects and identifies or, while a session is open, disconnects. Outcomes: Connected,
// Disconnected, NoPort, NoBootloader, Stopped, WrongBootloader, PortFailed. Every task
// ends by telling the reporter its outcome and cause (Reporter::taskEnded).
Outcome connectBootloader(const SessionConfig& config, Reporter& reporter);

// Sends the start command on the open session and disconnects: Started. A stop request
// before the command went out keeps it back (Stopped; the session is closed all the
// same); a device that fails under the command has not taken it (PortFailed). Does
// nothing and returns Disconnected when no session is open.
Outcome startApplication(const SessionConfig& config, Reporter& reporter);

// One programming run on the open session: the hex file is loaded and checked first,
// then the handshake and the upload. Every wait for the bootloader ends by its deadline
// however many other bytes arrive, and a stop request (the session's abortRequest or
// taskAbortRequest) ends it within 0.1 s with nothing more sent. target: 1 flash,
// 2 EEPROM. Outcomes: Done, FileError, MemoryError, XoffError, ModeFail, XonError,
// UploadError, PortFailed, Stopped. A stopped run and one whose device failed end the
// session (port closed, controls as after a disconnect): the bootloader waits for
// records nobody sends, or the port is gone. With no session open it does nothing and
// returns Disconnected (a run queued behind one that ended the session).
Outcome programMemory(const SessionConfig& config, int target, Reporter& reporter);

// The handshake of a run on the open session: Connected once the bootloader is ready
// for records; on a failure it has logged and ended the run (XoffError, ModeFail,
// XonError, PortFailed, Stopped).
Outcome enterProgrammingMode(const SessionConfig& config, int target, Reporter& reporter);

// Closes the open session's port without a word to the bootloader (a run that leaves it
// waiting for the next command); with a stop asked in `config` the close waits for no
// network server. Does nothing when no session is open.
void closeSessionPort(const SessionConfig& config);

// The common end of every run: LED colour and label, controls back (the connect button
// reads "Disconnect Bootloader" again, or "Connect to Bootloader" when the run ended the
// session), flag cleared.
void finishProgrammingRun(Reporter& reporter, int color, const char* label);

// ---------------------------------------------------------------- a station's files

// What a station checked of its firmware files, and so demands of every programming run
// on a session it took: the SHA-256 of the cells the data lines of each memory carry
// (empty: not known).
struct StationFiles {
    std::string flashSha256;
    std::string eepromSha256;
};

// Marks the open session as a station's until the next connect opens another: every
// programming run on it then takes only a whole file (see wholeFileProblem) and, where a
// digest is given, only the bytes it names; a run that finds otherwise is a file error
// with nothing sent. Call it on the thread that runs the session's tasks.
void markStationSession(const StationFiles& files);

// True once after a run on a station's session found other bytes than the station's
// digest (the file was rewritten, whatever its size and time stamp say): the station
// reads its files again at once.
bool stationFilesDisagreed();

// Thread-pool functions. functionData is a LinkTask made with new, which the task
// deletes. They return 0 when the step succeeded, -1 otherwise.
int connectBootloaderTask(void* functionData);
int programMemoryTask(void* functionData);
int startApplicationTask(void* functionData);
