#!/usr/bin/python3
"""Key-to-sound latency of the real program: from an xdotool key-down to the note's first sample
in the recording of the null sink, median over 20 presses.

    bench/latencia_tecla.py [build dir]     (default: $QUORVI_BINARY_DIR, else ./build)

The recording's clock is tied to the monotonic clock by stamping each read of the recorder; the
figure includes X, the program, PortAudio/ALSA's pulse plugin and PulseAudio's buffering, as a
user would hear it.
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

RATE = 44100
PRESSOES = 20


def main():
    with Stack(speech=False) as s:
        prog = s.program()
        wid = prog.wait_window(s.x)
        time.sleep(1.0)
        s.x.focus(wid)
        s.x.key("Up")  # N plays 3a
        time.sleep(0.3)
        atrasos, chamadas = [], []
        for _ in range(PRESSOES):
            marca = s.recorder.mark()
            antes = time.monotonic()
            s.x.key_down("n")
            depois = time.monotonic()
            time.sleep(0.3)
            s.x.key_up("n")
            time.sleep(0.35)  # release ramp, then silence
            s.recorder.wait_frames(marca + int(0.6 * RATE))
            inicio = audio.onset(s.recorder.mono(), RATE, start=marca)
            if inicio is None:
                print("a press played nothing", file=sys.stderr)
                continue
            atrasos.append((s.recorder.time_of_index(inicio) - antes) * 1000)
            chamadas.append((depois - antes) * 1000)
        if not atrasos:
            print("no note was recorded", file=sys.stderr)
            return 1
        print(f"key-down to sound, {len(atrasos)} presses: median {statistics.median(atrasos):.1f} ms, "
              f"min {min(atrasos):.1f} ms, max {max(atrasos):.1f} ms")
        print(f"  (xdotool call itself: median {statistics.median(chamadas):.1f} ms, "
              f"counted in the figure; recorder read delay adds at most a few ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
