"""The tests' bridge between a serial port in a browser and ventrik-sim: the page's stand-in
port connects over a WebSocket on loopback and opens, writes, reads, switches its signals
and closes; the bridge does the same on the simulator's pseudo-terminal, at the baud rate
the page asked for, so that the simulator paces its replies as on a real line. Binary
frames carry the line's bytes, text frames (JSON) the rest. The bridge also offers a
pseudo-terminal of its own, so that the native command line can reach the simulator
through the same relay (the benchmark compares the two).

    python3 serial_bridge.py --sim DEVICE [--listen PORT] [--pty-link PATH]
"""

import argparse
import fcntl
import json
import os
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

import websocket

# struct termios2 (asm/termbits.h): four flags, the line discipline, 19 control characters,
# and the input and output speeds in bits per second.
_TERMIOS2 = "IIIIB19sII"
_TCGETS2 = 0x802C542A
_TCSETS2 = 0x402C542B
_CBAUD = 0o010017
_BOTHER = 0o010000
_CSIZE = 0o000060
_CS7 = 0o000040
_CS8 = 0o000060
_CSTOPB = 0o000100
_PARENB = 0o000400
_PARODD = 0o001000


def line_settings(fd):
    """(baud, data bits, stop bits) of a terminal."""
    flags = struct.unpack(_TERMIOS2, fcntl.ioctl(fd, _TCGETS2, bytes(struct.calcsize(_TERMIOS2))))
    cflag = flags[2]
    return flags[7], 7 if cflag & _CSIZE == _CS7 else 8, 2 if cflag & _CSTOPB else 1


def set_line(fd, baud, data_bits=8, stop_bits=1, parity="none"):
    """Raw mode at any rate, through termios2 (the standard rates and the others alike),
    at once: bytes on their way stay."""
    tty.setraw(fd, termios.TCSANOW)
    iflag, oflag, cflag, lflag, line, cc, _, _ = struct.unpack(
        _TERMIOS2, fcntl.ioctl(fd, _TCGETS2, bytes(struct.calcsize(_TERMIOS2))))
    cflag &= ~(_CBAUD | (_CBAUD << 16) | _CSIZE | _CSTOPB | _PARENB | _PARODD)
    cflag |= _BOTHER | (_CS7 if data_bits == 7 else _CS8) | (_CSTOPB if stop_bits == 2 else 0)
    cflag |= {"even": _PARENB, "odd": _PARENB | _PARODD}.get(parity, 0)
    fcntl.ioctl(fd, _TCSETS2, struct.pack(_TERMIOS2, iflag, oflag, cflag, lflag, line, cc, baud, baud))


class _SimToClient:
    """What the simulator sends, passed on to one client by a thread of its own, which has
    ended before the device is closed: a device number closed under a thread still
    reading it may be the next client's, whose bytes that thread would take."""

    def __init__(self, fd, connection):
        self.fd = fd
        self._connection = connection
        self._wake_read, self._wake_write = os.pipe()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd, self._wake_read], [], [])
                if self._wake_read in ready:
                    return
                data = os.read(self.fd, 4096)
            except OSError:
                return
            if not data:
                return
            try:
                self._connection.send(data, websocket.BINARY)
            except OSError:
                return

    def close(self):
        os.write(self._wake_write, b"x")
        self._thread.join()
        for fd in (self._wake_read, self._wake_write, self.fd):
            os.close(fd)


