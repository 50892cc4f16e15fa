#!/usr/bin/python3
"""A video server for tests that misbehaves on purpose, the way real CDNs and
networks do: redirects, connections cut mid-body, silences before the headers
or mid-body, 416 on ranges, a Range ignored, a total that changes.

    streamserver.py --port 0 --dir DIR [--tls-cert CERT --tls-key KEY]

prints "listening on http://127.0.0.1:PORT/" first. It also listens on a
second port (GET /_ctl/alt gives its base URL) for redirects to another port,
and with a certificate on a third one over TLS (its base URL as "tls").

Files of DIR are served under /x/NAME scrambled (every byte XOR 0x01) and
under /plain/NAME as they are; /final/... serves the same without ever
redirecting. HEAD and single ranges "bytes=a-" / "bytes=a-b" are understood.

Control (JSON):
  GET  /_ctl/requests   every request so far: time (seconds since the epoch,
                        taken when the request line arrived), port, method,
                        path, range, header_list, status; "cut": when the
                        answer was cut (same clock), on an answer that was
  POST /_ctl/scenario   {"name": "stream", "value": {...}} (empty value clears)
  POST /_ctl/reset      clears the record and the scenario
  GET  /_ctl/alt        {"base": "http://127.0.0.1:ALT/"}

Scenario keys (all optional):
  redirect: "same" | "other" | "loop" | "hops" | "to_http"; redirect_status
                              (default 302); "hops" answers redirect_hops
                              redirects in a row (/hop/N/...) before the file;
                              "to_http" sends a TLS request to the plain port
  ignore_range: true          200 with the whole body to every request
  cut_at, cut_times           close the connection when the body reaches file
                              offset cut_at; cut_times answers (-1: every one)
  stall_at, stall_times, stall_secs
                              stop sending at file offset stall_at for
                              stall_secs (or until the client goes), then close
  stall_headers_times, stall_headers_secs
                              say nothing at all for that long, then close
  ranged_status: 416          every request whose range does not start at 0
  total_skew: k               from the second answer on, the total in
                              Content-Range is k bytes larger
  rate: bytes per second      paced body
  answer_delay: seconds       wait that long before every answer (a far
                              server)
  status, status_times        answer status (a short body) instead of the
                              file, status_times answers (-1: every one);
                              with status_later only to ranges that start
                              after byte 0 (the asks after a cut or seek)
  retry_after                 a Retry-After value sent with that status
  chunked: true               ignore Range, answer 200 chunked: no
                              Content-Length, no Accept-Ranges
  gzip: true                  ignore Range, answer 200 with the whole file
                              gzip-compressed and "Content-Encoding: gzip"
  lower_case_headers: true    name every header of an answer in lower case

Request header names are read in any case, as HTTP has them.
"""

import argparse
import json
import os
import select
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
STATE = {"requests": [], "scenario": {}, "answers": 0}
FILES = {}
ROOT = "."
PORTS = {}


