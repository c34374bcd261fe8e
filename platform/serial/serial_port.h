// One open serial port as a small table of operations, filled by one backend per
// transport: the operating system's serial driver (termios on Linux, the comm API on
// Windows; the file is chosen in CMake) or a line whose far end lives in this process.
// The Com* functions of platform/runtime.h keep the sessions, the time-outs and the read
// outcomes on top of it, so the dialogue never knows which transport carries its bytes.
//
// A port object is used by one thread at a time; the session layer guarantees it.
// Deadlines are absolute, in the seconds of Timer(), computed once by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime.h"

struct LineSettings {
    long baudRate = 19200;  // bits per second, any rate the transport accepts
    int dataBits = 8;       // 5..8
    int stopBits = 1;       // 1 or 2; no parity, no flow control of any kind
};

// Why an open failed: a negative ComError and the cause in words, without the device
// ("busy: held by another program"); ComOpenFailureText puts the device in front.
struct OpenFailure {
    int code = 0;
    std::string cause;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;  // closes the port; modem lines are left as they are

    // Reads at most `maxCount` bytes that have arrived, waiting until at least one is
    // there or `deadline` passes. Returns the count (> 0), 0 at the deadline with nothing
    // read, or kComErrIo when the device failed (unplugged, closed by the far end).
    virtual int read(uint8_t* buffer, int maxCount, double deadline) = 0;

    // Hands up to `count` bytes to the transport in order, waiting for room until
    // `deadline`. Returns the number accepted (fewer than `count` only at the deadline),
    // or kComErrIo.
    virtual int write(const uint8_t* data, int count, double deadline) = 0;

    // Bytes accepted by write that have not left for the wire yet; 0 where the transport
    // cannot tell; negative when the device failed.
    virtual int pendingOutput() = 0;

    // Bytes that a read would return at once; negative when the device failed.
    virtual int pendingInput() = 0;

    // Drops every received byte not read yet. Returns 0 or kComErrIo. A transport whose
    // far end must be asked to drop its bytes too waits for it at most until `stop` says
    // so (see ComStopCheck).
    virtual int flushInput(const ComStopCheck& stop) = 0;

    // Asserts or releases a modem line. Returns 0, kComErrNoModemLines when the
    // transport has none (or its far end did not confirm it before `stop` said so), or
    // kComErrIo.
    virtual int setModemLine(ModemLine line, bool asserted, const ComStopCheck& stop) = 0;

    // Called by CloseCom just before the port goes, when no other thread uses it: a
    // transport whose far end may drop what it has not handed on when the connection ends
    // (a network server) waits here until that is done, at most until `stop` says so. The
    // destructor that follows closes at once.
    virtual void closing(const ComStopCheck& stop) { (void)stop; }
};

// Opens `device` through the operating system's serial driver with exclusive access, in
// raw mode with `settings`. Returns the port, or null with `failure` filled in. Never
// blocks: a device that is not a serial port is refused without being opened where the
// system can tell beforehand. Defined by the backend file CMake chose for this system.
std::unique_ptr<SerialPort> openSystemPort(const std::string& device, const LineSettings& settings,
                                           OpenFailure* failure);
