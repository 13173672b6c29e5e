#!/usr/bin/python3
"""The test web site: HTTP and HTTPS servers that tests start, shape and stop.

Windows tests run under Wine, which can start Linux programs but can neither
wait for them nor stop them. So one manager process per test run owns every
server, and tests (native or Windows) ask it for what they need over TCP on
127.0.0.1.

    testsite.py start --dir DIR    starts a manager (stopping a stale one first)
                                   and returns once DIR/manager.port holds its
                                   control port
    testsite.py stop --dir DIR     stops the manager and everything it runs
    testsite.py manager --dir DIR  the manager itself, in the foreground
    testsite.py line --to PORT [--listen PORT] [--host HOST] [--delay-ms MS]
                     [--rate BYTES_PER_S] [--queue-bytes N]
                                   a player's line (the "line" op below) in
                                   front of HOST:PORT, in the foreground until
                                   it is interrupted or terminated; it prints
                                   "line PORT" once it listens

The manager makes a test certification authority in DIR/pki when it starts
(openssl command line) and logs to DIR/manager.log. It ends by itself after
an hour without any control connection, in case nobody stops it.

Control protocol: one JSON object per line each way (UTF-8, "\\n" at the end).
A connection may carry any number of requests; each gets exactly one answer,
{"ok": true, ...} or {"ok": false, "error": "text"}. Byte strings travel as
lower-case hex. Everything started over a connection belongs to it and is
stopped when the connection closes, so a test that dies leaves nothing behind.

  {"op": "ping"}                        -> {"pid": N}
  {"op": "quit"}                        -> {}, then the manager stops everything and ends
  {"op": "ca"}                          -> {"der": HEX}, the test authority's root certificate
  {"op": "start", "host": "127.0.0.1", "port": 0, "tls": null, "tls_min": "TLSv1.2",
   "tls_max": "TLSv1.3"}                -> {"id": N, "port": P}
      host: "127.0.0.1" (default) or "::1". port: 0 (default) for a free one,
      else that port: a server started again where a stopped one listened,
      as a client that keeps TLS sessions per port meets it. Servers with the
      same certificate and protocols share their TLS session cache and ticket
      keys, so a session made with one is resumed by the others (as behind a
      load balancer); servers with other certificates resume none of it.
      tls: null for plain http, or the
      certificate to serve: "good" (issued by the test authority's
      intermediate for DNS localhost, IP 127.0.0.1 and IP ::1, sent with the
      intermediate), "self-signed", "expired", "wrong-name" (for
      wrong.example only), "unknown-ca" (from an authority nobody trusts).
      tls_min / tls_max: "TLSv1", "TLSv1.1", "TLSv1.2" or "TLSv1.3".
  {"op": "route", "id": N, "path": "/a", "reply": REPLY}  -> {}
      What the server does for requests to that path. The path is matched
      against the request target with its query first, then without it;
      unknown paths get 404.
  {"op": "requests", "id": N}           -> {"requests": [{"head": HEX, "resumed": B}, ...]}
      The head of every request received so far, as it arrived (up to and
      including the empty line), oldest first; resumed: whether its TLS
      connection resumed an earlier session (false over plain http).
  {"op": "stop", "id": N}               -> {} once the server (or nginx, or the
                                           silent port) is gone
  {"op": "silent", "host": "127.0.0.1"} -> {"id": N, "port": P}
      A port whose connects are neither accepted nor refused: a listening
      socket whose backlog is full, so the system drops further SYNs.
  {"op": "nginx", "root": PATH, "tls": false, "host": "127.0.0.1",
   "keepalive_requests": 1000, "keepalive_timeout_ms": 75000} -> {"id": N, "port": P}
      Debian's nginx serving the folder PATH, with its own configuration and
      prefix; with tls, the "good" certificate. A connection carries at most
      keepalive_requests requests and is closed after keepalive_timeout_ms
      idle (0: every answer says "Connection: close").
  {"op": "access", "id": N}             -> {"lines": ["C R STATUS REQUEST", ...]}
      nginx's access log so far: per request its connection's serial number,
      the request's number on that connection, the status and the request line.
  {"op": "line", "target_port": P, "delay_ms": 25, "rate_bytes_per_s": 12500000,
   "queue_bytes": null, "host": "127.0.0.1", "target_host": null}
                                        -> {"id": N, "port": Q}
      A player's line in front of whatever listens on target_host:P (any of
      the site's servers, nginx, http or https): a TCP relay on host:Q that
      passes the bytes as they are. Each chunk is held for delay_ms in each
      direction, so a round trip costs twice that, and a new connection's
      first bytes wait for the round trip of its TCP handshake. The answers
      of all connections through the line share one rate (bytes per second;
      0 or null for none): one queue, first come first served, so eight
      connections together get no more than the rate. The queue holds at
      most queue_bytes (default: 20 ms of the rate, at least 64 KiB); an
      answer that finds it full waits its turn, so one big answer holds the
      others back no longer than the queue lasts. Requests are only delayed.
      TCP's slow start and losses are not modelled. target_host defaults to
      host. Stopped with "stop", like a server.

Paths from Windows tests ("C:\\users\\...") are taken through the drives of
Wine's prefix: $WINEPREFIX, else DIR/../wineprefix, else ~/.wine.

REPLY is one of:
  {"body": SOURCE, "ranges": true, "status": 200, "headers": ["Name: value", ...]}
      A normal answer with Content-Length. SOURCE is {"hex": HEX},
      {"generated": N} (N bytes of the generated pattern, see below) or
      {"file": PATH}. With ranges, "Range: bytes={n}-" (or {n}-{m}) gets 206
      with "Content-Range: bytes {n}-{last}/{size}", and 416 when nothing is
      left (only when the status is 200); without, the whole body with the
      status. With "cut_after": N, only the first N bytes of the answer's
      body are sent before a normal close (a line that breaks every N bytes).
      With "first": [REPLY, ...], the first requests of the path get those
      replies, one each in turn (a busy server's 503s before it serves);
      routing the path again starts them over.
  {"steps": [STEP, ...]}
      Raw bytes, written as the steps say, then a normal close:
        {"send": HEX}                     the bytes at once
        {"generated": [OFFSET, COUNT]}    bytes of the generated pattern
        {"trickle": HEX, "every_ms": N}   one byte at a time, N ms apart
        {"sleep_ms": N}                   nothing for N ms
        {"hang": true}                    nothing until the server is stopped
        {"abort": true}                   reset the connection now (no close,
                                          no TLS close notification)
        {"fin": true}                     end the TCP connection now (FIN) without
                                          a TLS close notification
        {"empty_record": true}            TLS 1.2 only: an application data
                                          record that holds no bytes (allowed by
                                          TLS); the records of such a reply are
                                          made here rather than by OpenSSL

The generated pattern: the byte at position i is i % 251.
"""

