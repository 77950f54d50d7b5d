# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the program's real window through WebDriver, for the window tests.

Run with /usr/bin/python3 (Debian's python3-selenium); `python3` on PATH may
be another interpreter without selenium. Needs Debian's xvfb and
webkit2gtk-driver.

    from harness import Window, BridgeError

    with Window(env={"ZOLT_BORVA_WM_DIR": lib_dir}) as w:
        lib = w.call("Library")                     # zbBridge.call, answered
        w.listen("write")                           # keep "write" events
        w.call("Write")
        events = w.events("write")                  # the payloads so far
        w.wait_for(lambda: w.driver.title, what="a title")
        w.screenshot("/tmp/window.png")
        w.driver                                    # the selenium driver

Window(...) starts, on entering: Xvfb on a free display, WebKitWebDriver on
a free port (with GSETTINGS_BACKEND=memory), and a session whose browser is
the program (build/zolt-borva-wm-e2e unless `exe` or $ZB_E2E_EXE says
otherwise). WebKitWebDriver starts the program itself, with the given
environment and exactly `args`; the session opens on the program's own page.
On leaving, always, it ends the session and then kills, by pid, the driver,
the program and its WebKit processes, and Xvfb: killing the driver alone
leaves the program running. Then it fails (AssertionError) when the page
called the service wrongly during the session (an operation it does not
have, wrong arguments: the page's zbCallFaults), even where the page ignores
that call's errors; check_calls=False leaves this out, for a service that
has only some of the operations (the stand-in). About 600 MiB per session: run window tests one
at a time (CTest's RESOURCE_LOCK "window").

The environment given is added to this process's own; the program's library
folder is a new temporary folder unless ZOLT_BORVA_WM_DIR is given, so a test
never touches the user's library. Variables of the test build:
  ZOLT_BORVA_WM_TEST_DIALOGS  a file answering the native dialogs, one JSON
      object per line, the n-th line answering the n-th dialog or question
      opened: {"files": ["/a.wav", ...]}, {"folder": "/path"},
      {"answer": true|false} (a yes/no question, such as on closing),
      {"cancel": true} or {"error": "text"}; no line left: cancelled. It is
      read again at each dialog, so a test may append lines as it goes
      (Window.answer_dialogs does).
  ZOLT_BORVA_WM_TEST_ASKED    a file to which each dialog or question opened
      is appended as one JSON line: {"files": title}, {"folder": title,
      "start": folder} or {"question": text} (Window.asked reads them).
Window sets both to files in its own temporary folder unless given; given
as None, a variable is left unset (no answers file: the native dialogs show).

The page's side of the bridge, as the program injects it before the page's
own script:
  zbBridge.call(name, ...args) -> Promise: resolves with the operation's JSON
      result, rejects with an Error whose message is the error's text.
  zbBridge.on(event, fn): fn(payload) for each event of that name; events
      sent before the first subscription to a name are kept and delivered,
      in order, when it comes.
"""

import contextlib
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import struct
import sys
import tempfile
import time
import urllib.request
import warnings
import zlib

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_NAME = "zolt-borva-wm"  # what the program reports; browserName must match



def e2e_exe():
    """The test build of the program."""
    return os.environ.get("ZB_E2E_EXE") or os.path.join(REPO, "build", "zolt-borva-wm-e2e")


def make_wav(path, frames=2, wave="sine", cycles=1):
    """A WAV file of `frames` frames of 2048 samples, each holding `cycles`
    whole cycles of the wave, made by sox."""
    subprocess.run(["sox", "-D", "-r", "44100", "-n", "-c", "1", "-b", "16", str(path),
                    "synth", f"{2048 * frames}s", wave, str(21.533203125 * cycles)], check=True)
    return str(path)


def add_to_library(library, user_list, wav):
    """Imports a WAV into USER user_list (1 to 3) of the library folder,
    through the program's console command."""
    env = dict(os.environ, ZOLT_BORVA_WM_DIR=str(library))
    subprocess.run([e2e_exe(), "--add", str(user_list), str(wav)], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def make_plugin_folder(root):
    """root/VST2 Plugins/ZOLT - VST - ZOLT Borva as an MPC drive holds it, with
    the plugin's built-in user_slots.json; its path."""
    plugin = os.path.join(str(root), "VST2 Plugins", "ZOLT - VST - ZOLT Borva")
    os.makedirs(os.path.join(plugin, "Plugin Skins"), exist_ok=True)
    with open(os.path.join(plugin, "plugin.json"), "w") as f:
        f.write('{"name": "ZOLT Borva", "version": "1.4.2"}')
    with open(os.path.join(REPO, "src", "device", "slot_spec.cpp")) as f:
        source = f.read()
    start = source.index('defaultSpecText = R"(') + len('defaultSpecText = R"(')
    with open(os.path.join(plugin, "Plugin Skins", "user_slots.json"), "w") as f:
        f.write(source[start:source.index(')";', start)])
    for name in ["user_wt_empty.png", "user_name_empty_off.png", "user_name_empty_on.png"]:
        with open(os.path.join(plugin, "Plugin Skins", name), "w") as f:
            f.write("the plugin's own " + name)
    return plugin


class BridgeError(Exception):
    """A call the page's promise rejected; str() is the error's text."""


def wait_for(condition, timeout=30.0, what="the condition", interval=0.05):
    """Calls condition() until it gives something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _children(pid):
    """All processes below pid, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name, in parentheses, may hold spaces.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        parents.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def _kill(pids):
    for pid in pids:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def start_xvfb(width=1920, height=1200):
    """Xvfb on a display it chose itself; (process, ":N")."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("pad", ctypes.c_long * 32)]


@contextlib.contextmanager
def _x_display(display):
    """libX11 and an open connection to display, closed on leaving."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        yield x, dpy
    finally:
        x.XCloseDisplay(dpy)


def _grab_window_png(display, window):
    """The window's pixels as the X server shows them, as PNG bytes. The
    window paints without GL, where WebDriver's own screenshot never answers;
    Xvfb's 24-bit visual keeps them as 32-bit little-endian BGRX."""
    with _x_display(display) as (x, dpy):
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        attrs = _XWindowAttributes()
        if not x.XGetWindowAttributes(dpy, window, ctypes.byref(attrs)):
            raise RuntimeError("no such window")
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = x.XGetImage(dpy, window, 0, 0, attrs.width, attrs.height, all_planes, z_pixmap)
        if not image:
            raise RuntimeError("the window's pixels cannot be read")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise RuntimeError(f"unexpected pixel format: {im.bits_per_pixel} bits, order {im.byte_order}")
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            width, height, stride = im.width, im.height, im.bytes_per_line
        finally:
            x.XFree(image.contents.data)
            x.XFree(image)
    rows = bytearray()
    for y in range(height):
        line = raw[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
        rows += b"\0" + rgb

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _send_delete_window(display, window):
    with _x_display(display) as (x, dpy):
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x.XFlush(dpy)


class Window:
    """One session of the program's window; see the module's text."""

    def __init__(self, exe=None, env=None, args=(), screen=(1920, 1200), timeout=60, check_calls=True):
        self.exe = exe or e2e_exe()
        self.check_calls = check_calls
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.screen = screen
        self.timeout = timeout
        self.driver = None
        self.display = None
        self.tmp = None
        self._xvfb = None
        self._webdriver = None
        self._webdriver_log = None

    # -- life --------------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _start(self):
        # A stuck command fails the test instead of hanging it, and a test
        # ended by CTest's time-out still cleans up (SIGTERM runs `finally`).
        RemoteConnection.set_timeout(max(120, self.timeout * 2))
        if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
            signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
        if not os.access(self.exe, os.X_OK):
            raise RuntimeError(f"{self.exe} is not built")
        self.tmp = tempfile.mkdtemp(prefix="zb-window-")
        self._xvfb, self.display = start_xvfb(*self.screen)
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "GSETTINGS_BACKEND": "memory",
            "ZOLT_BORVA_WM_DIR": os.path.join(self.tmp, "library"),
            "ZOLT_BORVA_WM_TEST_DIALOGS": os.path.join(self.tmp, "dialogs.jsonl"),
            "ZOLT_BORVA_WM_TEST_ASKED": os.path.join(self.tmp, "asked.jsonl"),
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.extra_env)
        for name in [k for k, v in env.items() if v is None]:
            del env[name]
        self.env = env
        port = _free_port()
        self._webdriver_log = open(os.path.join(self.tmp, "webdriver.log"), "w")
        self._webdriver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"], env=env,
            stdout=self._webdriver_log, stderr=subprocess.STDOUT)
        url = f"http://127.0.0.1:{port}"
        wait_for(lambda: self._driver_ready(url), timeout=60, what="WebKitWebDriver")
        options = Options()
        options.binary_location = self.exe
        for a in self.args:
            options.add_argument(a)
        options.set_capability("browserName", APP_NAME)
        with warnings.catch_warnings():
            # Selenium's own WebKitGTK defaults carry "platform"; nothing here asks for it.
            warnings.simplefilter("ignore", DeprecationWarning)
            self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(self.timeout)
        wait_for(lambda: self.driver.execute_script("return typeof zbBridge === 'object'"),
                 timeout=60, what="the page and its bridge")

    def _driver_ready(self, url):
        if self._webdriver.poll() is not None:
            raise RuntimeError("WebKitWebDriver ended at start")
        try:
            with urllib.request.urlopen(url + "/status", timeout=1) as r:
                return json.load(r)["value"]["ready"]
        except OSError:
            return False

    def close(self):
        """Ends the session and every process it started. Safe to repeat.
        Fails, after all of that, when the page called the service wrongly."""
        faults = self.call_faults() if self.check_calls else []
        leftovers = _children(self._webdriver.pid) if self._webdriver else []
        if self.driver:
            with contextlib.suppress(Exception):
                self.driver.quit()
            self.driver = None
        if self._webdriver:
            leftovers += _children(self._webdriver.pid)
            self._webdriver.kill()
            self._webdriver.wait()
            self._webdriver = None
        _kill(set(leftovers))
        if self._webdriver_log:
            self._webdriver_log.close()
            self._webdriver_log = None
        if self._xvfb:
            self._xvfb.kill()
            self._xvfb.wait()
            self._xvfb = None
        if self.tmp and not os.environ.get("ZB_KEEP_WINDOW_FILES"):
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None
        if faults:
            raise AssertionError("the page called the service wrongly: " + "; ".join(faults))

    def call_faults(self):
        """The page's calls the service refused as wrong (a misspelt
        operation, wrong arguments) so far; none once the page is gone."""
        if not self.driver:
            return []
        with contextlib.suppress(Exception):
            return list(self.driver.execute_script("return window.zbCallFaults || []"))
        return []

    # -- the program --------------------------------------------------------

    def program_pid(self):
        """The program's own process (not its WebKit processes), or None."""
        exe = os.path.realpath(self.exe)
        for pid in _children(self._webdriver.pid):
            with contextlib.suppress(OSError):
                if os.path.realpath(f"/proc/{pid}/exe") == exe:
                    return pid
        return None

    def processes(self):
        """{pid: command name} of the program and its WebKit processes."""
        found = {}
        for pid in _children(self._webdriver.pid):
            with contextlib.suppress(OSError), open(f"/proc/{pid}/comm") as f:
                found[pid] = f.read().strip()
        return found

    def window_id(self, title="ZOLT Borva Wavetable Manager"):
        """The X window of that title (as xwininfo shows it), or None."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env={"DISPLAY": self.display},
                              capture_output=True, text=True, check=True).stdout
        for line in tree.splitlines():
            if f'"{title}"' in line:
                return int(line.split()[0], 16)
        return None

    def top_windows(self):
        """{X window id: name} of the shown top-level windows."""
        tree = subprocess.run(["xwininfo", "-root", "-children"], env={"DISPLAY": self.display},
                              capture_output=True, text=True, check=True).stdout
        found = {}
        for line in tree.splitlines():
            parts = line.split(None, 1)
            if not parts or not parts[0].startswith("0x"):
                continue
            window = int(parts[0], 16)
            info = subprocess.run(["xwininfo", "-id", hex(window)], env={"DISPLAY": self.display},
                                  capture_output=True, text=True).stdout
            if "IsViewable" in info:
                name = parts[1].split('"')[1] if '"' in parts[1] else ""
                found[window] = name
        return found

    def press_close(self, window=None):
        """What a window's close button does: asks it to close
        (WM_DELETE_WINDOW, as a window manager sends it). The program's
        window unless another is named."""
        _send_delete_window(self.display, window or self.window_id())

    def program_ended(self, pid):
        """True once pid has ended (or is only waiting to be reaped)."""
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
        except OSError:
            return True

    # -- the page ------------------------------------------------------------

    def call(self, name, *args):
        """zbBridge.call(name, ...args): the result, or BridgeError."""
        answer = self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "zbBridge.call(arguments[0], ...arguments[1]).then("
            "  value => done({ok: true, value: value === undefined ? null : value}),"
            "  error => done({ok: false, error: String(error && error.message)}));",
            name, list(args))
        if not answer["ok"]:
            raise BridgeError(answer["error"])
        return answer["value"]

    def listen(self, event):
        """From now on, keeps the payloads of `event` for events()."""
        self.driver.execute_script(
            "const name = arguments[0];"
            "window.__zbTestEvents = window.__zbTestEvents || {};"
            "if (!window.__zbTestEvents[name]) {"
            "  window.__zbTestEvents[name] = [];"
            "  zbBridge.on(name, p => window.__zbTestEvents[name].push(p));"
            "}", event)

    def events(self, event):
        """The payloads of `event` kept since listen(event)."""
        return self.driver.execute_script(
            "return (window.__zbTestEvents || {})[arguments[0]] || [];", event)

    def wait_for(self, condition, timeout=30.0, what="the condition"):
        return wait_for(condition, timeout=timeout, what=what)

    def screenshot(self, path):
        """A PNG of the window as shown, written to path, once the page has
        painted what it holds now (two animation frames)."""
        self.driver.execute_async_script(
            "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")
        window = self.wait_for(self.window_id, what="the program's window")
        png = _grab_window_png(self.display, window)
        with open(path, "wb") as f:
            f.write(png)
        return path

    # -- the dialogs ----------------------------------------------------------

    def answer_dialogs(self, *answers):
        """Appends answers for the next dialogs, e.g. {"files": [...]}."""
        with open(self.env["ZOLT_BORVA_WM_TEST_DIALOGS"], "a") as f:
            for a in answers:
                f.write(json.dumps(a) + "\n")

    def asked(self):
        """The dialogs and questions opened so far, oldest first."""
        path = self.env["ZOLT_BORVA_WM_TEST_ASKED"]
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
