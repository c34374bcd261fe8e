/*
 * Waits for bytes on the serial line with a limit on time and a regular look at the stop request.
 * readBytes is the loop under all three public waits, which differ in their deadline, in whether
 * silence ends them and in what their callback does with a byte. The two reply readers share
 * readInto, which fills the buffer and decides when the reply is complete.
 */
#include "link/line_wait.h"

#include <algorithm>
#include <limits>

#include "link/reporter.h"
#include "platform/runtime.h"
#include "platform/serial/port.h"

namespace {

enum class ByteVerdict { More, Done };

bool stopAsked(const LineWait& wait) { return wait.stopRequested && wait.stopRequested(); }

// Reads byte after byte into `onByte` until it says Done, the deadline (computed once)
// passes, `silence` seconds pass without a byte (when `silenceEnds`), a stop is asked or
// the device fails.
template <typename OnByte>
WaitEnd readBytes(const LineWait& wait, double deadline, bool silenceEnds, OnByte onByte) {
    double lastByte = Timer();
    for (;;) {
        // Asked before the clock is looked at, so a stop wins over a deadline that has passed as
        // well.
        if (stopAsked(wait)) return WaitEnd::Stopped;
        double now = Timer();
        double end = silenceEnds ? std::min(deadline, lastByte + wait.readTimeout) : deadline;
        if (now >= end) return WaitEnd::TimedOut;
        // In slices, so that the wait looks at the stop request between reads.
        unsigned char byte = 0;
        PortRead read = wait.port.read(&byte, 1, -1, std::min(end, now + kStopCheckInterval));
        if (read.end == ReadEnd::Failed) return WaitEnd::LineFailed;
        // An empty slice is no time-out yet; the next round checks the stop request and the real
        // deadline.
        if (read.count == 0) continue;
        lastByte = Timer();
        if (onByte(byte) == ByteVerdict::Done) return WaitEnd::Arrived;
    }
}

template <typename Read>
ReplyRead readInto(char* buffer, int maxCount, int terminator, Read read) {
    ReplyRead reply{WaitEnd::Arrived, 0};
    // With no room nothing is read, and the reply counts as arrived with 0 bytes.
    if (maxCount <= 0) return reply;
    reply.end = read([&](unsigned char byte) {
        // Tested before storing. A buffer that fills first ends the read at once, so a terminator
        // right behind the last byte stays unread.
        if (terminator >= 0 && byte == static_cast<unsigned char>(terminator)) return ByteVerdict::Done;
        buffer[reply.count++] = static_cast<char>(byte);
        return reply.count == maxCount ? ByteVerdict::Done : ByteVerdict::More;
    });
    return reply;
}

}  // namespace

double wholeWaitSeconds(const LineWait& wait) {
    // At 9600 baud a byte takes 10 / 9600 s, about 1.04 ms, so 100 stray bytes add about 0.104 s
    // to the time-out.
    double byteTime = wait.baudrate > 0 ? 10.0 / static_cast<double>(wait.baudrate) : 0.0;
    return wait.readTimeout + kStrayByteAllowance * byteTime;
}

ByteWait awaitByte(const LineWait& wait, unsigned char wanted) {
    double start = Timer();
    ByteWait result{WaitEnd::Arrived, 0, 0.0};
    result.end = readBytes(wait, start + wholeWaitSeconds(wait), true, [&](unsigned char byte) {
        if (byte == wanted) return ByteVerdict::Done;
        ++result.strayBytes;
        return ByteVerdict::More;
    });
    result.seconds = Timer() - start;
    return result;
}

ReplyRead readReply(const LineWait& wait, char* buffer, int maxCount, int terminator) {
    double deadline = Timer() + wait.readTimeout;
    return readInto(buffer, maxCount, terminator,
                    [&](auto onByte) { return readBytes(wait, deadline, false, onByte); });
}

ReplyRead readReplyPaced(const LineWait& wait, char* buffer, int maxCount, int terminator) {
    // An infinite deadline leaves the silence limit as the only clock, since std::min then picks
    // the last byte's time plus readTimeout.
    const double never = std::numeric_limits<double>::infinity();
    return readInto(buffer, maxCount, terminator, [&](auto onByte) { return readBytes(wait, never, true, onByte); });
}

void reportStrayBytes(Reporter& reporter, const ByteWait& wait, const char* awaited) {
    // The wait's end is not looked at: the words "none of them" hold only if the caller passes a
    // wait whose byte never came.
    if (wait.strayBytes == 0) return;
    reporter.logText("%ld stray bytes came in %.2f s, none of them %s.\r\n", wait.strayBytes, wait.seconds, awaited);
}
