"""A private JACK server on the dummy driver, and MIDI keyboards that play into it."""

import fcntl
import os
import queue
import subprocess
import threading
import time

from .procs import REGISTRY, wait_until


class Jack:
    """`jackd --no-realtime -d dummy` under a server name of its own; `env()` points clients at it.

    Periods of 1024 frames (21 ms): without real-time scheduling, shorter cycles miss their
    deadline on a loaded machine and JACK drops the late clients' MIDI events."""

    # JACK keeps at most 8 servers in one shared registry and reclaims a slot left by a server
    # that died only for the same name; so tests take names from a small pool, one at a time.
    POOL = 4

    def __init__(self, base_dir, rate=48000, period=1024, name=None):
        self.base = base_dir
        self.rate = rate
        self.period = period
        self._lock_fd = None
        self.name = name or self._take_name()
        self.proc = None

    def _take_name(self, timeout=120):
        end = time.monotonic() + timeout
        while True:
            for i in range(self.POOL):
                fd = os.open(f"/tmp/quorvi-e2e-jack-{i}.lock", os.O_RDWR | os.O_CREAT, 0o666)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    continue
                self._lock_fd = fd
                return f"quorvi_e2e_{i}"
            if time.monotonic() > end:
                raise TimeoutError("no free JACK server name in the pool")
            time.sleep(0.2)

    def env(self):
        # JACK_NO_START_SERVER: a client must never start a server of its own.
        return {"JACK_DEFAULT_SERVER": self.name, "JACK_NO_START_SERVER": "1",
                "JACK_NO_AUDIO_RESERVATION": "1"}

    def _env(self):
        env = dict(os.environ)
        env.update(self.env())
        return env

    def start(self, timeout=15):
        argv = ["jackd", "-n", self.name, "--no-realtime", "-d", "dummy", "-r", str(self.rate),
                "-p", str(self.period)]
        self.proc = REGISTRY.start("jackd", argv, env=self._env(),
                                   log_path=os.path.join(self.base, "jackd.log"))
        wait_until(self._ready, timeout, 0.1, "jackd")
        return self

    def _ready(self):
        if not self.proc.running():
            raise RuntimeError("jackd exited:\n" + self.proc.log())
        r = subprocess.run(["jack_lsp"], env=self._env(), capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "system:" in r.stdout

    def ports(self, *flags):
        """Port names (jack_lsp flags such as "-c" add lines, so use them only for connections)."""
        r = subprocess.run(["jack_lsp", *flags], env=self._env(), capture_output=True, text=True,
                           timeout=10)
        return r.stdout.splitlines()

    def connections(self, port):
        """Ports connected to `port`."""
        out = self.ports("-c")
        result, current = [], None
        for line in out:
            if not line.startswith((" ", "\t")):
                current = line.strip()
            elif current == port:
                result.append(line.strip())
        return result

    def connect(self, source, destination):
        subprocess.run(["jack_connect", source, destination], env=self._env(), check=True,
                       capture_output=True, timeout=10)

    def stop(self):
        if self.proc:
            REGISTRY.stop(self.proc)
            self.proc = None
        if self._lock_fd is not None:
            os.close(self._lock_fd)
            self._lock_fd = None


class MidiKeyboard:
    """The harness's own sender (midi_enviar): a JACK MIDI output port whose messages the test
    writes one by one, with any velocity. Start it before the program, which takes the first MIDI
    output port it finds at start-up."""

    def __init__(self, jack, program, client="teclado_teste", port="saida"):
        self.jack = jack
        self.program = program
        self.client = client
        self.port_short = port
        self.port = None
        self.proc = None
        self.connected_to = []
        self._events = queue.Queue()
        self._sent = 0

    def start(self, timeout=10):
        env = dict(os.environ)
        env.update(self.jack.env())
        self.proc = REGISTRY.start("midi_enviar", [self.program, self.client, self.port_short],
                                   env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   log_path=os.path.join(self.jack.base, "midi_enviar.log"))
        threading.Thread(target=self._read, daemon=True).start()
        kind, value = self._next("pronto", timeout)
        self.port = value
        return self

    def _read(self):
        for raw in self.proc.popen.stdout:
            kind, _, value = raw.decode("utf-8", "replace").strip().partition(" ")
            if kind == "conectado":
                self.connected_to.append(value)
            self._events.put((kind, value))

    def _next(self, kind, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"midi_enviar: no '{kind}':\n" + self.proc.log())
            try:
                k, v = self._events.get(timeout=left)
            except queue.Empty:
                continue
            if k == kind:
                return k, v

    def wait_connected(self, timeout=15):
        """Waits until some port (the program's input) is connected to ours; returns its name."""
        wait_until(lambda: self.connected_to, timeout, 0.05, "a connection to the MIDI port")
        return self.connected_to[0]

    def send(self, status, data1=0, data2=0, timeout=5):
        """Sends one message and returns the monotonic time at which it left (within a period)."""
        self.proc.popen.stdin.write(f"{status} {data1} {data2}\n".encode())
        self.proc.popen.stdin.flush()
        self._sent += 1
        self._next("enviado", timeout)
        return time.monotonic()

    def play(self, messages):
        """Sends (time in ms from now, status, data1, data2) messages at their times (to within a
        JACK period); returns the monotonic times at which they left."""
        start = time.monotonic()
        sent = []
        for t_ms, status, data1, data2 in sorted(messages, key=lambda m: m[0]):
            delay = start + t_ms / 1000 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent.append(self.send(status, data1, data2))
        return sent

    def note_on(self, note, velocity, channel=0):
        return self.send(0x90 | channel, note, velocity)

    def note_off(self, note, velocity=0, channel=0):
        return self.send(0x80 | channel, note, velocity)

    def control(self, controller, value, channel=0):
        return self.send(0xB0 | channel, controller, value)

    def stop(self):
        if self.proc:
            try:
                self.proc.popen.stdin.close()
                self.proc.popen.wait(3)
            except (OSError, subprocess.TimeoutExpired):
                pass
            REGISTRY.stop(self.proc)
            self.proc = None


class MidiSeq:
    """`jack_midiseq` as a fixed-velocity keyboard: a looping sequence of (start, note, length)
    in samples at the server's rate. Its port is "<name>:out"."""

    def __init__(self, jack, loop_samples, notes, name="sequenciador"):
        self.jack = jack
        self.loop = loop_samples
        self.notes = notes
        self.name = name
        self.port = name + ":out"
        self.proc = None

    def start(self, timeout=10):
        env = dict(os.environ)
        env.update(self.jack.env())
        argv = ["jack_midiseq", self.name, str(self.loop)]
        for start, note, length in self.notes:
            argv += [str(start), str(note), str(length)]
        self.proc = REGISTRY.start("jack_midiseq", argv, env=env,
                                   log_path=os.path.join(self.jack.base, "jack_midiseq.log"))
        wait_until(lambda: self.port in self.jack.ports(), timeout, 0.1, "jack_midiseq port")
        return self

    def stop(self):
        if self.proc:
            REGISTRY.stop(self.proc)
            self.proc = None
