// The run-time services the logic relies on: serial ports addressed by number,
// a clock and a precise delay, a one-thread worker pool, and the program folder.
// Everything that knows the operating system lives behind these declarations.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------- serial ports

// Result codes of the serial operations. Every failure is negative.
enum ComError {
    kComErrIo = -1,             // the device failed (pulled adapter, closed pseudo-terminal)
    kComErrNotOpen = -3,        // the port number has no open session
    kComErrBadArg = -4,         // argument out of range (port number, baud rate, count)
    kComErrOpen = -6,           // the device could not be opened or configured
    kComErrBusy = -7,           // another program holds the port (exclusive access)
    kComErrPermission = -8,     // the device exists but the user may not open it
    kComErrNoDevice = -9,       // nothing answers at the device path (missing node, no hardware)
    kComErrNotSerial = -10,     // the path names something else (a file, a FIFO, another device)
    kComErrNoModemLines = -11,  // the port has no DTR/RTS to switch (a pseudo-terminal)
    kComErrStopped = -12,       // the caller's stop check ended the call (see ComStopCheck)
    kComErrTimeout = -99        // the port's time-out ran out
};

// The caller's stop, for the calls that may wait on the far end of a port beyond the
// port's own time-out: a network port's name lookup, connect, negotiation and close, and
// its server's answers to a flush or a modem line. While such a call waits it asks the
// check at least every kComStopCheckInterval, on the caller's thread; once the check says
// true, the call ends within that interval however the far end behaves (silent, stopped,
// not reading), sends nothing more, and reports what it says below. The check must be
// quick and must not block; it is not kept past the call. An empty check never stops, and
// the ports that never wait on a far end (the system's serial ports, in-process lines)
// do not ask it.
using ComStopCheck = std::function<bool()>;
constexpr double kComStopCheckInterval = 0.01;

// How the last read on a port ended; the count alone cannot tell a time-out from
// a short reply, so callers that must know ask here.
enum ComReadOutcome {
    kReadTerminator = 0,  // the terminator byte arrived (not stored, not counted)
    kReadCountReached,    // the maximum count was stored
    kReadTimeout,         // the deadline passed first
    kReadDeviceError      // the device failed during the read
};

// Highest port number the layer maps; COM1..COM96 cover the fixed device families.
constexpr int kMaxComPort = 255;

// Opens COM`port` as raw 8 data bits, `parity` (only 0, none, is supported), `stopBits`
// (1 or 2), no flow control, no modem line switched, at `baudRate` bits per second
// (any rate the driver accepts, also non-standard ones), with exclusive access.
// `deviceName` empty means the device mapped from the port number (see
// ComPortDevicePath); otherwise it names the device to open. `outputQueueSize` bounds
// the bytes left pending in the driver after a write returns (0: no bound).
// `inputQueueSize` is advisory. The time-out starts at 1.0 s.
// Returns 0 on success, or a negative ComError; a port that fails to open is left
// closed and any earlier session of the same number is not touched. The open never
// blocks: only a character device is opened at all, and that without waiting for a
// carrier. Results: kComErrNoDevice (nothing at the path, or no hardware behind the
// node), kComErrNotSerial (a regular file, folder, FIFO, socket, or a character device
// that is not a terminal), kComErrPermission, kComErrBusy (held by another program, or
// this port number already open here), kComErrOpen (any other failure, a refused line
// setting included), kComErrBadArg. ComOpenFailureText tells the cause in words.
// A device text rfc2217://HOST:PORT opens the serial port of a device server on the
// network (RFC 2217) instead: that open waits for the host name's lookup and the
// connection (at most 5 s together) and for the server's agreement to the line settings
// (at most 5 s more). Its results: kComErrBadArg (not a well-formed address),
// kComErrNoDevice (host name not found, connection refused, host unreachable, connect or
// lookup time-out), kComErrNotSerial (the server refuses the COM-port option, or does not
// answer it), kComErrOpen (the server closed the connection during the negotiation, or
// refuses the line settings), and kComErrStopped when `stop` said so first (no session is
// left, nothing more is sent, and ComOpenFailureText says "stopped").
int OpenComConfig(int port, const char* deviceName, long baudRate, int parity, int dataBits, int stopBits,
                  int inputQueueSize, int outputQueueSize, const ComStopCheck& stop = ComStopCheck());

// Sets the time-out, in seconds, that bounds every later read and write on the port as a
// deadline for the whole call. Returns 0, or kComErrNotOpen / kComErrBadArg.
int SetComTime(int port, double timeoutSeconds);

