"""The WebSocket protocol (RFC 6455) as the web tests need it, on blocking sockets of the
standard library: the client side talks to Chromium's DevTools endpoint, the server side
is the serial bridge the page's stand-in port connects to."""

import base64
import hashlib
import os
import socket
import struct
import threading
from urllib.parse import urlsplit

_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

TEXT = 0x1
BINARY = 0x2
CLOSE = 0x8
PING = 0x9
PONG = 0xA


class Closed(Exception):
    """The other end closed the connection."""


def _read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise Closed("connection closed")
        data += chunk
    return bytes(data)


def _read_head(sock):
    head = bytearray()
    while not head.endswith(b"\r\n\r\n"):
        chunk = sock.recv(1)
        if not chunk:
            raise Closed("connection closed during the handshake")
        head += chunk
        if len(head) > 65536:
            raise ValueError("handshake too long")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def _masked(payload, mask):
    if not payload:
        return payload
    key = (mask * (len(payload) // 4 + 1))[:len(payload)]
    return (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(len(payload), "big")


def _accept_key(key):
    return base64.b64encode(hashlib.sha1((key + _GUID).encode()).digest()).decode()


class Connection:
    """One WebSocket connection: whole messages in, whole messages out. Sending is safe
    from several threads; receiving belongs to one."""

    def __init__(self, sock, masks):
        self.sock = sock
        self._masks = masks  # a client masks what it sends
        self._send_lock = threading.Lock()

    def send(self, payload, opcode=None):
        if opcode is None:
            opcode = TEXT if isinstance(payload, str) else BINARY
        if isinstance(payload, str):
            payload = payload.encode()
        head = bytearray([0x80 | opcode])
        mask_bit = 0x80 if self._masks else 0
        if len(payload) < 126:
            head.append(mask_bit | len(payload))
        elif len(payload) < 65536:
            head.append(mask_bit | 126)
            head += struct.pack(">H", len(payload))
        else:
            head.append(mask_bit | 127)
            head += struct.pack(">Q", len(payload))
        if self._masks:
            mask = os.urandom(4)
            head += mask
            payload = _masked(payload, mask)
        with self._send_lock:
            self.sock.sendall(bytes(head) + payload)

    def receive(self):
        """The next message as (opcode, bytes); pings are answered on the way. Raises
        Closed when the other end closes."""
        message = bytearray()
        message_opcode = None
        while True:
            first, second = _read_exactly(self.sock, 2)
            opcode = first & 0x0F
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", _read_exactly(self.sock, 2))[0]
            elif length == 127:
                length = struct.unpack(">Q", _read_exactly(self.sock, 8))[0]
            mask = _read_exactly(self.sock, 4) if second & 0x80 else None
            payload = _read_exactly(self.sock, length)
            if mask:
                payload = _masked(payload, mask)
            if opcode == CLOSE:
                try:
                    self.send(payload[:2], CLOSE)
                except OSError:
                    pass
                raise Closed("closed by the other end")
            if opcode == PING:
                self.send(payload, PONG)
                continue
            if opcode == PONG:
                continue
            if opcode != 0:
                message_opcode = opcode
            message += payload
            if first & 0x80:
                return message_opcode, bytes(message)

    def close(self):
        try:
            self.send(struct.pack(">H", 1000), CLOSE)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


def connect(url, timeout=10.0):
    """A client connection to a ws:// URL."""
    parts = urlsplit(url)
    sock = socket.create_connection((parts.hostname, parts.port or 80), timeout=timeout)
    sock.settimeout(None)
    key = base64.b64encode(os.urandom(16)).decode()
    path = parts.path + ("?" + parts.query if parts.query else "")
    request = (f"GET {path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
    sock.sendall(request.encode())
    status, headers = _read_head(sock)
    if " 101 " not in status + " " or headers.get("sec-websocket-accept") != _accept_key(key):
        sock.close()
        raise ConnectionError(f"no WebSocket at {url}: {status}")
    return Connection(sock, masks=True)


def accept(sock):
    """The server side of a connection a listening socket took."""
    _, headers = _read_head(sock)
    key = headers.get("sec-websocket-key")
    if not key or headers.get("upgrade", "").lower() != "websocket":
        sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
        sock.close()
        raise ConnectionError("not a WebSocket request")
    sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Accept: {_accept_key(key)}\r\n\r\n").encode())
    return Connection(sock, masks=False)
