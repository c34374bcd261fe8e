#include "link/line_wait.h"

#include <algorithm>
#include <limits>

#include "link/reporter.h"
#include "platform/runtime.h"
#include "settings/app_state.h"

namespace {

enum class ByteVerdict { More, Done };

// The port's time-out is shortened to slices while a wait runs, so that the wait can look
// at the stop request between reads; it is set back however the wait ends.
class SlicedReads {
public:
    explicit SlicedReads(const LineWait& wait) : wait_(wait) {}
    ~SlicedReads() { SetComTime(wait_.port, wait_.readTimeout); }
    SlicedReads(const SlicedReads&) = delete;
    SlicedReads& operator=(const SlicedReads&) = delete;

    // Reads one byte within `seconds` (at most one slice). Returns the byte, kComErrTimeout,
    // or another negative ComError.
    int readOne(double seconds) {
        double slice = std::min(seconds, kStopCheckInterval);
        if (slice != lastSlice_) {
            SetComTime(wait_.port, slice);
            lastSlice_ = slice;
        }
        return ComRdByte(wait_.port);
    }

private:
    const LineWait& wait_;
    double lastSlice_ = -1.0;
};

// Reads byte after byte into `onByte` until it says Done, the deadline (computed once)
// passes, `silence` seconds pass without a byte (when `silenceEnds`), a stop is asked or
// the device fails.
template <typename OnByte>
WaitEnd readBytes(const LineWait& wait, double deadline, bool silenceEnds, OnByte onByte) {
    SlicedReads reads(wait);
    double lastByte = Timer();
    for (;;) {
        if (stopRequested(wait.abortRequest)) return WaitEnd::Stopped;
        double now = Timer();
        double end = silenceEnds ? std::min(deadline, lastByte + wait.readTimeout) : deadline;
        if (now >= end) return WaitEnd::TimedOut;
        int byte = reads.readOne(end - now);
        if (byte == kComErrTimeout) continue;
        if (byte < 0) return WaitEnd::LineFailed;
        lastByte = Timer();
        if (onByte(static_cast<unsigned char>(byte)) == ByteVerdict::Done) return WaitEnd::Arrived;
    }
}

template <typename Read>
ReplyRead readInto(char* buffer, int maxCount, int terminator, Read read) {
    ReplyRead reply{WaitEnd::Arrived, 0};
    if (maxCount <= 0) return reply;
    reply.end = read([&](unsigned char byte) {
        if (terminator >= 0 && byte == static_cast<unsigned char>(terminator)) return ByteVerdict::Done;
        buffer[reply.count++] = static_cast<char>(byte);
        return reply.count == maxCount ? ByteVerdict::Done : ByteVerdict::More;
    });
    return reply;
}

}  // namespace

bool stopRequested(const std::atomic<int>* abortRequest) {
    return taskAbortRequest.load() != 0 || (abortRequest != nullptr && abortRequest->load() != 0);
}

double wholeWaitSeconds(const LineWait& wait) {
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
    const double never = std::numeric_limits<double>::infinity();
    return readInto(buffer, maxCount, terminator, [&](auto onByte) { return readBytes(wait, never, true, onByte); });
}

void reportStrayBytes(Reporter& reporter, const ByteWait& wait, const char* awaited) {
    if (wait.strayBytes == 0) return;
    reporter.logText("%ld stray bytes came in %.2f s, none of them %s.\r\n", wait.strayBytes, wait.seconds, awaited);
}
