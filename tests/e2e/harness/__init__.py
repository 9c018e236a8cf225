"""The end-to-end harness: the real quorvi-piano on a private audio, display, MIDI and speech stack.

    from harness import Stack
    with Stack(speech=True) as s:
        prog = s.program()           # a private copy of bin/, run with the stack's environment
        wid = prog.wait_window(s.x)
        s.x.key("z")
        ...

Every process started here is recorded and ended by its pid when the Stack closes, also on an
exception; children also die with the test process (PR_SET_PDEATHSIG), so start them from the
main thread. See README.md.
"""

import os
import shutil
import sys
import tempfile

from . import audio, display, https, jack, procs, program, pulse, ssip
from .audio import Recorder
from .display import X, Xvfb
from .https import HttpsServer
from .jack import Jack, MidiKeyboard, MidiSeq
from .procs import REGISTRY, memoria_kb, pid_alive, wait_until
from .program import Program, make_folder
from .pulse import PulseAudio
from .ssip import SpeechPeer

__all__ = ["Stack", "PulseAudio", "Recorder", "Xvfb", "X", "Jack", "MidiKeyboard", "MidiSeq",
           "SpeechPeer", "HttpsServer", "Program", "make_folder", "REGISTRY", "wait_until", "memoria_kb",
           "pid_alive", "audio", "display", "https", "jack", "procs", "program", "pulse", "ssip",
           "helper_path"]


def helper_path(name):
    """Path of one of the harness's compiled helpers (midi_enviar, fala_cliente) in the build."""
    return os.path.join(program.binary_dir(), "tests", "e2e", name)


class Stack:
    """Starts the chosen pieces in a private temporary folder; `with` ends them all.

    pulse: private PulseAudio with a null sink (ALSA's default routed to it); record: a Recorder
    of its monitor, running from the start; display: Xvfb (+ `x`, the xdotool helpers);
    speech: the recording SSIP peer; jack: JACK on the dummy driver.
    The folder is removed after a clean exit and kept (its path printed) after an error, or always
    when QUORVI_E2E_KEEP=1.
    """

    def __init__(self, pulse=True, record=True, display=True, speech=True, jack=False,
                 rate=44100, name="quorvi-e2e"):
        self.want = dict(pulse=pulse, record=record and pulse, display=display, speech=speech,
                         jack=jack)
        self.rate = rate
        self.dir = tempfile.mkdtemp(prefix=name + "-")
        self.pulse = self.recorder = self.xvfb = self.x = self.speech = self.jack = None
        self._programs = []
        self._extra = []

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self.close(failed=exc_type is not None)
        return False

    def start(self):
        if self.want["pulse"]:
            self.pulse = PulseAudio(self.dir, rate=self.rate).start()
        if self.want["record"]:
            self.recorder = Recorder(self.pulse).start()
        if self.want["display"]:
            self.xvfb = Xvfb(self.dir).start()
            self.x = X(self.xvfb.display)
        if self.want["speech"]:
            self.speech = SpeechPeer(self.dir).start()
        if self.want["jack"]:
            self.jack = Jack(self.dir).start()
        return self

    def env(self):
        """Environment for a child that should use this stack."""
        env = {}
        for piece in (self.pulse, self.xvfb, self.speech, self.jack):
            if piece is not None:
                env.update(piece.env())
        if self.pulse is None:
            env["HOME"] = os.path.join(self.dir, "home")
            os.makedirs(env["HOME"], exist_ok=True)
        return env

    def program(self, folder=None, pack=True, songs=True, docs=True, extra_env=None, args=(),
                start=True):
        """The real program from a private copy of its folder (made here unless `folder` names an
        executable already copied), started unless `start` is false."""
        exe = folder or make_folder(os.path.join(self.dir, f"programa{len(self._programs)}"),
                                    pack=pack, songs=songs, docs=docs)
        prog = Program(self.dir, exe, self.env(), extra_env=extra_env, args=args)
        self._programs.append(prog)
        return prog.start() if start else prog

    def add(self, piece):
        """Registers another started piece (MidiKeyboard, HttpsServer ...) to stop at close."""
        self._extra.append(piece)
        return piece

    def midi_keyboard(self, **kw):
        return self.add(MidiKeyboard(self.jack, helper_path("midi_enviar"), **kw).start())

    def close(self, failed=False):
        errors = []
        for piece in [*reversed(self._programs), *reversed(self._extra), self.jack, self.speech,
                      self.recorder, self.xvfb, self.pulse]:
            if piece is None:
                continue
            try:
                piece.stop()
            except Exception as e:  # keep tearing down the rest
                errors.append(e)
        REGISTRY.stop_all()
        keep = failed or os.environ.get("QUORVI_E2E_KEEP") == "1"
        if keep:
            print(f"e2e: files kept in {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        if errors and not failed:
            raise errors[0]
