#!/usr/bin/python3
"""Acts on another process's top-level windows on the X display, as a person
would: closes a window through the window-manager close request, or presses
a key in it. Uses libX11 through ctypes (no extra packages).

  xwindows.py list  PID
  xwindows.py close PID --min-size 400x300      close the windows of that minimum size
  xwindows.py key   PID --title TEXT --key Return
  xwindows.py list-viewable PID [--min-size WxH] [--title TEXT]

Exits 0 when at least one window matched, 1 otherwise.
"""
import argparse
import ctypes
import ctypes.util
import sys

X = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class XKeyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("root", Window), ("subwindow", Window),
                ("time", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int), ("x_root", ctypes.c_int),
                ("y_root", ctypes.c_int), ("state", ctypes.c_uint), ("keycode", ctypes.c_uint),
                ("same_screen", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("xkey", XKeyEvent),
                ("pad", ctypes.c_long * 24)]


X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XInternAtom.restype = Atom
X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
X.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                         ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
X.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                 Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_void_p)]
X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
X.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
X.XKeysymToKeycode.restype = ctypes.c_ubyte
X.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XStringToKeysym.restype = ctypes.c_ulong
X.XStringToKeysym.argtypes = [ctypes.c_char_p]
X.XFree.argtypes = [ctypes.c_void_p]
X.XFlush.argtypes = [ctypes.c_void_p]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

ClientMessage, KeyPress, KeyRelease = 33, 2, 3
IsViewable = 2


def prop(d, w, name, kind):
    atom = X.XInternAtom(d, name, False)
    actual, fmt = Atom(), ctypes.c_int()
    n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    if X.XGetWindowProperty(d, w, atom, 0, 1024, False, 0, ctypes.byref(actual), ctypes.byref(fmt),
                            ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
        return None
    try:
        if kind == "text":
            return ctypes.string_at(data, n.value).decode("utf-8", "replace")
        return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[:n.value])
    finally:
        X.XFree(data)


def windows(d, pid):
    root = X.XDefaultRootWindow(d)
    r, p, kids, n = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not X.XQueryTree(d, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n)):
        return []
    found = []
    for i in range(n.value):
        w = kids[i]
        pids = prop(d, w, b"_NET_WM_PID", "long")
        if not pids or pids[0] != pid:
            continue
        attrs = XWindowAttributes()
        X.XGetWindowAttributes(d, w, ctypes.byref(attrs))
        hints = prop(d, w, b"WM_NORMAL_HINTS", "long") or []
        min_size = (hints[5], hints[6]) if len(hints) > 6 and hints[0] & (1 << 4) else None
        found.append({"id": w, "viewable": attrs.map_state == IsViewable,
                      "name": prop(d, w, b"_NET_WM_NAME", "text") or prop(d, w, b"WM_NAME", "text") or "",
                      "min": min_size, "size": (attrs.width, attrs.height)})
    if kids:
        X.XFree(kids)
    return found


def close(d, w):
    ev = XEvent()
    ev.xclient.type = ClientMessage
    ev.xclient.window = w
    ev.xclient.message_type = X.XInternAtom(d, b"WM_PROTOCOLS", False)
    ev.xclient.format = 32
    ev.xclient.l[0] = X.XInternAtom(d, b"WM_DELETE_WINDOW", False)
    ev.xclient.l[1] = 0  # CurrentTime
    X.XSendEvent(d, w, False, 0, ctypes.byref(ev))


def key(d, w, name):
    code = X.XKeysymToKeycode(d, X.XStringToKeysym(name.encode()))
    for kind in (KeyPress, KeyRelease):
        ev = XEvent()
        ev.xkey.type = kind
        ev.xkey.window = w
        ev.xkey.root = X.XDefaultRootWindow(d)
        ev.xkey.keycode = code
        ev.xkey.same_screen = 1
        X.XSendEvent(d, w, True, 1 if kind == KeyPress else 2, ctypes.byref(ev))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["list", "list-viewable", "close", "key"])
    ap.add_argument("pid", type=int)
    ap.add_argument("--min-size")
    ap.add_argument("--title")
    ap.add_argument("--key", default="Return")
    args = ap.parse_args()
    d = X.XOpenDisplay(None)
    if not d:
        print("no display", file=sys.stderr)
        return 2
    matched = 0
    for win in windows(d, args.pid):
        if args.command == "list":
            print(ascii(win))
            matched += 1
            continue
        if not win["viewable"]:
            continue
        if args.min_size and win["min"] != tuple(int(v) for v in args.min_size.split("x")):
            continue
        if args.title and args.title not in win["name"]:
            continue
        if args.command == "close":
            close(d, win["id"])
        elif args.command == "key":
            key(d, win["id"], args.key)
        print("%s 0x%x %s" % (args.command, win["id"], ascii(win["name"])))
        matched += 1
    X.XSync(d, False)
    return 0 if matched else 1


if __name__ == "__main__":
    sys.exit(main())
