// Sending a loaded image back to the bootloader as record lines, one at a time, each
// paced by the bootloader's XON.
#pragma once

#include <functional>
#include <string>

#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

struct HexImage;
class Port;

// Results of uploadHexLine besides an acknowledgement (0..255).
constexpr int kUploadLineTimeout = -3;  // no XON before the wait's deadline
constexpr int kUploadLineFailed = -4;   // the line itself failed (device gone)
constexpr int kUploadLineStopped = -5;  // a stop request: the line was not sent, or its wait ended

// Lines that can address at most this much: a 16-bit record index of 16-byte blocks.
constexpr unsigned kUploadAddressLimit = 0x100000;

// The open session the upload talks on. The port, reporter and timings must outlive it.
struct UploadContext {
    Port& port;
    const LinkTimings& timings;
    Reporter& reporter;
    std::function<bool()> stopRequested;  // true: nothing more is sent (may be empty)
    long baudrate;                        // of the line: bounds the wait for XON
    const char* fileWord = "hex";         // the file in "Uploading hex file to bootloader:"
};

// Waits the record pause, writes `line` (terminated text) and waits for its XON: the
// port's time-out for each byte, and the whole wait bounded as awaitByte bounds it. Other
// bytes before the XON are dropped; without an XON the line is unanswered, whatever came.
// Returns the count of bytes before the XON modulo 256, or one of the negative results
// above. Nothing is sent once a stop is asked.
int uploadHexLine(const UploadContext& context, const char* line);

// The upload stage of a programming run: every 16-byte block from address 0 up to the
// image's highestAddress, a segment line after each 64 KiB, the end-of-file line. Logs
// its lines and the progress (100 % once the end-of-file line is answered), and the
// count of lines answered after each; the caller ends the run. A stop sends nothing
// after the line in flight. Outcomes: Done, UploadError (a line unanswered, or an image
// beyond kUploadAddressLimit), PortFailed, Stopped. `cause` (may be null) receives the
// sentence that says why a failed or stopped upload ended.
Outcome uploadImage(const UploadContext& context, const HexImage* image, std::string* cause = nullptr);
