/*
 * Keeps a simulated line on time without a thread of its own: a byte waits in a queue with the
 * moment it arrives, and counts as there once Timer() has reached that moment. Each read, write,
 * query, flush or modem switch takes the lock and calls advance(), which delivers due bytes to the
 * peer and queues its replies, before it looks at the queues. The far end therefore moves on only
 * while the tool uses the port. A failure is likewise just a moment on that clock.
 */
#include "platform/serial/inprocess_line.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/serial/port_registry.h"
#include "platform/serial/serial_port.h"

namespace {

struct TimedByte {
    uint8_t byte;
    double arrival;  // when its last bit is through
};

class InProcessPort : public SerialPort {
public:
    // At 9600 baud a byte takes 10 / 9600 s, about 1.04 ms. The rate must not be zero; openPort
    // refuses such settings before they get here.
    InProcessPort(std::shared_ptr<LinePeer> peer, const LineSettings& settings)
        : peer_(std::move(peer)), byteTime_(10.0 / static_cast<double>(settings.baudRate)) {
        std::lock_guard<std::mutex> guard(lock_);
        peer_->opened(settings.baudRate, Timer());
    }

    // What was handed to the line still crosses it, as a driver drains before it closes.
    ~InProcessPort() override {
        std::lock_guard<std::mutex> guard(lock_);
        for (const TimedByte& b : toPeer_) peer_->received(b.byte, b.arrival);
        peer_->closed(Timer());
    }

    int read(uint8_t* buffer, int maxCount, double deadline) override {
        for (;;) {
            double wake;
            {
                std::lock_guard<std::mutex> guard(lock_);
                double now = Timer();
                advance(now);
                int count = takeArrived(buffer, maxCount, now);
                // Arrived bytes go out before a failure is reported, so the last reply of a far
                // end that then closes is still read.
                if (count > 0) return count;
                if (failed(now)) return kComErrIo;
                if (now >= deadline) return 0;
                wake = std::min(deadline, nextEvent());
            }
            Delay(wake - Timer());
        }
    }

    int write(const uint8_t* data, int count, double /*deadline*/) override {
        std::lock_guard<std::mutex> guard(lock_);
        double now = Timer();
        advance(now);
        if (failed(now)) return kComErrIo;
        for (int i = 0; i < count; ++i) {
            // A byte starts when the wire is free, or now if it is idle. With a byte time of 1 ms,
            // three bytes written at 5.000 arrive at 5.001, 5.002 and 5.003; one more written at
            // 5.002 arrives at 5.004.
            toPeerFreeAt_ = std::max(toPeerFreeAt_, now) + byteTime_;
            toPeer_.push_back(TimedByte{data[i], toPeerFreeAt_});
        }
        return count;
    }

    int pendingOutput() override {
        std::lock_guard<std::mutex> guard(lock_);
        double now = Timer();
        advance(now);
        // Bytes whose transfer has not begun yet; the one on the wire has left.
        return static_cast<int>(std::count_if(toPeer_.begin(), toPeer_.end(),
                                              [&](const TimedByte& b) { return b.arrival - byteTime_ > now; }));
    }

    int pendingInput() override {
        std::lock_guard<std::mutex> guard(lock_);
        double now = Timer();
        advance(now);
        int arrived = arrivedCount(now);
        if (arrived == 0 && failed(now)) return kComErrIo;
        return arrived;
    }

    int flushInput(const ComStopCheck&) override {
        std::lock_guard<std::mutex> guard(lock_);
        double now = Timer();
        advance(now);
        // Replies still crossing the wire stay queued and arrive later.
        fromPeer_.erase(fromPeer_.begin(), fromPeer_.begin() + arrivedCount(now));
        return 0;
    }

    int setModemLine(ModemLine line, bool asserted, const ComStopCheck&) override {
        std::lock_guard<std::mutex> guard(lock_);
        double now = Timer();
        // The peer must see the bytes that arrived before the switch first; the second call below
        // picks up what it sends in answer.
        advance(now);
        peer_->modemLine(line, asserted, now);
        advance(now);
        return 0;
    }

private:
    // Hands the far end what has crossed the wire by `now`, and schedules its replies.
    void advance(double now) {
        while (!toPeer_.empty() && toPeer_.front().arrival <= now) {
            peer_->received(toPeer_.front().byte, toPeer_.front().arrival);
            toPeer_.pop_front();
            // Collected after each byte, so that the replies to one byte are queued before the
            // peer sees the next.
            scheduleReplies(now);
        }
        // The peer may also have output due by time alone, with no byte received.
        scheduleReplies(now);
    }

    void scheduleReplies(double now) {
        for (LinePeer::Output& out : peer_->takeOutput(now)) {
            for (char c : out.bytes) {
                fromPeerFreeAt_ = std::max(fromPeerFreeAt_, out.notBefore) + byteTime_;
                fromPeer_.push_back(TimedByte{static_cast<uint8_t>(c), fromPeerFreeAt_});
            }
            // An output without bytes fails the line at `notBefore`: with the last byte through at
            // 2.5 and `notBefore` 3.0, that is 3.0. The earliest failure asked for stands.
            if (out.closeAfter) failAt_ = std::min(failAt_, std::max(fromPeerFreeAt_, out.notBefore));
        }
    }

    int arrivedCount(double now) const {
        int count = 0;
        for (const TimedByte& b : fromPeer_) {
            // Arrival times only rise along the queue, so the first byte still under way ends the
            // count.
            if (b.arrival > now) break;
            ++count;
        }
        return count;
    }

    int takeArrived(uint8_t* buffer, int maxCount, double now) {
        int count = std::min(arrivedCount(now), maxCount);
        for (int i = 0; i < count; ++i) buffer[i] = fromPeer_[static_cast<size_t>(i)].byte;
        fromPeer_.erase(fromPeer_.begin(), fromPeer_.begin() + count);
        return count;
    }

    bool failed(double now) const { return now >= failAt_; }

    // The next moment something can change for the tool: a byte arrives at either end,
    // or the far end has output due.
    double nextEvent() const {
        double next = peer_->nextOutputAt();
        if (!fromPeer_.empty()) next = std::min(next, fromPeer_.front().arrival);
        if (!toPeer_.empty()) next = std::min(next, toPeer_.front().arrival);
        return std::min(next, failAt_);
    }

    // Guards every field below and is held during calls to the peer. It is not recursive, so a
    // peer that called back into this port would deadlock.
    std::mutex lock_;
    std::shared_ptr<LinePeer> peer_;
    double byteTime_;
    std::deque<TimedByte> toPeer_;
    std::deque<TimedByte> fromPeer_;
    double toPeerFreeAt_ = 0.0;
    double fromPeerFreeAt_ = 0.0;
    // Far beyond any clock value: the line does not fail until an output with `closeAfter` lowers
    // it.
    double failAt_ = 1e300;
};

}  // namespace

std::unique_ptr<SerialPort> openInProcessPort(std::shared_ptr<LinePeer> peer, const LineSettings& settings) {
    return std::make_unique<InProcessPort>(std::move(peer), settings);
}
