#!/usr/bin/env python3
"""Hostile loopback services against the client's remote service calls (bench/trials/hostile_trial).

Starts a hostile HTTP server on 127.0.0.1 and a recording one on 127.0.0.2, runs each service
call once per hostile answer and prints, per run: the outcome, seconds taken, peak memory of the
process (ru_maxrss), the length of the error message, and for the download the largest size the
archive file reached and what is left in its temporary folder. Last, the credential headers that
reached 127.0.0.2 (expected: none).

Usage: bench/trials/hostile_services.py BUILD_DIR
"""
import http.server
import os
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

CREDENTIALS = ("CF-Access-Client-Id", "CF-Access-Client-Secret", "Authorization")
seen_elsewhere = []  # (path, header, value) of each credential header that reached 127.0.0.2
elsewhere_requests = [0]


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that leaves mid-answer is what the trial is about


class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    elsewhere_port = 0

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        self.do_GET()

    def do_GET(self):
        kind = self.path.split("/")[1]
        try:
            if kind == "away":
                rest = self.path[len("/away"):]
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.2:%d%s" % (Hostile.elsewhere_port, rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif kind == "endless":  # chunked, never ends
                self.send_response(500)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                chunk = b"e" * 65536
                frame = b"%x\r\n" % len(chunk) + chunk + b"\r\n"
                while True:
                    self.wfile.write(frame)
            elif kind == "2gb":  # declares 2 GB, sends until the client leaves
                self.send_response(500)
                self.send_header("Content-Length", str(2 << 30))
                self.end_headers()
                chunk = b"g" * 65536
                for _ in range((2 << 30) // len(chunk)):
                    self.wfile.write(chunk)
            elif kind == "errorpage":  # 1 MB error page with control bytes
                body = b"<h1>down</h1>\x01\xff" + b"x" * (1 << 20)
                self.send_response(500)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif kind == "trickle":  # 64 bytes each 30 ms: about 2 KB/s
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                while True:
                    self.wfile.write(b"40\r\n" + b"t" * 64 + b"\r\n")
                    self.wfile.flush()
                    time.sleep(0.03)
            else:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
        except (BrokenPipeError, ConnectionResetError):
            pass


class Recorder(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        elsewhere_requests[0] += 1
        for name in CREDENTIALS:
            if self.headers.get(name) is not None:
                seen_elsewhere.append((self.path, name, self.headers.get(name)))
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_POST = do_GET


def start(host, handler):
    server = Server((host, 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def archive_size(pid, tmpdir):
    """Size of the largest open file of `pid` in `tmpdir` (the archive has no name there)."""
    largest = 0
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if link.startswith(tmpdir):
                largest = max(largest, os.stat("/proc/%d/fd/%s" % (pid, fd)).st_size)
    except OSError:
        pass
    return largest


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    trial = os.path.join(build, "bench", "trials", "hostile_trial")
    Hostile.elsewhere_port = start("127.0.0.2", Recorder)
    port = start("127.0.0.1", Hostile)
    base = "http://127.0.0.1:%d" % port
    paths = {"release": "/ztr/", "groups": "/ugs/", "download": "/cloudflared.tar.gz",
             "health": "/services/collector/health", "event": "/services/collector/raw",
             "pulse": "/services/collector/raw"}
    cases = [(kind, service) for kind in ("away", "endless", "2gb", "errorpage") for service in paths]
    cases.append(("trickle", "download"))
    print("%-9s %-8s %7s %9s  %s" % ("answer", "service", "seconds", "peak MiB", "outcome"))
    for kind, service in cases:
        extra = ("20",) if kind == "trickle" else ()
        # Each run is measured alone: a fresh process, and wait4's figure for it.
        tmpdir = tempfile.mkdtemp(prefix="hostile-trial-")
        env = dict(os.environ, TMPDIR=tmpdir)
        started = time.monotonic()
        # The pulse logs its failure (to standard error) instead of returning it.
        proc = subprocess.Popen([trial, service, base + "/" + kind + paths[service], *extra], env=env,
                                stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE if service == "pulse" else subprocess.DEVNULL)
        largest = 0
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            largest = max(largest, archive_size(proc.pid, tmpdir))
            time.sleep(0.02)
        seconds = time.monotonic() - started
        out = proc.stdout.read().decode("utf-8", "replace").strip()
        if service == "pulse":
            logged = proc.stderr.read().decode("utf-8", "replace").strip()
            out += " (logged %d bytes: %s)" % (len(logged), logged[-200:])
        left = os.listdir(tmpdir)
        if not left:
            os.rmdir(tmpdir)
        note = ""
        if service == "download":
            note = " [archive file peak %d bytes, left in TMPDIR: %s]" % (largest, left or "nothing")
        print("%-9s %-8s %7.1f %9.1f  %s%s" % (kind, service, seconds, usage.ru_maxrss / 1024.0,
                                                out[:160] + ("..." if len(out) > 160 else ""), note))
    print("requests at 127.0.0.2: %d, credential headers there: %d %s" %
          (elsewhere_requests[0], len(seen_elsewhere), seen_elsewhere))


if __name__ == "__main__":
    main()
