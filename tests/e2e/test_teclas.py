#!/usr/bin/python3
"""The real program played from the computer keyboard: notes in two 24-note windows, the pedal
(also through every order of the modifier keys), the volume steps and the output-device dialog."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Stack, audio, wait_until  # noqa: E402
from piano import (ESCOLHA_DISPOSITIVO, RATE, TOLERANCIA_CENTS, abrir_dialogo, abrir_piano,  # noqa: E402
                   altura_em, cents_de, inicio_da_nota, nota_da_janela)


def tocar(s, tecla, segurar=0.4):
    """Presses and releases a key; (recording index of the sound's start or None, index of the
    release)."""
    marca = s.recorder.mark()
    s.x.key_down(tecla)
    time.sleep(segurar)
    s.x.key_up(tecla)
    solto = s.recorder.mark()
    return inicio_da_nota(s.recorder, marca, timeout=1.0), solto


def nivel(s, desde, ate):
    s.recorder.wait_frames(ate)
    return audio.rms(s.recorder.mono(), desde, ate - desde)


class Teclas(unittest.TestCase):
    def test_mesma_tecla_em_duas_janelas(self):
        with Stack(speech=True) as s:
            abrir_piano(s)
            # (range spoken after an Up first, or None to stay, the window's first index, key)
            casos = [(None, 0, "y"), ("Exibindo de C3 até B4", 24, "y"), (None, 24, "z"),
                     ("Exibindo de C5 até B6", 48, "e")]
            for subida, faixa, tecla in casos:
                if subida:
                    s.x.key("Up")
                    s.speech.wait_text(subida)
                nota = nota_da_janela(faixa, tecla)
                with self.subTest(tecla=tecla, nota=nota):
                    inicio, _ = tocar(s, tecla, 0.5)
                    self.assertIsNotNone(inicio, "the key played nothing")
                    f = altura_em(s.recorder, inicio, comprimento=0.3)
                    self.assertLess(abs(cents_de(f, nota)), TOLERANCIA_CENTS, f"{f:.2f} Hz")
                time.sleep(0.3)
            with self.subTest("the top window: lower row plays, upper row does not"):
                s.x.key("Up")
                s.speech.wait_text("Exibindo de C7 até B7")
                time.sleep(0.3)
                inicio, _ = tocar(s, "q", 0.3)
                self.assertIsNone(inicio, "Q sounded in the top window")
                inicio, _ = tocar(s, "z", 0.3)
                self.assertIsNotNone(inicio)
                f = altura_em(s.recorder, inicio, comprimento=0.15, atraso=0.03)
                self.assertLess(abs(cents_de(f, "7c")), TOLERANCIA_CENTS, f"{f:.2f} Hz")

    def test_pedal_segura_a_nota_ate_soltar(self):
        with Stack(speech=True) as s:
            abrir_piano(s)
            s.x.key("Up")  # Z plays 3c
            s.speech.wait_text("Exibindo de C3 até B4")

            with self.subTest("without the pedal the note ends at the key's release"):
                inicio, solto = tocar(s, "z", 0.3)
                self.assertIsNotNone(inicio)
                self.assertLess(nivel(s, solto + int(0.25 * RATE), solto + int(0.5 * RATE)), 1e-4)

            with self.subTest("Space latches the pedal: the released note keeps sounding"):
                s.x.key("space")
                s.speech.wait_text("Pedal ativado")
                inicio, solto = tocar(s, "z", 0.3)
                self.assertIsNotNone(inicio)
                segurando = nivel(s, inicio + int(0.05 * RATE), inicio + int(0.25 * RATE))
                depois = nivel(s, solto + int(0.4 * RATE), solto + int(0.7 * RATE))
                self.assertGreater(depois, 0.05 * segurando, "the note ended with the key")
                f = altura_em(s.recorder, solto + int(0.3 * RATE), comprimento=0.3, atraso=0)
                self.assertLess(abs(cents_de(f, "3c")), TOLERANCIA_CENTS)
                s.x.key("space")
                levantado = s.recorder.mark()
                s.speech.wait_text("Pedal desativado")
                self.assertLess(nivel(s, levantado + int(0.3 * RATE),
                                      levantado + int(0.5 * RATE)), 1e-4)

            with self.subTest("Ctrl is a momentary pedal"):
                antes = time.monotonic()
                s.x.key_down("Control_L")
                s.speech.wait_text("Pedal ativado", since=antes)
                inicio, solto = tocar(s, "x", 0.2)
                self.assertIsNotNone(inicio)
                self.assertGreater(nivel(s, solto + int(0.3 * RATE), solto + int(0.5 * RATE)),
                                   1e-3)
                s.x.key_up("Control_L")
                s.speech.wait_text("Pedal desativado", since=antes)

    def test_nenhuma_ordem_de_modificadores_deixa_o_pedal(self):
        # On X11, Alt pressed while Shift is down is Meta (the Ctrl/Meta pedal) and comes up as
        # Alt once Shift is let go; every order must leave the pedal up.
        sequencias = [
            ("Shift, Alt, Shift up, Alt up",
             [("d", "Shift_L"), ("d", "Alt_L"), ("u", "Shift_L"), ("u", "Alt_L")]),
            ("Shift, Alt, Alt up, Shift up",
             [("d", "Shift_L"), ("d", "Alt_L"), ("u", "Alt_L"), ("u", "Shift_L")]),
            ("Alt, Shift, Shift up, Alt up",
             [("d", "Alt_L"), ("d", "Shift_L"), ("u", "Shift_L"), ("u", "Alt_L")]),
            ("Alt, Shift, Alt up, Shift up",
             [("d", "Alt_L"), ("d", "Shift_L"), ("u", "Alt_L"), ("u", "Shift_L")]),
            ("Ctrl, Alt, Ctrl up, Alt up",
             [("d", "Control_L"), ("d", "Alt_L"), ("u", "Control_L"), ("u", "Alt_L")]),
            ("Ctrl, Alt, Alt up, Ctrl up",
             [("d", "Control_L"), ("d", "Alt_L"), ("u", "Alt_L"), ("u", "Control_L")]),
        ]

        def depois_de_soltar(s):
            """Level of a played and released note ~0.5 s after its release."""
            inicio, solto = tocar(s, "z", 0.3)
            self.assertIsNotNone(inicio, "the key played nothing")
            return nivel(s, solto + int(0.4 * RATE), solto + int(0.6 * RATE))

        with Stack(speech=True) as s:
            abrir_piano(s)
            s.x.key("Up")  # Z plays 3c
            s.speech.wait_text("Exibindo de C3 até B4")
            sem_pedal = depois_de_soltar(s)
            for nome, passos in sequencias:
                with self.subTest(nome):
                    for acao, tecla in passos:
                        (s.x.key_down if acao == "d" else s.x.key_up)(tecla)
                        time.sleep(0.1)
                    time.sleep(0.2)
                    depois = depois_de_soltar(s)
                    self.assertLess(depois, max(2 * sem_pedal, 1e-4),
                                    f"the pedal stayed down: {audio.db(depois):.1f} dB half a "
                                    f"second after the release, {audio.db(sem_pedal):.1f} dB "
                                    "without the modifiers")
                # A Ctrl press and release always lifts this source: a failed order does not
                # spoil the next one.
                s.x.key("Control_L")
                time.sleep(0.7)

    def test_volume(self):
        with Stack(speech=True) as s:
            prog, _ = abrir_piano(s)
            s.x.key("Up")
            s.speech.wait_text("Exibindo de C3 até B4")
            config = prog.settings_path()

            with self.subTest("F3 at 100 % only says so"):
                s.x.key("F3")
                s.speech.wait_text("Volume já está no máximo (100%)")
                time.sleep(0.3)
                self.assertFalse(os.path.exists(config), "a step at the limit saved the settings")

            with self.subTest("F2 lowers the level by the step"):
                inicio, _ = tocar(s, "n", 0.5)  # 3a
                self.assertIsNotNone(inicio)
                janela = (inicio + int(0.02 * RATE), inicio + int(0.3 * RATE))
                cheio = nivel(s, *janela)
                time.sleep(0.3)
                for esperado in (95, 90, 85, 80):
                    s.x.key("F2")
                    s.speech.wait_text(f"Volume {esperado} por cento")
                wait_until(lambda: os.path.exists(config), 3, what="settings file saved")
                inicio, _ = tocar(s, "n", 0.5)
                self.assertIsNotNone(inicio)
                baixo = nivel(s, inicio + int(0.02 * RATE), inicio + int(0.3 * RATE))
                self.assertAlmostEqual(baixo / cheio, 0.80, delta=0.02)

            with self.subTest("Alt+V speaks the volume"):
                antes = time.monotonic()
                s.x.key("alt+v")
                s.speech.wait_text("Volume 80 por cento", since=antes)

            with self.subTest("the next start opens at the saved volume"):
                prog.stop()
                _, wid = abrir_piano(s, folder=prog.exe)
                antes = time.monotonic()
                s.x.key("alt+v")
                s.speech.wait_text("Volume 80 por cento", since=antes)

    def test_dialogo_de_dispositivo(self):
        with Stack(speech=True) as s:
            prog, wid = abrir_piano(s)
            config = prog.settings_path()

            with self.subTest("Alt+D, Enter on the preselected system default"):
                abrir_dialogo(s, "alt+d", ESCOLHA_DISPOSITIVO)
                s.x.key("Return")
                s.speech.wait_text("Dispositivo de áudio: Padrão do sistema (recomendado)",
                                   timeout=10)
                wait_until(lambda: os.path.exists(config), 3, what="settings file saved")

            with self.subTest("Alt+D, the next listed device, Enter"):
                time.sleep(0.5)
                s.x.focus(wid)
                antes = time.monotonic()
                abrir_dialogo(s, "alt+d", ESCOLHA_DISPOSITIVO)
                s.x.key("Down")
                s.x.key("Return")
                wait_until(lambda: [t for t in s.speech.texts_since(antes)
                                    if t.startswith("Dispositivo de áudio: ")], 10,
                           what="the success spoken")
                falado = [t for t in s.speech.texts_since(antes)
                          if t.startswith("Dispositivo de áudio: ")][0]
                # The stack's ALSA lists its pulse plugin as the one real device.
                self.assertEqual(falado, "Dispositivo de áudio: pulse")
                self.assertEqual(prog.boxes(), [], "a switch on a listed device failed")
                time.sleep(0.5)
                s.x.focus(wid)
                inicio, _ = tocar(s, "y", 0.4)  # 2a, through the device now in use
                self.assertIsNotNone(inicio, f"no sound after '{falado}'")
                f = altura_em(s.recorder, inicio, comprimento=0.3)
                self.assertLess(abs(cents_de(f, "2a")), TOLERANCIA_CENTS)

            with self.subTest("the next start uses the saved device, preselected in the chooser"):
                prog.stop()
                _, wid = abrir_piano(s, folder=prog.exe)
                antes = time.monotonic()
                abrir_dialogo(s, "alt+d", ESCOLHA_DISPOSITIVO)
                s.x.key("Return")
                s.speech.wait_text("Dispositivo de áudio: pulse", since=antes, timeout=10)


if __name__ == "__main__":
    unittest.main()