import argparse
import asyncio
import collections
import json
import os
import re
import selectors
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

IDLE_LIMIT_S = 3600
HEAD_LIMIT = 65536
TLS_VERSIONS = {
    "TLSv1": ssl.TLSVersion.TLSv1,
    "TLSv1.0": ssl.TLSVersion.TLSv1,
    "TLSv1.1": ssl.TLSVersion.TLSv1_1,
    "TLSv1.2": ssl.TLSVersion.TLSv1_2,
    "TLSv1.3": ssl.TLSVersion.TLSv1_3,
}
PATTERN = bytes(range(251)) * 262  # 65762 bytes, a whole number of periods


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


def generated(offset, count):
    """Bytes [offset, offset + count) of the generated pattern, in pieces."""
    while count > 0:
        start = offset % 251
        piece = PATTERN[start:start + min(count, len(PATTERN) - 251)]
        yield piece
        offset += len(piece)
        count -= len(piece)


def wine_prefix(folder):
    """Wine's prefix: the environment's, else the build folder's own (where
    scripts/wine-env.sh puts it), else Wine's default."""
    own = os.path.join(os.path.dirname(folder), "wineprefix")
    return os.environ.get("WINEPREFIX") or (own if os.path.isdir(own) else
                                            os.path.expanduser("~/.wine"))


def unix_path(path, prefix):
    """A path from a test; Windows paths under Wine become the Linux path."""
    if path.startswith("\\\\?\\"):
        path = path[4:]
    match = re.match(r"^([A-Za-z]):[\\/]?(.*)$", path)
    if not match:
        return path
    drive = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
    rest = [part for part in re.split(r"[\\/]", match.group(2)) if part]
    return os.path.join(drive, *rest)


# ----------------------------------------------------------------------------
# The test certification authority


class Pki:
    """Keys and certificates, made with the openssl command line."""

    NAMES = ("good", "self-signed", "expired", "wrong-name", "unknown-ca")

    def __init__(self, folder):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self._make()
        with open(self.path("root.der"), "rb") as f:
            self.root_der = f.read()

    def path(self, name):
        return os.path.join(self.folder, name)

    def chain(self, name):
        return self.path(f"{name}.chain.pem")

    def key(self):
        return self.path("server.key")

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, cwd=self.folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def _write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def _sign(self, csr, issuer, issuer_key, ext, section, out, start=None, end=None):
        # "openssl ca" can set any validity dates, also ones in the past.
        db = self.path(f"{out}.db")
        open(db, "w").close()
        self._write(f"{out}.cnf", f"""
[ca]
default_ca = ca_section
[ca_section]
database = {db}
new_certs_dir = {self.folder}
serial = {self.path(out + '.serial')}
default_md = sha256
policy = policy_any
unique_subject = no
copy_extensions = none
[policy_any]
commonName = supplied
""")
        self._write(f"{out}.serial", "%016X\n" % int(time.time() * 1000000 + len(out)))
        dates = ["-startdate", start, "-enddate", end] if start else ["-days", "3650"]
        self._openssl("ca", "-batch", "-notext", "-config", f"{out}.cnf", "-in", csr,
                      "-cert", issuer, "-keyfile", issuer_key, "-extfile", ext,
                      "-extensions", section, "-out", out, *dates)

    def _make(self):
        self._write("ext.cnf", """
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
[wrong]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:wrong.example
[self]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment, keyCertSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
""")
        for key in ("root.key", "intermediate.key", "other-root.key", "server.key"):
            self._openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                          "-out", key)
        for root, cn in (("root", "Varnel Test Root"), ("other-root", "Unknown Test Root")):
            self._openssl("req", "-new", "-x509", "-key", f"{root}.key", "-subj", f"/CN={cn}",
                          "-days", "3650", "-sha256", "-extensions", "ca_ext",
                          "-config", "ext.cnf", "-out", f"{root}.pem")
        self._openssl("x509", "-in", "root.pem", "-outform", "DER", "-out", "root.der")
        self._openssl("req", "-new", "-key", "intermediate.key",
                      "-subj", "/CN=Varnel Test Intermediate", "-out", "intermediate.csr")
        self._sign("intermediate.csr", "root.pem", "root.key", "ext.cnf", "ca_ext",
                   "intermediate.pem")
        self._openssl("req", "-new", "-key", "server.key", "-subj", "/CN=localhost",
                      "-out", "server.csr")
        self._openssl("req", "-new", "-key", "server.key", "-subj", "/CN=wrong.example",
                      "-out", "wrong.csr")
        self._sign("server.csr", "intermediate.pem", "intermediate.key", "ext.cnf", "leaf",
                   "good.pem")
        self._sign("server.csr", "intermediate.pem", "intermediate.key", "ext.cnf", "leaf",
                   "expired.pem", "20200101000000Z", "20210101000000Z")
        self._sign("wrong.csr", "intermediate.pem", "intermediate.key", "ext.cnf", "wrong",
                   "wrong-name.pem")
        self._sign("server.csr", "other-root.pem", "other-root.key", "ext.cnf", "leaf",
                   "unknown-ca.pem")
        self._openssl("req", "-new", "-x509", "-key", "server.key", "-subj", "/CN=localhost",
                      "-days", "3650", "-sha256", "-extensions", "self", "-config", "ext.cnf",
                      "-out", "self-signed.pem")
        chains = {"good": ["good.pem", "intermediate.pem"],
                  "expired": ["expired.pem", "intermediate.pem"],
                  "wrong-name": ["wrong-name.pem", "intermediate.pem"],
                  "unknown-ca": ["unknown-ca.pem", "other-root.pem"],
                  "self-signed": ["self-signed.pem"]}
        for name, parts in chains.items():
            with open(self.chain(name), "w") as out:
                for part in parts:
                    with open(self.path(part)) as f:
                        out.write(f.read())


