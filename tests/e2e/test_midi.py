#!/usr/bin/python3
"""The real program played from a MIDI keyboard through JACK (dummy driver): the port in the
title, velocity-scaled loudness, the sustain pedal."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import MidiSeq, Stack, audio, wait_until  # noqa: E402
from piano import RATE, TOLERANCIA_CENTS, altura_em, cents_de, inicio_da_nota  # noqa: E402

PREFIXO_TITULO = "Quorvi Piano — MIDI: "


def abrir_com_midi(s):
    prog = s.program()
    wid = prog.wait_window(s.x)
    return prog, wid


def esperar_titulo(s, wid, porta, timeout=15):
    return wait_until(lambda: (lambda t: t if t.endswith(porta) else None)(s.x.window_name(wid)),
                      timeout, 0.1, f"window title ending with {porta}")


def nivel(s, desde, ate):
    s.recorder.wait_frames(ate)
    return audio.rms(s.recorder.mono(), desde, ate - desde)


class Midi(unittest.TestCase):
    def test_teclado_midi(self):
        with Stack(jack=True, speech=False) as s:
            teclado = s.midi_keyboard(client="teclado_teste", port="saida")
            prog, wid = abrir_com_midi(s)
            teclado.wait_connected()
            titulo = esperar_titulo(s, wid, teclado.port)
            self.assertEqual(titulo, PREFIXO_TITULO + teclado.port)
            time.sleep(0.3)

            def nota(numero, velocidade, segurar=0.5):
                marca = s.recorder.mark()
                teclado.note_on(numero, velocidade)
                time.sleep(segurar)
                teclado.note_off(numero)
                solto = s.recorder.mark()
                return inicio_da_nota(s.recorder, marca, timeout=1.0), solto

            with self.subTest("a note outside the shown window sounds at its pitch"):
                forte, _ = nota(69, 127)  # 4a; the window shows 1c … 2b
                self.assertIsNotNone(forte, "the MIDI note played nothing")
                f = altura_em(s.recorder, forte, comprimento=0.3)
                self.assertLess(abs(cents_de(f, "4a")), TOLERANCIA_CENTS, f"{f:.2f} Hz")
                nivel_forte = nivel(s, forte + int(0.02 * RATE), forte + int(0.3 * RATE))
            time.sleep(0.3)

            with self.subTest("a soft note is quieter by the velocity's gain"):
                fraca, _ = nota(69, 20)
                self.assertIsNotNone(fraca)
                nivel_fraco = nivel(s, fraca + int(0.02 * RATE), fraca + int(0.3 * RATE))
                ganho = 0.15 + 0.85 * 20 / 127
                self.assertAlmostEqual(nivel_fraco / nivel_forte, ganho, delta=0.03)
            time.sleep(0.3)

            with self.subTest("the pedal holds a released note until it is lifted"):
                teclado.control(64, 127)
                inicio, solto = nota(60, 100, 0.3)
                self.assertIsNotNone(inicio)
                self.assertGreater(nivel(s, solto + int(0.4 * RATE), solto + int(0.7 * RATE)),
                                   1e-3, "the note ended at its Note Off")
                teclado.control(64, 0)
                levantado = s.recorder.mark()
                self.assertLess(nivel(s, levantado + int(0.3 * RATE), levantado + int(0.5 * RATE)),
                                1e-4, "the note kept sounding after the pedal went up")

            with self.subTest("Note On with velocity 0 releases"):
                marca = s.recorder.mark()
                teclado.note_on(64, 90)
                time.sleep(0.3)
                teclado.note_on(64, 0)
                solto = s.recorder.mark()
                self.assertIsNotNone(inicio_da_nota(s.recorder, marca, timeout=1.0))
                self.assertLess(nivel(s, solto + int(0.3 * RATE), solto + int(0.5 * RATE)), 1e-4)

            with self.subTest("a note the pack lacks is silent"):
                marca = s.recorder.mark()
                teclado.note_on(21, 100)  # "0a"
                time.sleep(0.4)
                teclado.note_off(21)
                self.assertIsNone(inicio_da_nota(s.recorder, marca, timeout=0.3))

    def test_jack_midiseq(self):
        # jack_midiseq plays a loop at a fixed velocity: 4a at the start of every second.
        with Stack(jack=True, speech=False) as s:
            seq = s.add(MidiSeq(s.jack, s.jack.rate, [(0, 69, s.jack.rate // 4)]).start())
            prog, wid = abrir_com_midi(s)
            esperar_titulo(s, wid, seq.port)
            marca = s.recorder.mark()
            time.sleep(3.2)
            s.recorder.wait_frames(marca + int(3.2 * RATE))
            x = s.recorder.mono()
            inicios = audio.onsets(x, RATE, start=marca, min_silence_ms=100)
            self.assertGreaterEqual(len(inicios), 3, inicios)
            intervalos = [(b - a) / RATE for a, b in zip(inicios, inicios[1:])]
            for i in intervalos:
                # The dummy driver keeps its own clock, a few per cent off the null sink's.
                self.assertAlmostEqual(i, 1.0, delta=0.06)
            f = altura_em(s.recorder, inicios[1], comprimento=0.15)
            self.assertLess(abs(cents_de(f, "4a")), TOLERANCIA_CENTS, f"{f:.2f} Hz")


if __name__ == "__main__":
    unittest.main()
