"""A private X display (Xvfb), keys and clicks through xdotool, screenshots through ImageMagick."""

import os
import select
import subprocess
import time

import numpy as np

from .procs import REGISTRY, wait_until


class Xvfb:
    """Xvfb on the first free display, which it reports through -displayfd."""

    def __init__(self, base_dir, width=1280, height=800, depth=24):
        self.base = base_dir
        self.size = (width, height, depth)
        self.display = None
        self.proc = None

    def start(self, timeout=15):
        r, w = os.pipe()
        width, height, depth = self.size
        argv = ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x{depth}",
                "-nolisten", "tcp", "-noreset", "+extension", "XTEST"]
        try:
            self.proc = REGISTRY.start("Xvfb", argv, pass_fds=(w,),
                                       log_path=os.path.join(self.base, "xvfb.log"))
        finally:
            os.close(w)
        buf = b""
        end = time.monotonic() + timeout
        try:
            while not buf.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([r], [], [], left)[0]:
                    raise TimeoutError("Xvfb did not report its display:\n" + self.proc.log())
                chunk = os.read(r, 64)
                if not chunk:
                    raise RuntimeError("Xvfb exited:\n" + self.proc.log())
                buf += chunk
        finally:
            os.close(r)
        self.display = ":" + buf.decode().strip()
        return self

    def env(self):
        return {"DISPLAY": self.display}

    def stop(self):
        if self.proc:
            REGISTRY.stop(self.proc)
            self.proc = None


class X:
    """xdotool and ImageMagick on one display. Key names are X keysyms ("z", "space", "Return",
    "F3", "alt+d", "Up")."""

    def __init__(self, display):
        self.display = display

    def _env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        return env

    def xdotool(self, *args, check=True, timeout=10):
        return subprocess.run(["xdotool", *map(str, args)], env=self._env(), capture_output=True,
                              text=True, check=check, timeout=timeout)

    # Keys go through XTEST to the window that has the input focus (see focus()).
    def key(self, *keys, delay_ms=30):
        self.xdotool("key", "--delay", delay_ms, *keys)

    def key_down(self, key):
        self.xdotool("keydown", key)

    def key_up(self, key):
        self.xdotool("keyup", key)

    def move(self, x, y):
        # --sync would wait forever when the pointer is already there.
        self.xdotool("mousemove", x, y)
        time.sleep(0.05)

    def click(self, x, y, button=1):
        self.move(x, y)
        self.xdotool("click", button)

    def mouse_down(self, x, y, button=1):
        self.move(x, y)
        self.xdotool("mousedown", button)

    def mouse_up(self, button=1):
        self.xdotool("mouseup", button)

    def search(self, name=None, pid=None, only_visible=True):
        """Window ids whose title matches the regular expression `name` (and/or owned by `pid`)."""
        args = ["search"]
        if only_visible:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", pid]
        if name is not None:
            args += ["--name", name]
        elif pid is None:
            args += ["--name", "."]
        out = self.xdotool(*args, check=False).stdout
        return [int(line) for line in out.split()]

    def wait_window(self, name=None, pid=None, timeout=20):
        """First window id matching (see search), waiting until it is mapped."""
        return wait_until(lambda: (self.search(name, pid) or [None])[0], timeout, 0.05,
                          f"window {name or ''} pid={pid}")

    def window_name(self, wid):
        return self.xdotool("getwindowname", wid).stdout.rstrip("\n")

    def geometry(self, wid):
        """(x, y, width, height) of a window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", wid).stdout
        vals = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])

    def focus(self, wid):
        """Gives the window the input focus (there is no window manager to do it)."""
        self.xdotool("windowraise", wid, check=False)
        self.xdotool("windowfocus", "--sync", wid, check=False)

    def focused(self):
        r = self.xdotool("getwindowfocus", "-f", check=False)
        return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None

    def screenshot(self, path=None):
        """The whole screen as an (height, width, 3) uint8 array; also saved as PNG at `path`."""
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self._env(),
                             capture_output=True, check=True, timeout=20).stdout
        img = parse_ppm(out)
        if path:
            subprocess.run(["convert", "ppm:-", path], input=out, check=True, timeout=20)
        return img


def parse_ppm(data):
    """A binary (P6) PPM as an (height, width, 3) uint8 array."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit P6 image")
    w, h = int(fields[1]), int(fields[2])
    return np.frombuffer(data[pos:pos + w * h * 3], dtype=np.uint8).reshape(h, w, 3)


def hex_color(c):
    """"#rrggbb" to an (r, g, b) tuple."""
    c = c.lstrip("#")
    return tuple(int(c[i:i + 2], 16) for i in (0, 2, 4))


def pixel(img, x, y):
    """"#rrggbb" of one pixel."""
    r, g, b = (int(v) for v in img[y, x])
    return f"#{r:02x}{g:02x}{b:02x}"


def mask(img, color, tolerance=0):
    """Boolean (height, width) array of the pixels within `tolerance` of `color` on each channel."""
    ref = np.array(hex_color(color), dtype=np.int16)
    return np.all(np.abs(img.astype(np.int16) - ref) <= tolerance, axis=2)


def bounding_box(m):
    """(x0, y0, x1, y1) inclusive of the true pixels of a mask, or None."""
    ys, xs = np.nonzero(m)
    if len(xs) == 0:
        return None
    return int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max())


class FastKeys:
    """Key events through XTEST from this process (libX11/libXtst by ctypes): no process start per
    event, so the instant a key goes down is known to well under a millisecond. For timing; use
    X.key etc. for everything else."""

    def __init__(self, display):
        import ctypes
        self._c = ctypes
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._xtst = ctypes.CDLL("libXtst.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XStringToKeysym.restype = ctypes.c_ulong
        self._x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self._dpy = self._x11.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")

    def _code(self, key):
        sym = self._x11.XStringToKeysym(key.encode())
        code = self._x11.XKeysymToKeycode(self._dpy, sym) if sym else 0
        if not code:
            raise ValueError(f"no key code for {key!r}")
        return code

    def _send(self, key, down):
        self._xtst.XTestFakeKeyEvent(self._dpy, self._code(key), 1 if down else 0, 0)
        self._x11.XSync(self._dpy, 0)
        return time.monotonic()

    def key_down(self, key):
        """Presses `key`; returns the monotonic time once the server has the event."""
        return self._send(key, True)

    def key_up(self, key):
        return self._send(key, False)

    def close(self):
        if self._dpy:
            self._x11.XCloseDisplay(self._dpy)
            self._dpy = None