def file_bytes(name, scrambled):
    key = (name, scrambled)
    with LOCK:
        if key in FILES:
            return FILES[key]
    path = os.path.join(ROOT, os.path.basename(name))
    if not os.path.isfile(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    if scrambled:
        data = bytes(b ^ 0x01 for b in data) if len(data) < 1 << 16 else _xor(data)
    with LOCK:
        FILES[key] = data
    return data


def _xor(data):
    n = int.from_bytes(data, "little")
    mask = int.from_bytes(b"\x01" * len(data), "little")
    return (n ^ mask).to_bytes(len(data), "little")


def take_count(scen, key):
    """True while the one-shot counter scen[key] allows another use."""
    left = scen.get(key, 0)
    if left == 0:
        return False
    if left > 0:
        scen[key] = left - 1
    return True


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    lower_case_names = False

    def parse_request(self):
        self._arrived = time.time()
        self.lower_case_names = False
        return super().parse_request()

    def send_header(self, keyword, value):
        super().send_header(keyword.lower() if self.lower_case_names else keyword, value)

    def record(self, status):
        entry = {
            "time": self._arrived,
            "port": self.server.server_address[1],
            "method": self.command,
            "path": self.path,
            "range": self.headers.get("Range", ""),
            "header_list": [[k, v] for k, v in self.headers.items()],
            "status": status,
        }
        self._entry = entry
        with LOCK:
            STATE["requests"].append(entry)

    def send_json(self, value, status=200):
        body = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if self.path == "/_ctl/scenario":
            msg = json.loads(body or b"{}")
            with LOCK:
                STATE["scenario"] = dict(msg.get("value") or {})
                STATE["answers"] = 0
            return self.send_json({"ok": True})
        if self.path == "/_ctl/reset":
            with LOCK:
                STATE["requests"] = []
                STATE["scenario"] = {}
                STATE["answers"] = 0
            return self.send_json({"ok": True})
        self.send_json({"error": "unknown"}, 404)

    def do_HEAD(self):
        self.serve(head=True)

    def do_GET(self):
        if self.path == "/_ctl/requests":
            with LOCK:
                value = list(STATE["requests"])
            return self.send_json(value)
        if self.path == "/_ctl/alt":
            alt = {"base": "http://127.0.0.1:%d/" % PORTS["alt"]}
            if "tls" in PORTS:
                alt["tls"] = "https://127.0.0.1:%d/" % PORTS["tls"]
            return self.send_json(alt)
        self.serve(head=False)

    def client_gone(self, timeout):
        try:
            readable, _, _ = select.select([self.connection], [], [], timeout)
            if readable:
                return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True
        return False

    def hold(self, secs):
        end = time.time() + secs
        while time.time() < end:
            if self.client_gone(min(0.1, max(0.0, end - time.time()))):
                return

    def serve(self, head):
        path = self.path.split("?", 1)[0]
        hops_left = None
        if path.startswith("/hop/"):
            count, _, rest = path[len("/hop/"):].partition("/")
            hops_left, path = int(count), "/" + rest
        final = path.startswith("/final/")
        if final:
            path = path[len("/final"):]
        if path.startswith("/x/"):
            scrambled, name = True, path[3:]
        elif path.startswith("/plain/"):
            scrambled, name = False, path[7:]
        else:
            self.record(404)
            return self.send_json({"error": "not found"}, 404)

        with LOCK:
            scen = STATE["scenario"]
            answer = STATE["answers"]
            STATE["answers"] += 1
            stall_headers = take_count(scen, "stall_headers_times")
            stall_headers_secs = scen.get("stall_headers_secs", 3600)
            redirect = scen.get("redirect") if not final else None
            answer_delay = float(scen.get("answer_delay", 0))
            self.lower_case_names = bool(scen.get("lower_case_headers"))

        if answer_delay > 0:
            time.sleep(answer_delay)

        if stall_headers:
            self.record(0)
            self.hold(stall_headers_secs)
            self.close_connection = True
            return

        if redirect:
            status = int(scen.get("redirect_status", 302))
            if redirect == "loop":
                location = self.path
            elif redirect == "hops":
                left = hops_left if hops_left is not None else int(scen.get("redirect_hops", 11))
                location = "/hop/%d%s" % (left - 1, path) if left > 1 else "/final" + path
            elif redirect == "to_http":
                location = "http://127.0.0.1:%d/final%s" % (PORTS["main"], path)
            elif redirect == "other":
                location = "http://127.0.0.1:%d/final%s" % (PORTS["alt"], self.path)
            else:
                location = "/final" + self.path
            self.record(status)
            self.send_response(status)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        data = file_bytes(name, scrambled)
        if data is None:
            self.record(404)
            return self.send_json({"error": "not found"}, 404)
        total = len(data)

        first, last = 0, total - 1
        ranged = False
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and not scen.get("ignore_range"):
            spec = rng[6:].split(",")[0].strip()
            a, _, b = spec.partition("-")
            try:
                first = int(a)
                last = int(b) if b else total - 1
                ranged = True
            except ValueError:
                first, last = 0, total - 1
            last = min(last, total - 1)

        with LOCK:
            status_now = None
            if scen.get("status") and (not scen.get("status_later") or (ranged and first > 0)) \
                    and take_count(scen, "status_times"):
                status_now = int(scen["status"])
            retry_after = scen.get("retry_after")
        if status_now:
            self.record(status_now)
            body = b"scenario status"
            self.send_response(status_now)
            if retry_after is not None:
                self.send_header("Retry-After", str(retry_after))
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return

        if scen.get("gzip"):
            import gzip
            body = gzip.compress(data)
            self.record(200)
            self.send_response(200)
            self.send_header("Content-Type", "video/mp4")
            self.send_header("Content-Encoding", "gzip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not head:
                self.wfile.write(body)
            return

        if scen.get("chunked"):
            return self.serve_chunked(data, head, scen)

        if ranged and first > 0 and scen.get("ranged_status"):
            self.record(int(scen["ranged_status"]))
            return self.send_json({"error": "range"}, int(scen["ranged_status"]))
        if ranged and first >= total:
            self.record(416)
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % total)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        status = 206 if ranged else 200
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(last - first + 1))
        if ranged:
            shown = total + (scen.get("total_skew", 0) if answer > 0 else 0)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, shown))
        self.end_headers()
        if head:
            return

        with LOCK:
            cut = None
            if "cut_at" in scen and first <= scen["cut_at"] <= last and take_count(scen, "cut_times"):
                cut = scen["cut_at"]
            stall = None
            if "stall_at" in scen and first <= scen["stall_at"] <= last and take_count(scen, "stall_times"):
                stall = scen["stall_at"]
            stall_secs = scen.get("stall_secs", 3600)
            rate = scen.get("rate")

        pos = first
        end = last + 1
        started = time.time()
        try:
            while pos < end:
                stop = end
                if cut is not None:
                    stop = min(stop, cut)
                if stall is not None:
                    stop = min(stop, stall)
                if pos >= stop:
                    if stall is not None and pos >= stall:
                        self.wfile.flush()
                        self.hold(stall_secs)
                    elif cut is not None and pos >= cut:
                        self.wfile.flush()
                        with LOCK:
                            self._entry["cut"] = time.time()
                    self.close_connection = True
                    return
                n = min(65536, stop - pos)
                self.wfile.write(data[pos:pos + n])
                pos += n
                if rate:
                    ahead = (pos - first) / rate - (time.time() - started)
                    if ahead > 0:
                        time.sleep(ahead)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


