#!/usr/bin/python3
"""The real program's choosers speak the entry that Up, Down, Home or End moves to in their closed
combo box (Orca drops that change)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, make_folder  # noqa: E402
from piano import ESCOLHA_DISPOSITIVO, ESCOLHA_MUSICA, abrir_dialogo, abrir_piano  # noqa: E402

MUSICAS = {"a.txt": "Primeira", "b.txt": "Segunda", "c.txt": "Terceira"}


class Escolhas(unittest.TestCase):
    def test_cada_escolha_fala_a_entrada_destacada(self):
        # (key that opens the chooser, its title, [(key, text spoken)], text spoken at Escape)
        casos = [
            # The stack's ALSA lists its pulse plugin after the system default.
            ("alt+d", ESCOLHA_DISPOSITIVO,
             [("Down", "pulse"), ("Up", "Padrão do sistema (recomendado)")], "Cancelado"),
            ("F8", ESCOLHA_MUSICA,
             [("Down", "Segunda"), ("End", "Terceira"), ("Home", "Primeira")],
             "Maestro Quorvi cancelado"),
        ]
        with Stack(speech=True) as s:
            pasta = os.path.join(s.dir, "piano")
            exe = make_folder(pasta, songs=False)
            os.mkdir(os.path.join(pasta, "musicas"))
            for arquivo, nome in MUSICAS.items():
                with open(os.path.join(pasta, "musicas", arquivo), "w", encoding="utf-8") as f:
                    f.write(f"nome: {nome}\nZ 300\n")
            _, wid = abrir_piano(s, folder=exe)
            for tecla, titulo, passos, cancelado in casos:
                with self.subTest(titulo):
                    s.x.focus(wid)
                    aberto = time.monotonic()
                    abrir_dialogo(s, tecla, titulo)
                    try:
                        self.assertEqual(s.speech.texts_since(aberto), [],
                                         "the preselected entry was spoken")
                        for k, texto in passos:
                            antes = time.monotonic()
                            s.x.key(k)
                            s.speech.wait_text(texto, since=antes)
                    finally:
                        antes = time.monotonic()
                        s.x.key("Escape")  # the next chooser needs this one closed
                    s.speech.wait_text(cancelado, since=antes)


if __name__ == "__main__":
    unittest.main()
