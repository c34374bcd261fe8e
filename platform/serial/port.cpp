/*
 * Opens ports and moves bytes between callers and whatever transport carries them. openPort checks
 * its arguments, claims the number for the whole process, picks a transport by the device text and
 * hands both to a Port, whose destructor gives the number back. Reads are served from inbox_,
 * which is refilled from the transport in larger pieces; writes go out in pieces, with a wait for
 * the line after each when the output queue is bounded.
 */
#include "platform/serial/port.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/serial/port_registry.h"
#include "platform/serial/serial_rfc2217.h"
#include "platform/serial/usb_adapters.h"
#include "platform/system/files.h"

namespace {

// The port numbers open in this process: a second open of one is refused as busy, as
// the system refuses a device that another program holds. Never destroyed, so that a
// port still open when the program ends may close after every other object has gone.
struct OpenNumbers {
    std::mutex lock;
    std::set<int> numbers;
};

OpenNumbers& openNumbers() {
    static OpenNumbers* open = new OpenNumbers;
    return *open;
}

// The insert both tests and claims under one lock, so of two threads opening the same number only
// one gets true. Each successful claim must be matched by one releaseNumber.
bool claimNumber(int number) {
    std::lock_guard<std::mutex> guard(openNumbers().lock);
    return openNumbers().numbers.insert(number).second;
}

void releaseNumber(int number) {
    std::lock_guard<std::mutex> guard(openNumbers().lock);
    openNumbers().numbers.erase(number);
}

// Guards modemLineObserver, which may be replaced while ports are in use.
std::mutex observerLock;
ModemLineObserver modemLineObserver;

// A code without a case of its own becomes Refused, so a new code that callers must tell apart
// needs a case here.
PortError errorOfCode(int code) {
    switch (code) {
        case kComErrBadArg: return PortError::BadArgument;
        case kComErrNoDevice: return PortError::NoDevice;
        case kComErrNotSerial: return PortError::NotSerial;
        case kComErrPermission: return PortError::Permission;
        case kComErrBusy: return PortError::Busy;
        case kComErrStopped: return PortError::Stopped;
        default: return PortError::Refused;
    }
}

// Adds the full stop itself, so causes are written without one: "COM0" and "no such port number"
// give "COM0: no such port number."
Error<PortError> openFailure(const std::string& device, PortError code, const std::string& cause) {
    return failure(code, device + ": " + cause + ".");
}

// The adapter the words name today. None there is "no device" (No Port), as an unplugged
// adapter is; several there cannot be told apart, and opening one at random could
// program the wrong board.
std::unique_ptr<SerialPort> openUsbAdapter(const std::string& words, const LineSettings& settings,
                                           OpenFailure* failure) {
    // Looked up anew at each open, since the adapter may have another device path after it is
    // plugged in again.
    auto found = findUsbAdapter(words);
    if (found) return openSystemPort(found->device, settings, failure);
    int code = found.code() == UsbLookupProblem::NoMatch ? kComErrNoDevice : kComErrBadArg;
    *failure = {code, found.sentence()};
    return nullptr;
}

// The order of the tests matters: the texts of in-process lines, network ports and adapters are
// not paths, so they must be sorted out before anything treats `device` as a file. On a null
// return *failure holds the reason.
std::unique_ptr<SerialPort> openTransport(int number, const std::string& device, bool byNumber,
                                          const LineSettings& settings, const ComStopCheck& stop,
                                          OpenFailure* failure) {
    // A device named by the caller bypasses the peer mapped to this number.
    std::shared_ptr<LinePeer> peer = byNumber ? ComPortPeer(number) : nullptr;
    if (peer) return openInProcessPort(std::move(peer), settings);
    if (isNetworkPortText(device)) return openNetworkPort(device, settings, stop, failure);
    if (isUsbAdapterText(device)) return openUsbAdapter(device, settings, failure);
    // A file that means to name a network port but cannot be taken says why, instead of
    // being refused as a file that is no serial port.
    NetworkPortFile named = readNetworkPortFile(device);
    // A file that names no network port, or names one without a problem, goes on to the system's
    // open.
    if (named.names && !named.problem.empty()) {
        *failure = {kComErrBadArg, named.problem};
        return nullptr;
    }
    return openSystemPort(device, settings, failure);
}

}  // namespace

