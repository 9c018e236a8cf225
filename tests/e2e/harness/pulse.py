"""A private PulseAudio with one null sink, reached through its own Unix socket."""

import os
import subprocess

from .procs import REGISTRY, wait_until

SINK = "quorvi_nula"

# Routes ALSA's default PCM (the one PortAudio opens as the system default) into PulseAudio.
ASOUNDRC = "pcm.!default { type pulse }\nctl.!default { type pulse }\n"
# An ALSA default that cannot open: for the "no usable audio device" case.
ASOUNDRC_BROKEN = ("pcm.!default { type hw card 99 device 0 }\nctl.!default { type hw card 99 }\n"
                   "pcm.pulse { type hw card 99 }\n")


class PulseAudio:
    """`pulseaudio -n -F <own script>` in `base_dir`; `env()` gives what its clients need."""

    def __init__(self, base_dir, rate=44100, channels=2):
        self.base = base_dir
        self.rate = rate
        self.channels = channels
        self.runtime = os.path.join(base_dir, "pulse-run")
        self.home = os.path.join(base_dir, "home")
        self.socket = os.path.join(self.runtime, "native")
        self.sink = SINK
        self.monitor = SINK + ".monitor"
        self.proc = None

    def _write_files(self):
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.makedirs(os.path.join(self.home, ".config", "pulse"), exist_ok=True)
        self.script = os.path.join(self.base, "pulse.pa")
        with open(self.script, "w") as f:
            f.write(f"load-module module-null-sink sink_name={SINK} rate={self.rate} "
                    f"channels={self.channels} format=float32le sink_properties=device.description=Quorvi_Nula\n")
            f.write(f"load-module module-native-protocol-unix socket={self.socket} auth-anonymous=1\n")
            f.write(f"set-default-sink {SINK}\n")
            f.write(f"set-default-source {SINK}.monitor\n")
        self.client_conf = os.path.join(self.base, "pulse-client.conf")
        with open(self.client_conf, "w") as f:
            # Never let a client spawn a server of its own (a shared one would mix tests).
            f.write("autospawn = no\n")
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write(ASOUNDRC)

    def daemon_env(self):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PULSE_", "XDG_", "DBUS_"))}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.runtime, PULSE_RUNTIME_PATH=self.runtime,
                   PULSE_STATE_PATH=os.path.join(self.base, "pulse-state"),
                   PULSE_CLIENTCONFIG=self.client_conf,
                   DBUS_SESSION_BUS_ADDRESS="disabled:", DISPLAY="")
        return env

    def env(self):
        """Variables a client of this server needs (also ALSA through ~/.asoundrc in HOME)."""
        return {"PULSE_SERVER": "unix:" + self.socket, "HOME": self.home,
                "XDG_RUNTIME_DIR": self.runtime, "PULSE_CLIENTCONFIG": self.client_conf,
                "PULSE_COOKIE": os.path.join(self.base, "pulse-cookie"),
                "ALSA_CONFIG_PATH": "/usr/share/alsa/alsa.conf",
                "DBUS_SESSION_BUS_ADDRESS": "disabled:"}

    def start(self, timeout=15):
        self._write_files()
        # Running as root only earns a warning when the server is not in system mode.
        argv = ["pulseaudio", "-n", "-F", self.script, "--daemonize=no", "--exit-idle-time=-1",
                "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr", "--log-level=warning",
                "--realtime=no", "--high-priority=no"]
        self.proc = REGISTRY.start("pulseaudio", argv, env=self.daemon_env(),
                                   log_path=os.path.join(self.base, "pulseaudio.log"))
        wait_until(self._ready, timeout, 0.05, "PulseAudio socket")
        return self

    def _ready(self):
        if not self.proc.running():
            raise RuntimeError("pulseaudio exited:\n" + self.proc.log())
        if not os.path.exists(self.socket):
            return False
        return self.pactl("info", check=False).returncode == 0

    def pactl(self, *args, check=True):
        env = dict(os.environ)
        env.update(self.env())
        return subprocess.run(["pactl", *args], env=env, capture_output=True, text=True,
                              check=check, timeout=10)

    def sink_inputs(self):
        """Number of streams now playing into the server."""
        out = self.pactl("list", "short", "sink-inputs").stdout
        return len([line for line in out.splitlines() if line.strip()])

    def stop(self):
        if self.proc:
            REGISTRY.stop(self.proc)
            self.proc = None
