// The operating system's serial driver on Windows: the comm API on a handle opened
// exclusively, without overlapped I/O (one thread uses a port at a time). Every read and
// write waits at most to the caller's deadline through the port's COMMTIMEOUTS, which are
// set again only when they change. A driver that fails (adapter pulled) fails the call
// with kComErrIo.
//
// A read takes what has arrived at once; with nothing there it waits for one byte under a
// total time-out, which every driver ends as soon as that byte is in. The documented
// "return on the first byte" setting (both read intervals at MAXDWORD) is not used: Wine
// holds such a read to its whole time-out, and its WaitCommEvent does not wait on a
// pseudo-terminal, so neither would serve the tests and the Wine users.
#include <windows.h>

#include <cmath>
#include <cwctype>
#include <string>

#include "platform/runtime.h"
#include "platform/serial/port_registry.h"
#include "platform/serial/serial_port.h"
#include "platform/system/files.h"
#include "platform/system/wide_text.h"

namespace {

std::string lowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

OpenFailure notSerial(const std::string& kind) { return {kComErrNotSerial, "not a serial port (" + kind + ")"}; }

OpenFailure failureOfError(DWORD code) {
    std::string words = lowerFirst(windowsErrorText(code));
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: return {kComErrNoDevice, "no such device"};
        // A COM port opens for one program at a time; a second open is refused this way.
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return {kComErrBusy, "busy: held by another program (" + words + ")"};
        case ERROR_GEN_FAILURE:
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED: return {kComErrNoDevice, "no such device (" + words + ")"};
        default: return {kComErrOpen, "cannot open: " + words};
    }
}

// The name to open: the system's own COMn in the device namespace, so that COM10 and up
// open too; any other name as given.
std::wstring pathToOpen(const std::string& device) {
    int number = systemPortNumberOfDevice(device);
    if (number > 0) return L"\\\\.\\COM" + std::to_wstring(number);
    return widen(device);
}

// Looks before opening where the name can be told apart: a file, a folder or a pipe is
// never opened as a port. Device names are only known by opening them.
bool checkBeforeOpen(const std::string& device, const std::wstring& path, OpenFailure* failure) {
    if (path.compare(0, 4, L"\\\\.\\") == 0) {
        if (_wcsnicmp(path.c_str(), L"\\\\.\\pipe\\", 9) == 0) {
            *failure = notSerial("FIFO");
            return false;
        }
        return true;
    }
    switch (examinePath(device, true).kind) {
        case PathKind::Missing: *failure = {kComErrNoDevice, "no such device"}; return false;
        case PathKind::Regular: *failure = notSerial("regular file"); return false;
        case PathKind::Folder: *failure = notSerial("folder"); return false;
        case PathKind::Fifo: *failure = notSerial("FIFO"); return false;
        default: return true;
    }
}

bool sameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// Whole milliseconds to the deadline, rounded up so that a wait never ends before it; 0
// once it has passed.
DWORD millisecondsUntil(double deadline) {
    double left = deadline - Timer();
    if (left <= 0) return 0;
    double ms = std::ceil(left * 1000.0);
    return ms >= static_cast<double>(MAXDWORD - 1) ? MAXDWORD - 1 : static_cast<DWORD>(ms);
}

// 8N1 (or the data and stop bits asked for), no flow control of any kind, DTR and RTS
// raised as a POSIX open raises them and free to be switched later, and no abort of the
// transfer on a line error (a framing error must not fail the reads that follow).
// Returns 0, kComErrNotSerial when the device takes no line settings at all, or
// kComErrOpen when the driver refuses these.
int configure(HANDLE port, const LineSettings& line) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A driver that cannot tell its present settings (Wine's, on a line that never had a
    // rate) may still take a whole new set.
    bool known = GetCommState(port, &dcb) != 0;
    if (!known) {
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
        dcb.XonLim = 2048;
        dcb.XoffLim = 512;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    dcb.BaudRate = static_cast<DWORD>(line.baudRate);
    dcb.ByteSize = static_cast<BYTE>(line.dataBits);
    dcb.Parity = NOPARITY;
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(port, &dcb)) return known ? kComErrOpen : kComErrNotSerial;
    // A driver that cannot make the rate may round it (Wine takes only the standard
    // rates); more than 2 % off would garble the line, so it counts as refused.
    DCB check{};
    check.DCBlength = sizeof check;
    if (!GetCommState(port, &check)) return kComErrOpen;
    long actual = static_cast<long>(check.BaudRate);
    long difference = actual > line.baudRate ? actual - line.baudRate : line.baudRate - actual;
    return difference * 50 <= line.baudRate ? 0 : kComErrOpen;
}

// The name of the lock that keeps a second copy of this tool off a port: one per port,
// whatever form its name was given in ("COM5", "\\.\COM5"). Object names take no '\'.
std::wstring lockName(const std::wstring& path) {
    std::wstring name = L"Local\\ventrik-port-" + path;
    for (size_t i = 6; i < name.size(); ++i) {
        if (name[i] == L'\\') name[i] = L'/';
        name[i] = towupper(name[i]);
    }
    return name;
}

// The driver refuses a second open of a port; where it does not (Wine, some virtual port
// drivers), a named object held while the port is open keeps other copies of this tool
// out, as a lock does on POSIX. Returns the object, or null when another copy holds it.
HANDLE claimPort(const std::wstring& path) {
    HANDLE lock = CreateMutexW(nullptr, FALSE, lockName(path).c_str());
    if (lock != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return nullptr;
    }
    return lock != nullptr ? lock : INVALID_HANDLE_VALUE;  // no lock to be had: the driver decides
}

