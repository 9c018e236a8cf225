"""Runs the real quorvi-piano from a private copy of its folder, on the harness's stack."""

import os
import shutil
import subprocess
import time
import uuid

from .procs import REGISTRY, wait_until

WINDOW_TITLE = "Quorvi Piano"


def binary_dir():
    d = os.environ.get("QUORVI_BINARY_DIR")
    if not d:
        raise RuntimeError("QUORVI_BINARY_DIR is not set (ctest sets it to the build tree)")
    return d


def program_path():
    return os.path.join(binary_dir(), "bin", "quorvi-piano")


def make_folder(dest, pack=True, songs=True, docs=True, source=None):
    """A folder holding a copy of the executable and, as asked, its pack, songs and manual.

    The program finds its files beside its executable and writes its settings there, so every test
    runs its own copy. The pack is linked, not copied (it is large and only read).
    """
    source = source or os.path.join(binary_dir(), "bin")
    os.makedirs(dest, exist_ok=True)
    exe = os.path.join(dest, "quorvi-piano")
    shutil.copy2(os.path.join(source, "quorvi-piano"), exe)
    if pack:
        os.symlink(os.path.realpath(os.path.join(source, "sons.dat")), os.path.join(dest, "sons.dat"))
    if songs and os.path.isdir(os.path.join(source, "musicas")):
        shutil.copytree(os.path.join(source, "musicas"), os.path.join(dest, "musicas"))
    if docs and os.path.isdir(os.path.join(source, "docs")):
        shutil.copytree(os.path.join(source, "docs"), os.path.join(dest, "docs"))
    return exe


def parse_boxes(text):
    """Entries of the message-box log: a list of (title, text)."""
    boxes = []
    block = []
    for line in text.split("\n"):
        if line == "---":
            if block:
                boxes.append((block[0], "\n".join(block[1:])))
            block = []
        else:
            block.append(line)
    return boxes


class Program:
    """One run of the program. `env` holds the variables of the stack's pieces; `extra_env` adds
    or overrides (a value of None removes a variable)."""

    def __init__(self, base_dir, exe, env, extra_env=None, args=()):
        self.base = base_dir
        self.exe = exe
        self.folder = os.path.dirname(exe)
        self.args = list(args)
        self.boxes_path = os.path.join(base_dir, f"caixas-{uuid.uuid4().hex[:6]}.txt")
        self.stdout_path = os.path.join(base_dir, "programa.out")
        self.stderr_path = os.path.join(base_dir, "programa.err")
        self.env = self._build_env(env, extra_env or {})
        self.proc = None
        self.started_at = None

    def _build_env(self, stack_env, extra):
        keep = ("PATH", "LANG", "LC_ALL", "TZ", "USER", "LOGNAME", "TMPDIR")
        env = {k: os.environ[k] for k in keep if k in os.environ}
        env.setdefault("LANG", "C.UTF-8")
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_ACCESSIBILITY": "0",
            "NO_AT_BRIDGE": "1",
            "QUORVI_REGISTRO_CAIXAS": self.boxes_path,
            # Without a harness JACK server, point MIDI at one nobody runs.
            "JACK_DEFAULT_SERVER": "quorvi_sem_jack_" + uuid.uuid4().hex[:8],
            "JACK_NO_START_SERVER": "1",
            # Without a harness speech peer, speech goes nowhere.
            "SPEECHD_ADDRESS": "unix_socket:" + os.path.join(self.base, "sem-fala.sock"),
        })
        env.update(stack_env)
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def start(self):
        with open(self.stdout_path, "ab") as out:
            self.proc = REGISTRY.start("quorvi-piano", [self.exe, *self.args], env=self.env,
                                       cwd=self.base, stdout=out, log_path=self.stderr_path)
        self.started_at = time.monotonic()
        return self

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc is not None and self.proc.running()

    def wait_window(self, x, title=WINDOW_TITLE, timeout=30):
        """Waits for the program's window whose title matches the regular expression `title`,
        gives it the input focus and returns its id."""
        def find():
            if not self.running():
                raise RuntimeError(f"quorvi-piano exited with {self.proc.popen.returncode}:\n"
                                   + self.stderr())
            ids = x.search(title, pid=self.pid)
            return ids[0] if ids else None
        wid = wait_until(find, timeout, 0.05, f"window '{title}'")
        x.focus(wid)
        return wid

    def wait_box_window(self, x, title, timeout=30):
        """The id of a message box titled `title` (a box may show before any main window)."""
        def find():
            ids = x.search("^" + title + "$", pid=self.pid) or x.search("^" + title + "$")
            if ids:
                return ids[0]
            if not self.running():
                raise RuntimeError(f"quorvi-piano exited with {self.proc.popen.returncode} "
                                   f"before the box '{title}':\n" + self.stderr())
            return None
        return wait_until(find, timeout, 0.05, f"message box '{title}'")

    def close_box(self, x, wid):
        """Presses Return on a message box, as a user accepting it does."""
        x.focus(wid)
        x.key("Return")

    def boxes(self):
        """(title, text) of every message box shown so far, from the program's box log."""
        if not os.path.exists(self.boxes_path):
            return []
        with open(self.boxes_path, encoding="utf-8") as f:
            return parse_boxes(f.read())

    def wait_box_logged(self, title, timeout=10):
        """The text of the first logged box titled `title`."""
        def find():
            for t, text in self.boxes():
                if t == title:
                    return (text,)
            return None
        return wait_until(find, timeout, 0.05, f"logged box '{title}'")[0]

    def wait_exit(self, timeout=20):
        try:
            return self.proc.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"quorvi-piano still running after {timeout}s") from None

    def stderr(self):
        if not os.path.exists(self.stderr_path):
            return ""
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def settings_path(self):
        return os.path.join(self.folder, "piano_config.dat")

    def stop(self):
        if self.proc:
            code = REGISTRY.stop(self.proc)
            return code
        return None

