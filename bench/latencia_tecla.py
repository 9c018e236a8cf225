#!/usr/bin/python3
"""Key-to-sound latency of the real program: from an XTEST key-down to the note's first sample
in the recording of the null sink, median over 20 presses.

    bench/latencia_tecla.py [build dir]     (default: $QUORVI_BINARY_DIR, else ./build)

The recording's clock is tied to the monotonic clock by stamping each read of the recorder (it can
be late by the smallest delay of one read, a few ms at most, which only raises the figures). The
figure includes X, the program, PortAudio/ALSA's pulse plugin and PulseAudio's buffering, as a
user would hear it. Key-downs are sent twice over: by XTEST from this process, whose instant is
known exactly, and by xdotool, timed from the start of its call.
"""

import os
import statistics
import sys
import time

AQUI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(AQUI, "..", "tests", "e2e"))

if len(sys.argv) > 1:
    os.environ["QUORVI_BINARY_DIR"] = os.path.abspath(sys.argv[1])
os.environ.setdefault("QUORVI_BINARY_DIR", os.path.join(AQUI, "..", "build"))

from harness import Stack, audio  # noqa: E402
from harness.display import FastKeys  # noqa: E402

RATE = 44100
PRESSOES = 20


def medir(s, apertar, soltar, tecla="n"):
    """Latencies in ms of PRESSOES presses; `apertar` returns the key-down instant."""
    atrasos = []
    for _ in range(PRESSOES):
        marca = s.recorder.mark()
        antes = apertar(tecla)
        time.sleep(0.3)
        soltar(tecla)
        time.sleep(0.35)  # release ramp, then silence
        s.recorder.wait_frames(marca + int(0.6 * RATE))
        inicio = audio.onset(s.recorder.mono(), RATE, start=marca)
        if inicio is None:
            print("a press played nothing", file=sys.stderr)
            continue
        atrasos.append((s.recorder.time_of_index(inicio) - antes) * 1000)
    return atrasos


def relatar(como, atrasos):
    print(f"key-down to sound, {como}: {len(atrasos)} presses, median "
          f"{statistics.median(atrasos):.1f} ms, min {min(atrasos):.1f} ms, max {max(atrasos):.1f} ms")


def main():
    with Stack(speech=False) as s:
        prog = s.program()
        wid = prog.wait_window(s.x)
        time.sleep(1.0)
        s.x.focus(wid)
        s.x.key("Up")  # N plays 3a
        time.sleep(0.3)
        teclas = FastKeys(s.xvfb.display)
        try:
            rapidas = medir(s, teclas.key_down, teclas.key_up)
        finally:
            teclas.close()

        def xdotool_down(tecla):
            antes = time.monotonic()
            s.x.key_down(tecla)
            return antes

        pelo_xdotool = medir(s, xdotool_down, s.x.key_up)
        if not rapidas or not pelo_xdotool:
            print("no note was recorded", file=sys.stderr)
            return 1
        relatar("XTEST key-down (in-process, exact instant)", rapidas)
        relatar("xdotool keydown (from the call's start, includes starting xdotool)", pelo_xdotool)
    return 0


if __name__ == "__main__":
    sys.exit(main())