// Writes `count` bytes in order. Returns when all bytes are handed to the driver and at
// most the output queue size of them is still pending, or when the time-out runs out.
// Returns the number of bytes written (count on success, fewer on time-out), or a
// negative ComError when the device fails. EINTR is retried.
int ComWrt(int port, const void* data, int count);

// Writes one byte (0..255). Returns 1, kComErrTimeout, or a negative ComError.
int ComWrtByte(int port, int byte);

// Reads one byte. Returns it (0..255), kComErrTimeout when nothing arrived before the
// time-out, or a negative ComError. Sets the read outcome.
int ComRdByte(int port);

// Reads up to `maxCount` bytes into `buffer`, stopping at `terminator` (not stored, not
// counted; -1 for none), at `maxCount`, or at the time-out, counted once from the start
// of the call. Returns the number of bytes stored, 0 included when nothing came before
// the deadline; a negative ComError when the device failed (bytes stored before the
// failure are then discarded). The buffer is not terminated. ComLastReadOutcome tells
// which of the endings it was.
int ComRdTerm(int port, void* buffer, int maxCount, int terminator);

// How the last ComRdByte or ComRdTerm on `port` ended (see ComReadOutcome).
ComReadOutcome ComLastReadOutcome(int port);

// Drops every received byte not read yet. Returns 0 or a negative ComError. A network
// port asks its server to drop what it holds too and waits for the answer (at most 0.5 s,
// and only until a server has once left it unanswered); `stop` ends that wait at once,
// the bytes received so far dropped all the same.
int FlushInQ(int port, const ComStopCheck& stop = ComStopCheck());

// Returns the number of received bytes waiting, or a negative ComError (the device
// failed: callers that test for non-zero then stop waiting).
int GetInQLen(int port);

// Closes the port. Returns 0, or kComErrNotOpen when it was not open. A network port
// first waits until its server has answered a question asked after the last bytes
// written and those bytes have had their time on the line (at most about 1 s), since a
// server may cut off what its port has not sent when the connection ends; `stop` ends
// that wait at once (the close of a stopped session does not wait for the server), and
// so does a read or write of the port still running on another thread.
int CloseCom(int port, const ComStopCheck& stop = ComStopCheck());

// Why the last OpenComConfig of `port` failed, in words, led by the device path:
// "/dev/ttyS40: no such device", "/tmp/x: not a serial port (regular file)",
// "/dev/ttyUSB0: busy: held by another program", "/dev/ttyUSB0: permission denied".
// Empty when that open succeeded or none has failed yet.
std::string ComOpenFailureText(int port);

// The modem control lines that boards commonly wire to the target's reset.
enum class ModemLine { Dtr, Rts };

// Asserts (true) or releases (false) `line` on the open port. Returns 0, or
// kComErrNoModemLines when the driver has no such line (a pseudo-terminal),
// kComErrNotOpen, kComErrBadArg, or kComErrIo when the device failed. A network port
// waits for its server to confirm the line (at most 0.5 s, and only until a server has
// once left it unconfirmed); `stop` ends that wait at once, as kComErrNoModemLines.
int ComSetModemLine(int port, ModemLine line, bool asserted, const ComStopCheck& stop = ComStopCheck());

// Called with every ComSetModemLine request before it reaches the driver, whatever the
// driver then answers, so that tests on pseudo-terminals can see the reset sequence.
// Runs on the caller's thread; an empty function removes the observer.
using ModemLineObserver = std::function<void(int port, ModemLine line, bool asserted)>;
void SetModemLineObserver(ModemLineObserver observer);

// The device the port number maps to: the mapping made by SetComPortDevice; else the
// link `ports/comN` in the program folder when it exists, or when it cannot be told
// whether it exists (a folder on the way that this user cannot search): the open then
// fails on the link with the real reason instead of opening another device (when
// `ports/comN` is a regular file whose first line starts with rfc2217://, that line,
// blanks around it left out: a network port); else
// COM1..32 -> /dev/ttyS0..31, COM33..64 -> /dev/ttyUSB0..31, COM65..96 ->
// /dev/ttyACM0..31, else empty. A `ports/comN` file whose first line is an adapter's
// identity (usb:SERIAL, usb:VID:PID[:SERIAL]) gives those words, which the open looks up
// among the adapters there then (platform/serial/usb_adapters.h).
std::string ComPortDevicePath(int port);

// Maps COM`port` to `device` inside this process, ahead of the ports/ links and the fixed
// families, listed with `description` (a simulator, a device named on the command line).
// An empty `device` removes the mapping. Returns 0, or kComErrBadArg.
int SetComPortDevice(int port, const std::string& device, const std::string& description);

