#!/usr/bin/python3
"""Soak: the real program plays songs (F8, Enter) and random keys (notes, chords, the Space pedal,
24-note window changes) for two minutes after a warm-up. Resident memory stays flat, the audio
callback reports no underflow, and once every key is up, the song stopped and the pedal lifted,
the recording falls to digital silence. The figures are printed whatever the outcome.

The program prints one line on standard output for every block whose status flags are set; its
standard output is made line-buffered (coreutils' libstdbuf) so each line is timed as it comes.

    QUORVI_SOAK_S=<seconds>   length of the measured part (default 120)
    QUORVI_SEMENTE=<n>        seed of the random keys (printed)
"""

import ctypes
import os
import random
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, memoria_kb, wait_until  # noqa: E402
from harness.display import FastKeys  # noqa: E402
from piano import ESCOLHA_MUSICA, RATE, TECLAS, abrir_dialogo, abrir_piano  # noqa: E402

DURACAO = float(os.environ.get("QUORVI_SOAK_S", "120"))
AQUECIMENTO = 10.0
JANELA = 30.0  # RSS is compared between the first and the last 30 s of the measured part
LIMITE_CRESCIMENTO_KB = 5 * 1024
SEMENTE = int(os.environ.get("QUORVI_SEMENTE", "9"))
LINHA_STATUS = "Status do stream de áudio:"
LIBSTDBUF = "/usr/libexec/coreutils/libstdbuf.so"
SILENCIO = 1e-6  # the null sink records exact zeros when nothing sounds


class SaidaDoPrograma:
    """Reads the program's standard output as it grows and times each status line."""

    def __init__(self, caminho):
        self.caminho = caminho
        self.posicao = 0
        self.resto = b""
        self.linhas = []  # (monotonic time seen, text)

    def ler(self):
        if not os.path.exists(self.caminho):
            return
        with open(self.caminho, "rb") as f:
            f.seek(self.posicao)
            dados = f.read()
        self.posicao += len(dados)
        dados = self.resto + dados
        *completas, self.resto = dados.split(b"\n")
        agora = time.monotonic()
        for linha in completas:
            texto = linha.decode("utf-8", "replace")
            if LINHA_STATUS in texto:
                self.linhas.append((agora, texto))


