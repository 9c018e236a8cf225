#!/usr/bin/python3
"""Self-test of the end-to-end harness: every piece starts, does its job and leaves no process."""

import os
import subprocess
import sys
import ssl
import time
import unittest
import urllib.request

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REGISTRY, HttpsServer, Stack, audio, display, helper_path, pid_alive  # noqa: E402

RATE = 44100


class Analysis(unittest.TestCase):
    """The measurements on synthetic signals whose answers are known."""

    def test_pitch_within_cents_over_the_keyboard(self):
        t = np.arange(int(0.6 * RATE)) / RATE
        for name in ("1c", "2a", "4c", "4a", "5f#", "7b"):
            f = audio.note_frequency(name)
            # A weak fundamental under strong harmonics, as in low piano notes.
            tone = (0.1 * np.sin(2 * np.pi * f * t) + 0.5 * np.sin(2 * np.pi * 2 * f * t)
                    + 0.3 * np.sin(2 * np.pi * 3 * f * t))
            with self.subTest(note=name):
                self.assertLess(abs(audio.cents(audio.pitch(tone, RATE), f)), 2.0)

    def test_note_names(self):
        for name, f in (("4a", 440.0), ("4c", 261.6256), ("1c", 32.7032), ("7b", 3951.066),
                        ("4c#", 277.1826)):
            with self.subTest(note=name):
                self.assertAlmostEqual(audio.note_frequency(name), f, places=2)

    def test_onsets_and_clicks(self):
        x = np.zeros(RATE)
        ramp = audio.sine(440, 0.2, RATE, 0.5, 1)[:, 0]
        x[1000:1000 + len(ramp)] = ramp
        x[20000:28000] = 0.5 * np.sin(2 * np.pi * 440 * np.arange(8000) / RATE)  # starts at 0: no step
        x[30000:38000] = 0.5 * np.cos(2 * np.pi * 440 * np.arange(8000) / RATE)  # a step to 0.5
        found = audio.onsets(x, RATE)
        self.assertEqual(len(found), 3)
        # The first two rise from 0 through a sine: found within a few samples.
        for got, want in zip(found, [1000, 20000, 30000]):
            self.assertLessEqual(got - want, 5)
            self.assertGreaterEqual(got, want)
        self.assertFalse(audio.has_click(x, 1000, RATE))
        self.assertTrue(audio.has_click(x, 30000, RATE))
        self.assertTrue(audio.has_click(x, 38000, RATE, where="end"))  # the cut at its end
        self.assertFalse(audio.has_click(x, 1000 + len(ramp), RATE, where="end"))  # ramped out
        self.assertAlmostEqual(audio.rms(x, 30000, 8000), 0.5 / np.sqrt(2), places=3)


