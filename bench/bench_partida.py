#!/usr/bin/python3
"""Start-up of the real program: from its exec to its main window mapped under Xvfb (the X
server's MapNotify, watched on the root window from this process), median of a few runs; and its
memory once the window is up (VmHWM, the peak of the start-up with the pack's decoding, and VmRSS).

    bench/bench_partida.py [build dir] [runs]   (default: $QUORVI_BINARY_DIR, else ./build; 5 runs)

Each run starts a fresh copy of bin/ on the harness's private PulseAudio and Xvfb (the engine opens
its stream before the window shows); one run before them warms the page cache and is not counted.
"""

import ctypes
import os
import select
import statistics
import sys
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(AQUI, "..", "tests", "e2e"))

if len(sys.argv) > 1:
    os.environ["QUORVI_BINARY_DIR"] = os.path.abspath(sys.argv[1])
os.environ.setdefault("QUORVI_BINARY_DIR", os.path.join(AQUI, "..", "build"))
EXECUCOES = int(sys.argv[2]) if len(sys.argv) > 2 else 5

from harness import Stack, memoria_kb  # noqa: E402

TITULO = b"Quorvi Piano"
MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", MapEvent), ("pad", ctypes.c_long * 24)]


class VigiaMapeamento:
    """MapNotify of every top-level window, stamped with the monotonic clock as it arrives."""

    def __init__(self, display):
        x = self.x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        x.XSync(self.dpy, 0)
        self.fd = x.XConnectionNumber(self.dpy)

    def nome(self, janela):
        p = ctypes.c_char_p()
        if not self.x.XFetchName(self.dpy, janela, ctypes.byref(p)) or not p.value:
            return b""
        valor = p.value
        self.x.XFree(p)
        return valor

    def descartar(self):
        ev = XEvent()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(ev))

    def esperar_janela(self, timeout=30.0):
        """Monotonic instant at which the window titled Quorvi Piano was mapped."""
        fim = time.monotonic() + timeout
        ev = XEvent()
        mapeadas = []  # windows whose title was not set yet when they were mapped
        while time.monotonic() < fim:
            if not self.x.XPending(self.dpy):
                select.select([self.fd], [], [], 0.05)
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(ev))
                agora = time.monotonic()
                if ev.type == MAP_NOTIFY:
                    mapeadas.append((agora, ev.xmap.window))
            for quando, janela in mapeadas:
                if self.nome(janela).startswith(TITULO):
                    return quando
        raise TimeoutError("the main window was never mapped")

    def fechar(self):
        self.x.XCloseDisplay(self.dpy)


def main():
    tempos, memorias = [], []
    with Stack(speech=False, record=False) as s:
        vigia = VigiaMapeamento(s.xvfb.display)
        try:
            for i in range(EXECUCOES + 1):
                prog = s.program(start=False)
                vigia.descartar()
                antes = time.monotonic()
                prog.start()
                mapeada = vigia.esperar_janela()
                time.sleep(1.5)  # the first paint and the update check settle
                if not prog.running():
                    print("quorvi-piano ended after start-up:\n" + prog.stderr(), file=sys.stderr)
                    return 1
                mem = memoria_kb(prog.pid)
                prog.stop()
                if i == 0:
                    continue  # warms the page cache
                tempos.append((mapeada - antes) * 1000)
                memorias.append(mem)
        finally:
            vigia.fechar()
    print(f"start-up to window mapped: {len(tempos)} runs, median {statistics.median(tempos):.0f} ms, "
          f"min {min(tempos):.0f} ms, max {max(tempos):.0f} ms")
    hwm = statistics.median(m["VmHWM"] for m in memorias)
    rss = statistics.median(m["VmRSS"] for m in memorias)
    print(f"memory after start-up: VmHWM (peak) median {hwm / 1024:.1f} MB, VmRSS median {rss / 1024:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
