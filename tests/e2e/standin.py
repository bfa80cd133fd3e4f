# Local stand-in of the weather service: a CONNECT proxy that answers for it.
# SPDX-License-Identifier: MIT
"""Local stand-in of the weather service.

An HTTP CONNECT proxy on 127.0.0.1 that terminates TLS for the service's
host with a certificate from a throwaway CA and answers every request with a
scripted reply. The program reaches it through the environment alone:
HTTPS_PROXY=http://127.0.0.1:PORT and SSL_CERT_FILE=<the CA's PEM file>.

Scripting: stand_in.script(Reply(...), Reply(...)) queues replies; each
request takes the next one, and the default reply (a good London reply) when
the queue is empty. A reply that carries a connection fault (connect_status,
tls) is taken by the next CONNECT instead, since no request follows it.

Recording: stand_in.accepted counts the TCP connections accepted,
stand_in.handshakes the TLS handshakes completed, stand_in.connections lists
every request head the proxy itself received (a CONNECT, or a plain proxy
request), and stand_in.requests every request received inside a tunnel, in
order.

Standalone: python3 standin.py --serve prints
HTTPS_PROXY=http://127.0.0.1:PORT SSL_CERT_FILE=/tmp/.../ca.pem
and serves the London reply to every request until killed. It sends without
delay (TCP_NODELAY), as a real web server does: otherwise the reply, written
after the TLS session tickets, waits for the client's delayed ACK (about
40 ms on Linux), which would dominate the time of a run.
"""

import argparse
import dataclasses
import gzip as gzip_module
import http
import json
import os
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from typing import Optional

import trustme

API_HOST = "api.openweathermap.org"
OTHER_HOST = "wrong.example.net"

# Sunrise and sunset read 06:31 and 17:52 in UTC (7 March 2024).
LONDON = {
    "coord": {"lon": -0.1257, "lat": 51.5085},
    "weather": [{"id": 804, "main": "Clouds",
                 "description": "overcast clouds", "icon": "04d"}],
    "base": "stations",
    "main": {"temp": 9.3, "feels_like": 7.79, "temp_min": 8.2,
             "temp_max": 10.56, "pressure": 1012, "humidity": 81},
    "visibility": 10000,
    "wind": {"speed": 3.6, "deg": 250},
    "clouds": {"all": 100},
    "dt": 1709802300,
    "sys": {"type": 2, "id": 2075535, "country": "GB",
            "sunrise": 1709793072, "sunset": 1709833960},
    "timezone": 0,
    "id": 2643743,
    "name": "London",
    "cod": 200,
}
LONDON_JSON = json.dumps(LONDON).encode()

TLS_MODES = ("ok", "silent", "wrong-host", "untrusted")


@dataclasses.dataclass
class Reply:
    """One scripted reply.

    status, body and headers (extra (name, value) pairs) make the reply;
    Content-Type and Content-Length are added unless given in headers.
    gzip sends the body gzip-compressed with Content-Encoding: gzip;
    corrupt_gzip sends a gzip header followed by data no inflater accepts.
    location adds a Location header (see Reply.redirect).
    stall waits that many seconds before answering.
    hold, a threading.Event, waits until it is set before answering.
    cut_at announces the whole body but sends only its first cut_at bytes,
    then closes the connection.
    pause_at sends the head and that many bytes of the body, then waits
    pause seconds before the rest; trickle sends the body a byte at a time,
    that many seconds apart.
    chunked sends the body in chunked transfer coding, without
    Content-Length. bomb sends, chunked, a gzip stream that decodes to that
    many bytes of spaces, made as it is sent.
    reason replaces the status line's reason phrase.
    echo_city makes the body the London reply with "name" set to the city
    the request asked for (q=CITY,CODE), telling concurrent runs apart.
    gate holds each request until gate.parties requests have arrived, then
    answers them gate.gap seconds apart (see Gate).
    Connection faults, taken by a CONNECT: connect_status answers the
    CONNECT with that status; tls is "ok", "silent" (the tunnel opens, then
    nothing ever answers the TLS handshake), "wrong-host" (a trusted
    certificate for another host name) or "untrusted" (a certificate for
    the right name from a CA the client does not know).
    """
    status: int = 200
    body: bytes = LONDON_JSON
    headers: list = dataclasses.field(default_factory=list)
    gzip: bool = False
    corrupt_gzip: bool = False
    location: Optional[str] = None
    stall: float = 0.0
    hold: Optional[threading.Event] = None
    cut_at: Optional[int] = None
    pause_at: Optional[int] = None
    pause: float = 0.0
    trickle: float = 0.0
    chunked: bool = False
    bomb: int = 0
    reason: Optional[str] = None
    echo_city: bool = False
    gate: Optional["Gate"] = None
    connect_status: Optional[int] = None
    tls: str = "ok"

    def __post_init__(self):
        if self.tls not in TLS_MODES:
            raise ValueError(f"tls must be one of {TLS_MODES}")

    @classmethod
    def redirect(cls, location, status=302):
        return cls(status=status, location=location,
                   body=b"<p>moved</p>", headers=[("Content-Type", "text/html")])

    @property
    def connection_fault(self):
        return self.connect_status is not None or self.tls != "ok"


