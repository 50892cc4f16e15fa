"""Video bytes for the player and the downloader.

  GET|HEAD /media/<name>     the file under --media DIR, as it is
  GET|HEAD /media-x/<name>   the same file with every byte XOR 0x01 (served from
                             a scrambled copy made at the first GET of each
                             file version)

Ranges: "bytes=N-", "bytes=N-M" (M clamped to the end) and "bytes=-N" (the last
N bytes) answer 206 with "Content-Range: bytes a-b/total"; a start at or beyond
the end answers 416 with "Content-Range: bytes */total"; a Range header that is
not of these forms is ignored (200, whole file). A missing file answers 404.
Every answer carries "Accept-Ranges: bytes" and Content-Length (except under
close_delimited). Answers about a file carry its validators, as nginx forms
them: ETag '"<mtime ns hex>-<size hex>"' and Last-Modified (HTTP date of the
mtime); "If-Range" with a value that is neither the current ETag nor the
current Last-Modified makes the Range be ignored (200, whole file). Every request is recorded as
  {"kind": "media", "method", "path", "headers": {...}, "header_list": [[k, v], ...]}
("header_list" keeps the order and repeats the client sent).

Scenario: POST /_ctl/scenario {"name": "media", "value": {...}} applies to every
media request; keys combine:
  "full_200": true        ignore Range, answer 200 with the whole file
  "wrong_start": d        206 whose body and Content-Range start d bytes after
                          the asked start (d may be negative; true means 1)
  "total": n              claim n as the total in Content-Range ("/n"); "*": a
                          206 names no total ("/*", a 416 still names the real one)
  "content_length": text  send this Content-Length value instead (null: none);
                          the body and the close are as without it
  "cut_after": n          headers as normal, then close after n body bytes
  "close_delimited": n    no Content-Length, "Connection: close", close after n
                          body bytes (true or 0: after the whole range)
  "endless": true         status and Content-Range as normal, no Content-Length,
                          "Connection: close", then zero bytes past the range
                          until the client goes
  "zero_bytes": true      status and headers as normal but Content-Length 0 and
                          no body
  "short_by": n           Content-Length as normal, but the body stops n bytes
                          before the end of the file, then the connection closes
  "range_416": true       answer 416 with "Content-Range: bytes */total" (the
                          claimed total) whatever was asked
  "stall": s              send the headers, then nothing for s seconds before the
                          body (true or a negative number: until the client goes)
  "rate": n               send the body at about n bytes per second
  "require_header": {"key": k, "value": v}
                          403 unless the request has header k with value v
  "status": n             answer status n with a short text body
  "retry_after": text     with "status": a Retry-After header of this value
  "no_validators": true   send neither ETag nor Last-Modified
  "no_etag": true         send Last-Modified only
  "ignore_if_range": true honour Range whatever If-Range says
  "apache": true          validators as apache gives them for a file modified
                          "now": a weak ETag 'W/"..."' and Last-Modified equal
                          to the answer's Date; If-Range then never matches
                          (a weak tag or a date that is not a second older
                          than Date cannot), so any If-Range gets 200
  "bare_416": true        a refused range answers 416 without Content-Range
                          (as apache and lighttpd do)
  "gzip": true            ignore Range, answer 200 with the whole file
                          gzip-compressed and "Content-Encoding: gzip"
  "match": text           apply only to request paths containing text
  "header": {"key": k, "value": v}
                          apply only to requests with header k of value v
  "method": m             apply only to requests of method m ("GET", "HEAD")
  "lower_case_headers": true
                          name every header of the answer in lower case
  "times": n              apply to the next n matching requests only, then the
                          scenario clears itself
  "sequence": [s1, s2, ...]
                          each element a scenario of its own ("method" and
                          "match" included) for one request: a request that
                          matches the first element takes it, others take
                          nothing; the scenario clears itself after the last
"""
import atexit
import email.utils
import gzip
import os
import select
import shutil
import tempfile
import threading
import time
from urllib.parse import unquote, urlsplit

from registry import CTX, route

CHUNK = 256 * 1024
XOR_TABLE = bytes(b ^ 0x01 for b in range(256))

# /media-x/ answers from a scrambled copy made once per file version, so both
# prefixes cost the server the same per byte (benchmarks compare them).
_COPY_LOCK = threading.Lock()
_COPIES = {}
_COPY_DIR = None