# ----------------------------------------------------------------------------
# Servers


def listen_socket(host, backlog=64, port=0):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    # Also lets a server start again on the port of one just stopped, whose
    # connections may still be closing.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(backlog)
    return sock


class RecordWriter:
    """Writes the server's TLS 1.2 records of one connection itself, for
    replies that need records OpenSSL never makes (an empty one). It takes
    over from OpenSSL before the server's first record of data, so that its
    sequence numbers are the connection's: 0 was the server's Finished.
    OpenSSL offers no way to its keys but through the SSL object, which
    Python does not hand out: the pointer is read from CPython's object
    (PySSLSocket: the object head, a weak reference, then SSL *), and checked
    against the protocol that the object reports."""

    ALERT, DATA = 21, 23

    def __init__(self, conn):
        import ctypes
        import hashlib
        import hmac
        from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
        if conn.version() != "TLSv1.2":
            raise ValueError("records of our own need TLS 1.2, not " + str(conn.version()))
        lib = ctypes.CDLL("libssl.so.3")
        lib.SSL_get_version.restype = ctypes.c_char_p
        lib.SSL_get_version.argtypes = [ctypes.c_void_p]
        lib.SSL_get_session.restype = ctypes.c_void_p
        lib.SSL_get_session.argtypes = [ctypes.c_void_p]
        for name in ("SSL_get_client_random", "SSL_get_server_random",
                     "SSL_SESSION_get_master_key"):
            getattr(lib, name).restype = ctypes.c_size_t
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        ssl_ptr = ctypes.c_void_p.from_address(id(conn._sslobj) + 3 * ctypes.sizeof(ctypes.c_void_p)).value
        if not ssl_ptr or lib.SSL_get_version(ssl_ptr).decode() != conn.version():
            raise ValueError("the SSL object was not where it was looked for")
        client_random = ctypes.create_string_buffer(32)
        server_random = ctypes.create_string_buffer(32)
        master = ctypes.create_string_buffer(48)
        lib.SSL_get_client_random(ssl_ptr, client_random, 32)
        lib.SSL_get_server_random(ssl_ptr, server_random, 32)
        lib.SSL_SESSION_get_master_key(lib.SSL_get_session(ssl_ptr), master, 48)

        cipher = conn.cipher()[0]
        digest = hashlib.sha384 if cipher.endswith("SHA384") else hashlib.sha256
        if "CHACHA20" in cipher:
            key_size, iv_size, self.aead = 32, 12, ChaCha20Poly1305
        elif "AES128-GCM" in cipher or "AES256-GCM" in cipher:
            key_size, iv_size, self.aead = (16 if "AES128" in cipher else 32), 4, AESGCM
        else:
            raise ValueError("records of our own need an AEAD cipher, not " + cipher)

        # The TLS 1.2 PRF (P_hash) over the master secret.
        seed = b"key expansion" + server_random.raw + client_random.raw
        block, a = b"", seed
        while len(block) < 2 * (key_size + iv_size):
            a = hmac.new(master.raw, a, digest).digest()
            block += hmac.new(master.raw, a + seed, digest).digest()
        self.key = block[key_size:2 * key_size]  # the server's write key
        self.iv = block[2 * key_size + iv_size:2 * key_size + 2 * iv_size]
        self.conn = conn
        self.seq = 1

    def record(self, kind, payload):
        seq = self.seq.to_bytes(8, "big")
        self.seq += 1
        aad = seq + bytes([kind]) + b"\x03\x03" + len(payload).to_bytes(2, "big")
        if self.aead.__name__ == "AESGCM":
            sealed = seq + self.aead(self.key).encrypt(self.iv + seq, payload, aad)
        else:
            nonce = bytes(a ^ b for a, b in zip(self.iv, bytes(4) + seq))
            sealed = self.aead(self.key).encrypt(nonce, payload, aad)
        socket.socket.sendall(self.conn, bytes([kind]) + b"\x03\x03" +
                              len(sealed).to_bytes(2, "big") + sealed)

    def send(self, data):
        for at in range(0, len(data), 16384):
            self.record(self.DATA, data[at:at + 16384])

    def close(self):
        """A normal end: the close notification, then FIN."""
        try:
            self.record(self.ALERT, b"\x01\x00")
            socket.socket.shutdown(self.conn, socket.SHUT_WR)
        except OSError:
            pass
        self.conn.close()