class Win32Port : public SerialPort {
public:
    Win32Port(HANDLE port, HANDLE lock) : port_(port), lock_(lock) {}
    ~Win32Port() override {
        CloseHandle(port_);
        if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);
    }

    int read(uint8_t* buffer, int maxCount, double deadline) override {
        for (;;) {
            DWORD queued = 0;
            if (queueLengths(&queued, nullptr) != 0) return kComErrIo;  // a pulled adapter shows here
            if (queued > 0) {
                DWORD got = 0;
                if (!setReadTimeouts(MAXDWORD, 0) ||
                    (!ReadFile(port_, buffer, static_cast<DWORD>(maxCount), &got, nullptr) && !recovered()))
                    return kComErrIo;
                if (got > 0) return static_cast<int>(got);
            }
            DWORD ms = millisecondsUntil(deadline);
            if (ms == 0) return 0;
            DWORD got = 0;
            if (!setReadTimeouts(0, ms) || (!ReadFile(port_, buffer, 1, &got, nullptr) && !recovered()))
                return kComErrIo;
            if (got > 0) return static_cast<int>(got);
        }
    }

    int write(const uint8_t* data, int count, double deadline) override {
        int written = 0;
        while (written < count) {
            // A write time-out of 0 would mean none at all: the last moment gets 1 ms.
            DWORD ms = millisecondsUntil(deadline);
            COMMTIMEOUTS wanted = timeouts_;
            wanted.WriteTotalTimeoutConstant = ms == 0 ? 1 : ms;
            if (!setTimeouts(wanted)) return kComErrIo;
            DWORD sent = 0;
            if (!WriteFile(port_, data + written, static_cast<DWORD>(count - written), &sent, nullptr) && !recovered())
                return kComErrIo;
            written += static_cast<int>(sent);
            if (written < count && Timer() >= deadline) return written;
        }
        return written;
    }

    int pendingOutput() override {
        DWORD output = 0;
        return queueLengths(nullptr, &output) == 0 ? static_cast<int>(output) : kComErrIo;
    }

    int pendingInput() override {
        DWORD input = 0;
        return queueLengths(&input, nullptr) == 0 ? static_cast<int>(input) : kComErrIo;
    }

    int flushInput(const ComStopCheck&) override { return PurgeComm(port_, PURGE_RXCLEAR) ? 0 : kComErrIo; }

    int setModemLine(ModemLine line, bool asserted, const ComStopCheck&) override {
        DWORD function = line == ModemLine::Dtr ? (asserted ? SETDTR : CLRDTR) : (asserted ? SETRTS : CLRRTS);
        if (EscapeCommFunction(port_, function)) return 0;
        DWORD code = GetLastError();
        bool unsupported = code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
                           code == ERROR_INVALID_PARAMETER || code == ERROR_CALL_NOT_IMPLEMENTED;
        return unsupported ? kComErrNoModemLines : kComErrIo;
    }

private:
    // A read that returns what has arrived at once (interval MAXDWORD, constant 0), or one
    // that waits at most `constant` ms in all (interval 0).
    bool setReadTimeouts(DWORD interval, DWORD constant) {
        COMMTIMEOUTS wanted = timeouts_;
        wanted.ReadIntervalTimeout = interval;
        wanted.ReadTotalTimeoutMultiplier = 0;
        wanted.ReadTotalTimeoutConstant = constant;
        return setTimeouts(wanted);
    }

    bool setTimeouts(const COMMTIMEOUTS& wanted) {
        if (timeoutsSet_ && sameTimeouts(wanted, timeouts_)) return true;
        COMMTIMEOUTS copy = wanted;
        if (!SetCommTimeouts(port_, &copy)) return false;
        timeouts_ = wanted;
        timeoutsSet_ = true;
        return true;
    }

    // The driver's queue lengths; also clears a line error. Returns 0, or -1 when the
    // device failed.
    int queueLengths(DWORD* input, DWORD* output) {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_, &errors, &status)) return -1;
        if (input != nullptr) *input = status.cbInQue;
        if (output != nullptr) *output = status.cbOutQue;
        return 0;
    }

    // A transfer a driver aborted for a line error goes on once the error is cleared.
    bool recovered() { return GetLastError() == ERROR_OPERATION_ABORTED && queueLengths(nullptr, nullptr) == 0; }

    HANDLE port_;
    HANDLE lock_;
    COMMTIMEOUTS timeouts_{};
    bool timeoutsSet_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> openSystemPort(const std::string& device, const LineSettings& settings,
                                           OpenFailure* failure) {
    std::wstring path = pathToOpen(device);
    if (!checkBeforeOpen(device, path, failure)) return nullptr;
    HANDLE lock = claimPort(path);
    if (lock == nullptr) {
        *failure = {kComErrBusy, "busy: held by another program"};
        return nullptr;
    }
    // No sharing: the port is this program's until it closes it.
    HANDLE port = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        *failure = failureOfError(GetLastError());
        if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
        return nullptr;
    }
    auto opened = std::make_unique<Win32Port>(port, lock);
    int configured = GetFileType(port) == FILE_TYPE_CHAR ? configure(port, settings) : kComErrNotSerial;
    if (configured == kComErrNotSerial) {
        *failure = notSerial("device without serial line settings");
        return nullptr;
    }
    if (configured != 0) {
        *failure = {kComErrOpen, "the driver refuses " + std::to_string(settings.baudRate) + " baud with " +
                                     std::to_string(settings.dataBits) + " data bits and " +
                                     std::to_string(settings.stopBits) + " stop bits"};
        return nullptr;
    }
    opened->flushInput(ComStopCheck());
    return opened;
}
