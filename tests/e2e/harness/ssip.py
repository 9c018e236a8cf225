"""A recording speech-dispatcher peer: speaks SSIP on a Unix socket and keeps every text it was
given, in order. Clients reach it through SPEECHD_ADDRESS=unix_socket:<path>."""

import os
import socket
import threading
import time

from .procs import wait_until

# Replies to "SET <who> <name> <value>", as speech-dispatcher sends them.
_SET_REPLIES = {
    "CLIENT_NAME": "208 OK CLIENT NAME SET",
    "PRIORITY": "202 OK PRIORITY SET",
    "LANGUAGE": "201 OK LANGUAGE SET",
    "RATE": "203 OK RATE SET",
    "PITCH": "204 OK PITCH SET",
    "PUNCTUATION": "205 OK PUNCTUATION SET",
    "CAP_LET_RECOGN": "206 OK CAP LET RECOGNITION SET",
    "SPELLING": "207 OK SPELLING SET",
    "VOICE_TYPE": "209 OK VOICE SET",
    "SYNTHESIS_VOICE": "209 OK VOICE SET",
    "OUTPUT_MODULE": "216 OK OUTPUT MODULE SET",
    "PAUSE_CONTEXT": "217 OK PAUSE CONTEXT SET",
    "VOLUME": "218 OK VOLUME SET",
    "SSML_MODE": "219 OK SSML MODE SET",
    "NOTIFICATION": "220 OK NOTIFICATION SET",
    "DEBUG": "262 OK DEBUGGING SET",
    "PITCH_RANGE": "263 OK PITCH RANGE SET",
}


class SpeechPeer:
    """Start with start(); `texts()` gives every spoken text; `commands` every command line.

    `pause()` makes it a server that stopped answering (as one stopped with SIGSTOP): connections
    are still taken and command lines read and recorded, but none is answered until `resume()`,
    which answers the held ones in order. Paused before the program starts, it is a server that
    accepts and never answers. `held()` / `wait_held(n)`: command lines waiting for an answer.
    """

    def __init__(self, base_dir):
        self.path = os.path.join(base_dir, "speechd.sock")
        self.commands = []  # (monotonic time, command line)
        self.spoken = []  # (monotonic time, text)
        self.clients = 0
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._next_id = 1
        self._sock = None
        self._threads = []
        self._conns = []
        self._stopping = False
        self._answering = threading.Event()
        self._answering.set()
        self._held = 0

    def env(self):
        return {"SPEECHD_ADDRESS": "unix_socket:" + self.path}

    def start(self):
        if os.path.exists(self.path):
            os.unlink(self.path)
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.bind(self.path)
        self._sock.listen(8)
        t = threading.Thread(target=self._accept, daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def pause(self):
        self._answering.clear()

    def resume(self):
        self._answering.set()

    def held(self):
        with self._lock:
            return self._held

    def wait_held(self, n=1, timeout=5.0):
        """Waits until at least `n` command lines wait for an answer (a client is stuck on us)."""
        wait_until(lambda: self.held() >= n, timeout, 0.01, f"{n} unanswered speech command(s)")

    def _wait_answering(self):
        if self._answering.is_set():
            return
        with self._cond:
            self._held += 1
        while not self._answering.wait(0.1) and not self._stopping:
            pass
        with self._cond:
            self._held -= 1

    def stop(self):
        self._stopping = True
        if self._sock:
            try:
                self._sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._sock.close()
            self._sock = None
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self._threads:
            t.join(2)
        if os.path.exists(self.path):
            os.unlink(self.path)

    def texts(self):
        with self._lock:
            return [t for _, t in self.spoken]

    def texts_since(self, t_monotonic):
        with self._lock:
            return [t for when, t in self.spoken if when >= t_monotonic]

    def wait_text(self, text, timeout=5.0, since=None):
        """Waits until `text` has been spoken (after `since`, a monotonic time); returns its time."""
        end = time.monotonic() + timeout
        with self._cond:
            while True:
                for when, t in self.spoken:
                    if t == text and (since is None or when >= since):
                        return when
                left = end - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"not spoken within {timeout}s: {text!r}; "
                                       f"spoken: {[t for _, t in self.spoken]!r}")
                self._cond.wait(left)

    def wait_client(self, timeout=10.0):
        wait_until(lambda: self.clients > 0, timeout, 0.02, "a speech client")

    def _accept(self):
        while not self._stopping:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self.clients += 1
                self._conns.append(conn)
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, conn):
        f = conn.makefile("rb")
        try:
            while True:
                line = f.readline()
                if not line:
                    return
                cmd = line.decode("utf-8", "replace").rstrip("\r\n")
                with self._lock:
                    self.commands.append((time.monotonic(), cmd))
                self._wait_answering()
                if self._stopping:
                    return
                words = cmd.split()
                verb = words[0].upper() if words else ""
                if verb == "SPEAK":
                    conn.sendall(b"230 OK RECEIVING DATA\r\n")
                    lines = []
                    while True:
                        data = f.readline()
                        if not data:
                            return
                        text = data.decode("utf-8", "replace").rstrip("\r\n")
                        if text == ".":
                            break
                        # A data line starting with a dot has it doubled on the wire.
                        lines.append(text[1:] if text.startswith("..") else text)
                    with self._cond:
                        msg_id = self._next_id
                        self._next_id += 1
                        self.spoken.append((time.monotonic(), "\n".join(lines)))
                        self._cond.notify_all()
                    conn.sendall(f"225-{msg_id}\r\n225 OK MESSAGE QUEUED\r\n".encode())
                elif verb in ("CHAR", "KEY", "SOUND_ICON"):
                    with self._cond:
                        msg_id = self._next_id
                        self._next_id += 1
                    conn.sendall(f"225-{msg_id}\r\n225 OK MESSAGE QUEUED\r\n".encode())
                elif verb == "SET" and len(words) >= 3:
                    reply = _SET_REPLIES.get(words[2].upper(), "200 OK SET")
                    conn.sendall((reply + "\r\n").encode())
                elif verb in ("CANCEL", "STOP"):
                    conn.sendall(b"210 OK CANCELED\r\n" if verb == "CANCEL" else b"210 OK STOPPED\r\n")
                elif verb == "PAUSE":
                    conn.sendall(b"211 OK PAUSED\r\n")
                elif verb == "RESUME":
                    conn.sendall(b"212 OK RESUMED\r\n")
                elif verb == "QUIT":
                    conn.sendall(b"231 HAPPY HACKING\r\n")
                    return
                elif verb == "HISTORY" and len(words) >= 3 and words[1].upper() == "GET" \
                        and words[2].upper() == "CLIENT_ID":
                    conn.sendall(b"245-1\r\n245 OK CLIENT ID SENT\r\n")
                else:
                    conn.sendall(b"300 ERR UNKNOWN COMMAND\r\n")
        except OSError:
            return
        finally:
            f.close()
            conn.close()