def fin(conn):
    """Ends the TCP connection (FIN) without a TLS close notification: the
    TLS socket lets go of its TLS state before it shuts the socket."""
    try:
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    conn.close()


def abort(conn):
    """Resets the connection: RST instead of FIN, no TLS close notification."""
    try:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    conn.close()


class TestServer:
    """One test's HTTP or HTTPS server; a thread per connection."""

    def __init__(self, host, tls_context, wine_prefix, port=0):
        self.wine_prefix = wine_prefix
        self.routes = {}
        self.answered = {}  # by route: how many requests it has had
        self.requests = []  # (head, whether its TLS connection resumed a session)
        self.lock = threading.Lock()
        self.stopped = threading.Event()
        self.connections = set()
        self.tls_context = tls_context
        self.listener = listen_socket(host, port=port)
        self.listener.settimeout(0.05)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._accept_loop, daemon=True)
        self.thread.start()

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.listener.close()
        with self.lock:
            connections = list(self.connections)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _accept_loop(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, BlockingIOError):
                continue
            except OSError as e:
                log(f"accept failed: {e}")
                continue
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections.add(conn)
            threading.Thread(target=self._serve_connection, args=(conn,), daemon=True).start()

    def _serve_connection(self, conn):
        try:
            conn.settimeout(30)
            if self.tls_context is not None:
                # The TLS socket takes over the descriptor: stop() must see it.
                with self.lock:
                    self.connections.discard(conn)
                conn = self.tls_context.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.connections.add(conn)
            head = self._read_head(conn)
            if head is None:
                return
            resumed = isinstance(conn, ssl.SSLSocket) and conn.session_reused
            with self.lock:
                self.requests.append((head, bool(resumed)))
            self._answer(conn, head)
        except Exception as e:  # a broken route or a client gone: this connection only
            log(f"connection on port {self.port}: {type(e).__name__}: {e}")
            abort(conn)
        finally:
            with self.lock:
                self.connections.discard(conn)

    def _read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < HEAD_LIMIT:
            piece = conn.recv(HEAD_LIMIT)
            if not piece:
                break
            data += piece
        if not data:
            conn.close()
            return None
        end = data.find(b"\r\n\r\n")
        return data if end < 0 else data[:end + 4]

    def _sleep(self, ms):
        return not self.stopped.wait(ms / 1000)

    def _answer(self, conn, head):
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        target = parts[1] if len(parts) > 1 else ""
        with self.lock:
            key = target if target in self.routes else target.split("?")[0]
            reply = self.routes.get(key)
            if reply is not None and reply.get("first"):
                count = self.answered.get(key, 0)
                self.answered[key] = count + 1
                if count < len(reply["first"]):
                    reply = reply["first"][count]
        if reply is None:
            body = b"not found\n"
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
            self._close(conn)
            return
        if "steps" in reply:
            writer = None
            if any("empty_record" in step for step in reply["steps"]):
                writer = RecordWriter(conn)
            send = writer.send if writer else conn.sendall
            for step in reply["steps"]:
                if self.stopped.is_set():
                    abort(conn)
                    return
                if "send" in step:
                    send(bytes.fromhex(step["send"]))
                elif "generated" in step:
                    for piece in generated(*step["generated"]):
                        send(piece)
                elif "trickle" in step:
                    for byte in bytes.fromhex(step["trickle"]):
                        send(bytes([byte]))
                        if not self._sleep(step.get("every_ms", 0)):
                            break
                elif "sleep_ms" in step:
                    self._sleep(step["sleep_ms"])
                elif "hang" in step:
                    self.stopped.wait()
                elif "abort" in step:
                    abort(conn)
                    return
                elif "fin" in step:
                    fin(conn)
                    return
                elif "empty_record" in step:
                    writer.record(RecordWriter.DATA, b"")
            if writer:
                writer.close()
            else:
                self._close(conn)
            return
        self._answer_body(conn, reply, lines[1:])

    def _answer_body(self, conn, reply, header_lines):
        source = reply["body"]
        if "hex" in source:
            data = bytes.fromhex(source["hex"])
            size = len(data)
        elif "generated" in source:
            data = None
            size = source["generated"]
        else:
            path = unix_path(source["file"], self.wine_prefix)
            data = None
            size = os.path.getsize(path)
        status = reply.get("status", 200)
        reason = {200: "OK", 206: "Partial Content", 403: "Forbidden", 404: "Not Found",
                  416: "Range Not Satisfiable", 429: "Too Many Requests",
                  500: "Internal Server Error", 502: "Bad Gateway",
                  503: "Service Unavailable", 504: "Gateway Timeout"}
        first, last = 0, size - 1
        extra = list(reply.get("headers", []))
        if reply.get("ranges", True) and status == 200:
            for line in header_lines:
                name, _, value = line.partition(":")
                match = re.fullmatch(r"\s*bytes=(\d+)-(\d*)\s*", value)
                if name.strip().lower() == "range" and match:
                    first = int(match.group(1))
                    if match.group(2):
                        last = min(last, int(match.group(2)))
                    if first >= size:
                        conn.sendall(b"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: "
                                     b"bytes */%d\r\nContent-Length: 0\r\nConnection: close"
                                     b"\r\n\r\n" % size)
                        self._close(conn)
                        return
                    status = 206
                    extra.append(f"Content-Range: bytes {first}-{last}/{size}")
        count = max(last - first + 1, 0)
        head = [f"HTTP/1.1 {status} {reason.get(status, 'Status')}",
                f"Content-Length: {count}", "Content-Type: application/octet-stream",
                "Connection: close", *extra, "", ""]
        conn.sendall("\r\n".join(head).encode("latin-1"))
        if reply.get("cut_after") is not None:
            count = min(count, reply["cut_after"])
        if data is not None:
            conn.sendall(data[first:first + count])
        elif "generated" in source:
            for piece in generated(first, count):
                conn.sendall(piece)
        else:
            with open(path, "rb") as f:
                f.seek(first)
                left = count
                while left > 0:
                    piece = f.read(min(left, 1 << 20))
                    if not piece:
                        break
                    conn.sendall(piece)
                    left -= len(piece)
        self._close(conn)

    def _close(self, conn):
        """A normal end: TLS close notification, then FIN."""
        try:
            if isinstance(conn, ssl.SSLSocket):
                conn.settimeout(1)
                conn = conn.unwrap()
            conn.shutdown(socket.SHUT_WR)
        except (OSError, ssl.SSLError):
            pass
        conn.close()


