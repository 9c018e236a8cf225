#!/usr/bin/python3
"""Shift+F1 in the real program: the manual goes to the desktop's opener (xdg-open, here a script
on PATH), and an opener that finds no application makes the program say so."""

import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, wait_until  # noqa: E402
from piano import abrir_piano  # noqa: E402

NAO_ENCONTRADO = "Manual não encontrado"


def caminho_recebido(arquivo):
    """What the opener was given, as a path (xdg-open takes a path or a file URL)."""
    with open(arquivo) as f:
        arg = f.read()
    return urllib.parse.unquote(urllib.parse.urlparse(arg).path) if arg.startswith("file:") else arg


class ManualPeloAtalho(unittest.TestCase):
    def test_o_veredito_do_abridor(self):
        with Stack(record=False, speech=True) as s:
            bindir = os.path.join(s.dir, "abridor")
            os.makedirs(bindir)
            abridor = os.path.join(bindir, "xdg-open")
            recebido = os.path.join(bindir, "arg")

            def abridor_que(fim):
                with open(abridor, "w") as f:
                    f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > '{recebido}'\n{fim}\n")
                os.chmod(abridor, 0o755)
                if os.path.exists(recebido):
                    os.unlink(recebido)

            abridor_que("exit 0")
            prog, _ = abrir_piano(s, extra_env={"PATH": bindir + ":" + os.environ["PATH"]})
            manual = os.path.join(os.path.realpath(prog.folder), "docs", "Manual Quorvi Piano.txt")
            self.assertTrue(os.path.isfile(manual))

            # An application was found: the file went to the opener, and nothing is said.
            antes = time.monotonic()
            s.x.key("shift+F1")
            wait_until(lambda: os.path.exists(recebido), 10, what="the opener to run")
            self.assertEqual(caminho_recebido(recebido), manual)
            time.sleep(1.0)
            self.assertNotIn(NAO_ENCONTRADO, s.speech.texts_since(antes))

            # No application for the file: the opener fails, and the program says so.
            abridor_que("exit 4")
            antes = time.monotonic()
            s.x.key("shift+F1")
            s.speech.wait_text(NAO_ENCONTRADO, timeout=10, since=antes)
            self.assertEqual(caminho_recebido(recebido), manual)


if __name__ == "__main__":
    unittest.main()
