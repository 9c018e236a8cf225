#!/usr/bin/python3
"""The real program's window: the drawn keyboard's colours, a note played by mouse, and the
24-note window's range spoken through the screen reader."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, audio, display  # noqa: E402
from piano import (BRANCAS_1C, RATE, TOLERANCIA_CENTS, abrir_piano, achar_teclado,  # noqa: E402
                   altura_em, cents_de, inicio_da_nota)


class Janela(unittest.TestCase):
    def test_cores_e_nota_pelo_mouse(self):
        with Stack(speech=True) as s:
            prog, wid = abrir_piano(s)
            teclado, img = achar_teclado(s, wid)
            s.x.screenshot(os.path.join(s.dir, "janela.png"))

            with self.subTest("colours at rest"):
                # The background shows at the widget's corners, outside the keys' rounding.
                for canto in ((teclado.x0, teclado.y0), (teclado.x1, teclado.y0),
                              (teclado.x0, teclado.y1), (teclado.x1, teclado.y1)):
                    self.assertEqual(display.pixel(img, *canto), "#1b1b1b", canto)
                self.assertEqual(display.pixel(img, *teclado.ponto_branca(0)), "#fdf6e3")
                self.assertEqual(display.pixel(img, *teclado.ponto_branca(13)), "#fdf6e3")
                # C# of the first octave: 0.31 … 0.93 of the first white key, top 62 %.
                self.assertEqual(display.pixel(img, *teclado.ponto_preta(0, 0.62)), "#111111")
                # Between E and F there is no black key: white down to the top.
                self.assertEqual(display.pixel(img, *teclado.ponto_branca(2, altura=0.3)),
                                 "#fdf6e3")

            with self.subTest("a white key held by the mouse is lit and sounds"):
                indice = BRANCAS_1C.index("2a")
                ponto = teclado.ponto_branca(indice)
                s.x.move(*ponto)
                marca = s.recorder.mark()
                s.x.mouse_down(*ponto)
                time.sleep(0.35)
                aceso = s.x.screenshot()
                self.assertEqual(display.pixel(aceso, *ponto), "#ffd54f")
                self.assertEqual(display.pixel(aceso, *teclado.ponto_branca(indice - 1)),
                                 "#fdf6e3")
                inicio = inicio_da_nota(s.recorder, marca)
                self.assertIsNotNone(inicio, "the click played nothing")
                f = altura_em(s.recorder, inicio, comprimento=0.25)
                self.assertLess(abs(cents_de(f, "2a")), TOLERANCIA_CENTS, f"{f:.2f} Hz")
                self.assertFalse(audio.has_click(s.recorder.mono(), inicio, RATE))
                s.x.mouse_up()
                solto = s.recorder.mark()
                time.sleep(0.4)
                self.assertEqual(display.pixel(s.x.screenshot(), *ponto), "#fdf6e3")
                # The release ramp (150 ms) ends in silence.
                s.recorder.wait_frames(solto + int(0.35 * RATE))
                x = s.recorder.mono()
                self.assertLess(audio.rms(x, solto + int(0.25 * RATE), int(0.1 * RATE)), 1e-4)

            with self.subTest("the range is spoken only when the window moves"):
                self.assertEqual(s.speech.texts(), [])
                s.x.key("Up")
                s.speech.wait_text("Exibindo de C3 até B4")
                s.x.key("Down")
                s.speech.wait_text("Exibindo de C1 até B2")
                s.x.key("Down")  # already at the lowest window: nothing
                s.x.key("F4")
                s.speech.wait_text("Exibindo de C1 até B2", since=time.monotonic() - 0.5)
                time.sleep(0.3)
                self.assertEqual(s.speech.texts(), ["Exibindo de C3 até B4",
                                                    "Exibindo de C1 até B2",
                                                    "Exibindo de C1 até B2"])

    def test_janela_mais_alta_tem_doze_teclas(self):
        with Stack(speech=True, record=False) as s:
            prog, wid = abrir_piano(s)
            for _ in range(4):  # the fourth Up changes nothing
                s.x.key("Up")
            s.speech.wait_text("Exibindo de C7 até B7")
            time.sleep(0.5)
            self.assertEqual(s.speech.texts()[-1], "Exibindo de C7 até B7")
            self.assertEqual(len(s.speech.texts()), 3)
            teclado, img = achar_teclado(s, wid, brancas=7)
            # Seven white keys fill the width: an outline every seventh of it.
            y = teclado.ponto_branca(0)[1]
            for i in range(7):
                self.assertEqual(display.pixel(img, *teclado.ponto_branca(i)), "#fdf6e3")
            for i in range(1, 7):
                borda = int(round(teclado.x0 + i * teclado.largura_branca))
                cores = {display.pixel(img, x, y) for x in range(borda - 1, borda + 2)}
                self.assertTrue(cores - {"#fdf6e3"}, f"no outline near x={borda}")
            self.assertEqual(display.pixel(img, *teclado.ponto_preta(5, 0.32)), "#111111")


if __name__ == "__main__":
    unittest.main()