class Pieces(unittest.TestCase):
    def test_whole_stack_and_teardown(self):
        with Stack(pulse=True, display=True, speech=True, jack=True) as s:
            pids = REGISTRY.pids()
            self.assertGreaterEqual(len(pids), 4)  # pulseaudio, parec, Xvfb, jackd

            with self.subTest("paplay into the null sink, recorded"):
                path = os.path.join(s.dir, "tom.wav")
                # Leading silence: PulseAudio may drop the first few ms of a new stream.
                audio.write_wav(path, np.concatenate([np.zeros((RATE // 5, 2), np.float32),
                                                      audio.sine(440, 0.8, RATE, 0.5)]))
                mark = s.recorder.mark()
                t0 = time.monotonic()
                self.assertEqual(audio.play_file(s.pulse, path), 0)
                s.recorder.wait_frames(mark + RATE)
                x = s.recorder.mono()
                on = audio.onset(x, RATE, start=mark)
                self.assertIsNotNone(on)
                self.assertGreater(s.recorder.time_of_index(on), t0 - 0.005)
                self.assertLess(abs(audio.cents(audio.pitch(x, RATE, on + 4410, 22050), 440)), 2)
                self.assertAlmostEqual(audio.rms(x, on + 4410, 22050), 0.5 / np.sqrt(2), delta=0.01)
                self.assertFalse(audio.has_click(x, on, RATE))

            with self.subTest("ALSA's default PCM reaches the null sink"):
                path = os.path.join(s.dir, "tom660.wav")
                audio.write_wav(path, audio.sine(660, 0.6, RATE, 0.4))
                env = dict(os.environ)
                env.update(s.env())
                mark = s.recorder.mark()
                r = subprocess.run(["aplay", "-q", "-D", "default", path], env=env,
                                   capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 0, r.stderr)
                s.recorder.wait_frames(mark + int(0.8 * RATE))
                x = s.recorder.mono()
                on = audio.onset(x, RATE, start=mark)
                self.assertIsNotNone(on, "nothing recorded from aplay")
                self.assertLess(abs(audio.cents(audio.pitch(x, RATE, on + 4410, 13230), 660)), 2)

            with self.subTest("libspeechd client against the SSIP peer"):
                env = dict(os.environ)
                env.update(s.speech.env())
                r = subprocess.run([helper_path("fala_cliente"), "Exibindo de C3 até B4",
                                    ".começa com ponto", "Pedal ativado"],
                                   env=env, capture_output=True, text=True, timeout=20)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(s.speech.texts(), ["Exibindo de C3 até B4", ".começa com ponto",
                                                    "Pedal ativado"])

            with self.subTest("Xvfb, xdotool and a screenshot"):
                s.x.move(100, 50)
                loc = s.x.xdotool("getmouselocation", "--shell").stdout
                self.assertIn("X=100", loc)
                img = s.x.screenshot(os.path.join(s.dir, "tela.png"))
                self.assertEqual(img.shape, (800, 1280, 3))
                self.assertEqual(display.pixel(img, 5, 5), "#000000")
                teclas = display.FastKeys(s.xvfb.display)
                antes = time.monotonic()
                self.assertGreaterEqual(teclas.key_down("z"), antes)
                teclas.key_up("z")
                teclas.close()

            with self.subTest("MIDI through JACK reaches a JACK client"):
                env = dict(os.environ)
                env.update(s.jack.env())
                dump_out = os.path.join(s.dir, "despejo.txt")
                with open(dump_out, "wb") as out:
                    dump = REGISTRY.start("jack_midi_dump", ["stdbuf", "-oL", "jack_midi_dump",
                                                             "despejo"], env=env, stdout=out)
                keyboard = s.midi_keyboard()
                s.jack.connect(keyboard.port, "despejo:input")
                self.assertEqual(keyboard.wait_connected(), "despejo:input")
                keyboard.note_on(60, 37)
                sent = keyboard.play([(0, 0xB0, 64, 127), (200, 0x80, 60, 0)])
                self.assertAlmostEqual(sent[1] - sent[0], 0.2, delta=0.06)
                time.sleep(0.3)
                REGISTRY.stop(dump)
                with open(dump_out) as f:
                    text = f.read()
                self.assertIn("pitch  60, velocity  37", text)
                self.assertIn("controller  64, value 127", text)
                self.assertIn("note off (channel  0): pitch  60", text)

            with self.subTest("HTTPS on the loopback"):
                server = s.add(HttpsServer(s.dir, body='{"version_code": 4}').start())
                ctx = ssl.create_default_context(cafile=server.cert)
                with urllib.request.urlopen(server.url(), context=ctx, timeout=10) as answer:
                    self.assertEqual(answer.read(), b'{"version_code": 4}')
                self.assertEqual(server.requests, ["/piano/manifest.json"])

        for pid in pids:
            self.assertFalse(pid_alive(pid), f"process {pid} still runs after teardown")
        self.assertEqual(REGISTRY.pids(), [])

    def test_teardown_after_an_exception(self):
        with self.assertRaises(ZeroDivisionError):
            with Stack(pulse=True, display=True, speech=False) as s:
                pids = REGISTRY.pids()
                directory = s.dir
                1 / 0
        for pid in pids:
            self.assertFalse(pid_alive(pid))
        self.assertTrue(os.path.isdir(directory), "the files of a failed run are kept")
        import shutil
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
