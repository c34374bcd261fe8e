// Waits for the bootloader's bytes that end by their deadline however many other bytes
// arrive, and that a stop request ends within kStopCheckInterval. A line with a second
// talker, a wrong baud rate or a chattering adapter delivers a byte to every read, so a
// wait that only counts silence would never end.
#pragma once

#include <functional>

class Port;

// How often a wait looks at the stop request, in seconds: a stop ends it within this
// (plus one byte's handling).
constexpr double kStopCheckInterval = 0.05;

// The stray bytes a wait for one byte puts up with beyond its own time-out: the whole
// wait ends at the read time-out plus the time this many bytes take on the line.
constexpr int kStrayByteAllowance = 100;

// The open port a wait reads, and what bounds the wait.
struct LineWait {
    Port& port;
    double readTimeout;                   // seconds, counted as each wait below says
    long baudrate;                        // bits per second; 0: unknown (no stray-byte allowance)
    std::function<bool()> stopRequested;  // true: the wait ends (may be empty)
};

enum class WaitEnd {
    Arrived,   // the awaited byte (or the reply's end) came
    TimedOut,  // the deadline passed first
    Stopped,   // a stop request ended the wait
    LineFailed
};

struct ByteWait {
    WaitEnd end;
    long strayBytes;  // other bytes read and dropped meanwhile
    double seconds;   // how long the wait took
};

class Reporter;

// After a wait for `awaited` ("XOFF", "XON") that timed out: a log line with the number
// of other bytes that came meanwhile, beside the step's own time-out line. Nothing when
// none came (a plain silence).
void reportStrayBytes(Reporter& reporter, const ByteWait& wait, const char* awaited);

// The bound on a whole wait for one byte: readTimeout plus kStrayByteAllowance bytes of
// 10 bits at the line's rate.
double wholeWaitSeconds(const LineWait& wait);

// Reads single bytes until `wanted` comes; every other byte is dropped and counted. Ends
// TimedOut when no byte came for readTimeout (counted afresh after each byte), or once
// wholeWaitSeconds have passed since the call, whatever keeps arriving.
ByteWait awaitByte(const LineWait& wait, unsigned char wanted);

struct ReplyRead {
    WaitEnd end;  // Arrived: the terminator came or the buffer is full
    int count;    // bytes stored (the terminator is neither stored nor counted)
};

// Reads up to `maxCount` bytes into `buffer`, ending at `terminator` (-1: none), at
// `maxCount`, or at a deadline readTimeout after the call (TimedOut; the bytes stored so
// far stand). The buffer is not terminated.
ReplyRead readReply(const LineWait& wait, char* buffer, int maxCount, int terminator);

// As readReply, but the time-out counts silence: it starts afresh after each byte, so a
// slow sender is read to its end. `maxCount` bounds the whole read.
ReplyRead readReplyPaced(const LineWait& wait, char* buffer, int maxCount, int terminator);
