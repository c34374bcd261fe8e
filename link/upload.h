// Sending a loaded image back to the bootloader as record lines, one at a time, each
// paced by the bootloader's XON.
#pragma once

#include <atomic>

#include "link/outcome.h"
#include "link/reporter.h"
#include "link/session.h"

struct HexImage;

// Results of uploadHexLine besides an acknowledgement (0..255).
constexpr int kUploadLineTimeout = -3;  // no XON before the port's time-out
constexpr int kUploadLineFailed = -4;   // the line itself failed (device gone)

// Lines that can address at most this much: a 16-bit record index of 16-byte blocks.
constexpr unsigned kUploadAddressLimit = 0x100000;

// The open session the upload talks on. The reporter and timings must outlive it.
struct UploadContext {
    int port;
    const LinkTimings& timings;
    Reporter& reporter;
    const std::atomic<int>* abortRequest;  // may be null
};

// Waits the record pause, writes `line` (terminated text), reads the reply up to XON.
// Returns the reply's count modulo 256, or one of the negative results above.
int uploadHexLine(const UploadContext& context, const char* line);

// The upload stage of a programming run: every 16-byte block from address 0 up to the
// image's highestAddress, a segment line after each 64 KiB, the end-of-file line. Logs
// its lines and the progress; the caller ends the run. Outcomes: Done, UploadError
// (a line unanswered, or an image beyond kUploadAddressLimit), PortFailed, Stopped.
Outcome uploadImage(const UploadContext& context, const HexImage* image);
