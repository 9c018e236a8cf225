#!/usr/bin/python3
"""The real program's automatic player: F8, Enter on the first song, and the song's notes at
their pitches and times in the recording; a longer song keeps its written rhythm to the end."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, audio, make_folder, program  # noqa: E402
from piano import (ESCOLHA_MUSICA, RATE, TOLERANCIA_CENTS, abrir_dialogo, abrir_piano,  # noqa: E402
                   altura_em, cents_de)

# Notes are 85 % of their written length; the release ramp adds 150 ms of sound after that.
MUSICA = """nome: Teste do Maestro
# Z X N na janela que começa em C5
Z 400
pausa 200
X 400
pausa 200
N 300
"""
# (note, start, end of its release) in ms from the first note's start.
ESPERADO = [("5c", 0, 340 + 150), ("5d", 540, 880 + 150), ("5a", 1080, 1080 + 255 + 150)]


# 24 notes, one every 306 ms as written: a note step of 60 ms (it sounds 51 ms) and a rest of 255
# ms. A release is over 201 ms after its note's start, so 105 ms of silence come before each onset.
RITMO = [("Z", 60), (None, 255)] * 24
# PortAudio's ALSA host API, on the harness's PulseAudio at the device's default high latency
# (34.8 ms), asks the program for blocks of 383 frames, and a note sounds from the start of the
# next block mixed: each onset lies on a block boundary, within a block after its note.
BLOCO_MS = 383 / RATE * 1000
# On time, the last onset comes a whole number of blocks after the first, so wherever the first note
# falls in its block the last lands 5.4 ms after its written time or 3.3 ms before it. The period is
# chosen to keep both well inside the bound, so that the audio path's own wobble of a few ms (blocks
# asked for in bunches under load) does not reach it.


def prioridade_alta(*pids):
    """Raises every thread of these processes above normal work, as a desktop raises its sound
    server, so that builds running on the test machine delay neither; without the right to, the
    test runs as it is."""
    for pid in pids:
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                os.setpriority(os.PRIO_PROCESS, int(tid), -10)
            except (PermissionError, ProcessLookupError):
                pass


def inicios_escritos(passos):
    """Start of each note step, in ms from the first step, as the player's rules time the steps."""
    inicios, agora = [], 0
    for letra, duracao in passos:
        if letra:
            inicios.append(agora)
        agora += max(40, duracao * 85 // 100) if letra else max(50, duracao)
    return inicios, agora


def programa_com_musicas(s, musicas):
    """A private copy of the program whose songs folder holds only `musicas` (file name: text)."""
    pasta = os.path.join(s.dir, "piano")
    exe = make_folder(pasta, songs=False)
    os.mkdir(os.path.join(pasta, "musicas"))
    for nome, texto in musicas.items():
        with open(os.path.join(pasta, "musicas", nome), "w", encoding="utf-8") as f:
            f.write(texto)
    return exe


def abrir_escolha(s):
    """F8 from idle: waits for the song chooser and gives it the focus."""
    abrir_dialogo(s, "F8", ESCOLHA_MUSICA)


# The null sink records exact digital silence, so the first and last non-zero samples bound a
# note; a higher threshold would find a decayed note's end early, inside its release ramp.
LIMIAR = 1e-6


def fins(x, inicios):
    """Index of the last sound before each next onset (or the end of the recording)."""
    resultado = []
    for a, b in zip(inicios, inicios[1:] + [len(x)]):
        alto = (abs(x[a:b]) > LIMIAR).nonzero()[0]
        resultado.append(a + int(alto[-1]))
    return resultado


class Maestro(unittest.TestCase):
    def test_primeira_musica_no_tempo(self):
        with Stack(speech=True) as s:
            exe = programa_com_musicas(s, {"a_teste.txt": MUSICA,
                                           "b_outra.txt": "nome: Outra\nM 300\n"})
            prog, wid = abrir_piano(s, folder=exe)
            s.x.key("Up")
            s.speech.wait_text("Exibindo de C3 até B4")
            s.x.key("Up")
            s.speech.wait_text("Exibindo de C5 até B6")
            abrir_escolha(s)
            marca = s.recorder.mark()
            s.x.key("Return")
            s.speech.wait_text("Maestro Quorvi tocando Teste do Maestro", since=None)
            s.speech.wait_text("Maestro Quorvi parado", timeout=5)
            s.recorder.wait_frames(marca + int(2.2 * RATE))
            x = s.recorder.mono()
            inicios = audio.onsets(x, RATE, threshold=LIMIAR, start=marca, min_silence_ms=30)
            self.assertEqual(len(inicios), 3, [round((i - marca) / RATE, 3) for i in inicios])
            self.assertLess((inicios[0] - marca) / RATE, 0.5, "the first step waited")
            finais = fins(x, inicios)
            medido = [(round((a - inicios[0]) / RATE * 1000), round((b - inicios[0]) / RATE * 1000))
                      for a, b in zip(inicios, finais)]
            for (nota, comeco, fim), inicio, final in zip(ESPERADO, inicios, finais):
                with self.subTest(nota=nota):
                    self.assertAlmostEqual((inicio - inicios[0]) / RATE * 1000, comeco, delta=30,
                                           msg=f"start; measured (start, end) ms: {medido}")
                    self.assertAlmostEqual((final - inicios[0]) / RATE * 1000, fim, delta=30,
                                           msg=f"end; measured (start, end) ms: {medido}")
                    f = altura_em(s.recorder, inicio, comprimento=0.2, atraso=0.04)
                    self.assertLess(abs(cents_de(f, nota)), TOLERANCIA_CENTS, f"{f:.2f} Hz")
            falas = s.speech.texts()
            self.assertEqual(falas[-2:], ["Maestro Quorvi tocando Teste do Maestro",
                                          "Maestro Quorvi parado"])

    def test_ritmo_de_24_notas_sem_atraso_acumulado(self):
        with Stack(speech=True) as s:
            texto = "nome: Ritmo\n" + "".join(f"{letra or 'pausa'} {ms}\n" for letra, ms in RITMO)
            exe = programa_com_musicas(s, {"ritmo.txt": texto})
            escritos, fim = inicios_escritos(RITMO)
            prog, _ = abrir_piano(s, folder=exe)
            prioridade_alta(prog.pid, s.pulse.proc.pid)
            abrir_escolha(s)
            marca = s.recorder.mark()
            s.x.key("Return")
            s.speech.wait_text("Maestro Quorvi parado", timeout=20, since=None)
            s.recorder.wait_frames(marca + int((fim + 1000) / 1000 * RATE))
            inicios = audio.onsets(s.recorder.mono(), RATE, threshold=LIMIAR, start=marca,
                                   min_silence_ms=30)
            self.assertEqual(len(inicios), 24, [round((i - marca) / RATE, 3) for i in inicios])
            # Each onset against the written schedule counted from the first onset, never against
            # the onset before it, so that the rounding to blocks does not add up along the song.
            erros = [round((b - inicios[0]) / RATE * 1000 - e, 1)
                     for b, e in zip(inicios, escritos)]
            self.assertLess(abs(erros[-1]), BLOCO_MS,
                            f"last onset off the written schedule; error of each (ms): {erros}")

    def test_musicas_que_acompanham_o_programa(self):
        fonte = os.path.join(program.binary_dir(), "bin", "musicas")
        arquivos = sorted(n for n in os.listdir(fonte) if n.lower().endswith(".txt")) \
            if os.path.isdir(fonte) else []
        self.assertTrue(arquivos, "no songs beside the program")
        self.assertIn("brilha_estrelinha.txt", arquivos)
        titulo = _titulo(os.path.join(fonte, arquivos[0]))
        with Stack(speech=True) as s:
            prog, wid = abrir_piano(s)
            s.x.key("Up")
            s.speech.wait_text("Exibindo de C3 até B4")
            # Alt+S with the player idle: taken by its binding, so S plays nothing.
            marca = s.recorder.mark()
            s.x.key("alt+s")
            time.sleep(0.5)
            self.assertEqual(audio.onsets(s.recorder.mono(), RATE, start=marca), [])
            self.assertEqual(s.speech.texts(), ["Exibindo de C3 até B4"])
            abrir_escolha(s)
            marca = s.recorder.mark()
            s.x.key("Return")
            s.speech.wait_text("Maestro Quorvi tocando " + titulo)
            # No window manager gives the focus back when the chooser closes.
            s.x.focus(wid)
            time.sleep(1.0)
            x = s.recorder.mono()
            self.assertTrue(audio.onsets(x, RATE, start=marca), "the song played nothing")
            antes = time.monotonic()
            s.x.key("F8")
            s.speech.wait_text("Maestro Quorvi pausado", since=antes)
            s.x.key("alt+s")
            s.speech.wait_text("Maestro Quorvi parado", since=antes)


def _titulo(caminho):
    """The title a song file gives: its last non-empty "nome:" line, else its file name."""
    with open(caminho, encoding="utf-8") as f:
        linhas = f.read().splitlines()
    titulo = None
    for linha in linhas:
        linha = linha.strip()
        if linha[:5].lower() == "nome:" and linha[5:].strip():
            titulo = linha[5:].strip()
    if titulo is None:
        base = os.path.basename(caminho)
        titulo = base[:base.rfind(".")].replace("_", " ").strip() or base
    return titulo


if __name__ == "__main__":
    unittest.main()
