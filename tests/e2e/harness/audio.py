"""Recording the null sink's monitor, and the measurements the tests make on the recording."""

import os
import subprocess
import threading
import time
import wave

import numpy as np

from .procs import REGISTRY, wait_until


class Recorder:
    """`parec` of a PulseAudio source, read through a pipe by a thread.

    Each read is stamped with the monotonic clock, so a wall-clock instant maps to a sample index
    (`index_at`): a sample can only be read after it was captured, so the read with the least delay
    gives the best estimate of when sample 0 was captured.
    """

    def __init__(self, pulse, path=None, rate=None, channels=2, latency_ms=2):
        self.pulse = pulse
        self.rate = rate or pulse.rate
        self.channels = channels
        self.latency_ms = latency_ms
        self.path = path or os.path.join(pulse.base, "gravacao.wav")
        self.proc = None
        self._chunks = []
        self._bytes = 0
        self._stamps = []  # (monotonic time after a read, bytes read so far)
        self._lock = threading.Lock()
        self._thread = None

    def start(self, timeout=10):
        env = dict(os.environ)
        env.update(self.pulse.env())
        argv = ["parec", "--raw", f"--device={self.pulse.monitor}", "--format=float32le",
                f"--rate={self.rate}", f"--channels={self.channels}",
                f"--latency-msec={self.latency_ms}", f"--process-time-msec={self.latency_ms}",
                "--client-name=quorvi-e2e-gravador"]
        self.proc = REGISTRY.start("parec", argv, env=env, stdout=subprocess.PIPE,
                                   log_path=os.path.join(self.pulse.base, "parec.log"))
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        # Data flows once the stream runs: the null sink's monitor sends silence all the time.
        wait_until(lambda: self._bytes > 0 or not self.proc.running(), timeout, 0.01, "parec data")
        if not self.proc.running():
            raise RuntimeError("parec exited:\n" + self.proc.log())
        return self

    def _read(self):
        fd = self.proc.popen.stdout.fileno()
        while True:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            now = time.monotonic()
            with self._lock:
                self._chunks.append(data)
                self._bytes += len(data)
                self._stamps.append((now, self._bytes))

    def stop(self):
        if self.proc:
            REGISTRY.stop(self.proc)
            self.proc = None
        if self._thread:
            self._thread.join(5)
            self._thread = None
        self.save(self.path)

    @property
    def frame_bytes(self):
        return 4 * self.channels

    def frames(self):
        """Samples so far as a float32 array of shape (frames, channels)."""
        with self._lock:
            raw = b"".join(self._chunks)
            self._chunks = [raw]
        n = len(raw) // self.frame_bytes
        return np.frombuffer(raw[: n * self.frame_bytes], dtype="<f4").reshape(n, self.channels)

    def mono(self):
        return mono(self.frames())

    def frame_count(self):
        with self._lock:
            return self._bytes // self.frame_bytes

    def time_of_frame0(self):
        """Monotonic time at which sample 0 was captured (estimate, late by the smallest read delay)."""
        with self._lock:
            stamps = list(self._stamps)
        if not stamps:
            raise RuntimeError("nothing recorded yet")
        return min(t - (b // self.frame_bytes) / self.rate for t, b in stamps)

    def index_at(self, t_monotonic):
        """Sample index captured at the monotonic instant `t_monotonic`."""
        return int(round((t_monotonic - self.time_of_frame0()) * self.rate))

    def time_of_index(self, index):
        return self.time_of_frame0() + index / self.rate

    def mark(self):
        """Index of the sample being captured now: take it before acting, analyse from it after."""
        return max(0, self.index_at(time.monotonic()))

    def wait_frames(self, index, timeout=10):
        """Blocks until the recording holds `index` frames."""
        wait_until(lambda: self.frame_count() >= index, timeout, 0.01, f"{index} recorded frames")

    def record_for(self, seconds):
        """Sleeps `seconds`, then returns the mono samples of that span."""
        start = self.mark()
        time.sleep(seconds)
        end = start + int(seconds * self.rate)
        self.wait_frames(end)
        return self.mono()[start:end]

    def save(self, path):
        data = self.frames()
        pcm = (np.clip(data, -1, 1) * 32767).astype("<i2")
        with wave.open(path, "wb") as w:
            w.setnchannels(self.channels)
            w.setsampwidth(2)
            w.setframerate(self.rate)
            w.writeframes(pcm.tobytes())


def mono(frames):
    frames = np.asarray(frames, dtype=np.float64)
    return frames.mean(axis=1) if frames.ndim == 2 else frames


def read_wav(path):
    """(mono float64 samples, rate) of a 16-bit PCM WAV file."""
    with wave.open(path, "rb") as w:
        n, ch, rate, width = w.getnframes(), w.getnchannels(), w.getframerate(), w.getsampwidth()
        raw = w.readframes(n)
    if width != 2:
        raise ValueError("only 16-bit WAV files are read")
    data = np.frombuffer(raw, dtype="<i2").reshape(-1, ch) / 32768.0
    return mono(data), rate


# ---- measurements -------------------------------------------------------------------------------

def note_frequency(name):
    """Frequency of a note name such as "4a" (440 Hz) or "4c#": MIDI n has 440·2^((n−69)/12)."""
    classes = ["c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"]
    i = 1 if name[0] != "-" else 2
    while name[i].isdigit():
        i += 1
    octave = int(name[:i])
    midi = (octave + 1) * 12 + classes.index(name[i:].lower())
    return midi_frequency(midi)


def midi_frequency(n):
    return 440.0 * 2.0 ** ((n - 69) / 12.0)


def cents(f, reference):
    return 1200.0 * np.log2(f / reference)


def rms(x, start=0, length=None):
    """RMS of x[start:start+length] (the whole rest when length is None)."""
    seg = np.asarray(x[start: None if length is None else start + length], dtype=np.float64)
    return float(np.sqrt(np.mean(seg * seg))) if len(seg) else 0.0


def db(level):
    return 20.0 * np.log10(max(level, 1e-12))


def envelope(x, rate, window_ms=10.0):
    """RMS in consecutive windows: (levels, window length in samples)."""
    n = max(1, int(rate * window_ms / 1000))
    x = np.asarray(x, dtype=np.float64)
    k = len(x) // n
    if k == 0:
        return np.zeros(0), n
    return np.sqrt(np.mean(x[: k * n].reshape(k, n) ** 2, axis=1)), n


def onsets(x, rate, threshold=1e-3, min_silence_ms=30.0, start=0):
    """Indices of the first sample above `threshold` after at least `min_silence_ms` below it
    (the first loud sample after `start` always counts).

    A recording of the null sink is exact digital silence between sounds, so a low threshold finds
    the first sample of a note to the sample.
    """
    x = np.abs(np.asarray(x[start:], dtype=np.float64))
    loud = np.flatnonzero(x > threshold)
    if len(loud) == 0:
        return []
    gap = int(rate * min_silence_ms / 1000)
    keep = np.concatenate(([True], np.diff(loud) > gap))
    return [int(i) + start for i in loud[keep]]


def onset(x, rate, threshold=1e-3, start=0):
    """Index of the first sample above `threshold` at or after `start`, or None."""
    loud = np.flatnonzero(np.abs(np.asarray(x[start:])) > threshold)
    return int(loud[0]) + start if len(loud) else None


def _yin(seg, rate, fmin, fmax, threshold=0.15):
    n = len(seg)
    tau_max = min(int(rate / fmin) + 2, n // 2)
    tau_min = max(2, int(rate / fmax))
    w = n - tau_max
    # d(tau) = sum_{j<w} (x_j - x_{j+tau})^2 = e0 + e_tau - 2 r(tau), r by FFT cross-correlation.
    size = 1 << int(np.ceil(np.log2(2 * n)))
    r = np.fft.irfft(np.conj(np.fft.rfft(seg[:w], size)) * np.fft.rfft(seg, size), size)[: tau_max + 1]
    energy = np.concatenate(([0.0], np.cumsum(seg * seg)))
    taus = np.arange(tau_max + 1)
    d = energy[w] + (energy[taus + w] - energy[taus]) - 2 * r
    d[0] = 0.0
    cmnd = np.ones_like(d)
    run = np.cumsum(d[1:])
    cmnd[1:] = d[1:] * taus[1:] / np.where(run <= 0, 1e-30, run)
    tau = None
    t = tau_min
    while t < tau_max:
        if cmnd[t] < threshold:
            while t + 1 < tau_max and cmnd[t + 1] < cmnd[t]:
                t += 1
            tau = t
            break
        t += 1
    if tau is None:
        tau = tau_min + int(np.argmin(cmnd[tau_min:tau_max]))
    shift = 0.0
    if 1 <= tau < len(cmnd) - 1:
        a, b, c = cmnd[tau - 1], cmnd[tau], cmnd[tau + 1]
        den = a - 2 * b + c
        if den != 0:
            shift = 0.5 * (a - c) / den
    return rate / (tau + shift)


def _spectral_peak(seg, rate, f_guess, span_cents=60.0):
    """Refines f_guess to the strongest spectral peak within ±span_cents (Hann window, zero-padded,
    parabolic interpolation on the log magnitude)."""
    n = len(seg)
    size = 1 << int(np.ceil(np.log2(n * 8)))
    espectro = np.abs(np.fft.rfft(seg * np.hanning(n), size))
    freqs = np.fft.rfftfreq(size, 1.0 / rate)
    lo = f_guess * 2 ** (-span_cents / 1200)
    hi = f_guess * 2 ** (span_cents / 1200)
    band = np.flatnonzero((freqs >= lo) & (freqs <= hi))
    if len(band) < 3:
        return f_guess
    k = band[int(np.argmax(espectro[band]))]
    if k <= 0 or k >= len(espectro) - 1:
        return freqs[k]
    a, b, c = np.log(espectro[k - 1] + 1e-30), np.log(espectro[k] + 1e-30), np.log(espectro[k + 1] + 1e-30)
    den = a - 2 * b + c
    shift = 0.5 * (a - c) / den if den != 0 else 0.0
    return (k + shift) * rate / size


def pitch(x, rate, start=0, length=None, fmin=25.0, fmax=4500.0):
    """Fundamental frequency in Hz of x[start:start+length].

    YIN picks the period (robust to a fundamental weaker than its harmonics), then the spectral peak
    near it gives the frequency to a few cents. Take a segment of a steady part: for a piano note,
    from ~50 ms after the onset, 0.2–0.5 s long (longer for the lowest octave).
    """
    if length is None:
        length = len(x) - start
    seg = np.asarray(x[start: start + length], dtype=np.float64)
    seg = seg - seg.mean()
    if len(seg) < rate / fmin * 2.5 or not np.any(seg):
        raise ValueError("segment too short or silent for a pitch estimate")
    # YIN on a part of bounded length keeps it quick; the refinement uses the whole segment.
    yin_len = min(len(seg), max(int(rate / fmin * 4), 4096))
    f0 = _yin(seg[:yin_len], rate, fmin, fmax)
    return float(_spectral_peak(seg, rate, f0))


def jump_ratios(x, lo, hi, rate, env_ms=1.0, floor=1e-3):
    """|x[n]−x[n−1]| / local envelope (max |x| within ±env_ms) for n in [lo, hi); 0 where the
    envelope is below `floor`. A smooth tone of frequency f gives at most about 2πf/rate."""
    x = np.asarray(x, dtype=np.float64)
    lo, hi = max(1, lo), min(len(x), hi)
    if hi <= lo:
        return np.zeros(0)
    half = max(1, int(rate * env_ms / 1000))
    padded = np.pad(np.abs(x), half)
    win = np.lib.stride_tricks.sliding_window_view(padded[lo: hi + 2 * half], 2 * half + 1)
    env = win.max(axis=1)
    jumps = np.abs(x[lo:hi] - x[lo - 1: hi - 1])
    return np.where(env > floor, jumps / np.maximum(env, floor), 0.0)


def click_score(x, at, rate, where="onset", span_ms=(2.0, 10.0), reference_ms=(20.0, 80.0)):
    """How far the largest jump around `at` stands above the jumps of the same sound nearby.

    where="onset": `at` starts a sound, compared with the sound 20–80 ms later; where="end": `at` is
    where a sound ends, compared with 80–20 ms before it. About 1 for a sound that ramps in or out;
    a step into or out of silence scores several times more (above 3.5 for tones up to 2 kHz).
    """
    before, after = (int(rate * v / 1000) for v in span_ms)
    r0, r1 = (int(rate * v / 1000) for v in reference_ms)
    near = jump_ratios(x, at - before, at + after, rate)
    ref = jump_ratios(x, at + r0, at + r1, rate) if where == "onset" \
        else jump_ratios(x, at - r1, at - r0, rate)
    ref = ref[ref > 0]
    if len(near) == 0 or len(ref) == 0:
        return 0.0
    return float(near.max() / max(np.percentile(ref, 99), 1e-6))


def has_click(x, at, rate, where="onset", threshold=2.5, **kw):
    """True when the sound jumps at `at` (an onset, or the end of a release) instead of ramping."""
    return click_score(x, at, rate, where, **kw) > threshold


def sine(freq, seconds, rate=44100, amplitude=0.5, channels=2, ramp_ms=5.0):
    """A test tone with short linear ramps, as float32 frames."""
    t = np.arange(int(seconds * rate)) / rate
    y = amplitude * np.sin(2 * np.pi * freq * t)
    r = int(rate * ramp_ms / 1000)
    if r:
        ramp = np.linspace(0, 1, r)
        y[:r] *= ramp
        y[-r:] *= ramp[::-1]
    return np.repeat(y[:, None], channels, axis=1).astype(np.float32)


def write_wav(path, frames, rate=44100):
    frames = np.asarray(frames)
    if frames.ndim == 1:
        frames = frames[:, None]
    pcm = (np.clip(frames, -1, 1) * 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(frames.shape[1])
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def play_file(pulse, path, timeout=30):
    """Plays a WAV file into the null sink with paplay and waits for it to end."""
    env = dict(os.environ)
    env.update(pulse.env())
    proc = REGISTRY.start("paplay", ["paplay", f"--device={pulse.sink}", path], env=env,
                          log_path=os.path.join(pulse.base, "paplay.log"))
    try:
        proc.popen.wait(timeout)
    finally:
        REGISTRY.stop(proc)
    return proc.popen.returncode