Result<std::unique_ptr<Port>, PortError> openPort(int number, const std::string& deviceName,
                                                  const LineSettings& settings, int outputQueueSize,
                                                  const ComStopCheck& stop) {
    std::string name = "COM" + std::to_string(number);
    if (number < 1 || number > kMaxComPort) return openFailure(name, PortError::BadArgument, "no such port number");
    if (settings.baudRate <= 0 || settings.dataBits < 5 || settings.dataBits > 8 ||
        (settings.stopBits != 1 && settings.stopBits != 2) || outputQueueSize < 0)
        return openFailure(name, PortError::BadArgument, "line settings out of range");
    bool byNumber = deviceName.empty();
    std::string device = byNumber ? ComPortDevicePath(number) : deviceName;
    if (device.empty())
        return openFailure(
            name, PortError::NoDevice,
            "no such device (no ports/com" + std::to_string(number) + " link and no fixed device family)");
    // Claimed only after all argument checks, so the returns above have nothing to release, and
    // before the transport is opened, so a second open cannot reach the device meanwhile.
    if (!claimNumber(number)) return openFailure(device, PortError::Busy, "busy: already open in this program");
    OpenFailure failed;
    std::unique_ptr<SerialPort> transport = openTransport(number, device, byNumber, settings, stop, &failed);
    if (!transport) {
        releaseNumber(number);
        return openFailure(device, errorOfCode(failed.code), failed.cause);
    }
    // From here on the Port holds the claim, and its destructor releases it.
    return std::unique_ptr<Port>(new Port(number, device, std::move(transport), settings.baudRate, outputQueueSize));
}

// Also true while an open of that number is still under way, because the claim comes before the
// transport.
bool portOpenHere(int number) {
    std::lock_guard<std::mutex> guard(openNumbers().lock);
    return openNumbers().numbers.count(number) != 0;
}

bool portPresent(const std::string& device) {
    if (device.empty()) return false;
    if (isNetworkPortText(device)) return !networkPortDescription(device).empty();
    if (isUsbAdapterText(device)) return static_cast<bool>(findUsbAdapter(device));
    // The device text of an in-process line is no path, so it is matched against the mappings. A
    // mapping without a peer does not count here; its device is examined as a path below.
    for (const ComPortInfo& info : ListComPorts())
        if (info.device == device && ComPortPeer(info.number)) return true;
    return examinePath(device, true).kind == PathKind::Device;
}

void SetModemLineObserver(ModemLineObserver observer) {
    std::lock_guard<std::mutex> guard(observerLock);
    modemLineObserver = std::move(observer);
}

void modemLineRequested(int port, ModemLine line, bool asserted) {
    ModemLineObserver observer;
    {
        std::lock_guard<std::mutex> guard(observerLock);
        // Copied so that the call below runs without the lock: an observer may then replace itself
        // without a deadlock. One just replaced can still get a call already begun.
        observer = modemLineObserver;
    }
    if (observer) observer(port, line, asserted);
}

Port::Port(int number, std::string device, std::unique_ptr<SerialPort> transport, long baudRate, int outputQueueSize)
    : number_(number),
      device_(std::move(device)),
      transport_(std::move(transport)),
      baudRate_(baudRate),
      outputQueueSize_(outputQueueSize) {}

Port::~Port() {
    // The device is let go before the number; the other way round, another thread could open the
    // number while the device is still held.
    transport_.reset();
    releaseNumber(number_);
}

void Port::close(std::unique_ptr<Port> port, const ComStopCheck& stop) {
    // The wait happens here; `port` is then destroyed with the parameter, which closes the
    // transport and frees the number.
    if (port) port->transport_->closing(stop);
}

// Fills the inbox from the transport: 1 something came, 0 the deadline passed, or -1 the
// device failed.
int Port::receive(double deadline) {
    // Asks for up to 256 bytes however few the caller wants; the surplus is what inbox_ keeps for
    // the next read.
    uint8_t chunk[256];
    int n = transport_->read(chunk, sizeof chunk, deadline);
    if (n < 0) return -1;
    if (n == 0) return 0;
    inbox_.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(n));
    return 1;
}

