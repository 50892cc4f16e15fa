"""The site's page under /qt170/ and what the page reports back.

  GET  /qt170...            the files under site/, recorded as kind "site";
                            /qt170/passkey.html creates or uses a passkey
                            (site/passkey.js says how; open it under
                            http://localhost:PORT/, a passkey needs a host name)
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

  POST /qt170...           the same page, as a form's answer (a payment's
                            return comes back this way); recorded like a GET
  GET  /_ctl/foreign-page   a page for the other origin a test reaches the
                            site under (http://localhost:PORT/): it reports
                            to the page log ("foreign-up", "foreign-transport"
                            when it finds a web-channel transport, "foreign-
                            heard" for each message that reaches it, "foreign-
                            window-message" for each window message). Query:
                            touch=1 uses the transport in its first inline
                            script (sends the channel's start); post=URL sends
                            a form by POST to URL once it is up; forge=SECONDS
                            dispatches 200 forged pageshow, navigate and
                            navigateerror events every 100 ms for so long
  GET  /_ctl/site-picture   the site page's one picture (a 1x1 GIF)
  GET  /_ctl/no-content     204, nothing to show
  GET  /_ctl/attachment     a small file as an attachment

The scenario "site_hang" ({"seconds": s}) holds every GET of the page's
document under /qt170 that long: a navigation that does not finish.
The scenario "site_picture" ({"seconds": s, "times": n}) holds the site
page's picture that long, n times (every time without "times"): the page's
load goes on after its script has run.
The scenario "site_status" ({"status": 500, "times": n}) answers the page's
document with that status, n times (every time without "times").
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
    if handler.command == "POST":
        handler.read_body()
    hang = (ctx.scenario("site_hang") or {}).get("seconds")
    if hang and path.rstrip("/") == "/qt170":
        time.sleep(float(hang))
    if path.rstrip("/") == "/qt170" and _failing(ctx):
        status = int(ctx.scenario("site_status").get("status", 500))
        return handler.send_bytes(status, b"<h1>site unavailable</h1>", "text/html; charset=utf-8")
    return handler.site_file(path[len("/qt170"):])


def _failing(ctx):
    return _counted(ctx, "site_status")


def _counted(ctx, name):
    with ctx.lock:
        config = ctx.scenarios.get(name)
        if not config:
            return False
        times = config.get("times")
        if times is None:
            return True
        if times <= 0:
            return False
        config["times"] = times - 1
        return True


route("GET", "/qt170")(_serve_site)
route("HEAD", "/qt170")(_serve_site)
route("POST", "/qt170")(_serve_site)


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
    ctx.record({"kind": "site-redirect", "method": "GET", "path": handler.path})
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


_FOREIGN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>elsewhere</title>
<script>
(function () {
  var config = %s;
  function report(entry) {
    entry.origin = location.origin;
    navigator.sendBeacon('/_ctl/page-log', JSON.stringify(entry));
  }
  function hook(transport) {
    report({ event: 'foreign-transport' });
    transport.onmessage = function (message) {
      report({ event: 'foreign-heard', data: String(message && message.data).slice(0, 300) });
    };
  }
  window.addEventListener('message', function (event) {
    report({ event: 'foreign-window-message', data: String(JSON.stringify(event.data)).slice(0, 300) });
  }, true);
  report({ event: 'foreign-up', touch: config.touch });
  // Events any script can dispatch, as the engine's would look.
  if (config.forge) {
    var until = Date.now() + config.forge * 1000;
    var timer = setInterval(function () {
      for (var i = 0; i < 200; ++i) {
        if (i %% 3 === 0) window.dispatchEvent(new PageTransitionEvent('pageshow', { persisted: true }));
        else if (window.navigation) window.navigation.dispatchEvent(new Event(i %% 3 === 1 ? 'navigate' : 'navigateerror'));
      }
      if (Date.now() >= until) { clearInterval(timer); report({ event: 'foreign-forged' }); }
    }, 100);
  }
  if (config.touch && window.qt && qt.webChannelTransport) {
    hook(qt.webChannelTransport);
    qt.webChannelTransport.send(JSON.stringify({ type: 3, id: 0 }));
  }
  window.addEventListener('load', function () {
    if (!config.touch && window.qt && qt.webChannelTransport) hook(qt.webChannelTransport);
    report({ event: 'foreign-loaded' });
    if (config.post) {
      var form = document.createElement('form');
      form.method = 'POST';
      form.action = config.post;
      var field = document.createElement('input');
      field.name = 'paid';
      field.value = '1';
      form.appendChild(field);
      document.body.appendChild(form);
      setTimeout(function () { form.submit(); }, 300);
    }
  });
})();
</script></head>
<body><h1>Another origin</h1></body></html>
"""


@route("GET", "/_ctl/foreign-page")
def foreign_page(handler, ctx):
    from urllib.parse import parse_qs, urlsplit
    query = parse_qs(urlsplit(handler.path).query)
    config = {"touch": query.get("touch", ["0"])[0] == "1", "post": query.get("post", [""])[0],
              "forge": float(query.get("forge", ["0"])[0] or 0)}
    ctx.record({"kind": "foreign-page", "method": "GET", "path": handler.path})
    body = (_FOREIGN_PAGE % json.dumps(config).replace("</", "<\\/")).encode("utf-8")
    return handler.send_bytes(200, body, "text/html; charset=utf-8", {"Cache-Control": "no-store"})


@route("GET", "/_ctl/no-content")
def no_content(handler, ctx):
    ctx.record({"kind": "no-content", "method": "GET", "path": handler.path})
    return handler.send_bytes(204, b"", "text/plain")


@route("GET", "/_ctl/attachment")
def attachment(handler, ctx):
    ctx.record({"kind": "attachment", "method": "GET", "path": handler.path})
    return handler.send_bytes(200, b"attachment bytes\n", "application/octet-stream",
                              {"Content-Disposition": 'attachment; filename="report.bin"'})


_GIF = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
        b",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")


@route("GET", "/_ctl/site-picture")
def site_picture(handler, ctx):
    import time
    ctx.record({"kind": "site-picture", "method": "GET", "path": handler.path})
    if _counted(ctx, "site_picture"):
        time.sleep(float(ctx.scenario("site_picture").get("seconds", 0)))
    return handler.send_bytes(200, _GIF, "image/gif", {"Cache-Control": "no-store"})
