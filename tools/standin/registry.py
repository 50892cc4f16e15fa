"""Shared state and the registration points of the stand-in service.

Handler modules (files named handlers_*.py beside standin.py) import this
module and register:

    @api("cloud/get_video_url")          # POST /web_api/ by "request_type"
    def video_url(request, ctx): return {"code": "SUCCESS", ...}

    @route("GET", "/media/")             # any method, path prefix
    def media(handler, ctx): ...         # writes the whole HTTP answer itself

`ctx` is the Context below. Scenarios are set with POST /_ctl/scenario and read
with ctx.scenario(name); a handler decides what its own scenario keys mean.
"""
import threading
import time

API = {}
ROUTES = []  # (method, prefix, function), longest prefix wins


def api(request_type):
    def wrap(fn):
        API[request_type] = fn
        return fn
    return wrap


def route(method, prefix):
    def wrap(fn):
        ROUTES.append((method.upper(), prefix, fn))
        ROUTES.sort(key=lambda r: -len(r[1]))
        return fn
    return wrap


class Context:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.scenarios = {}
        self.media_dir = None
        self.base_url = ""
        self.store = {}  # free space for handler modules

    def record(self, entry):
        entry.setdefault("time", time.time())
        with self.lock:
            self.requests.append(entry)

    def snapshot(self):
        with self.lock:
            return list(self.requests)

    def set_scenario(self, name, value):
        with self.lock:
            if value is None:
                self.scenarios.pop(name, None)
            else:
                self.scenarios[name] = value

    def scenario(self, name):
        with self.lock:
            return self.scenarios.get(name)

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.scenarios.clear()


CTX = Context()