// With "OK\rAB" in the inbox and terminator 13, a `maxCount` of 10 stores "OK", drops the "\r" and
// leaves "AB". With a `maxCount` of 2 it ends at CountReached and the "\r" stays for the next
// read. A `maxCount` of 0 returns at once without touching the device.
PortRead Port::read(void* buffer, int maxCount, int terminator, double deadline) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    PortRead result{0, ReadEnd::CountReached};
    size_t used = 0;
    while (result.count < maxCount) {
        // The transport is asked only when the inbox is used up, so bytes already received are
        // served even after the deadline.
        if (used == inbox_.size()) {
            inbox_.clear();
            used = 0;
            int got = receive(deadline);
            if (got <= 0) {
                result.end = got < 0 ? ReadEnd::Failed : ReadEnd::TimedOut;
                return result;
            }
        }
        uint8_t byte = static_cast<uint8_t>(inbox_[used++]);
        if (terminator >= 0 && byte == static_cast<uint8_t>(terminator)) {
            result.end = ReadEnd::Terminator;
            break;
        }
        out[result.count++] = byte;
    }
    // Consumed bytes are removed in one go; the early return above needs no such step, as the
    // inbox is empty there.
    inbox_.erase(0, used);
    return result;
}

// Waits until the transport holds at most the output queue size of unsent bytes, so that
// a stream of writes is paced by the line instead of piling up in a driver. 0 done, 1 the
// deadline passed, -1 the device failed.
int Port::drainToLimit(double deadline) {
    for (;;) {
        int pending = transport_->pendingOutput();
        if (pending < 0) return -1;
        // Tested before the deadline, so a queue already down to the limit counts as done even
        // when time is up.
        if (pending <= outputQueueSize_) return 0;
        if (Timer() >= deadline) return 1;
        double byteTime = baudRate_ > 0 ? 10.0 / static_cast<double>(baudRate_) : 1e-4;
        // Sleeps for about the time the excess needs, within 0.1 to 10 ms. At 9600 baud one byte
        // too many gives 1.04 ms, while 20 give 20.8 ms, cut to 10. The sleep is not shortened to
        // the deadline, so the return may come that much later.
        double wait = std::clamp(byteTime * (pending - outputQueueSize_), 1e-4, 0.01);
        Delay(wait);
    }
}

Result<int, PortError> Port::write(const void* data, int count, double deadline) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int written = 0;
    while (written < count) {
        // Never hand the transport more than the queue size at once.
        int chunk = count - written;
        // With a queue size of 16, 40 bytes go out as 16, 16 and 8, each followed by a drain to at
        // most 16 unsent. With 0 they go in one piece and nothing is drained.
        if (outputQueueSize_ > 0 && chunk > outputQueueSize_) chunk = outputQueueSize_;
        int n = transport_->write(bytes + written, chunk, deadline);
        if (n < 0) return failure(PortError::Failed, device_ + ": the device failed while writing.");
        written += n;
        if (n < chunk) return written;
        if (outputQueueSize_ > 0) {
            int drained = drainToLimit(deadline);
            if (drained < 0) return failure(PortError::Failed, device_ + ": the device failed while writing.");
            // The count includes bytes the transport has taken but not yet sent.
            if (drained > 0) return written;
        }
    }
    return written;
}

Result<int, PortError> Port::pendingInput() {
    int pending = transport_->pendingInput();
    // A failed device is reported only once the inbox is empty: with three bytes left there the
    // result is 3, since a read can still return them.
    if (pending < 0 && inbox_.empty()) return failure(PortError::Failed, device_ + ": the device failed.");
    return std::max(pending, 0) + static_cast<int>(inbox_.size());
}

Result<void, PortError> Port::flushInput(const ComStopCheck& stop) {
    // Cleared first, so these bytes are gone even if the transport then fails.
    inbox_.clear();
    if (transport_->flushInput(stop) == 0) return {};
    return failure(PortError::Failed, device_ + ": the device failed while its input was dropped.");
}

Result<void, PortError> Port::setModemLine(ModemLine line, bool asserted, const ComStopCheck& stop) {
    // Told before the switch is tried, so the observer cannot conclude from the call that it
    // succeeded.
    modemLineRequested(number_, line, asserted);
    int result = transport_->setModemLine(line, asserted, stop);
    if (result == 0) return {};
    if (result == kComErrNoModemLines)
        return failure(PortError::NoModemLines, device_ + ": the port has no modem lines.");
    return failure(PortError::Failed, device_ + ": the device failed while a modem line was switched.");
}
