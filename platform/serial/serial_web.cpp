// The serial port of a page in the browser, over the Web Serial API: the port object the
// user granted the page, opened with the line settings; its readable stream pumped by a
// reader loop into a queue; its writable stream written through one writer; DTR and RTS
// switched with setSignals. The C++ side is suspended (Asyncify) while it waits, so the
// browser's event loop goes on delivering bytes; every wait ends at its deadline.
//
// The JavaScript half keeps the open lines in Module.webSerialLines, by a number that
// the C++ port object holds.
#include <emscripten.h>

#include <string>

#include "platform/runtime.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/web_serial_device.h"

// clang-format off
EM_JS(int, webSerialCountPorts, (), {
    const ports = Module['serialPorts'];
    return Array.isArray(ports) ? ports.length : 0;
});

// Opens port `index` of the page's list. Returns the line's number (> 0), or a negative
// ComError with the browser's words in `cause`.
EM_ASYNC_JS(int, webSerialOpen, (int index, double baudRate, int dataBits, int stopBits, double timeoutMs,
                                 char* cause, int causeSize), {
    const fail = (code, text) => { stringToUTF8(text, cause, causeSize); return code; };
    const ports = Module['serialPorts'] || [];
    const port = ports[index - 1];
    if (!port) return fail(-9, 'no such port: the page holds ' + ports.length + ' ports');
    let timer;
    const late = new Promise(resolve => { timer = setTimeout(() => resolve(false), timeoutMs); });
    const opening = port.open({baudRate: baudRate, dataBits: dataBits, parity: 'none', stopBits: stopBits,
                               flowControl: 'none'});
    let opened;
    try {
        opened = await Promise.race([opening.then(() => true), late]);
    } catch (e) {
        clearTimeout(timer);
        // InvalidStateError: open already (in this page); anything else is the browser's
        // or the device's refusal, most often another program holding the port.
        const open = e && e.name === 'InvalidStateError';
        const words = String(e && e.message ? e.message : e).replace(/\.$/, "");
        return fail(open ? -7 : -6, (open ? 'busy: ' : "") + words.charAt(0).toLowerCase() + words.slice(1));
    }
    clearTimeout(timer);
    if (!opened) {
        opening.then(() => port.close()).catch(() => {});
        return fail(-6, 'the browser did not open it within ' + timeoutMs / 1000 + ' s');
    }
    const line = {port: port, chunks: [], queued: 0, failed: false, wake: null,
                  reader: port.readable.getReader(), writer: port.writable.getWriter()};
    (async () => {
        try {
            for (;;) {
                const {value, done} = await line.reader.read();
                if (done) break;
                if (value && value.length) { line.chunks.push(value); line.queued += value.length; }
                if (line.wake) line.wake();
            }
        } catch (e) {
        }
        line.failed = true;
        if (line.wake) line.wake();
    })();
    const lines = Module.webSerialLines || (Module.webSerialLines = new Map());
    Module.webSerialNextLine = (Module.webSerialNextLine || 0) + 1;
    lines.set(Module.webSerialNextLine, line);
    return Module.webSerialNextLine;
});

// Takes up to maxCount received bytes, waiting at most timeoutMs for the first.
// Returns the count, 0 when nothing came in time, -1 when the device failed.
EM_ASYNC_JS(int, webSerialRead, (int id, uint8_t* buffer, int maxCount, double timeoutMs), {
    const line = Module.webSerialLines.get(id);
    if (!line) return -1;
    if (line.queued === 0 && !line.failed && timeoutMs > 0) {
        await new Promise(resolve => {
            const done = () => { clearTimeout(timer); line.wake = null; resolve(); };
            const timer = setTimeout(done, timeoutMs);
            line.wake = done;
        });
    }
    if (line.queued === 0) return line.failed ? -1 : 0;
    let count = 0;
    while (count < maxCount && line.chunks.length > 0) {
        const chunk = line.chunks[0];
        const take = Math.min(chunk.length, maxCount - count);
        HEAPU8.set(chunk.subarray(0, take), buffer + count);
        count += take;
        if (take === chunk.length) line.chunks.shift(); else line.chunks[0] = chunk.subarray(take);
    }
    line.queued -= count;
    return count;
});

// Writes the bytes and waits until the port has taken them, at most timeoutMs.
// Returns count, 0 at the deadline, -1 when the device failed.
EM_ASYNC_JS(int, webSerialWrite, (int id, const uint8_t* data, int count, double timeoutMs), {
    const line = Module.webSerialLines.get(id);
    if (!line || line.failed) return -1;
    const bytes = HEAPU8.slice(data, data + count);
    let timer;
    const late = new Promise(resolve => { timer = setTimeout(() => resolve(0), timeoutMs); });
    try {
        return await Promise.race([line.writer.write(bytes).then(() => count), late]);
    } catch (e) {
        line.failed = true;
        return -1;
    } finally {
        clearTimeout(timer);
    }
});

