#!/usr/bin/python3
"""Local stand-in for the video service, used by the tests and the demo run.

    python3 tools/standin/standin.py --port 0 [--media DIR]
    python3 tools/standin/standin.py --port 17170 --or-free-port [--media DIR]

prints "listening on http://127.0.0.1:PORT/" as its first line (with
--or-free-port, a port that is taken gives way to a free one, said on stderr),
then serves:
  POST /web_api/        the JSON API in the wire form, by "request_type"
  POST /access_data/    plain JSON statistics, recorded
  GET  /qt170/...       the site's page (files under site/)
  GET  /_ctl/requests   every request so far (API bodies decrypted)
  POST /_ctl/scenario   {"name": ..., "value": ...} switches a behaviour
  POST /_ctl/reset      forgets requests and scenarios
and whatever the handlers_*.py modules beside this file register.

API scenarios (name = the request_type):
  {"code": "FAIL"}        reply with that code
  {"drop_field": "x"}     reply without field x
  {"garbage": true}       reply with a body that is not the wire form
  {"http_status": 500}    plain HTTP error
  {"drop": true}          close the connection without an answer
  {"hang": seconds}       wait before answering
  {"reply": {...}}        reply with exactly this object
  {"endless": true}       answer 200 with a body that never ends
Statistics: the scenario "access_data" takes "http_status" and "endless".
"""
import argparse
import glob
import importlib
import json
import mimetypes
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import wire  # noqa: E402
from registry import API, CTX, ROUTES  # noqa: E402

SITE_DIR = os.path.join(HERE, "site")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuenloraStandin/1"

    def log_message(self, fmt, *args):  # keep test output quiet
        if os.environ.get("STANDIN_VERBOSE"):
            sys.stderr.write("standin: " + fmt % args + "\n")

    # Header names are case-insensitive; a scenario may have this request's
    # answer name them in lower case, as HTTP/2 servers and proxies do.
    lower_case_names = False

    def send_header(self, keyword, value):
        super().send_header(keyword.lower() if self.lower_case_names else keyword, value)

    def parse_request(self):
        self.lower_case_names = False
        return super().parse_request()

    # -- helpers for handler modules --------------------------------------
    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def send_bytes(self, status, body, content_type="application/octet-stream", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status, obj):
        self.send_bytes(status, json.dumps(obj, ensure_ascii=False).encode("utf-8"),
                        "application/json; charset=utf-8")

    def send_endless(self, content_type="application/octet-stream"):
        """200 with a body without length that goes on until the client leaves."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        chunk = b"A" * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def drop_connection(self):
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    # -- dispatch ----------------------------------------------------------
    def dispatch(self):
        path = urlsplit(self.path).path
        for method, prefix, fn in ROUTES:
            if (method == self.command or method == "*") and path.startswith(prefix):
                return fn(self, CTX)
        if self.command == "POST" and path.startswith("/web_api/"):
            return self.api_request()
        if self.command == "POST" and path.startswith("/access_data/"):
            return self.stats_request()
        if self.command == "GET" and path == "/_ctl/requests":
            return self.send_json(200, CTX.snapshot())
        if self.command == "POST" and path == "/_ctl/scenario":
            body = json.loads(self.read_body() or b"{}")
            CTX.set_scenario(body["name"], body.get("value"))
            return self.send_json(200, {"ok": True})
        if self.command == "POST" and path == "/_ctl/reset":
            self.read_body()
            CTX.reset()
            return self.send_json(200, {"ok": True})
        if self.command in ("GET", "HEAD") and path.startswith("/qt170"):
            return self.site_file(path[len("/qt170"):])
        self.send_bytes(404, b"not found", "text/plain")

    def do_GET(self):
        self.dispatch()

    def do_HEAD(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def site_file(self, rel):
        rel = rel.lstrip("/") or "index.html"
        full = os.path.realpath(os.path.join(SITE_DIR, rel))
        if not full.startswith(os.path.realpath(SITE_DIR)) or not os.path.isfile(full):
            return self.send_bytes(404, b"not found", "text/plain")
        with open(full, "rb") as f:
            data = f.read()
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        if ctype.startswith("text/") or ctype.endswith("javascript"):
            ctype += "; charset=utf-8"
        self.send_bytes(200, data, ctype)

    def api_request(self):
        raw = self.read_body()
        entry = {"kind": "api", "path": self.path, "headers": dict(self.headers.items())}
        try:
            request = wire.decrypt_json(raw)
        except Exception as exc:  # a client bug: keep it visible in the record
            entry.update(error="undecryptable: %s" % exc, raw=raw.decode("latin-1"))
            CTX.record(entry)
            return self.send_bytes(400, b"bad request", "text/plain")
        entry["body"] = request
        CTX.record(entry)
        rtype = request.get("request_type", "")
        scen = CTX.scenario(rtype) or {}
        if scen.get("hang"):
            time.sleep(float(scen["hang"]))
        if scen.get("drop"):
            return self.drop_connection()
        if scen.get("http_status"):
            return self.send_bytes(int(scen["http_status"]), b"error", "text/plain")
        if scen.get("garbage"):
            return self.send_bytes(200, b"<html>not the wire form</html>", "text/html")
        if scen.get("endless"):
            return self.send_endless("text/plain")
        if "reply" in scen:
            reply = scen["reply"]
        else:
            fn = API.get(rtype)
            reply = fn(request, CTX) if fn else {"code": "SUCCESS"}
        if "code" in scen:
            reply = dict(reply, code=scen["code"])
        if scen.get("drop_field"):
            reply = {k: v for k, v in reply.items() if k != scen["drop_field"]}
        self.send_bytes(200, wire.encrypt_json(reply), "text/plain")

    def stats_request(self):
        raw = self.read_body()
        entry = {"kind": "stats", "path": self.path, "headers": dict(self.headers.items())}
        try:
            entry["body"] = json.loads(raw.decode("utf-8"))
        except Exception:
            entry["raw"] = raw.decode("latin-1")
        CTX.record(entry)
        scen = CTX.scenario("access_data") or {}
        if scen.get("http_status"):
            return self.send_bytes(int(scen["http_status"]), b"error", "text/plain")
        if scen.get("endless"):
            return self.send_endless("application/json")
        self.send_json(200, {"code": "SUCCESS"})


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up (time-outs, aborted streams) are normal here.
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def load_handler_modules():
    for path in sorted(glob.glob(os.path.join(HERE, "handlers_*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--or-free-port", action="store_true",
                        help="when --port is taken, listen on a free port instead (and say so on stderr)")
    parser.add_argument("--media", default=None, help="folder served under /media/ and /media-x/")
    args = parser.parse_args()
    CTX.media_dir = os.path.abspath(args.media) if args.media else None
    load_handler_modules()
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as exc:
        if not args.or_free_port or args.port == 0:
            raise
        server = Server(("127.0.0.1", 0), Handler)
        print("port %d cannot be used (%s): listening on the free port %d instead; the site's origin differs "
              "from the last run, so the client shows it signed out"
              % (args.port, exc.strerror or exc, server.server_address[1]), file=sys.stderr, flush=True)
    CTX.base_url = "http://127.0.0.1:%d/" % server.server_address[1]
    print("listening on " + CTX.base_url, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