// The lowest port number above the fixed families that neither a mapping nor a visible
// ports/ link holds, or 0.
int FreeComPortNumber();

// The port number a device path has in the fixed families (/dev/ttyUSB0 -> 33), or 0.
// That number may be claimed by a ports/ link to another device: to open exactly the
// device, use ComPortNumberForDevice.
int ComPortNumberOfDevice(const std::string& device);

// The port number `name` is by itself, where the system names its ports so: on Windows
// COMn is the port itself, so "COM7", "com7" and "\\.\COM7" are port 7 whatever else is
// mapped; on Linux a device path is a device, whose number depends on ports/ links and
// mappings (ComPortNumberForDevice), so always 0.
int ComPortNumberOfName(const std::string& name);

// A port number that opens exactly `device`, mapped with SetComPortDevice under
// `description`: the number `device` already has in this process's mappings; else its
// fixed-family number unless a ports/ link to another device claims it; else the lowest
// free number above the families. An adapter's identity (usb:...) takes the number of
// the device it names now. Returns the number, or 0 when none is free (nothing is mapped
// then).
int ComPortNumberForDevice(const std::string& device, const std::string& description);

// A serial port present now: its number, the device it maps to, and the description the
// system gives (USB product name, "simulated" for the simulator's link...).
struct ComPortInfo {
    int number;
    std::string device;
    std::string description;
    std::string serialNumber;  // the USB adapter's, where the system knows it; else empty
};

// The ports present, sorted by number: every in-process mapping; every `ports/comN` link
// whose target may be a terminal (a character device the kernel does not file under
// another subsystem: not a file, not /dev/null); every `ports/comN` file that names a
// well-formed network port address (device "rfc2217://HOST:PORT", description "network
// port HOST:PORT" unless `ports/comN.description` says otherwise); and every device of
// the fixed families that the system reports as a serial port, unless a mapping or a
// link (also one that cannot be examined) claims its number.
std::vector<ComPortInfo> ListComPorts();

// --------------------------------------------------------------------- timing

// Blocks the calling thread for `seconds` (negative counts as 0), to a fraction of a
// millisecond; signals do not shorten it.
void Delay(double seconds);

// Seconds on a monotonic clock from a fixed origin; subtract two readings.
double Timer();

// The local time of day now, to the millisecond (log lines carry it).
struct TimeOfDay {
    int hour;
    int minute;
    int second;
    int millisecond;
};
TimeOfDay LocalTimeOfDay();

// ------------------------------------------------------------- worker threads

using ThreadFunctionPtr = int (*)(void* functionData);

// Creates a pool that runs scheduled functions on at most `maxThreads` (only 1 is
// supported) worker threads, one at a time, in the order scheduled. Stores its handle
// (positive) in *poolHandle. Returns 0, or a negative value when no thread can be made.
int CmtNewThreadPool(int maxThreads, int* poolHandle);

// Queues `function(functionData)` on the pool and returns at once. Stores an identifier
// of the call in *functionId when it is not null. Returns 0 or a negative value.
int CmtScheduleThreadPoolFunction(int poolHandle, ThreadFunctionPtr function, void* functionData, int* functionId);

// Waits until the pool has run everything scheduled so far, at most `timeoutSeconds`
// (negative: no limit). Returns 0 when idle, kComErrTimeout otherwise.
int CmtWaitForThreadPoolIdle(int poolHandle, double timeoutSeconds);

// True when the calling thread is the pool's worker.
bool CmtIsPoolThread(int poolHandle);

// Runs what is queued, then ends the worker and releases the pool. Returns 0.
int CmtDiscardThreadPool(int poolHandle);

// -------------------------------------------------------------- files and folders

// The folder that holds the settings file and `ports/`, in UTF-8: $VENTRIK_HOME when set,
// else the executable's folder when it already holds ventrik_gui.ini, or when it is
// writable (POSIX: and not an installed bin/ folder), else, created when missing,
// $XDG_CONFIG_HOME/ventrik (default ~/.config/ventrik) on POSIX, %APPDATA%\ventrik on
// Windows.
// Writes at most `size` bytes including the terminator. Returns 0, or -1 when it does
// not fit or no folder can be found.
int GetProjectDir(char* directory, size_t size);

// Joins `directory` and `fileName` with one separator ('/'; '\' on Windows) into `path`
// (at most `size` bytes with the terminator). Returns 0, or -1 when the result does not
// fit (path is then empty).
int MakePathname(const char* directory, const char* fileName, char* path, size_t size);
