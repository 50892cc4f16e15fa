"""Images for the pop-ups and the episode panel's badges.

  GET|HEAD /cloud/<...>_img.png      a tier badge (the four default badge paths)
  GET|HEAD /img/<name>.png           a PNG; query w, h (pixels, default 64) and
                                     c (RRGGBB or RRGGBBAA, default from the name)
  GET|HEAD /img-redirect/<name>.png  302 to /img/<name>.png with the same query
  GET|HEAD /img-broken/<name>        200 image/png whose bytes are no image
  GET      /web_api/pay.php          a small payment page that echoes its query

Every request is recorded as {"kind": "image", "method", "path", "headers"}
(the payment page as {"kind": "pay", "path", "query": {...}}).

Scenario: POST /_ctl/scenario {"name": "images", "value": {...}}; keys combine:
  "status": n      answer status n with a short text body
  "endless": true  answer 200 image/png with a body that never ends
  "hang": s        wait s seconds before answering
  "match": text    apply only to request paths containing text
"""
import hashlib
import html
import json
import struct
import time
import zlib
from urllib.parse import parse_qs, urlsplit

from registry import CTX, route


def make_png(width, height, rgba):
    """A solid-colour RGBA PNG built with zlib and struct."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    row = b"\x00" + bytes(rgba) * width
    raw = row * height
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def _colour(text, name):
    if text:
        try:
            value = bytes.fromhex(text)
            if len(value) == 3:
                return tuple(value) + (255,)
            if len(value) == 4:
                return tuple(value)
        except ValueError:
            pass
    digest = hashlib.md5(name.encode("utf-8")).digest()
    return (digest[0], digest[1], digest[2], 255)


def _size(query, key, default=64):
    try:
        value = int(query.get(key, [default])[0])
    except ValueError:
        return default
    return max(1, min(value, 2048))


def _begin(handler, ctx):
    """Records the request; answers from the scenario and returns True when it did."""
    parts = urlsplit(handler.path)
    ctx.record({"kind": "image", "method": handler.command, "path": handler.path,
                "headers": dict(handler.headers.items())})
    scen = ctx.scenario("images") or {}
    if scen.get("match") and scen["match"] not in parts.path:
        return False
    if scen.get("hang"):
        time.sleep(float(scen["hang"]))
    if scen.get("status"):
        handler.send_bytes(int(scen["status"]), b"error", "text/plain")
        return True
    if scen.get("endless"):
        handler.send_endless("image/png")
        return True
    return False


def _png_answer(handler, name, query):
    png = make_png(_size(query, "w"), _size(query, "h"), _colour(query.get("c", [""])[0], name))
    handler.send_bytes(200, png, "image/png")


@route("*", "/cloud/")
def badge(handler, ctx):
    if _begin(handler, ctx):
        return
    parts = urlsplit(handler.path)
    if not parts.path.endswith("_img.png") or handler.command not in ("GET", "HEAD"):
        return handler.send_bytes(404, b"not found", "text/plain")
    query = parse_qs(parts.query)
    query.setdefault("w", ["48"])
    query.setdefault("h", ["20"])
    _png_answer(handler, parts.path, query)


@route("*", "/img/")
def image(handler, ctx):
    if _begin(handler, ctx):
        return
    parts = urlsplit(handler.path)
    name = parts.path[len("/img/"):]
    if not name.endswith(".png") or handler.command not in ("GET", "HEAD"):
        return handler.send_bytes(404, b"not found", "text/plain")
    _png_answer(handler, name, parse_qs(parts.query))


@route("*", "/img-redirect/")
def image_redirect(handler, ctx):
    if _begin(handler, ctx):
        return
    parts = urlsplit(handler.path)
    target = "/img/" + parts.path[len("/img-redirect/"):]
    if parts.query:
        target += "?" + parts.query
    handler.send_bytes(302, b"", "text/plain", {"Location": target})


@route("*", "/img-broken/")
def image_broken(handler, ctx):
    if _begin(handler, ctx):
        return
    handler.send_bytes(200, b"these bytes are not a picture", "image/png")


@route("GET", "/web_api/pay.php")
def pay_page(handler, ctx):
    parts = urlsplit(handler.path)
    query = {k: v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
    ctx.record({"kind": "pay", "path": handler.path, "query": query})
    rows = "".join("<tr><th>%s</th><td>%s</td></tr>" % (html.escape(k), html.escape(v))
                   for k, v in sorted(query.items()))
    page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>pay</title></head>"
            "<body><h1>Payment</h1><table>%s</table>"
            "<script>window.payQuery = %s;</script></body></html>") % (rows, json.dumps(query).replace("</", "<\\/"))
    handler.send_bytes(200, page.encode("utf-8"), "text/html; charset=utf-8")