class Bridge:
    """Relays one client at a time to the simulator's device. `events` records what the
    far side saw: each open with its options, each signal, each close, and every byte
    that went to the simulator."""

    def __init__(self, sim_device):
        self.sim_device = sim_device
        self.events = []
        self.sent = bytearray()  # every byte the clients sent to the simulator
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._listener = None

    def note(self, kind, **details):
        with self._lock:
            self.events.append(dict(kind=kind, at=time.monotonic(), **details))

    def events_of(self, kind):
        with self._lock:
            return [e for e in self.events if e["kind"] == kind]

    def _open_sim(self, baud, data_bits, stop_bits, parity):
        fd = os.open(self.sim_device, os.O_RDWR | os.O_NOCTTY)
        set_line(fd, baud, data_bits, stop_bits, parity)
        return fd

    def _to_sim(self, fd, data):
        with self._lock:
            self.sent += data
        view = memoryview(data)
        while view:
            written = os.write(fd, view)
            view = view[written:]

    # ---- the page's stand-in port, over a WebSocket

    def listen(self, port=0):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(4)
        threading.Thread(target=self._accept_loop, daemon=True).start()
        return self._listener.getsockname()[1]

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._serve_client, args=(sock,), daemon=True).start()

    def _serve_client(self, sock):
        try:
            connection = websocket.accept(sock)
        except (ConnectionError, websocket.Closed, OSError):
            return
        line = None
        try:
            while True:
                opcode, payload = connection.receive()
                if opcode == websocket.BINARY:
                    if line is not None:
                        self._to_sim(line.fd, payload)
                    continue
                message = json.loads(payload)
                kind = message.get("type")
                if kind == "open":
                    self.note("open", **{k: v for k, v in message.items() if k != "type"})
                    try:
                        fd = self._open_sim(message["baudRate"], message["dataBits"], message["stopBits"],
                                            message["parity"])
                    except OSError as error:
                        connection.send(json.dumps({"type": "error", "message": str(error)}))
                        continue
                    line = _SimToClient(fd, connection)
                    connection.send(json.dumps({"type": "opened"}))
                elif kind == "signals":
                    self.note("signals", **{k: v for k, v in message.items() if k != "type"})
                    connection.send(json.dumps({"type": "signalsSet"}))
                elif kind == "close":
                    self.note("close")
                    connection.send(json.dumps({"type": "closed"}))
                    break
        except (websocket.Closed, OSError):
            self.note("lost")
        finally:
            if line is not None:
                line.close()
            connection.close()

    # ---- a pseudo-terminal for a native program

    def serve_pty(self, link):
        """Makes a pseudo-terminal whose far side is the simulator, linked as `link`. The
        simulator's device is held open only while a program has the terminal open, so
        that the WebSocket side can use it in between."""
        master, slave = os.openpty()
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        os.close(slave)
        threading.Thread(target=self._relay_pty, args=(master,), daemon=True).start()

    def _relay_pty(self, master):
        sim = None
        settings = None
        poller = select.poll()
        poller.register(master, select.POLLIN)
        while not self._stopping.is_set():
            events = dict(poller.poll(50))
            if events.get(master, 0) & select.POLLHUP:
                # Nobody has the terminal open.
                if sim is not None:
                    os.close(sim)
                    poller.unregister(sim)
                    sim, settings = None, None
                    self.note("close")
                time.sleep(0.01)
                continue
            now = line_settings(master)
            if now != settings:
                settings = now
                if sim is None:
                    sim = self._open_sim(now[0], now[1], now[2], "none")
                    poller.register(sim, select.POLLIN)
                else:
                    set_line(sim, now[0], now[1], now[2])
                self.note("open", baudRate=now[0], dataBits=now[1], stopBits=now[2])
            try:
                if events.get(master, 0) & select.POLLIN:
                    self._to_sim(sim, os.read(master, 4096))
                if sim in events:
                    data = os.read(sim, 4096)
                    view = memoryview(data)
                    while view:
                        view = view[os.write(master, view):]
            except OSError:
                time.sleep(0.01)

    def close(self):
        self._stopping.set()
        if self._listener:
            self._listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sim", required=True, help="the simulator's device (its --link)")
    parser.add_argument("--listen", type=int, default=0, help="WebSocket port on 127.0.0.1 (0: any)")
    parser.add_argument("--pty-link", help="also make a pseudo-terminal for a native program, linked here")
    arguments = parser.parse_args()
    bridge = Bridge(arguments.sim)
    port = bridge.listen(arguments.listen)
    if arguments.pty_link:
        bridge.serve_pty(arguments.pty_link)
    print(f"ws://127.0.0.1:{port}", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        bridge.close()


if __name__ == "__main__":
    sys.exit(main())
