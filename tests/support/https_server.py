#!/usr/bin/env python3
"""HTTPS test server for the installer's download tests and benchmark.

Started by tests/support/test_server.cpp with `--workdir DIR`. It makes its
own certificates in DIR, listens on 127.0.0.1 only, prints one JSON line

    {"port":N,"wrong_host_port":N,"untrusted_port":N,"http_port":N,"ca":"/abs/ca.pem"}

and exits as soon as its stdin reaches EOF, so it never outlives the test
process that holds the other end of that pipe.

Ports:
  port             certificate for IP:127.0.0.1 and DNS:localhost, signed by ca
  wrong_host_port  certificate for DNS:other.invalid only, signed by ca
  untrusted_port   self-signed certificate for IP:127.0.0.1, not signed by ca
  http_port        plain HTTP, same routes

Routes (GET only; responses carry "Connection: close"):
  /gen/<any>?size=N      N bytes where byte i == (i * 7 + 3) % 251
      chunked=1          Transfer-Encoding: chunked instead of Content-Length
      gzip=1             gzip-encoded body, Content-Encoding: gzip
      length=TEXT        send "Content-Length: TEXT" verbatim, full body, close
      close=1            neither Content-Length nor chunked: the close ends the body
      cut=K              send K body bytes, then close_notify and close
      reset=K            send K body bytes, then RST (SO_LINGER 0)
      stall=K            send K body bytes, then wait for the client to leave
      rate=B             about B bytes per second
      delay_ms=M         wait M ms before the headers
      body_delay_ms=M    wait M ms between the headers and the body
  /status/<code>         that status (200..999) with a short text body
      reason=N           a reason phrase of N letters
  /redirect/<k>/<rest>   302 to /redirect/<k-1>/<rest>; k == 0 serves /<rest>
  /to_http/<rest>        302 to http://127.0.0.1:<http_port>/<rest>
  /to_port/<p>/<rest>    302 to http://127.0.0.1:<p>/<rest>, a port of the test's own
  /log                   JSON list of request paths served so far
  /log/clear             empties that list
"""

import argparse
import gzip
import http.server
import json
import os
import select
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse

HOST = "127.0.0.1"
PERIOD = 251
# A bit over 1 MiB of whole periods, so a slice starting at any phase of the
# pattern can still be CHUNK bytes long.
CHUNK = PERIOD * 4178
PATTERN = bytes((i * 7 + 3) % PERIOD for i in range(PERIOD)) * (CHUNK // PERIOD + 1)
PATTERN_VIEW = memoryview(PATTERN)

# Every blocking socket operation gives up after this, so a client that
# stops reading cannot pin a thread forever.
IO_TIMEOUT = 120.0
STALL_LIMIT = 120.0
# Upper bound on one response, even a slow rate= one that keeps progressing.
RESPONSE_LIMIT = 15 * 60.0
DELAY_LIMIT_MS = 120_000

request_log = []
request_log_lock = threading.Lock()
http_port_holder = {}


def pattern_slices(start, end, max_len=CHUNK):
    """Yields memoryviews covering pattern bytes [start, end) without copying."""
    pos = start
    while pos < end:
        phase = pos % PERIOD
        n = min(max_len, end - pos)
        yield PATTERN_VIEW[phase:phase + n]
        pos += n


def make_bytes(size):
    return b"".join(bytes(v) for v in pattern_slices(0, size))


class BadRequest(Exception):
    pass


def int_param(query, name, default=None, minimum=0):
    values = query.get(name)
    if not values:
        return default
    try:
        value = int(values[-1])
    except ValueError:
        raise BadRequest(f"{name} must be an integer")
    if value < minimum:
        raise BadRequest(f"{name} must be at least {minimum}")
    return value


def path_int(text, what):
    try:
        return int(text)
    except ValueError:
        raise BadRequest(f"{what} must be an integer")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VelmoraTestServer/1"
    disable_nagle_algorithm = True
    timeout = IO_TIMEOUT

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread, so a
        # client that never finishes it cannot block accept().
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(IO_TIMEOUT)
            self.request.do_handshake()
        super().setup()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path not in ("/log", "/log/clear"):
            with request_log_lock:
                request_log.append(self.path)
        try:
            self.route(parsed.path, parsed.query)
        except BadRequest as e:
            self.send_text(400, f"bad request: {e}\n")

    def route(self, path, query_string):
        query = urllib.parse.parse_qs(query_string, keep_blank_values=True)
        suffix = "?" + query_string if query_string else ""
        parts = path.split("/")  # ['', 'gen', ...]
        head = parts[1] if len(parts) > 1 else ""
        if path == "/log":
            with request_log_lock:
                body = json.dumps(request_log)
            self.send_text(200, body, "application/json")
        elif path == "/log/clear":
            with request_log_lock:
                request_log.clear()
            self.send_text(200, "cleared\n")
        elif head == "gen":
            self.serve_gen(query)
        elif head == "status" and len(parts) == 3:
            self.serve_status(parts[2], query)
        elif head == "redirect" and len(parts) >= 3:
            hops = path_int(parts[2], "redirect count")
            rest = "/".join(parts[3:])
            if hops > 0:
                self.send_redirect(f"/redirect/{hops - 1}/{rest}{suffix}")
            else:
                self.route("/" + rest, query_string)
        elif head == "to_http":
            rest = "/".join(parts[2:])
            self.send_redirect(
                f"http://{HOST}:{http_port_holder['port']}/{rest}{suffix}")
        elif head == "to_port" and len(parts) >= 3:
            port = path_int(parts[2], "port")
            rest = "/".join(parts[3:])
            self.send_redirect(f"http://{HOST}:{port}/{rest}{suffix}")
        else:
            self.send_text(404, "not found\n")

    def send_text(self, code, text, content_type="text/plain; charset=utf-8",
                  reason=None):
        body = text.encode("utf-8")
        self.send_response(code, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def send_redirect(self, location):
        body = f"redirecting to {location}\n".encode("utf-8")
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def serve_status(self, code_text, query):
        code = path_int(code_text, "status")
        if not 200 <= code <= 999:
            raise BadRequest("status must be in 200..999")
        letters = int_param(query, "reason")
        reason = None if letters is None else "x" * min(letters, 90_000)
        if code in (204, 304):
            self.send_response(code, reason)
            self.send_header("Connection", "close")
            self.end_headers()
            return
        self.send_text(code, f"status {code}\n", reason=reason)

    def serve_gen(self, query):
        size = int_param(query, "size")
        if size is None:
            raise BadRequest("size is required")
        chunked = query.get("chunked", ["0"])[-1] == "1"
        use_gzip = query.get("gzip", ["0"])[-1] == "1"
        length_text = query["length"][-1] if "length" in query else None
        close_delimited = query.get("close", ["0"])[-1] == "1"
        cut = int_param(query, "cut")
        reset = int_param(query, "reset")
        stall = int_param(query, "stall")
        rate = int_param(query, "rate", minimum=1)
        delay_ms = int_param(query, "delay_ms", 0)
        body_delay_ms = int_param(query, "body_delay_ms", 0)
        if sum(x is not None for x in (cut, reset, stall)) > 1:
            raise BadRequest("cut, reset and stall exclude each other")

        if use_gzip:
            encoded = gzip.compress(make_bytes(size), compresslevel=6)
            total = len(encoded)
            encoded_view = memoryview(encoded)

            def slices(end, max_len):
                for pos in range(0, end, max_len):
                    yield encoded_view[pos:min(end, pos + max_len)]
        else:
            total = size

            def slices(end, max_len):
                return pattern_slices(0, end, max_len)

        limit = next((k for k in (cut, reset, stall) if k is not None), None)
        to_send = total if limit is None else min(limit, total)

        if delay_ms:
            time.sleep(min(delay_ms, DELAY_LIMIT_MS) / 1000.0)

        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if use_gzip:
            self.send_header("Content-Encoding", "gzip")
        if length_text is not None:
            self.send_header("Content-Length", length_text)
        elif chunked:
            self.send_header("Transfer-Encoding", "chunked")
        elif not close_delimited:
            self.send_header("Content-Length", str(total))
        self.send_header("Connection", "close")
        self.end_headers()
        if body_delay_ms:
            self.wfile.flush()
            time.sleep(min(body_delay_ms, DELAY_LIMIT_MS) / 1000.0)

        # Chunked framing only when the header said so; a verbatim length
        # wins over chunked=1.
        framed = chunked and length_text is None
        deadline = time.monotonic() + RESPONSE_LIMIT
        sock = self.request
        if rate is None:
            for view in slices(to_send, CHUNK):
                self.send_body_piece(sock, view, framed)
                if time.monotonic() > deadline:
                    return
        else:
            # Small slices spread over time so progress is visible at the
            # client; the pace follows a fixed schedule to avoid drift.
            piece = max(1, min(64 * 1024, rate // 20))
            start = time.monotonic()
            sent = 0
            for view in slices(to_send, piece):
                wait = start + sent / rate - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.send_body_piece(sock, view, framed)
                sent += len(view)
                if time.monotonic() > deadline:
                    return

        if cut is not None:
            self.close_cleanly(sock)
        elif reset is not None:
            self.close_abruptly(sock)
        elif stall is not None:
            self.wait_for_client_to_leave(sock)
        elif framed:
            sock.sendall(b"0\r\n\r\n")

    @staticmethod
    def send_body_piece(sock, view, framed):
        if framed:
            sock.sendall(b"%x\r\n" % len(view))
            sock.sendall(view)
            sock.sendall(b"\r\n")
        else:
            sock.sendall(view)

    def close_cleanly(self, sock):
        if isinstance(sock, ssl.SSLSocket):
            try:
                sock.unwrap()
            except (OSError, ValueError):
                # The client may hang up before answering close_notify.
                pass
        self.close_connection = True

    def close_abruptly(self, sock):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                        struct.pack("ii", 1, 0))
        # Closing the raw descriptor skips any TLS shutdown; the kernel then
        # sends RST because of the zero linger.
        os.close(sock.detach())
        self.close_connection = True

    def wait_for_client_to_leave(self, sock):
        deadline = time.monotonic() + STALL_LIMIT
        poller = select.poll()
        poller.register(sock, select.POLLIN)
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            if not poller.poll(min(remaining, 1.0) * 1000):
                continue
            try:
                if not sock.recv(4096):
                    return
            except (OSError, ValueError):
                return


QUIET_ERRORS = (ConnectionError, TimeoutError, ssl.SSLError)


class QuietServerMixin:
    daemon_threads = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # Clients that reject a certificate, time out or hang up are what
        # the tests provoke; anything else is a bug worth seeing.
        exc = sys.exc_info()[1]
        if isinstance(exc, QUIET_ERRORS):
            return
        sys.stderr.write(f"https_server: error serving {client_address}:\n")
        traceback.print_exc(file=sys.stderr)
        sys.stderr.flush()


class PlainServer(QuietServerMixin, http.server.ThreadingHTTPServer):
    pass


class TlsServer(QuietServerMixin, http.server.ThreadingHTTPServer):
    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        return (self.context.wrap_socket(sock, server_side=True,
                                         do_handshake_on_connect=False),
                addr)


OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[good_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[wrong_host_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.invalid
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[self_signed_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
"""

EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]


def openssl(*args):
    result = subprocess.run(["openssl", *args], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args)} failed:\n{result.stderr}")


def make_certificates(workdir):
    def path(name):
        return os.path.join(workdir, name)

    config = path("openssl.cnf")
    with open(config, "w") as f:
        f.write(OPENSSL_CONFIG)
    common = ["-config", config, "-days", "3", "-sha256"]

    openssl("req", "-x509", *EC_KEY, *common, "-extensions", "ca_ext",
            "-subj", "/CN=Velmora Test CA", "-keyout", path("ca.key"),
            "-out", path("ca.pem"))
    serial = int.from_bytes(os.urandom(8), "big") | 1
    for name, cn, ext in (("server", "127.0.0.1", "good_ext"),
                          ("wrong_host", "other.invalid", "wrong_host_ext")):
        openssl("req", "-new", *EC_KEY, "-config", config, "-subj", f"/CN={cn}",
                "-keyout", path(f"{name}.key"), "-out", path(f"{name}.csr"))
        openssl("x509", "-req", "-in", path(f"{name}.csr"), "-CA", path("ca.pem"),
                "-CAkey", path("ca.key"), "-set_serial", str(serial),
                "-days", "3", "-sha256", "-extfile", config, "-extensions", ext,
                "-out", path(f"{name}.pem"))
        serial += 1
    openssl("req", "-x509", *EC_KEY, *common, "-extensions", "self_signed_ext",
            "-subj", "/CN=127.0.0.1", "-keyout", path("untrusted.key"),
            "-out", path("untrusted.pem"))

    def context(name):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(path(f"{name}.pem"), path(f"{name}.key"))
        return ctx

    return (os.path.abspath(path("ca.pem")), context("server"),
            context("wrong_host"), context("untrusted"))


def exit_on_stdin_eof():
    try:
        while os.read(sys.stdin.fileno(), 4096):
            pass
    finally:
        # Handler threads may sit in blocking sends; none of them matters now.
        os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", required=True)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    ca, good, wrong_host, untrusted = make_certificates(args.workdir)
    servers = {
        "port": TlsServer((HOST, 0), Handler, good),
        "wrong_host_port": TlsServer((HOST, 0), Handler, wrong_host),
        "untrusted_port": TlsServer((HOST, 0), Handler, untrusted),
        "http_port": PlainServer((HOST, 0), Handler),
    }
    http_port_holder["port"] = servers["http_port"].server_address[1]

    for server in servers.values():
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.5},
                         daemon=True).start()

    info = {name: server.server_address[1] for name, server in servers.items()}
    info["ca"] = ca
    sys.stdout.write(json.dumps(info, separators=(",", ":")) + "\n")
    sys.stdout.flush()

    watcher = threading.Thread(target=exit_on_stdin_eof, daemon=True)
    watcher.start()
    watcher.join()


if __name__ == "__main__":
    main()