def _scrambled_copy(full):
    global _COPY_DIR
    st = os.stat(full)
    key = (full, st.st_mtime_ns, st.st_size)
    with _COPY_LOCK:
        path = _COPIES.get(key)
        if path and os.path.exists(path):
            return path
        if _COPY_DIR is None:
            _COPY_DIR = tempfile.mkdtemp(prefix="standin-media-x-")
            atexit.register(shutil.rmtree, _COPY_DIR, True)
        path = os.path.join(_COPY_DIR, "%d.bin" % len(_COPIES))
        with open(full, "rb") as src, open(path + ".part", "wb") as dst:
            while True:
                data = src.read(1 << 20)
                if not data:
                    break
                dst.write(data.translate(XOR_TABLE))
        os.replace(path + ".part", path)
        _COPIES[key] = path
        return path


def _applies(scen, path, method, headers):
    if scen.get("match") and scen["match"] not in path:
        return False
    if scen.get("method") and scen["method"].upper() != method:
        return False
    want = scen.get("header")
    if isinstance(want, dict) and headers.get(want.get("key", "")) != want.get("value"):
        return False
    return True


def _take_scenario(ctx, path, method, headers):
    """The media scenario for this request, counting down one-shot ones."""
    with ctx.lock:
        scen = ctx.scenarios.get("media")
        if not isinstance(scen, dict):
            return {}
        if isinstance(scen.get("sequence"), list):
            steps = scen["sequence"]
            step = steps[0] if steps and isinstance(steps[0], dict) else {}
            if not _applies(step, path, method, headers):
                return {}
            if len(steps) <= 1:
                ctx.scenarios.pop("media", None)
            else:
                ctx.scenarios["media"] = dict(scen, sequence=steps[1:])
            return dict(step)
        if not _applies(scen, path, method, headers):
            return {}
        if "times" in scen:
            left = int(scen["times"])
            if left <= 0:
                ctx.scenarios.pop("media", None)
                return {}
            if left == 1:
                ctx.scenarios.pop("media", None)
            else:
                ctx.scenarios["media"] = dict(scen, times=left - 1)
        return dict(scen)


def _parse_range(value, total):
    """(start, end inclusive) or "unsatisfiable" or None for no usable range."""
    if not value:
        return None
    value = value.strip()
    if not value.startswith("bytes=") or "," in value:
        return None
    first, sep, last = value[len("bytes="):].strip().partition("-")
    if not sep:
        return None
    first, last = first.strip(), last.strip()
    try:
        if first == "":
            if not last:
                return None
            n = int(last)
            if n <= 0:
                return "unsatisfiable"
            return (max(0, total - n), total - 1) if total > 0 else "unsatisfiable"
        start = int(first)
        end = int(last) if last else total - 1
    except ValueError:
        return None
    if start < 0 or (last and end < start):
        return None
    if start >= total:
        return "unsatisfiable"
    return (start, min(end, total - 1))


def _client_gone(handler, timeout):
    """Waits up to timeout seconds; True when the client closed its side."""
    try:
        readable, _, _ = select.select([handler.connection], [], [], timeout)
        if readable:
            return handler.connection.recv(1, 0x02) == b""  # MSG_PEEK
    except OSError:
        return True
    return False


