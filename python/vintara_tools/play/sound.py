"""The queue between the console's sound blocks and the audio device.

The console hands out a block of 1024 samples about 43 times per second of its
own time; the audio device asks for a few hundred samples at a time on its own
clock. The queue keeps the sound close to the picture:

- It starts (and, after running dry, starts again) only once it holds
  ``target`` samples, so the uneven arrival of blocks does not make it stutter.
- Too long (more than ``limit`` samples, because the device plays slower than
  the console runs, or blocks came in a burst): the oldest samples are dropped
  down to ``target``, so delay never builds up.
- Dry (the console is paused, or falls behind): the device gets the last
  sample again and again, silence without a click, until ``target`` is back.

No sample is ever played twice.
"""
from __future__ import annotations

import collections
import threading
from typing import Deque

import numpy as np

SAMPLE_RATE = 44100
BLOCK_SAMPLES = 1024
SAMPLE_BYTES = 2

#: Samples queued before playing starts: about 40 ms.
DEFAULT_TARGET = 1764
#: Queued samples above which the oldest are dropped: about 80 ms.
DEFAULT_LIMIT = 3528


class AudioQueue:
    """Signed 16-bit mono samples in native byte order, pushed in blocks and
    pulled in chunks; safe to push from one thread and pull from another."""

    def __init__(self, target: int = DEFAULT_TARGET, limit: int = DEFAULT_LIMIT):
        if not 0 < target <= limit:
            raise ValueError(f"need 0 < target <= limit, not target {target} and limit {limit}")
        self.target = target
        self.limit = limit
        self._chunks: Deque[np.ndarray] = collections.deque()
        self._queued = 0
        self._playing = False
        self._last = 0
        self._lock = threading.Lock()
        #: Samples dropped because the queue was too long.
        self.dropped = 0
        #: Samples of held silence given because the queue was dry or filling up.
        self.filled = 0
        #: Times the queue ran dry while playing.
        self.underruns = 0

    @property
    def queued(self) -> int:
        """Samples waiting to be played."""
        return self._queued

    @property
    def delay(self) -> float:
        """Seconds of sound waiting to be played."""
        return self._queued / SAMPLE_RATE

    def push(self, block: bytes) -> None:
        """Appends a block of samples; drops the oldest if the queue gets too long."""
        if len(block) % SAMPLE_BYTES:
            raise ValueError(f"a block of 16-bit samples has an even length, not {len(block)} bytes")
        samples = np.frombuffer(block, dtype=np.int16)
        if not len(samples):
            return
        with self._lock:
            self._chunks.append(samples)
            self._queued += len(samples)
            if self._queued > self.limit:
                self._drop(self._queued - self.target)

    def _drop(self, count: int) -> None:
        self.dropped += count
        self._queued -= count
        while count:
            head = self._chunks[0]
            if len(head) <= count:
                self._chunks.popleft()
                count -= len(head)
            else:
                self._chunks[0] = head[count:]
                count = 0

    def pull(self, size: int) -> bytes:
        """The next ``size`` bytes (an even number) for the device."""
        count = size // SAMPLE_BYTES
        out = np.empty(count, dtype=np.int16)
        with self._lock:
            if not self._playing and self._queued >= self.target:
                self._playing = True
            filled = 0
            if self._playing:
                while filled < count and self._chunks:
                    head = self._chunks[0]
                    take = min(len(head), count - filled)
                    out[filled:filled + take] = head[:take]
                    filled += take
                    if take == len(head):
                        self._chunks.popleft()
                    else:
                        self._chunks[0] = head[take:]
                self._queued -= filled
                if filled:
                    self._last = int(out[filled - 1])
                if filled < count:
                    self._playing = False
                    self.underruns += 1
            out[filled:] = self._last
            self.filled += count - filled
        return out.tobytes()

    def pull_into(self, buffer: memoryview) -> None:
        """Fills a writable buffer (the device's) with the next samples."""
        data = self.pull(len(buffer))
        buffer[:len(data)] = data
        if len(data) < len(buffer):
            buffer[len(data):] = bytes(len(buffer) - len(data))

    def clear(self) -> None:
        """Forgets the queued sound (after a state load, say); playing starts again at ``target``."""
        with self._lock:
            self._chunks.clear()
            self._queued = 0
            self._playing = False

