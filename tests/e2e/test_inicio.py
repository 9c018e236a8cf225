#!/usr/bin/python3
"""Start-up of the real program: the two critical boxes and exit code 1, and a start with no JACK
server that says nothing about it and starts none."""

import ctypes
import os
import re
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, make_folder, pulse  # noqa: E402

TITULO_SONS = "Erro ao carregar os sons"
TITULO_AUDIO = "Erro de áudio"

_IN_KINDS = [(0x20, "open"), (0x01, "read"), (0x10, "close"), (0x02, "write"), (0x08, "close after write"),
             (0x100, "create"), (0x40, "rename from"), (0x80, "rename to"), (0x200, "delete"), (0x04, "attributes")]
_IN_NONBLOCK = 0o4000
_IN_CLOEXEC = 0o2000000


class _FolderWatch:
    """inotify on one folder. A file that exists neither before nor after says nothing of a read;
    an open seen here shows it."""

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(_IN_NONBLOCK | _IN_CLOEXEC)
        mask = 0
        for bit, _ in _IN_KINDS:
            mask |= bit
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(folder), mask) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.seen = []

    def events(self, prefix):
        """The events so far, each as "name: kind", on the entries whose names begin with prefix."""
        while True:
            try:
                buf = os.read(self.fd, 65536)
            except BlockingIOError:
                break
            i = 0
            while i < len(buf):
                _, mask, _, size = struct.unpack_from("iIII", buf, i)
                name = buf[i + 16:i + 16 + size].rstrip(b"\0").decode("utf-8", "replace")
                self.seen += [f"{name}: {kind}" for bit, kind in _IN_KINDS if mask & bit]
                i += 16 + size
        return [e for e in self.seen if e.startswith(prefix)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


class CaixasDeInicio(unittest.TestCase):
    def test_sem_pacote_de_sons(self):
        with Stack(record=False, speech=False) as s:
            folder = os.path.join(s.dir, "sem_sons")
            exe = make_folder(folder, pack=False)
            # Whatever a settings file holds, reading the settings opens it.
            with open(os.path.join(folder, "piano_config.dat"), "wb") as f:
                f.write(b"configuracao")
            with _FolderWatch(folder) as watch:
                prog = s.program(folder=exe)
                wid = prog.wait_box_window(s.x, TITULO_SONS)
                texto = prog.wait_box_logged(TITULO_SONS)
                caminho = os.path.join(os.path.realpath(folder), "sons.dat")
                self.assertEqual(
                    texto,
                    "Não foi possível carregar os samples do piano:\n\n"
                    f"O arquivo '{caminho}' não foi encontrado. Ele deve conter todos os samples de "
                    "nota, gerado a partir dos .wav com o script criptografar_sons.")
                # Nothing after the pack ran: no stream is open, and neither before the box is
                # closed nor on the way out is the settings file opened.
                self.assertEqual(s.pulse.sink_inputs(), 0)
                self.assertTrue(prog.running(), "the program must wait for the box to be closed")
                prog.close_box(s.x, wid)
                self.assertEqual(prog.wait_exit(15), 1)
                self.assertEqual(watch.events("piano_config.dat"), [])
            self.assertEqual([t for t, _ in prog.boxes()], [TITULO_SONS])

    def test_pasta_chamada_sons_dat(self):
        with Stack(pulse=False, record=False, speech=False) as s:
            folder = os.path.join(s.dir, "pasta_sons")
            exe = make_folder(folder, pack=False)
            os.mkdir(os.path.join(folder, "sons.dat"))
            prog = s.program(folder=exe)
            wid = prog.wait_box_window(s.x, TITULO_SONS)
            self.assertIn("não foi encontrado", prog.wait_box_logged(TITULO_SONS))
            prog.close_box(s.x, wid)
            self.assertEqual(prog.wait_exit(15), 1)

    def test_sem_dispositivo_de_audio(self):
        # No PulseAudio at all, and an ALSA default PCM that cannot open.
        with Stack(pulse=False, record=False, speech=False) as s:
            home = s.env()["HOME"]
            with open(os.path.join(home, ".asoundrc"), "w") as f:
                f.write(pulse.ASOUNDRC_BROKEN)
            nowhere = os.path.join(s.dir, "nenhum-pulse")
            prog = s.program(extra_env={"PULSE_SERVER": "unix:" + nowhere,
                                        "PULSE_CLIENTCONFIG": _no_autospawn(s.dir)})
            wid = prog.wait_box_window(s.x, TITULO_AUDIO, timeout=60)
            texto = prog.wait_box_logged(TITULO_AUDIO)
            prefixo = ("Não foi possível iniciar a saída de áudio:\n\n"
                       "Não foi possível abrir o dispositivo de áudio em nenhuma combinação de "
                       "taxa/configuração. Últimas tentativas: ")
            self.assertTrue(texto.startswith(prefixo), texto)
            linhas = texto[len(prefixo):].split(" | ")
            self.assertEqual(len(linhas), 4, texto)
            # The retry runs on the system default, and its attempts are the ones shown.
            for linha in linhas:
                self.assertRegex(linha, r"^dispositivo=None \d+Hz extra=None latency=(None|high): ")
            self.assertEqual(prog.boxes()[0][0], TITULO_AUDIO)
            self.assertEqual(s.x.search("^" + re.escape("Quorvi Piano")), [], "no main window")
            prog.close_box(s.x, wid)
            self.assertEqual(prog.wait_exit(15), 1)
            self.assertEqual(len(prog.boxes()), 1)


class InicioSemJack(unittest.TestCase):
    def test_sem_servidor_jack_nada_no_stderr_e_nenhum_servidor_iniciado(self):
        # PortAudio (its JACK host API, and ALSA's "jack" device while it lists devices) and the
        # MIDI listener each try JACK. libjack would start the server that ~/.jackdrc names unless
        # asked not to; this one only leaves a mark.
        with Stack(record=False, speech=False) as s:
            marca = os.path.join(s.dir, "jackd-iniciado")
            servidor = os.path.join(s.dir, "jackd-falso")
            with open(servidor, "w") as f:
                f.write(f"#!/bin/sh\ntouch '{marca}'\nexit 1\n")
            os.chmod(servidor, 0o755)
            with open(os.path.join(s.env()["HOME"], ".jackdrc"), "w") as f:
                f.write(f"{servidor} -d dummy\n")
            prog = s.program(extra_env={"JACK_NO_START_SERVER": None})
            prog.wait_window(s.x)
            time.sleep(2.0)  # the MIDI listener tries JACK on its own thread once the window is up
            self.assertTrue(prog.running(), prog.stderr())
            prog.stop()
            stderr = prog.stderr()
            # What ALSA's own library prints while PortAudio lists devices is not libjack's.
            de_jack = [linha for linha in stderr.splitlines()
                       if re.search(r"(?i)jack|cannot connect to server", linha)
                       and not linha.startswith("ALSA lib")]
            self.assertEqual(de_jack, [], stderr)
            self.assertFalse(os.path.exists(marca), "a JACK server was started")


def _no_autospawn(base):
    path = os.path.join(base, "client.conf")
    with open(path, "w") as f:
        f.write("autospawn = no\n")
    return path


if __name__ == "__main__":
    unittest.main()