def fechar_janela(display, wid):
    """Asks the window to close as a window manager does (WM_DELETE_WINDOW), so the program ends
    through its own close path and exit code."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("l", ctypes.c_long * 5)]

    class XEvent(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display}")
    try:
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = wid
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class Tocador:
    """Random playing on the focused window: overlapping notes, the pedal, window changes, and
    now and then a song from the automatic player."""

    def __init__(self, s, prog, wid, rng):
        self.s, self.prog, self.wid, self.rng = s, prog, wid, rng
        self.teclas = FastKeys(s.xvfb.display)
        self.presas = []
        self.pedal = False
        self.faixa = 0  # steps of the 24-note window above the lowest
        self.enviadas = 0
        self.musicas = 0
        self.tocando = False
        self.fim_musica = 0.0
        self.proxima_musica = time.monotonic() + 3.0

    def tecla(self, nome, descer=True):
        (self.teclas.key_down if descer else self.teclas.key_up)(nome)
        if descer:
            self.enviadas += 1

    def soltar_todas(self):
        for k in self.presas:
            self.tecla(k, False)
        self.presas = []

    def iniciar_musica(self):
        self.soltar_todas()
        antes = time.monotonic()
        self.s.x.key("alt+s")  # the player idle, whatever it did
        abrir_dialogo(self.s, "F8", ESCOLHA_MUSICA, settle=0.2)
        self.enviadas += 2
        for _ in range(self.rng.randrange(3)):
            self.s.x.key("Down")
            self.enviadas += 1
        self.s.x.key("Return")
        self.enviadas += 1
        wait_until(lambda: any(t.startswith("Maestro Quorvi tocando")
                               for t in self.s.speech.texts_since(antes)), 10, 0.05, "a song")
        # No window manager gives the focus back when the chooser closes.
        self.s.x.focus(self.wid)
        self.musicas += 1
        self.tocando = True
        self.fim_musica = time.monotonic() + self.rng.uniform(6, 12)

    def parar_musica(self):
        self.s.x.key("alt+s")
        self.enviadas += 1
        self.tocando = False
        self.proxima_musica = time.monotonic() + self.rng.uniform(8, 16)

    def passo(self):
        agora = time.monotonic()
        if self.tocando and agora >= self.fim_musica:
            self.parar_musica()
        elif not self.tocando and agora >= self.proxima_musica:
            self.iniciar_musica()
            return
        r = self.rng.random()
        if r < 0.03:
            self.tecla("space")
            self.tecla("space", False)
            self.pedal = not self.pedal
        elif r < 0.05:
            # Up/Down move the window; held keys release the notes they started.
            sobe = self.faixa == 0 or (self.faixa < 3 and self.rng.random() < 0.5)
            self.tecla("Up" if sobe else "Down")
            self.tecla("Up" if sobe else "Down", False)
            self.faixa += 1 if sobe else -1
        elif self.presas and (len(self.presas) >= 6 or r < 0.5):
            k = self.presas.pop(self.rng.randrange(len(self.presas)))
            self.tecla(k, False)
        else:
            livres = [k for k in TECLAS if k not in self.presas]
            k = self.rng.choice(livres)
            self.tecla(k)
            self.presas.append(k)
        time.sleep(self.rng.uniform(0.02, 0.15))

    def terminar(self):
        """Every key up, the song stopped, the pedal lifted."""
        self.soltar_todas()
        self.s.x.key("alt+s")
        if self.pedal:
            self.tecla("space")
            self.tecla("space", False)
            self.pedal = False
        self.teclas.close()


class Soak(unittest.TestCase):
    def test_dois_minutos_de_musicas_e_teclas(self):
        rng = random.Random(SEMENTE)
        print(f"\nseed {SEMENTE} (QUORVI_SEMENTE={SEMENTE} replays the keys)", flush=True)
        extra = {"LD_PRELOAD": LIBSTDBUF, "_STDBUF_O": "L"} if os.path.exists(LIBSTDBUF) else {}
        with Stack(speech=True) as s:
            inicio_programa = time.monotonic()
            prog, wid = abrir_piano(s, extra_env=extra)
            saida = SaidaDoPrograma(prog.stdout_path)
            tocador = Tocador(s, prog, wid, rng)
            amostras = []  # (seconds into the measured part, VmRSS kB)
            figuras = {}
            try:
                fim_aquecimento = time.monotonic() + AQUECIMENTO
                while time.monotonic() < fim_aquecimento:
                    self.assertTrue(prog.running(), "the program ended during the warm-up")
                    tocador.passo()
                inicio = time.monotonic()
                figuras["rss_inicio"] = memoria_kb(prog.pid)["VmRSS"]
                proxima_amostra = inicio
                while time.monotonic() - inicio < DURACAO:
                    self.assertTrue(prog.running(), "the program ended during the soak:\n" + prog.stderr())
                    if time.monotonic() >= proxima_amostra:
                        amostras.append((time.monotonic() - inicio, memoria_kb(prog.pid)["VmRSS"]))
                        saida.ler()
                        proxima_amostra += 1.0
                    tocador.passo()
                tocador.terminar()
                fim_toque = time.monotonic()
                figuras["hwm"] = memoria_kb(prog.pid)["VmHWM"]
                figuras["rss_fim"] = memoria_kb(prog.pid)["VmRSS"]

                # Every voice ends: after the longest release and the sink's buffering, silence.
                time.sleep(2.0)
                marca = s.recorder.mark()
                s.recorder.wait_frames(marca + RATE)
                x = s.recorder.mono()
                cauda = float(abs(x[marca:marca + RATE]).max())
                figuras["cauda"] = cauda
                ultimo_som = (abs(x[:marca]) > SILENCIO).nonzero()[0]
                figuras["silencio_apos_ms"] = (
                    (s.recorder.time_of_index(int(ultimo_som[-1])) - fim_toque) * 1000
                    if len(ultimo_som) else None)

                fechar_janela(s.xvfb.display, wid)
                codigo = prog.wait_exit(20)
                saida.ler()
            finally:
                self._relatar(tocador, amostras, saida, figuras, inicio_programa)

            self.assertEqual(codigo, 0, prog.stderr())
            primeiros = [kb for t, kb in amostras if t < JANELA]
            ultimos = [kb for t, kb in amostras if t >= DURACAO - JANELA]
            self.assertTrue(primeiros and ultimos)
            crescimento = max(ultimos) - max(primeiros)
            self.assertLess(crescimento, LIMITE_CRESCIMENTO_KB,
                            f"resident memory grew {crescimento} kB between the first and last "
                            f"{JANELA:.0f} s")
            medidas = [texto for t, texto in saida.linhas
                       if inicio <= t <= fim_toque and "underflow" in texto]
            self.assertEqual(medidas, [], "the audio callback reported underflows while playing")
            self.assertLess(cauda, SILENCIO, "a voice still sounds after every release and the pedal up")

    def _relatar(self, tocador, amostras, saida, figuras, inicio_programa):
        print(f"keys sent: {tocador.enviadas} (songs started: {tocador.musicas})")
        if amostras:
            primeiros = [kb for t, kb in amostras if t < JANELA]
            ultimos = [kb for t, kb in amostras if t >= amostras[-1][0] - JANELA]
            print(f"VmRSS: {figuras.get('rss_inicio')} kB after the warm-up, "
                  f"{figuras.get('rss_fim')} kB at the end; max of the first {JANELA:.0f} s "
                  f"{max(primeiros)} kB, of the last {JANELA:.0f} s {max(ultimos)} kB "
                  f"(growth {max(ultimos) - max(primeiros)} kB, bound {LIMITE_CRESCIMENTO_KB} kB); "
                  f"VmHWM {figuras.get('hwm')} kB")
            marcos = [next((kb for t, kb in amostras if t >= m), None) for m in range(0, int(DURACAO) + 1, 30)]
            print("VmRSS every 30 s (kB): " + ", ".join(str(kb) for kb in marcos if kb is not None))
        tipos = {}
        for _, texto in saida.linhas:
            chave = re.sub(r"^.*" + re.escape(LINHA_STATUS) + r"\s*", "", texto)
            tipos[chave] = tipos.get(chave, 0) + 1
        quando = [round(t - inicio_programa, 1) for t, _ in saida.linhas]
        print(f"status lines on stdout: {len(saida.linhas)} {tipos or ''}"
              + (f", seen at {quando[:20]} s after the start" if quando else ""))
        if "cauda" in figuras:
            print(f"after the last release: peak {figuras['cauda']:.2e} in the checked second; "
                  f"last sound {figuras['silencio_apos_ms']} ms after the last key event")
        sys.stdout.flush()


if __name__ == "__main__":
    unittest.main()
