// An open serial port as an object that its opener owns, whatever carries its bytes: the
// operating system's serial driver, a device server on the network (RFC 2217), a line to
// an object in this process, Web Serial in the browser. Every read and write takes its own
// deadline (absolute, in the seconds of Timer()); nothing about time is kept between two
// calls. Bytes the transport delivers beyond what a read asked for wait for the next read,
// so whatever follows a terminator stays queued.
//
// One thread at a time uses a port. Any number of ports may be open in one process, each
// on a port number of its own.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/serial_port.h"
#include "platform/system/result.h"

// What went wrong with a port, for the caller to decide on.
enum class PortError {
    BadArgument,   // no such port number, line settings out of range, an address that is not well formed
    NoDevice,      // nothing is there to open: no device node, no hardware behind it, host not found, refused
    NotSerial,     // the path names something else: a file, a folder, a FIFO, a device that is no terminal
    Permission,    // the device is there, but this user may not open it
    Busy,          // held by another program, or open in this program already
    Refused,       // any other failure of the open, a refused line setting included
    Stopped,       // the caller's stop check ended the call
    NoModemLines,  // the port has no DTR or RTS to switch (a pseudo-terminal)
    Failed,        // the device failed under the call (an adapter pulled, a line closed by its far end)
};

// How a read ended.
enum class ReadEnd {
    Terminator,    // the terminator came (neither stored nor counted)
    CountReached,  // the buffer is full
    TimedOut,      // the deadline passed first
    Failed,        // the device failed
};

struct PortRead {
    int count;  // bytes stored
    ReadEnd end;
};

class Port {
public:
    // Closes at once: nothing written is waited for, modem lines are left as they are.
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // The port number it was opened as, and the device text behind it ("/dev/ttyUSB0",
    // "rfc2217://host:2217", "in-process line").
    int number() const { return number_; }
    const std::string& device() const { return device_; }
    long baudRate() const { return baudRate_; }

    // Reads up to `maxCount` bytes into `buffer`, ending at `terminator` (-1: none), at
    // `maxCount`, or at `deadline`. The bytes stored stand however it ends; after Failed
    // the port is of no further use. The buffer is not terminated.
    PortRead read(void* buffer, int maxCount, int terminator, double deadline);

    // Writes `count` bytes in order. Returns once all are handed to the transport with at
    // most the output queue size of them still unsent, or at `deadline`: the count
    // written (fewer than `count` only at the deadline), or Failed.
    Result<int, PortError> write(const void* data, int count, double deadline);

    // Received bytes not read yet (a read would return them at once), or Failed.
    Result<int, PortError> pendingInput();

    // Drops every received byte not read yet. A network port asks its server to drop what
    // it holds too and waits for its answer (at most 0.5 s, and only until a server has
    // once left it unanswered); `stop` ends that wait at once, the bytes received so far
    // dropped all the same. Failed when the device failed.
    Result<void, PortError> flushInput(const ComStopCheck& stop);

    // Asserts (true) or releases (false) a modem line. NoModemLines where the transport
    // has none (or a network server did not confirm it before `stop` said so), Failed
    // when the device failed. The observer of SetModemLineObserver hears every request.
    Result<void, PortError> setModemLine(ModemLine line, bool asserted, const ComStopCheck& stop);

    // Closes `port` (null: nothing to do). A network port first waits until its server
    // has answered a question asked after the last bytes written and those bytes have had
    // their time on the line (at most about 1 s), since a server may cut off what its port
    // has not sent when the connection ends; `stop` ends that wait at once.
    static void close(std::unique_ptr<Port> port, const ComStopCheck& stop);

private:
    friend Result<std::unique_ptr<Port>, PortError> openPort(int, const std::string&, const LineSettings&, int,
                                                             const ComStopCheck&);
    Port(int number, std::string device, std::unique_ptr<SerialPort> transport, long baudRate, int outputQueueSize);
    int receive(double deadline);
    int drainToLimit(double deadline);

    int number_;
    std::string device_;
    std::unique_ptr<SerialPort> transport_;
    long baudRate_;
    int outputQueueSize_;
    std::string inbox_;  // received, not read yet
};

// Opens COM`number` as raw `settings` (no parity, no flow control, no modem line
// switched) with exclusive access. `device` empty: the device the number maps to (see
// ComPortDevicePath); otherwise the device to open (a path, or rfc2217://HOST:PORT).
// `outputQueueSize` bounds the bytes left unsent in the transport after a write returns
// (0: no bound). The open never blocks on a device: only a character device is opened at
// all, and that without waiting for a carrier; a network port waits for the host name's
// lookup and the connection (at most 5 s together) and for its server's agreement to the
// line settings (at most 5 s more), each wait ended at once by `stop` (Stopped).
//
// The error's sentence names the device and what the system said of it, ended by a full
// stop ("/dev/ttyS40: no such device.", "/dev/ttyUSB0: busy: held by another program.");
// its codes: BadArgument, NoDevice, NotSerial, Permission, Busy (held by another program,
// or this number open in this process already), Refused, Stopped.
Result<std::unique_ptr<Port>, PortError> openPort(int number, const std::string& device, const LineSettings& settings,
                                                  int outputQueueSize, const ComStopCheck& stop);

// True while a port of that number is open in this process.
bool portOpenHere(int number);

// Whether the port that `device` names is there now, for every kind of port: a device
// path is there while it names a character device that may be a terminal; a network
// port address while it is well formed (its server is asked only when the port is
// opened); a device text of a mapping in this process (SetComPortDevice, SetComPortPeer)
// while the mapping stands.
bool portPresent(const std::string& device);
