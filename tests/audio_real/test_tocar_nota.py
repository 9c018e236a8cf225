#!/usr/bin/python3
"""One note through the real PortAudio back-end into the harness's private PulseAudio: the sink's
monitor must show the note (level, pitch, an attack without a click) and silence after its release."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("QUORVI_SOURCE_DIR", os.path.join(os.path.dirname(
    os.path.abspath(__file__)), "..", "..")), "tests", "e2e"))

from harness import Stack, audio  # noqa: E402

RATE = 44100


class TocarNota(unittest.TestCase):
    def test_nota_no_dispositivo_padrao(self):
        exe = os.path.join(os.environ["QUORVI_BINARY_DIR"], "tests", "audio_real", "tocar_nota")
        with Stack(pulse=True, record=True, display=False, speech=False) as s:
            env = dict(os.environ)
            env.update(s.env())
            start = s.recorder.mark()
            run = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            times = dict(line.split(" ", 1) for line in run.stdout.splitlines() if " " in line)
            self.assertEqual(times.get("TAXA"), "44100", run.stdout)
            t_on, t_off = float(times["TOCAR"]), float(times["SOLTAR"])
            s.recorder.wait_frames(s.recorder.index_at(t_off) + RATE)
            x = s.recorder.mono()

            on = audio.onset(x, RATE, threshold=1e-3, start=max(start, s.recorder.index_at(t_on) - RATE // 10))
            self.assertIsNotNone(on, "no sound recorded")
            # Sound starts with the note, not before it (a few blocks of output latency allowed).
            self.assertLess(abs(on - s.recorder.index_at(t_on)), RATE // 2)
            self.assertLess(audio.rms(x, start, on - start), 1e-4, "noise before the note")

            held = audio.rms(x, on + RATE // 20, RATE // 4)
            self.assertGreater(audio.db(held), -20.0)  # a 0.5 amplitude tone: about -9 dB
            f = audio.pitch(x, RATE, on + RATE // 20, RATE // 4)
            self.assertLess(abs(audio.cents(f, 440.0)), 3.0, f"pitch {f:.2f} Hz")
            self.assertFalse(audio.has_click(x, on, RATE, where="onset"), "click in the attack")

            # Released 0.5 s after the start with a 150 ms ramp: silent from then on.
            held_for = s.recorder.index_at(t_off) - s.recorder.index_at(t_on)
            end = on + held_for + int(0.15 * RATE)
            self.assertGreater(audio.rms(x, on + held_for - RATE // 10, RATE // 20), 0.1, "stopped early")
            after = audio.rms(x, end + RATE // 20, RATE // 4)
            print(f"onset {on - s.recorder.index_at(t_on):+d} frames from the call, held {audio.db(held):.1f} dB, "
                  f"pitch {f:.3f} Hz, after the release {audio.db(after):.1f} dB", file=sys.stderr)
            self.assertLess(after, 1e-4, f"sound after the release: {audio.db(after):.1f} dB")


if __name__ == "__main__":
    unittest.main()