class Gate:
    """Holds requests until parties of them have arrived, then lets them go
    gap seconds apart, so that replies reach concurrent runs nearly at once.
    A party that never comes releases the others after timeout seconds."""

    def __init__(self, parties, gap=0.0002, timeout=20.0):
        self._barrier = threading.Barrier(parties, timeout=timeout)
        self.gap = gap

    def wait(self):
        try:
            index = self._barrier.wait()
        except threading.BrokenBarrierError:
            return
        time.sleep(index * self.gap)


def _city_of(target):
    """The city of a request target's q=CITY,CODE query."""
    query = urllib.parse.urlsplit(target).query
    for name, value in urllib.parse.parse_qsl(query, keep_blank_values=True):
        if name == "q":
            return value.rpartition(",")[0]
    return ""


def _gzip_spaces(size):
    """Pieces of a gzip stream that decodes to size spaces."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    piece = b" " * (1 << 20)
    while size > 0:
        data = compressor.compress(piece[:min(size, len(piece))])
        size -= min(size, len(piece))
        if data:
            yield data
    yield compressor.flush()


def _headers_dict_get(headers, name):
    name = name.lower()
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


@dataclasses.dataclass
class Request:
    """A request received inside a tunnel."""
    line: str
    method: str
    target: str
    version: str
    headers: list
    tunnel: str  # the CONNECT target of its connection

    def header(self, name):
        """The first value of the header (any letter case), or None."""
        return _headers_dict_get(self.headers, name)

    def header_names(self):
        return [key.lower() for key, _ in self.headers]


@dataclasses.dataclass
class Connection:
    """A request head received by the proxy itself."""
    line: str
    method: str  # CONNECT, or the method of a plain proxy request
    target: str  # host:port of a CONNECT, the absolute URL otherwise
    headers: list
    tls_error: Optional[str] = None  # why the TLS handshake failed, if it did
    # Just before the proxy granted a CONNECT (the client's TLS set-up
    # follows that) and, with tls "silent", when the client's first
    # handshake bytes arrived (time.monotonic()).
    granted_at: Optional[float] = None
    hello_at: Optional[float] = None

    def header(self, name):
        return _headers_dict_get(self.headers, name)


class _Closed(Exception):
    pass


def _read_head(rfile):
    """The request line and headers, or None at a clean end of stream."""
    line = rfile.readline(65537)
    if not line:
        return None
    while line in (b"\r\n", b"\n"):  # tolerated before a request line
        line = rfile.readline(65537)
        if not line:
            return None
    headers = []
    while True:
        header = rfile.readline(65537)
        if not header:
            raise _Closed()
        if header in (b"\r\n", b"\n"):
            break
        name, _, value = header.decode("latin-1").partition(":")
        headers.append((name.strip(), value.strip()))
    return line.decode("latin-1").rstrip("\r\n"), headers


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def _corrupt_gzip():
    # A valid gzip header, then deflate data whose first block has the
    # reserved type 3.
    return gzip_module.compress(b"x", mtime=0)[:10] + b"\xff" * 64


class StandIn:
    """The stand-in proxy and service. start() before use, stop() after.

    no_delay sets TCP_NODELAY on every accepted connection (see --serve).
    """

    def __init__(self, port=0, no_delay=False):
        self._no_delay = no_delay
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._script = []
        self.default = Reply()
        self.accepted = 0
        self.handshakes = 0
        self.connections = []
        self.requests = []
        self._active = 0
        self._idle = threading.Condition(self._lock)
        self._sockets = set()
        self._dir = tempfile.TemporaryDirectory(prefix="standin-")
        self.ca = trustme.CA()
        self.ca_file = os.path.join(self._dir.name, "ca.pem")
        self.ca.cert_pem.write_to_path(self.ca_file)
        self._contexts = {}
        self._untrusted_ca = None
        self._listener = socket.create_server(("127.0.0.1", port))
        self.port = self._listener.getsockname()[1]
        self.proxy_url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)

    # -- control ------------------------------------------------------------

    def start(self):
        # Every certificate a reply can ask for is made before the first
        # client arrives: on a loaded machine making one takes seconds, which
        # would count against the client's 10 s handshake limit.
        for mode_or_host in (API_HOST, "wrong-host", "untrusted"):
            self._context_for(mode_or_host)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            for sock in list(self._sockets):
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        self._thread.join(5)
        self.wait_idle(5)
        self._dir.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self):
        """The variables that point a client at the stand-in."""
        return {"HTTPS_PROXY": self.proxy_url, "SSL_CERT_FILE": self.ca_file}

    def script(self, *replies):
        """Queues replies, taken in order."""
        with self._lock:
            self._script.extend(replies)

    def reset(self):
        """Forgets the script, the records and a changed default reply, once
        the connections still open have ended."""
        self.wait_idle(5)
        with self._lock:
            self._script.clear()
            self.accepted = 0
            self.handshakes = 0
            self.connections = []
            self.requests = []
            self.default = Reply()

    def pending(self):
        """The scripted replies nobody has taken yet."""
        with self._lock:
            return list(self._script)

    def wait_idle(self, timeout=5.0):
        """Waits until no connection is open; returns whether that happened."""
        deadline = time.monotonic() + timeout
        with self._idle:
            while self._active:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._idle.wait(left)
        return True

    def wait_handshakes(self, count, timeout=5.0):
        """Waits until count TLS handshakes have been completed; returns
        whether that happened."""
        deadline = time.monotonic() + timeout
        with self._idle:
            while self.handshakes < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._idle.wait(left)
        return True

    # -- serving ------------------------------------------------------------

    def _context_for(self, mode_or_host):
        with self._lock:
            context = self._contexts.get(mode_or_host)
        if context is not None:
            return context
        if mode_or_host == "untrusted":
            self._untrusted_ca = self._untrusted_ca or trustme.CA()
            cert = self._untrusted_ca.issue_cert(API_HOST)
        elif mode_or_host == "wrong-host":
            cert = self.ca.issue_cert(OTHER_HOST)
        else:
            cert = self.ca.issue_cert(mode_or_host)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cert.configure_cert(context)
        with self._lock:
            self._contexts[mode_or_host] = context
        return context

    def _take(self, for_connect):
        with self._lock:
            if self._script and (self._script[0].connection_fault
                                 or not for_connect):
                return self._script.pop(0)
            return None if for_connect else self.default

    def _accept_loop(self):
        while not self._stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            if self._no_delay:
                try:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                except OSError:
                    pass  # the connection is gone already; serving says so
            with self._lock:
                self.accepted += 1
                self._active += 1
                self._sockets.add(sock)
            threading.Thread(target=self._serve_connection, args=(sock,),
                             daemon=True).start()

    def _serve_connection(self, sock):
        try:
            self._proxy(sock)
        except (_Closed, OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass
            with self._idle:
                self._sockets.discard(sock)
                self._active -= 1
                self._idle.notify_all()

    def _proxy(self, sock):
        rfile = sock.makefile("rb")
        head = _read_head(rfile)
        if head is None:
            return
        line, headers = head
        method, target, _ = (line.split(" ") + ["", ""])[:3]
        connection = Connection(line, method, target, headers)
        with self._lock:
            self.connections.append(connection)
        if method != "CONNECT":
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                         b"Connection: close\r\n\r\n")
            return
        fault = self._take(for_connect=True)
        if fault and fault.connect_status is not None:
            sock.sendall(f"HTTP/1.1 {fault.connect_status} "
                         f"{_reason(fault.connect_status)}\r\n"
                         "Content-Length: 0\r\nConnection: close\r\n\r\n"
                         .encode())
            return
        connection.granted_at = time.monotonic()
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        mode = fault.tls if fault else "ok"
        if mode == "silent":
            # Reads the client's handshake and never answers it.
            if sock.recv(65536):
                connection.hello_at = time.monotonic()
                while not self._stopping.is_set() and sock.recv(65536):
                    pass
            return
        host = target.rpartition(":")[0] or target
        context = self._context_for(host if mode == "ok" else mode)
        try:
            tls = context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError) as error:
            connection.tls_error = str(error)
            return
        with self._lock:
            self._sockets.add(tls)  # stop() must reach it, not the detached sock
            self.handshakes += 1
            self._idle.notify_all()
        try:
            self._serve_tunnel(tls, target)
        finally:
            with self._lock:
                self._sockets.discard(tls)
            tls.close()

    def _serve_tunnel(self, tls, tunnel):
        rfile = tls.makefile("rb")
        while not self._stopping.is_set():
            head = _read_head(rfile)
            if head is None:
                return
            line, headers = head
            parts = line.split(" ")
            method, target, version = (parts + ["", "", ""])[:3]
            length = _headers_dict_get(headers, "Content-Length")
            if length and length.isdigit():
                rfile.read(int(length))
            with self._lock:
                self.requests.append(
                    Request(line, method, target, version, headers, tunnel))
            reply = self._take(for_connect=False)
            if reply.echo_city:
                reply = dataclasses.replace(reply, body=json.dumps(
                    dict(LONDON, name=_city_of(target))).encode())
            if reply.gate is not None:
                reply.gate.wait()
            if not self._send(tls, reply):
                return
            if (_headers_dict_get(headers, "Connection") or "").lower() \
                    == "close":
                return

    def _send(self, tls, reply):
        """Sends the reply; returns whether the connection stays open."""
        if reply.stall and self._stopping.wait(reply.stall):
            return False
        while reply.hold is not None and not reply.hold.wait(0.05):
            if self._stopping.is_set():
                return False
        body = reply.body
        headers = list(reply.headers)
        if reply.corrupt_gzip:
            body = _corrupt_gzip()
        elif reply.gzip:
            body = gzip_module.compress(body, mtime=0)
        if reply.gzip or reply.corrupt_gzip:
            headers.append(("Content-Encoding", "gzip"))
        if reply.bomb:
            headers.append(("Content-Encoding", "gzip"))
        if reply.location is not None:
            headers.append(("Location", reply.location))
        names = {name.lower() for name, _ in headers}
        if "content-type" not in names:
            headers.append(("Content-Type", "application/json; charset=utf-8"))
        chunked = reply.chunked or reply.bomb
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif "content-length" not in names:
            headers.append(("Content-Length", str(len(body))))
        reason = reply.reason if reply.reason is not None \
            else _reason(reply.status)
        head = f"HTTP/1.1 {reply.status} {reason}\r\n"
        head += "".join(f"{name}: {value}\r\n" for name, value in headers)
        head += "\r\n"
        if chunked:
            pieces = _gzip_spaces(reply.bomb) if reply.bomb else [body]
            tls.sendall(head.encode("latin-1"))
            for piece in pieces:
                if piece:
                    tls.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            tls.sendall(b"0\r\n\r\n")
            return True
        if reply.pause_at is not None or reply.trickle:
            at = reply.pause_at if reply.pause_at is not None else 0
            tls.sendall(head.encode("latin-1") + body[:at])
            if reply.pause and self._stopping.wait(reply.pause):
                return False
            for i in range(at, len(body)):
                if reply.trickle and self._stopping.wait(reply.trickle):
                    return False
                tls.sendall(body[i:i + 1] if reply.trickle else body[i:])
                if not reply.trickle:
                    break
            return True
        if reply.cut_at is not None:
            tls.sendall(head.encode("latin-1") + body[:reply.cut_at])
            try:
                tls.unwrap()  # close_notify, so the cut reads as a clean end
            except (ssl.SSLError, OSError):
                pass
            return False
        tls.sendall(head.encode("latin-1") + body)
        return True


def _serve(args):
    stop = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: stop.set())
    with StandIn(args.port, no_delay=True) as stand_in:
        if args.add_ca_to:
            with open(args.add_ca_to, "ab") as bundle, \
                    open(stand_in.ca_file, "rb") as ca:
                bundle.write(b"\n" + ca.read())
        line = " ".join(f"{k}={v}" for k, v in stand_in.env().items())
        if args.env_file:
            with open(args.env_file + ".tmp", "w") as out:
                out.write(line + "\n")
            os.replace(args.env_file + ".tmp", args.env_file)
        print(line, flush=True)
        while not stop.wait(3600):
            pass


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--serve", action="store_true",
                        help="serve the London reply to every request until "
                             "killed")
    parser.add_argument("--port", type=int, default=0,
                        help="port to listen on (default: any free one)")
    parser.add_argument("--env-file",
                        help="also write the variables' line to this file")
    parser.add_argument("--add-ca-to", metavar="BUNDLE",
                        help="append the test CA to this existing PEM bundle")
    args = parser.parse_args(argv)
    if not args.serve:
        parser.error("nothing to do without --serve")
    _serve(args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
