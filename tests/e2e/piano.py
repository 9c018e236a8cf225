"""What the tests of the real program share: starting the piano, finding its drawn keyboard on a
screenshot, and reading notes out of the recording."""

import time


from harness import audio, display

RATE = 44100
# The lowest 24-note window and the notes of its white keys, left to right.
BRANCAS_1C = ["1c", "1d", "1e", "1f", "1g", "1a", "1b", "2c", "2d", "2e", "2f", "2g", "2a", "2b"]
# Playing keys (X keysyms) in window order.
TECLAS = ["z", "s", "x", "d", "c", "v", "g", "b", "h", "n", "j", "m",
          "q", "2", "w", "3", "e", "r", "5", "t", "6", "y", "7", "u"]
NOTAS = [f"{o}{p}" for o in range(1, 8)
         for p in ("c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b")]
# The pack's FluidR3 samples are tuned up to 25 cents off equal temperament in the top octave (and
# up to 33 in the second): 30 cents tells a note from its neighbours (100 cents away) and still
# catches a sample played at the wrong rate (44.1 vs 48 kHz is 147 cents).
TOLERANCIA_CENTS = 30.0
# Titles of the program's choosers.
ESCOLHA_DISPOSITIVO = "^Escolher dispositivo de saída de áudio$"
ESCOLHA_MUSICA = "^Maestro Quorvi — escolher música$"


def abrir_piano(stack, settle=0.7, **kw):
    """Starts the program, waits for its window, gives it the focus; (program, window id)."""
    prog = stack.program(**kw)
    wid = prog.wait_window(stack.x)
    time.sleep(settle)  # first paint, speech connection and audio stream
    stack.x.focus(wid)
    return prog, wid


def abrir_dialogo(stack, tecla, titulo, settle=0.3):
    """Presses `tecla`, waits for the dialog whose title matches `titulo` and gives it the focus
    (no window manager does); its window id."""
    stack.x.key(tecla)
    dialogo = stack.x.wait_window(titulo, timeout=10)
    stack.x.focus(dialogo)
    time.sleep(settle)
    return dialogo


def nota_da_janela(faixa_inicial, tecla):
    """Note that a playing key plays in the window starting at index `faixa_inicial`."""
    return NOTAS[faixa_inicial + TECLAS.index(tecla)]


class Teclado:
    """The drawn keyboard as found on a screenshot: the box around its white keys."""

    def __init__(self, img, geometry, brancas=14):
        wx, wy, ww, wh = geometry
        janela = img[wy:wy + wh, wx:wx + ww]
        m = display.mask(janela, "#fdf6e3", tolerance=0)
        box = display.bounding_box(m)
        if box is None:
            raise AssertionError("no white key (#fdf6e3) on the screen")
        x0, y0, x1, y1 = box
        # The keys are drawn 1 px inside their rectangles (plus the antialiased outline).
        self.x0, self.y0 = wx + x0 - 2, wy + y0 - 2
        self.x1, self.y1 = wx + x1 + 2, wy + y1 + 2
        self.brancas = brancas
        self.largura_branca = (self.x1 - self.x0 + 1) / brancas
        self.altura = self.y1 - self.y0 + 1

    def ponto_branca(self, indice, altura=0.75):
        """A point inside white key `indice`, below the black keys and above its letter."""
        return (int(self.x0 + (indice + 0.5) * self.largura_branca),
                int(self.y0 + altura * self.altura))

    def ponto_preta(self, indice_natural, deslocamento, altura=0.3):
        """A point inside the black key that follows white key `indice_natural`."""
        return (int(self.x0 + (indice_natural + deslocamento) * self.largura_branca),
                int(self.y0 + altura * self.altura))


def achar_teclado(stack, wid, brancas=14):
    img = stack.x.screenshot()
    return Teclado(img, stack.x.geometry(wid), brancas), img


def inicio_da_nota(recorder, desde, timeout=3.0, threshold=1e-3):
    """Index of the first sound after the recording index `desde`, waiting for it."""
    end = time.monotonic() + timeout
    while True:
        x = recorder.mono()
        on = audio.onset(x, RATE, threshold=threshold, start=desde)
        if on is not None:
            return on
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


def altura_em(recorder, inicio, comprimento=0.4, atraso=0.06):
    """Pitch (Hz) of the sound from `atraso` s after `inicio`, over `comprimento` s."""
    fim = inicio + int((atraso + comprimento) * RATE)
    recorder.wait_frames(fim)
    x = recorder.mono()
    return audio.pitch(x, RATE, inicio + int(atraso * RATE), int(comprimento * RATE))


def cents_de(f, nota):
    return float(audio.cents(f, audio.note_frequency(nota)))
