"""The frame loop behind ``vintara run`` and ``vintara bench``, and the files a run writes."""
from __future__ import annotations

import sys
import time
import wave
from dataclasses import dataclass
from typing import BinaryIO, Callable, Iterable, List, Optional

import numpy as np

from .animation import gif_bytes, gif_image
from .console import CPU_HZ, FRAME_RATE, SAMPLE_RATE, Console
from .files import write_atomically
from .script import Change, Schedule

#: Called after every frame with the frame's index (0 for the first) and the console.
FrameHook = Callable[[int, Console], None]


@dataclass
class RunResult:
    """What a run did: its frames, the CPU cycles they took, the wall-clock time,
    the last picture and the recorded sound (``None`` when none was recorded)."""

    frames: int
    cycles: int
    wall_seconds: float
    picture: np.ndarray
    audio: Optional[bytes] = None

    @property
    def emulated_seconds(self) -> float:
        """The console's own time that passed: CPU cycles / 1789773 Hz."""
        return self.cycles / CPU_HZ

    @property
    def frames_per_second(self) -> float:
        return self.frames / self.wall_seconds if self.wall_seconds > 0 else float("inf")

    def summary(self) -> str:
        """One line: frames, emulated seconds, wall seconds, frames per second, multiple of real time."""
        fps = self.frames_per_second
        return (f"{self.frames} frames, {self.emulated_seconds:.2f} s emulated, {self.wall_seconds:.2f} s wall, "
                f"{fps:.1f} frames/s, {fps / FRAME_RATE:.1f}x real time")


def run(console: Console, frames: int, changes: Iterable[Change] = (), *,
        on_frame: Optional[FrameHook] = None, progress: bool = False) -> RunResult:
    """Runs ``frames`` frames, applying the button ``changes`` of a script before
    the frames they name, and calling ``on_frame`` after each frame. With
    ``progress``, a progress bar appears on the terminal once a run takes longer
    than a second. Sound is returned when the console records it."""
    schedule = Schedule(changes)
    first_cycle = console.cycle_count
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=frames, unit="frame", delay=1.0, leave=False, file=sys.stderr, disable=None)
    start = time.perf_counter()
    try:
        for index in range(frames):
            for change in schedule.due(index):
                console.press(change.mask, change.port)
            console.advance(1)
            if on_frame is not None:
                on_frame(index, console)
            if bar is not None:
                bar.update(1)
    finally:
        if bar is not None:
            bar.close()
    wall = time.perf_counter() - start
    audio = console.take_audio() if console.records_audio and console.sound_available else None
    return RunResult(frames, console.cycle_count - first_cycle, wall, console.picture.copy(), audio)


class GifRecorder:
    """Keeps every ``every``-th picture of a run (as a frame hook) for an animated GIF."""

    def __init__(self, every: int = 3):
        if every < 1:
            raise ValueError("every must be 1 or more")
        self.every = every
        self.images: list = []

    def __call__(self, index: int, console: Console) -> None:
        if index % self.every == 0:
            self.images.append(gif_image(console.picture))

    def save(self, path: str) -> None:
        """Writes the kept pictures as an animated GIF that plays at the console's speed."""
        data = gif_bytes(self.images, self.every)

        def write(file: BinaryIO) -> None:
            file.write(data)
        write_atomically(path, write)


def write_png(path: str, picture: np.ndarray) -> None:
    """Writes a picture as a PNG file."""
    from PIL import Image
    image = Image.fromarray(picture)
    write_atomically(path, lambda file: image.save(file, format="PNG"))


def write_wav(path: str, audio: bytes) -> None:
    """Writes signed 16-bit little-endian mono samples as a 44100 Hz WAV file."""
    if sys.byteorder == "big":
        audio = np.frombuffer(audio, dtype="<i2").astype(">i2").tobytes()

    def write(file) -> None:
        with wave.open(file, "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(SAMPLE_RATE)
            out.writeframes(audio)

    write_atomically(path, write)


def bench(make_console: Callable[[], Console], frames: int = 300, runs: int = 5,
          warmup: int = 10) -> List[float]:
    """Frames per second of ``runFrame``, one figure per run; each run uses a
    fresh console from ``make_console`` and skips its first ``warmup`` frames."""
    rates = []
    for _ in range(runs):
        with make_console() as console:
            run_frame = console.nes.runFrame
            for _ in range(warmup):
                run_frame()
            start = time.perf_counter()
            for _ in range(frames):
                run_frame()
            rates.append(frames / (time.perf_counter() - start))
    return rates
