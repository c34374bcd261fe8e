// A serial line whose far end is an object in this process (a simulated bootloader), so
// that the whole tool runs without hardware and without a pseudo-terminal, on every
// system. The line keeps the wire's timing at the configured rate: each byte takes ten
// bit times in either direction, one after the other, and the far end sees a byte only
// once it has crossed. The line has DTR and RTS, so a reset wired to them reaches the far
// end as it would on a board.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"

// The far end of an in-process line. Every call comes with the line's lock held, from the
// thread that uses the port; an implementation that others observe guards its own state.
// Times are in the seconds of Timer().
class LinePeer {
public:
    // Bytes the far end puts on its transmitter: sent no earlier than `notBefore`, each
    // byte ten bit times after the one before; with `closeAfter`, the line fails for the
    // tool once they have arrived (an adapter pulled after its last reply).
    struct Output {
        std::string bytes;
        double notBefore = 0.0;
        bool closeAfter = false;
    };

    virtual ~LinePeer() = default;
    // The tool opened the line at `baudRate`, or closed it.
    virtual void opened(long baudRate, double now) = 0;
    virtual void closed(double now) = 0;
    // A byte has crossed the wire and arrived at `arrivedAt` (bytes come in order).
    virtual void received(uint8_t byte, double arrivedAt) = 0;
    // The tool switched a modem line.
    virtual void modemLine(ModemLine line, bool asserted, double now) = 0;
    // What the far end has to send by `now`; called often, cheap when there is nothing.
    virtual std::vector<Output> takeOutput(double now) = 0;
    // When takeOutput may next have something without new input; a huge value for never.
    virtual double nextOutputAt() const = 0;
};

// Maps COM`port` to an in-process line whose far end is `peer`, listed as `description`
// with `device` as its device text. Every open of that port number gets a fresh line to
// the same peer. A null peer removes the mapping. Returns 0 or kComErrBadArg.
int SetComPortPeer(int port, std::shared_ptr<LinePeer> peer, const std::string& device, const std::string& description);
