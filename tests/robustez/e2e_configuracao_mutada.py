#!/usr/bin/python3
"""The real program on the harness's stack, started beside a damaged settings file: it starts on
the defaults (the window shows and Alt+V speaks 100 %), and its next save writes a good file again."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.environ.get("QUORVI_SOURCE_DIR",
                                               os.path.join(os.path.dirname(__file__), "..", "..")),
                                "tests", "e2e"))
from harness import Stack, make_folder, wait_until  # noqa: E402


def conteudo(caminho):
    if not os.path.isfile(caminho):
        return None
    with open(caminho, "rb") as f:
        return f.read()


def abrir(s, exe):
    prog = s.program(folder=exe)
    wid = prog.wait_window(s.x)
    time.sleep(0.7)  # first paint and the speech connection
    return prog, wid


def volume_falado(s, wid, texto):
    desde = time.monotonic()
    s.x.focus(wid)
    s.x.key("alt+v")
    s.speech.wait_text(texto, timeout=10, since=desde)


def baixar_volume(s, wid, config):
    """F2 once from 100 %; waits for the save that follows the speech, unless no file can be written."""
    antes = conteudo(config)
    desde = time.monotonic()
    s.x.focus(wid)
    s.x.key("F2")
    s.speech.wait_text("Volume 95 por cento", timeout=10, since=desde)
    if not os.path.isdir(config):
        wait_until(lambda: conteudo(config) not in (None, antes), 10, 0.05, "the settings file saved")


class ConfiguracaoMutada(unittest.TestCase):
    def test_arquivo_danificado_da_os_padroes(self):
        with Stack(record=False, speech=True) as s:
            folder = os.path.join(s.dir, "programa")
            exe = make_folder(folder, songs=False, docs=False)
            config = os.path.join(folder, "piano_config.dat")

            # A good file written by the program itself: one step down from 100 % saves 95 %.
            prog, wid = abrir(s, exe)
            baixar_volume(s, wid, config)
            prog.stop()
            bom = conteudo(config)
            prog, wid = abrir(s, exe)
            volume_falado(s, wid, "Volume 95 por cento")
            prog.stop()

            invertido = bytearray(bom)
            invertido[len(bom) // 2] ^= 0x01
            casos = {
                "cut": bom[: len(bom) // 2],
                "bit flipped": bytes(invertido),
                "empty": b"",
                "not a token": "{\"volume\": 0.2}".encode(),
                "folder": None,
            }
            for nome, dados in casos.items():
                with self.subTest(nome):
                    if os.path.isdir(config):
                        os.rmdir(config)
                    elif os.path.exists(config):
                        os.remove(config)
                    if dados is None:
                        os.mkdir(config)
                    else:
                        with open(config, "wb") as f:
                            f.write(dados)
                    prog, wid = abrir(s, exe)
                    volume_falado(s, wid, "Volume 100 por cento")
                    self.assertEqual(prog.boxes(), [])
                    # The next change saves the whole record over the damaged file; a folder in
                    # its place stays a folder and the program goes on.
                    baixar_volume(s, wid, config)
                    self.assertTrue(prog.running())
                    prog.stop()
                    if dados is None:
                        self.assertTrue(os.path.isdir(config))
                    else:
                        prog, wid = abrir(s, exe)
                        volume_falado(s, wid, "Volume 95 por cento")
                        prog.stop()


if __name__ == "__main__":
    unittest.main()