EM_JS(int, webSerialPending, (int id), {
    const line = Module.webSerialLines.get(id);
    if (!line) return -1;
    return line.queued > 0 ? line.queued : (line.failed ? -1 : 0);
});

EM_JS(int, webSerialFlush, (int id), {
    const line = Module.webSerialLines.get(id);
    if (!line) return -1;
    line.chunks = [];
    line.queued = 0;
    return line.failed ? -1 : 0;
});

// Switches DTR (dtr non-zero) or RTS. Returns 0, or -1 when the browser refused or took
// longer than timeoutMs.
EM_ASYNC_JS(int, webSerialSignal, (int id, int dtr, int asserted, double timeoutMs), {
    const line = Module.webSerialLines.get(id);
    if (!line || line.failed) return -1;
    const signals = dtr ? {dataTerminalReady: asserted !== 0} : {requestToSend: asserted !== 0};
    let timer;
    const late = new Promise(resolve => { timer = setTimeout(() => resolve(-1), timeoutMs); });
    try {
        return await Promise.race([line.port.setSignals(signals).then(() => 0), late]);
    } catch (e) {
        return -1;
    } finally {
        clearTimeout(timer);
    }
});

// Lets the bytes written go out, then releases the streams (a port with a locked stream
// cannot be closed) and closes the port, at most timeoutMs in all.
EM_ASYNC_JS(void, webSerialClose, (int id, double timeoutMs), {
    const line = Module.webSerialLines.get(id);
    if (!line) return;
    Module.webSerialLines.delete(id);
    const closing = (async () => {
        try { await line.writer.close(); } catch (e) {}
        try { line.writer.releaseLock(); } catch (e) {}
        try { await line.reader.cancel(); } catch (e) {}
        try { line.reader.releaseLock(); } catch (e) {}
        try { await line.port.close(); } catch (e) {}
    })();
    let timer;
    const late = new Promise(resolve => { timer = setTimeout(resolve, timeoutMs); });
    await Promise.race([closing, late]);
    clearTimeout(timer);
});
// clang-format on

namespace {

// How long the browser may take to open, switch a line of, or close a port: its own
// calls have no time-out, and a device that hangs must not hang the page.
constexpr double kBrowserCallSeconds = 5.0;

double millisecondsUntil(double deadline) {
    double left = (deadline - Timer()) * 1000.0;
    return left > 0.0 ? left : 0.0;
}

class WebSerialPort : public SerialPort {
public:
    explicit WebSerialPort(int line) : line_(line) {}
    ~WebSerialPort() override { webSerialClose(line_, kBrowserCallSeconds * 1000.0); }

    int read(uint8_t* buffer, int maxCount, double deadline) override {
        int n = webSerialRead(line_, buffer, maxCount, millisecondsUntil(deadline));
        return n < 0 ? kComErrIo : n;
    }

    int write(const uint8_t* data, int count, double deadline) override {
        if (count <= 0) return 0;
        int n = webSerialWrite(line_, data, count, millisecondsUntil(deadline));
        return n < 0 ? kComErrIo : n;
    }

    // A write returns once the port has taken its bytes; how many of them are still in
    // the adapter the browser does not tell.
    int pendingOutput() override { return 0; }

    int pendingInput() override {
        int n = webSerialPending(line_);
        return n < 0 ? kComErrIo : n;
    }

    // The browser answers both within its own bound (kBrowserCallSeconds); a stop asked
    // meanwhile is seen by the dialogue right after.
    int flushInput(const ComStopCheck&) override { return webSerialFlush(line_) < 0 ? kComErrIo : 0; }

    int setModemLine(ModemLine line, bool asserted, const ComStopCheck&) override {
        int dtr = line == ModemLine::Dtr ? 1 : 0;
        return webSerialSignal(line_, dtr, asserted ? 1 : 0, kBrowserCallSeconds * 1000.0) < 0 ? kComErrIo : 0;
    }

private:
    int line_;
};

}  // namespace

int webSerialPortCount() { return webSerialCountPorts(); }

std::unique_ptr<SerialPort> openSystemPort(const std::string& device, const LineSettings& settings,
                                           OpenFailure* failure) {
    int port = webSerialPortOfDevice(device);
    if (port == 0) {
        *failure = {kComErrNoDevice, "not a serial port of this page"};
        return nullptr;
    }
    char cause[256] = "";
    int line = webSerialOpen(port, static_cast<double>(settings.baudRate), settings.dataBits, settings.stopBits,
                             kBrowserCallSeconds * 1000.0, cause, sizeof cause);
    if (line < 0) {
        *failure = {line, cause};
        return nullptr;
    }
    return std::make_unique<WebSerialPort>(line);
}
