"""Every process the harness starts goes through here, so teardown can end each one by its own pid."""

import atexit
import ctypes
import os
import signal
import subprocess
import threading
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # If the test itself is killed (ctest's time-out sends SIGKILL), the kernel ends the children too.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


class Process:
    """One started child: its Popen, its log file and its name for messages."""

    def __init__(self, name, popen, log_path):
        self.name = name
        self.popen = popen
        self.pid = popen.pid
        self.log_path = log_path

    def running(self):
        return self.popen.poll() is None

    def log(self):
        if not self.log_path or not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def __repr__(self):
        return f"<Process {self.name} pid={self.pid}>"


class Registry:
    """Records the children in start order; stop_all ends them in reverse order."""

    def __init__(self):
        self._lock = threading.Lock()
        self._procs = []

    def start(self, name, argv, env=None, log_path=None, stdin=subprocess.DEVNULL,
              stdout=None, pass_fds=(), cwd=None):
        log = open(log_path, "ab") if log_path else subprocess.DEVNULL
        try:
            popen = subprocess.Popen(
                argv, env=env, cwd=cwd, stdin=stdin,
                stdout=stdout if stdout is not None else log,
                stderr=log, pass_fds=pass_fds, preexec_fn=_die_with_parent)
        finally:
            if log_path:
                log.close()
        proc = Process(name, popen, log_path)
        with self._lock:
            self._procs.append(proc)
        return proc

    def stop(self, proc, timeout=5.0):
        """SIGTERM, then SIGKILL after `timeout`; always reaps. Returns the exit code."""
        if proc.popen.poll() is None:
            try:
                os.kill(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                try:
                    os.kill(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.popen.wait()
        for f in (proc.popen.stdin, proc.popen.stdout):
            if f:
                try:
                    f.close()
                except OSError:
                    pass
        with self._lock:
            if proc in self._procs:
                self._procs.remove(proc)
        return proc.popen.returncode

    def stop_all(self):
        while True:
            with self._lock:
                if not self._procs:
                    return
                proc = self._procs[-1]
            self.stop(proc)

    def pids(self):
        with self._lock:
            return [p.pid for p in self._procs]


REGISTRY = Registry()
atexit.register(REGISTRY.stop_all)


def _on_signal(signum, frame):
    REGISTRY.stop_all()
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)


for _sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    if threading.current_thread() is threading.main_thread():
        signal.signal(_sig, _on_signal)


def pid_alive(pid):
    """True while `pid` exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state not in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def memoria_kb(pid):
    """VmRSS and VmHWM of the process, in kB."""
    valores = {}
    with open(f"/proc/{pid}/status") as f:
        for linha in f:
            nome, _, resto = linha.partition(":")
            if nome in ("VmRSS", "VmHWM"):
                valores[nome] = int(resto.split()[0])
    return valores


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; raises TimeoutError."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)