def _serve(handler, ctx, prefix, scramble):
    url_path = urlsplit(handler.path).path
    entry = {"kind": "media", "method": handler.command, "path": handler.path,
             "headers": dict(handler.headers.items()),
             "header_list": [[k, v] for k, v in handler.headers.items()]}
    ctx.record(entry)
    scen = _take_scenario(ctx, handler.path, handler.command, handler.headers)
    handler.lower_case_names = bool(scen.get("lower_case_headers"))

    req = scen.get("require_header")
    if isinstance(req, dict) and handler.headers.get(req.get("key", "")) != req.get("value"):
        return handler.send_bytes(403, b"forbidden", "text/plain", {"Accept-Ranges": "bytes"})
    if scen.get("status"):
        extra = {"Accept-Ranges": "bytes"}
        if scen.get("retry_after") is not None:
            extra["Retry-After"] = str(scen["retry_after"])
        return handler.send_bytes(int(scen["status"]), b"scenario status", "text/plain", extra)

    name = unquote(url_path[len(prefix):])
    base = os.path.realpath(ctx.media_dir) if ctx.media_dir else None
    full = os.path.realpath(os.path.join(base, name)) if base and name else None
    if not full or not full.startswith(base + os.sep) or not os.path.isfile(full):
        return handler.send_bytes(404, b"not found", "text/plain", {"Accept-Ranges": "bytes"})

    st = os.stat(full)
    total = st.st_size
    validators = []
    apache = bool(scen.get("apache"))
    if not scen.get("no_validators"):
        if not scen.get("no_etag"):
            validators.append(("ETag", ('W/"%x-%x"' if apache else '"%x-%x"') % (st.st_mtime_ns, total)))
        modified = time.time() if apache else st.st_mtime
        validators.append(("Last-Modified", email.utils.formatdate(modified, usegmt=True)))
    if_range = handler.headers.get("If-Range")
    stale = (if_range is not None and not scen.get("ignore_if_range")
             and (apache or if_range.strip() not in [v for _, v in validators]))

    if scen.get("gzip"):
        with open(_scrambled_copy(full) if scramble else full, "rb") as f:
            body = gzip.compress(f.read())
        extra = dict(validators, **{"Content-Encoding": "gzip", "Accept-Ranges": "bytes"})
        return handler.send_bytes(200, body, "video/mp4", extra)

    rng = None if scen.get("full_200") or stale else _parse_range(handler.headers.get("Range"), total)
    claimed_total = scen["total"] if "total" in scen else total
    claimed_total = "*" if claimed_total == "*" else int(claimed_total)
    if rng == "unsatisfiable" or scen.get("range_416"):
        extra = {"Accept-Ranges": "bytes"}
        if not scen.get("bare_416"):
            extra["Content-Range"] = "bytes */%d" % (total if claimed_total == "*" else claimed_total)
        return handler.send_bytes(416, b"", "text/plain", extra)

    headers = [("Content-Type", "video/mp4"), ("Accept-Ranges", "bytes")] + validators
    if rng is None:
        status, start, end = 200, 0, total - 1
    else:
        status, (start, end) = 206, rng
        shift = scen.get("wrong_start")
        if shift:
            shift = 1 if shift is True else int(shift)
            start = min(max(0, start + shift), max(0, total - 1))
            end = max(end, start)
        cap = scen.get("range_cap")
        if cap:
            end = min(end, start + int(cap) - 1)  # a server that caps its ranges
        headers.append(("Content-Range", "bytes %d-%d/%s" % (start, end, claimed_total)))
    length = max(0, end - start + 1)

    send_len = length
    delimited = "close_delimited" in scen and scen["close_delimited"] is not False
    endless = bool(scen.get("endless"))  # a body past its range, until the client goes
    if endless:
        headers.append(("Connection", "close"))
    elif scen.get("zero_bytes"):
        send_len = 0
        headers.append(("Content-Length", "0"))
    elif delimited:
        n = scen["close_delimited"]
        if n is not True and int(n) > 0:
            send_len = min(send_len, int(n))
        headers.append(("Connection", "close"))
    elif "content_length" in scen:
        if scen["content_length"] is not None:
            headers.append(("Content-Length", str(scen["content_length"])))
        headers.append(("Connection", "close"))
    else:
        headers.append(("Content-Length", str(length)))
    short_by = scen.get("short_by")
    if short_by:
        send_len = max(0, min(send_len, total - int(short_by) - start))
    cut = scen.get("cut_after")
    if cut is not None and cut is not False:
        send_len = min(send_len, int(cut))

    handler.send_response(status)
    for k, v in headers:
        handler.send_header(k, v)
    handler.end_headers()
    if handler.command == "HEAD":
        if delimited:
            handler.drop_connection()
        return
    handler.wfile.flush()

    stall = scen.get("stall")
    if stall is not None and stall is not False:
        forever = stall is True or float(stall) < 0
        until = None if forever else time.monotonic() + float(stall)
        while until is None or time.monotonic() < until:
            wait = 0.2 if until is None else min(0.2, max(0.0, until - time.monotonic()))
            if _client_gone(handler, wait):
                return handler.drop_connection()

    if endless:
        filler = b"\0" * CHUNK
        try:
            while True:
                handler.wfile.write(filler)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return handler.drop_connection()

    rate = float(scen.get("rate") or 0)
    chunk = CHUNK if rate <= 0 else max(1, min(CHUNK, int(rate / 20)))
    began = time.monotonic()
    sent = 0
    source = _scrambled_copy(full) if scramble else full
    try:
        with open(source, "rb") as f:
            f.seek(start)
            while sent < send_len:
                data = f.read(min(chunk, send_len - sent))
                if not data:
                    break
                handler.wfile.write(data)
                sent += len(data)
                if rate > 0:
                    handler.wfile.flush()
                    ahead = sent / rate - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
        handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        handler.close_connection = True
        return
    if delimited or "content_length" in scen or (send_len < length and not scen.get("zero_bytes")):
        handler.drop_connection()


@route("GET", "/media/")
def media_get(handler, ctx):
    _serve(handler, ctx, "/media/", False)


@route("HEAD", "/media/")
def media_head(handler, ctx):
    _serve(handler, ctx, "/media/", False)


@route("GET", "/media-x/")
def media_x_get(handler, ctx):
    _serve(handler, ctx, "/media-x/", True)


@route("HEAD", "/media-x/")
def media_x_head(handler, ctx):
    _serve(handler, ctx, "/media-x/", True)
