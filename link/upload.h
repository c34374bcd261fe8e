// Sending a loaded image back to the bootloader as record lines, one at a time, each
// paced by the bootloader's XON.
#pragma once

struct HexImage;

// Results of uploadHexLine besides an acknowledgement (0..255).
constexpr int kUploadLineTimeout = -3;  // no XON before the port's time-out
constexpr int kUploadLineFailed = -4;   // the line itself failed (device gone)

// Lines that can address at most this much: a 16-bit record index of 16-byte blocks.
constexpr unsigned kUploadAddressLimit = 0x100000;

// Waits 8 ms, writes `line` (terminated text), reads the reply up to XON. Returns the
// reply's count modulo 256, or one of the negative results above.
int uploadHexLine(const char* line);

// The upload stage of a programming run; ends the run through finishProgrammingRun.
// Returns 0 once the stage has run, -1 when it refused the image.
int uploadImage(const HexImage* image);