class SilentPort:
    """A listening socket whose backlog is full: further connects time out."""

    def __init__(self, host):
        self.listener = listen_socket(host, backlog=0)
        self.port = self.listener.getsockname()[1]
        address = self.listener.getsockname()
        self.fillers = []
        for _ in range(16):
            client = socket.socket(self.listener.family, socket.SOCK_STREAM)
            client.settimeout(0.2)
            try:
                client.connect(address)
            except (socket.timeout, BlockingIOError):
                client.close()
                return
            self.fillers.append(client)
        raise RuntimeError("the backlog of the silent port never filled")

    def stop(self):
        for client in self.fillers:
            client.close()
        self.listener.close()


class Nginx:
    """Debian's nginx in one process, with a prefix and configuration of its own."""

    def __init__(self, folder, root, tls, host, pki, keepalive_requests=1000,
                 keepalive_timeout_ms=75000):
        self.folder = folder
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "tmp"))
        last_error = ""
        for _ in range(5):
            probe = listen_socket(host)
            self.port = probe.getsockname()[1]
            probe.close()
            listen = f"[{host}]:{self.port}" if ":" in host else f"{host}:{self.port}"
            tls_lines = ""
            if tls:
                listen += " ssl"
                tls_lines = (f"ssl_certificate {pki.chain('good')}; "
                             f"ssl_certificate_key {pki.key()}; ssl_protocols TLSv1.2 TLSv1.3;")
            temp = os.path.join(folder, "tmp")
            with open(os.path.join(folder, "nginx.conf"), "w") as f:
                f.write(f"""daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 256; }}
http {{
  log_format serials '$connection $connection_requests $status "$request"';
  access_log {folder}/access.log serials;
  keepalive_requests {int(keepalive_requests)};
  keepalive_timeout {int(keepalive_timeout_ms)}ms;
  client_body_temp_path {temp}/body;
  proxy_temp_path {temp}/proxy;
  fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi;
  scgi_temp_path {temp}/scgi;
  types {{ }}
  default_type application/octet-stream;
  server {{
    listen {listen};
    server_name localhost;
    root {root};
    {tls_lines}
    # As the README's server block serves it: asked for again each time.
    location ~ /game/manifest\.json(\.sig)?$ {{
      add_header Cache-Control "no-cache";
    }}
  }}
}}
""")
            self.process = subprocess.Popen(
                ["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf"),
                 "-e", os.path.join(folder, "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                try:
                    socket.create_connection((host, self.port), timeout=1).close()
                    return
                except OSError:
                    time.sleep(0.02)
            self.stop()
            with open(os.path.join(folder, "error.log"), errors="replace") as f:
                last_error = f.read()[-2000:]
        raise RuntimeError(f"nginx did not start: {last_error}")

    def access_lines(self):
        try:
            with open(os.path.join(self.folder, "access.log"), errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# ----------------------------------------------------------------------------
# A player's line


RESET = None  # in a _Way: reset the connection rather than end it


class _Way:
    """One direction of one connection through a line: chunks (and at the
    end b"" for a FIN or RESET) are written when their time comes, in the
    order they were put, by one timer at a time."""

    # A timer may fire a little before its time; this much early is on time.
    EARLY_S = 0.0001

    def __init__(self, loop, writer):
        self.loop = loop
        self.writer = writer
        self.pending = collections.deque()
        self.timer = None
        self.last = 0.0
        self.ended = loop.create_future()

    def put(self, when, data):
        when = max(when, self.last)
        self.last = when
        self.pending.append((when, data))
        if self.timer is None:
            self.timer = self.loop.call_at(when, self._deliver)

    def _deliver(self):
        self.timer = None
        now = self.loop.time() + self.EARLY_S
        while self.pending and self.pending[0][0] <= now:
            _, data = self.pending.popleft()
            self._write(data)
        if self.pending:
            self.timer = self.loop.call_at(self.pending[0][0], self._deliver)

    def _write(self, data):
        if self.ended.done():
            return
        transport = self.writer.transport
        try:
            if data:
                if not transport.is_closing():
                    transport.write(data)
                return
            if data is RESET:
                reset(transport)
            elif not transport.is_closing():
                transport.write_eof()
        except (OSError, RuntimeError):
            transport.abort()
        self.ended.set_result(None)


def reset(transport):
    """Ends a connection with RST, as a peer that failed would."""
    try:
        transport.get_extra_info("socket").setsockopt(
            socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except (OSError, AttributeError):
        pass
    transport.abort()


class Line:
    """A player's line (see the "line" op): one asyncio loop in a thread of
    its own relays every connection; chunks wait on timers, not threads.

    The rate is one queue for the answers of every connection: a chunk read
    from a server takes its place at the end, leaves once the bytes before
    it and its own have gone at the rate, and arrives one delay later. When
    the queue is full, the chunks that wait for room are let in in the
    order they came, so busy connections take turns as TCP flows through
    one router queue do."""

    def __init__(self, host, target_host, target_port, delay_ms, rate, queue_bytes=None,
                 port=0):
        self.target = (target_host, target_port)
        self.delay = delay_ms / 1000
        self.rate = rate or None
        # A chunk is sent whole once its last byte has gone, so chunks of
        # about a millisecond of the rate keep the flow smooth.
        self.chunk = 65536 if self.rate is None else max(4096, min(65536, int(self.rate / 1000)))
        self.queue_limit = queue_bytes or max(65536, int((self.rate or 0) * 0.02))
        self.queued = 0         # bytes in the queue, their time at the rate not over yet
        self.link_free = 0.0    # when the rate has sent everything queued so far
        self.waiting = collections.deque()  # (size, future) of chunks that wait for room
        self.tasks = set()
        self.listener = listen_socket(host, backlog=128, port=port)
        self.port = self.listener.getsockname()[1]
        self.loop = asyncio.new_event_loop()
        self.failure = None
        started = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(started,), daemon=True)
        self.thread.start()
        started.wait()
        if self.failure is not None:
            self.thread.join()
            raise self.failure

    def stop(self):
        if self.thread.is_alive():
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join()

    def _run(self, started):
        loop = self.loop
        asyncio.set_event_loop(loop)
        try:
            server = loop.run_until_complete(
                asyncio.start_server(self._relay, sock=self.listener, limit=self.chunk))
        except Exception as e:
            self.failure = e
            self.listener.close()
            loop.close()
            started.set()
            return
        started.set()
        loop.run_forever()
        server.close()
        tasks = list(self.tasks)
        for task in tasks:
            task.cancel()
        loop.run_until_complete(asyncio.gather(*tasks, return_exceptions=True))
        loop.close()

    async def _relay(self, client_reader, client_writer):
        task = asyncio.current_task()
        self.tasks.add(task)
        # The client's connect came back at once; on the line its first
        # bytes could leave only after the handshake's round trip.
        opened = self.loop.time() + 2 * self.delay
        server_writer = None
        stopping = False
        try:
            server_reader, server_writer = await asyncio.open_connection(
                *self.target, limit=self.chunk)
            # Chunks go out as they are written: Nagle's wait for an ACK
            # would add the peer's delayed ACK (40 ms) to the line. asyncio
            # sets this only on sockets whose protocol number says TCP, and
            # those accepted from listen_socket's say 0.
            for writer in (client_writer, server_writer):
                writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP,
                                                           socket.TCP_NODELAY, 1)
            to_server = _Way(self.loop, server_writer)
            to_client = _Way(self.loop, client_writer)
            await asyncio.gather(self._requests(client_reader, to_server, opened),
                                 self._answers(server_reader, to_client))
            await asyncio.gather(to_server.ended, to_client.ended)
        except OSError as e:
            log(f"line on port {self.port}: {type(e).__name__}: {e}")
            reset(client_writer.transport)
        except asyncio.CancelledError:
            # The line stops. Ended rather than cancelled, the task spares
            # asyncio's stream callback a complaint about its cancellation.
            stopping = True
        finally:
            # A normal close lets what was written go out first.
            for writer in (client_writer, server_writer):
                if writer is not None:
                    if stopping:
                        writer.transport.abort()
                    else:
                        writer.close()
            self.tasks.discard(task)

    async def _requests(self, reader, way, opened):
        """The client's bytes, each chunk one delay late."""
        while True:
            try:
                data = await reader.read(65536)
            except OSError:
                data = RESET
            way.put(max(self.loop.time(), opened) + self.delay, data)
            if not data:
                return

    async def _answers(self, reader, way):
        """The server's bytes, through the shared queue, then one delay late."""
        while True:
            try:
                data = await reader.read(self.chunk)
            except OSError:
                data = RESET
            if not data:
                way.put(self.loop.time() + self.delay, data)
                return
            way.put(await self._send(len(data)) + self.delay, data)

    async def _send(self, size):
        """Queues `size` bytes; gives when their last byte has gone."""
        if self.rate is None:
            return self.loop.time()
        if self.waiting or (self.queued and self.queued + size > self.queue_limit):
            future = self.loop.create_future()
            self.waiting.append((size, future))
            await future  # _sent made room for it
        else:
            self.queued += size
        self.link_free = max(self.loop.time(), self.link_free) + size / self.rate
        self.loop.call_at(self.link_free, self._sent, size)
        return self.link_free

    def _sent(self, size):
        self.queued -= size
        while self.waiting:
            size, future = self.waiting[0]
            if not future.cancelled():
                if self.queued and self.queued + size > self.queue_limit:
                    return
                self.queued += size
                future.set_result(None)
            self.waiting.popleft()


# ----------------------------------------------------------------------------
# The manager


class Manager:
    def __init__(self, folder):
        self.folder = folder
        self.pki = Pki(os.path.join(folder, "pki"))
        self.lock = threading.Lock()
        self.things = {}  # id -> (owner connection, server)
        self.next_id = 1
        self.quit = threading.Event()
        self.clients = 0
        self.last_activity = time.monotonic()
        self.tls_contexts = {}

    def tls_context(self, name, low, high):
        key = (name, low, high)
        with self.lock:
            if key in self.tls_contexts:
                return self.tls_contexts[key]
        if name not in Pki.NAMES:
            raise ValueError(f"no certificate called {name!r}")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = TLS_VERSIONS[low]
        context.maximum_version = TLS_VERSIONS[high]
        if context.minimum_version < ssl.TLSVersion.TLSv1_2:
            # OpenSSL 3 speaks TLS 1.0 and 1.1 only at security level 0.
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.load_cert_chain(self.pki.chain(name), self.pki.key())
        with self.lock:
            self.tls_contexts[key] = context
        return context

    def add(self, owner, thing):
        with self.lock:
            ident = self.next_id
            self.next_id += 1
            self.things[ident] = (owner, thing)
        return {"id": ident, "port": thing.port}

    def remove(self, ident):
        with self.lock:
            entry = self.things.pop(ident, None)
        if entry is not None:
            entry[1].stop()

    def handle(self, owner, request):
        op = request.get("op")
        if op == "ping":
            return {"pid": os.getpid()}
        if op == "quit":
            self.quit.set()
            return {}
        if op == "ca":
            return {"der": self.pki.root_der.hex()}
        if op == "start":
            host = request.get("host", "127.0.0.1")
            context = None
            if request.get("tls"):
                context = self.tls_context(request["tls"], request.get("tls_min") or "TLSv1.2",
                                           request.get("tls_max") or "TLSv1.3")
            return self.add(owner, TestServer(host, context, wine_prefix(self.folder),
                                              int(request.get("port") or 0)))
        if op == "silent":
            return self.add(owner, SilentPort(request.get("host", "127.0.0.1")))
        if op == "nginx":
            with self.lock:
                count = self.next_id
            folder = os.path.join(self.folder, "nginx", f"{os.getpid()}-{count}")
            root = unix_path(request["root"], wine_prefix(self.folder))
            return self.add(owner, Nginx(folder, root, bool(request.get("tls")),
                                         request.get("host", "127.0.0.1"), self.pki,
                                         request.get("keepalive_requests", 1000),
                                         request.get("keepalive_timeout_ms", 75000)))
        if op == "line":
            host = request.get("host") or "127.0.0.1"
            return self.add(owner, Line(host, request.get("target_host") or host,
                                        int(request["target_port"]),
                                        float(request.get("delay_ms", 25)),
                                        request.get("rate_bytes_per_s", 12500000),
                                        request.get("queue_bytes")))
        if op in ("route", "requests", "stop", "access"):
            ident = request.get("id")
            with self.lock:
                entry = self.things.get(ident)
            if entry is None:
                raise ValueError(f"nothing with id {ident}")
            server = entry[1]
            if op == "stop":
                self.remove(ident)
                return {}
            if op == "access":
                if not isinstance(server, Nginx):
                    raise ValueError(f"id {ident} is no nginx")
                return {"lines": server.access_lines()}
            if not isinstance(server, TestServer):
                raise ValueError(f"id {ident} is no test server")
            if op == "route":
                with server.lock:
                    server.routes[request["path"]] = request["reply"]
                    server.answered.pop(request["path"], None)
                return {}
            with server.lock:
                return {"requests": [{"head": head.hex(), "resumed": resumed}
                                     for head, resumed in server.requests]}
        raise ValueError(f"unknown op {op!r}")

    def serve_client(self, conn):
        with self.lock:
            self.clients += 1
        try:
            reader = conn.makefile("rb")
            for line in reader:
                try:
                    answer = self.handle(conn, json.loads(line))
                    answer["ok"] = True
                except Exception as e:  # every failure goes back to the test
                    answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
                conn.sendall(json.dumps(answer).encode() + b"\n")
        except OSError:
            pass
        finally:
            with self.lock:
                owned = [i for i, (owner, _) in self.things.items() if owner is conn]
                self.clients -= 1
                self.last_activity = time.monotonic()
            for ident in owned:
                self.remove(ident)
            conn.close()

    def run(self):
        listener = listen_socket("127.0.0.1")
        port_file = os.path.join(self.folder, "manager.port")
        with open(port_file + ".tmp", "w") as f:
            f.write(f"{listener.getsockname()[1]} {os.getpid()}\n")
        os.replace(port_file + ".tmp", port_file)
        log(f"manager {os.getpid()} on port {listener.getsockname()[1]}")
        selector = selectors.DefaultSelector()
        selector.register(listener, selectors.EVENT_READ)
        while not self.quit.is_set():
            if selector.select(timeout=0.1):
                conn, _ = listener.accept()
                threading.Thread(target=self.serve_client, args=(conn,), daemon=True).start()
            with self.lock:
                idle = self.clients == 0 and time.monotonic() - self.last_activity > IDLE_LIMIT_S
            if idle:
                log("idle for too long")
                break
        port = listener.getsockname()[1]
        listener.close()
        with self.lock:
            idents = list(self.things)
        for ident in idents:
            self.remove(ident)
        # The port file goes with its manager, unless a newer one has taken it.
        try:
            with open(port_file) as f:
                if f.read().split()[:1] == [str(port)]:
                    os.remove(port_file)
        except OSError:
            pass
        log("manager ends")


# ----------------------------------------------------------------------------
# Command line


def ask(port, request, timeout=5):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
        conn.sendall(json.dumps(request).encode() + b"\n")
        return json.loads(conn.makefile("rb").readline())


def port_file_entry(folder):
    """The control port and process id in the port file, or (None, None)."""
    try:
        with open(os.path.join(folder, "manager.port")) as f:
            port, pid = (int(word) for word in f.read().split()[:2])
        return port, pid
    except (OSError, ValueError):
        return None, None


def running_manager(folder):
    """The control port of a manager that answers, else None."""
    port, _ = port_file_entry(folder)
    try:
        if port is not None and ask(port, {"op": "ping"}, timeout=2).get("ok"):
            return port
    except (OSError, ValueError):
        pass
    return None


def is_manager(pid, folder):
    """Whether process `pid` is the manager of `folder`."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().split(b"\0")
    except OSError:
        return False
    return (any(word.endswith(b"testsite.py") for word in words) and b"manager" in words
            and os.fsencode(folder) in words)


def stop_manager(folder):
    port, pid = port_file_entry(folder)
    if running_manager(folder) is not None:
        try:
            ask(port, {"op": "quit"})
        except (OSError, ValueError):
            pass
    # A manager that does not answer (hung, or stopped in a debugger) is
    # ended by its process id, if that is still a manager.
    deadline = time.monotonic() + 10
    while pid is not None and is_manager(pid, folder):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            break
        if time.monotonic() > deadline - 8:
            os.kill(pid, signal.SIGTERM)
        time.sleep(0.05)
    try:
        os.remove(os.path.join(folder, "manager.port"))
    except FileNotFoundError:
        pass


def start_manager(folder):
    os.makedirs(folder, exist_ok=True)
    # A manager left over from an earlier run (or an older version of this
    # script) goes first.
    stop_manager(folder)
    log_file = open(os.path.join(folder, "manager.log"), "ab")
    # A session of its own and no inherited pipes: the caller (CTest) must
    # not wait for the manager's output to end.
    subprocess.Popen([sys.executable, os.path.abspath(__file__), "manager", "--dir", folder],
                     stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file,
                     start_new_session=True, close_fds=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if running_manager(folder) is not None:
            return 0
        time.sleep(0.05)
    print(f"the test site manager did not start; see {folder}/manager.log", file=sys.stderr)
    return 1


def run_line(args):
    line = Line(args.host, args.host, args.to, args.delay_ms, args.rate, args.queue_bytes,
                port=args.listen)
    ended = threading.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, lambda *_: ended.set())
    print(f"line {line.port}", flush=True)
    while not ended.wait(1):
        pass
    line.stop()
    return 0


def main():
    parser = argparse.ArgumentParser(description="The test web site.")
    parser.add_argument("command", choices=["start", "stop", "manager", "line"])
    parser.add_argument("--dir", help="folder for the port file, PKI and logs")
    line_options = parser.add_argument_group("line")
    line_options.add_argument("--to", type=int, help="the port the line leads to")
    line_options.add_argument("--listen", type=int, default=0,
                              help="the line's own port (default: a free one)")
    line_options.add_argument("--host", default="127.0.0.1")
    line_options.add_argument("--delay-ms", type=float, default=25,
                              help="one way (default 25: a 50 ms round trip)")
    line_options.add_argument("--rate", type=float, default=12500000,
                              help="bytes per second of the answers, 0 for no limit "
                                   "(default 12500000: 100 Mbit/s)")
    line_options.add_argument("--queue-bytes", type=int, default=None)
    args = parser.parse_args()
    if args.command == "line":
        if args.to is None:
            parser.error("line needs --to PORT")
        return run_line(args)
    if args.dir is None:
        parser.error(f"{args.command} needs --dir DIR")
    folder = os.path.abspath(args.dir)
    if args.command == "start":
        return start_manager(folder)
    if args.command == "stop":
        stop_manager(folder)
        return 0
    os.makedirs(folder, exist_ok=True)
    manager = Manager(folder)
    signal.signal(signal.SIGTERM, lambda *_: manager.quit.set())
    manager.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