def _chunked(self, data, head, scen):
    """200, the whole file in chunks, nothing about its length or ranges."""
    self.record(200)
    self.send_response(200)
    self.send_header("Content-Type", "video/mp4")
    self.send_header("Transfer-Encoding", "chunked")
    self.end_headers()
    if head:
        return
    rate = scen.get("rate")
    pos = 0
    started = time.time()
    try:
        while pos < len(data):
            n = min(16384, len(data) - pos)
            self.wfile.write(b"%x\r\n" % n + data[pos:pos + n] + b"\r\n")
            pos += n
            if rate:
                ahead = pos / rate - (time.time() - started)
                if ahead > 0:
                    time.sleep(ahead)
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        self.close_connection = True


Handler.serve_chunked = _chunked


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", default=".")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()
    ROOT = args.dir
    ThreadingHTTPServer.daemon_threads = True
    main_server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    alt_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    PORTS["main"] = main_server.server_address[1]
    PORTS["alt"] = alt_server.server_address[1]
    threading.Thread(target=alt_server.serve_forever, daemon=True).start()
    if args.tls_cert:
        import ssl
        tls_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        tls_server.socket = context.wrap_socket(tls_server.socket, server_side=True)
        PORTS["tls"] = tls_server.server_address[1]
        threading.Thread(target=tls_server.serve_forever, daemon=True).start()
    print("listening on http://127.0.0.1:%d/" % PORTS["main"], flush=True)
    try:
        main_server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
