#!/usr/bin/python3
"""Speech never holds the window: the real program against a speech server that takes the
connection and never answers, one that stops answering mid-run and answers again later, and none
at all. The window shows, a note played right after F4 sounds at once, the newest text is the one
spoken once the server answers again, and closing does not wait for the server. The figures are
printed.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack  # noqa: E402
from harness.display import FastKeys  # noqa: E402
from piano import TOLERANCIA_CENTS, altura_em, cents_de, inicio_da_nota  # noqa: E402
from test_soak import fechar_janela  # noqa: E402

# Key-to-sound is some tens of milliseconds here; a window held by speech gives seconds or nothing.
LIMITE_SOM_S = 0.3
# The program's own close (stream stop) plus the half second the speech worker may be given.
LIMITE_FECHAR_S = 1.5
FAIXA_INICIAL = "Exibindo de C1 até B2"


def mostrar_janela(s, **kw):
    """Starts the program; (program, window id, seconds from start to the window on screen)."""
    prog = s.program(**kw)
    wid = prog.wait_window(s.x, timeout=20)
    return prog, wid, time.monotonic() - prog.started_at


def tocar_apos_f4(s, teclas, depois_de_f4=None):
    """F4, then Z; seconds from Z's key-down to its sound in the recording (None: no sound)."""
    teclas.key_down("F4")
    teclas.key_up("F4")
    if depois_de_f4:
        depois_de_f4()
    marca = s.recorder.mark()
    apertou = teclas.key_down("z")
    inicio = inicio_da_nota(s.recorder, marca, timeout=3.0)
    teclas.key_up("z")
    time.sleep(0.3)  # release ramp
    if inicio is None:
        return None
    return s.recorder.time_of_index(inicio) - apertou


def fechar(s, prog, wid):
    """Closes the window as a window manager does; seconds until the process has ended."""
    antes = time.monotonic()
    fechar_janela(s.xvfb.display, wid)
    codigo = prog.wait_exit(10)
    return time.monotonic() - antes, codigo


class Fala(unittest.TestCase):
    figuras = []

    @classmethod
    def tearDownClass(cls):
        for linha in cls.figuras:
            print(linha, file=sys.stderr)

    def _som_logo(self, som, caso):
        self.assertIsNotNone(som, f"Z after F4 played nothing ({caso})")
        self.assertLess(som, LIMITE_SOM_S, caso)

    def _fechar_e_relatar(self, s, prog, wid, caso, mostrou, som):
        fechou, codigo = fechar(s, prog, wid)
        self.figuras.append(f"speech {caso}: window shown {mostrou:.2f} s after start; Z after F4 "
                            f"sounds in {som * 1000:.0f} ms; close takes {fechou * 1000:.0f} ms")
        self.assertEqual(codigo, 0)
        self.assertLess(fechou, LIMITE_FECHAR_S)

    def test_servidor_que_aceita_e_nunca_responde(self):
        with Stack(speech=True) as s:
            s.speech.pause()
            prog, wid, mostrou = mostrar_janela(s)
            # The program did reach the server: its greeting waits for an answer that never comes.
            s.speech.wait_held(1)
            teclas = FastKeys(s.xvfb.display)
            try:
                time.sleep(0.3)
                som = tocar_apos_f4(s, teclas)
            finally:
                teclas.close()
            self._som_logo(som, "server that never answers")
            self.assertEqual(s.speech.texts(), [])
            self._fechar_e_relatar(s, prog, wid, "server that never answers", mostrou, som)

    def test_servidor_que_para_de_responder_e_volta(self):
        with Stack(speech=True) as s:
            prog, wid, mostrou = mostrar_janela(s)
            time.sleep(0.5)
            s.x.key("F4")
            s.speech.wait_text(FAIXA_INICIAL)

            s.speech.pause()
            pausa = time.monotonic()
            teclas = FastKeys(s.xvfb.display)
            try:
                # The F4 text's cancel is what waits: the program is stuck on the server.
                som = tocar_apos_f4(s, teclas, depois_de_f4=lambda: s.speech.wait_held(1))
                self._som_logo(som, "server that stopped answering")

                with self.subTest("keys that speak still act while the server is stuck"):
                    s.x.key("Up")
                    s.x.key("Up")  # the window now starts at 5c, and Z plays it
                    marca = s.recorder.mark()
                    teclas.key_down("z")
                    inicio = inicio_da_nota(s.recorder, marca)
                    self.assertIsNotNone(inicio)
                    f = altura_em(s.recorder, inicio, comprimento=0.25)
                    teclas.key_up("z")
                    self.assertLess(abs(cents_de(f, "5c")), TOLERANCIA_CENTS, f"{f:.2f} Hz")
            finally:
                teclas.close()

            with self.subTest("once the server answers, only the newest text is spoken"):
                s.speech.resume()
                s.speech.wait_text("Exibindo de C5 até B6", since=pausa)
                time.sleep(0.5)
                self.assertEqual(s.speech.texts_since(pausa), ["Exibindo de C5 até B6"])

            s.speech.pause()
            s.x.key("F4")
            s.speech.wait_held(1)
            self._fechar_e_relatar(s, prog, wid, "server that stops answering", mostrou, som)

    def test_sem_servidor(self):
        with Stack(speech=False) as s:
            prog, wid, mostrou = mostrar_janela(s)
            time.sleep(0.5)
            teclas = FastKeys(s.xvfb.display)
            try:
                som = tocar_apos_f4(s, teclas)
                s.x.key("space")  # speaks "Pedal ativado" to nobody
                time.sleep(0.2)
            finally:
                teclas.close()
            self._som_logo(som, "without a server")
            self.assertEqual(prog.boxes(), [])
            self._fechar_e_relatar(s, prog, wid, "without a server", mostrou, som)


if __name__ == "__main__":
    unittest.main()
