"""Real key presses into one program's window through the X test extension."""

import ctypes
import os
import subprocess
import time

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XInternAtom.restype = ctypes.c_ulong
_x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

_REVERT_TO_PARENT = 2

# A window can go between the listing and a look at it (a program ending): Xlib's default handler would
# end the test for that, so errors are ignored and the calls simply find nothing.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_x11.XSetErrorHandler(_ignore_errors)


def child_pids(parent):
    """The processes whose parent is `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent:
            found.append(int(entry))
    return found


class Keyboard:
    """The display's keyboard, aimed at the top-level window of one process."""

    def __init__(self):
        self.display = _x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.window = None

    def _window_pid(self, window):
        atom = _x11.XInternAtom(self.display, b"_NET_WM_PID", 1)
        if not atom:
            return None
        kind, form, count, rest = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if _x11.XGetWindowProperty(self.display, window, atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(form),
                                   ctypes.byref(count), ctypes.byref(rest), ctypes.byref(data)) != 0:
            return None
        try:
            if count.value != 1 or not data.value:
                return None
            return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
        finally:
            if data.value:
                _x11.XFree(data)

    def _top_levels(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        _x11.XQueryTree(self.display, _x11.XDefaultRootWindow(self.display), ctypes.byref(root), ctypes.byref(parent),
                        ctypes.byref(children), ctypes.byref(count))
        try:
            return [children[i] for i in range(count.value)]
        finally:
            if children:
                _x11.XFree(children)

    def locate(self, pid, shown=True):
        """Finds a top-level window of the process without touching the focus: its shown main window, or
        with `shown` False an unmapped one, which is GDK's client leader (it carries the process id from the
        toolkit's start on, before the main window exists)."""
        for window in reversed(self._top_levels()):
            if self._window_pid(window) != pid:
                continue
            info = subprocess.run(["xwininfo", "-id", hex(window)], capture_output=True, text=True).stdout
            if ("IsViewable" in info) == shown:
                self.window = window
                return True
        return False

    def aim_at(self, pid):
        """Gives the X input focus to the process's top-level window; False while it has none yet."""
        windows = [window for window in self._top_levels() if self._window_pid(window) == pid]
        if not windows:
            return False
        self.window = windows[-1]
        _x11.XRaiseWindow(self.display, self.window)
        _x11.XSetInputFocus(self.display, self.window, _REVERT_TO_PARENT, 0)
        _x11.XSync(self.display, 0)
        return True

    def _code(self, keysym):
        code = _x11.XKeysymToKeycode(self.display, _x11.XStringToKeysym(keysym.encode()))
        if not code:
            raise RuntimeError(f"no key code for {keysym}")
        return code

    def down(self, keysym):
        _xtst.XTestFakeKeyEvent(self.display, self._code(keysym), 1, 0)
        _x11.XFlush(self.display)

    def up(self, keysym):
        _xtst.XTestFakeKeyEvent(self.display, self._code(keysym), 0, 0)
        _x11.XFlush(self.display)

    def press(self, *keysyms, hold=0.03):
        """Presses the keys in order (modifiers first), then lets them go in reverse order."""
        if self.window is not None:
            _x11.XSetInputFocus(self.display, self.window, _REVERT_TO_PARENT, 0)
        for keysym in keysyms:
            self.down(keysym)
        time.sleep(hold)
        for keysym in reversed(keysyms):
            self.up(keysym)
        _x11.XSync(self.display, 0)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


_x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_CLIENT_MESSAGE = 33


def close_window(keyboard):
    """Asks the window `keyboard` is aimed at to close, as a window manager's close button does
    (WM_DELETE_WINDOW): the toolkit turns it into the window's delete event."""
    protocols = _x11.XInternAtom(keyboard.display, b"WM_PROTOCOLS", 0)
    delete = _x11.XInternAtom(keyboard.display, b"WM_DELETE_WINDOW", 0)
    message = _ClientMessage(type=_CLIENT_MESSAGE, send_event=1, display=keyboard.display, window=keyboard.window,
                             message_type=protocols, format=32)
    message.data[0] = delete
    message.data[1] = 0  # CurrentTime
    _x11.XSendEvent(keyboard.display, keyboard.window, 0, 0, ctypes.byref(message))
    _x11.XSync(keyboard.display, 0)
