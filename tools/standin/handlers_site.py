"""The site's page under /qt170/ and what the page reports back.

  GET  /qt170...            the files under site/, recorded as kind "site"
  POST /_ctl/page-log       the page appends one entry (or a list of entries):
                            signals it received from "CoreId" and "bridge",
                            the properties it read, the results of its calls
  GET  /_ctl/page-log       every entry so far, in arrival order
  POST /_ctl/page-log/clear forgets them
  GET  /_ctl/page-autorun   what the page runs once its channel is up: the
                            value of the scenario "site_autorun", e.g.
                            {"actions": [{"object": "CoreId",
                                          "method": "on_toQtString",
                                          "args": ["hello"]},
                                         {"route": "#/trans"},
                                         {"wait": 200}]}
  POST /_ctl/page-commands  queues actions of the same form for a page that
                            is already up: {"actions": [...]}
  GET  /_ctl/page-commands  the page takes the queued actions (and they go)
  GET  /_ctl/site-redirect?to=URL   302 to URL
  GET  /_ctl/page-sweep.js  the page's first script: empty, or with the
                            scenario "site_sweep" ({"messages": [...]}) the
                            sweeper (site/sweep.js) that sends those raw
                            web-channel messages for as long as it lives

The scenario "site_hang" ({"seconds": s}) holds every GET of the page's
document under /qt170 that long: a navigation that does not finish.
"""
import json

from registry import CTX, route

_LOG_KEY = "page_log"


def _log():
    return CTX.store.setdefault(_LOG_KEY, [])


def _serve_site(handler, ctx):
    import time
    from urllib.parse import urlsplit
    path = urlsplit(handler.path).path
    ctx.record({"kind": "site", "method": handler.command, "path": handler.path})
    hang = (ctx.scenario("site_hang") or {}).get("seconds")
    if hang and path.rstrip("/") == "/qt170":
        time.sleep(float(hang))
    return handler.site_file(path[len("/qt170"):])


route("GET", "/qt170")(_serve_site)
route("HEAD", "/qt170")(_serve_site)


@route("POST", "/_ctl/page-log")
def page_log_post(handler, ctx):
    body = handler.read_body()
    try:
        entry = json.loads(body.decode("utf-8") or "null")
    except ValueError:
        return handler.send_json(400, {"ok": False, "error": "not JSON"})
    entries = entry if isinstance(entry, list) else [entry]
    with ctx.lock:
        _log().extend(e for e in entries if e is not None)
    return handler.send_json(200, {"ok": True})


@route("POST", "/_ctl/page-log/clear")
def page_log_clear(handler, ctx):
    handler.read_body()
    with ctx.lock:
        _log().clear()
    return handler.send_json(200, {"ok": True})


@route("GET", "/_ctl/page-log")
def page_log_get(handler, ctx):
    with ctx.lock:
        entries = list(_log())
    return handler.send_json(200, entries)


@route("GET", "/_ctl/page-autorun")
def page_autorun(handler, ctx):
    return handler.send_json(200, ctx.scenario("site_autorun") or {"actions": []})


_COMMANDS_KEY = "page_commands"


@route("POST", "/_ctl/page-commands")
def page_commands_post(handler, ctx):
    body = handler.read_body()
    try:
        actions = json.loads(body.decode("utf-8") or "{}").get("actions", [])
    except (ValueError, AttributeError):
        return handler.send_json(400, {"ok": False, "error": "not JSON"})
    with ctx.lock:
        ctx.store.setdefault(_COMMANDS_KEY, []).extend(actions)
    return handler.send_json(200, {"ok": True})


@route("GET", "/_ctl/page-commands")
def page_commands_get(handler, ctx):
    with ctx.lock:
        actions = ctx.store.pop(_COMMANDS_KEY, [])
    return handler.send_json(200, {"actions": actions})


@route("GET", "/_ctl/site-redirect")
def site_redirect(handler, ctx):
    from urllib.parse import parse_qs, urlsplit
    target = parse_qs(urlsplit(handler.path).query).get("to", [""])[0]
    return handler.send_bytes(302, b"", "text/plain", {"Location": target})


@route("GET", "/_ctl/page-sweep.js")
def page_sweep(handler, ctx):
    import os
    config = ctx.scenario("site_sweep")
    body = b""
    if config:
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "site", "sweep.js"), "rb") as f:
            body = f.read().rstrip() + b"(" + json.dumps(config).encode("utf-8") + b");\n"
    return handler.send_bytes(200, body, "text/javascript; charset=utf-8", {"Cache-Control": "no-store"})
