"""What the player window shows, worked out without a window: the newest
complete picture, the notes over it, where the picture goes in the window,
screenshot names, and whether there is a display at all."""
from __future__ import annotations

import datetime
import os
import re
import sys
import threading
from dataclasses import dataclass
from typing import Callable, List, Mapping, Optional, Tuple

import numpy as np

from .sound import AudioQueue

WIDTH, HEIGHT = 256, 240
#: Picture shapes: square pixels (256 x 240), or stretched to a 4:3 television picture (320 x 240).
ASPECTS = {"1:1": WIDTH / HEIGHT, "4:3": 4 / 3}


class FrameFeed:
    """The console's per-frame function: on the console's thread, once per
    completed frame, it copies the picture (so the window never shows half of
    one frame and half of the next) and moves the sound block the console
    completed meanwhile into the audio queue. A frame lasts less than a block
    (735 against 1024 samples), so no block is missed."""

    def __init__(self, picture: np.ndarray, get_audio: Optional[Callable[[], bytes]] = None,
                 audio: Optional[AudioQueue] = None):
        self._picture = picture
        self._copy = np.empty_like(picture)
        self._lock = threading.Lock()
        self._ready = threading.Event()
        self._get_audio = get_audio if audio is not None else None
        self._audio = audio
        #: Frames copied so far.
        self.frames = 0
        #: Whether sound blocks go to the queue (not while frames run faster or backwards).
        self.sound = True

    def __call__(self) -> None:
        with self._lock:
            np.copyto(self._copy, self._picture)
            self.frames += 1
        if self._get_audio is not None and self.sound:
            block = self._get_audio()
            if block:
                self._audio.push(block)
        self._ready.set()

    def wait(self, timeout: float) -> bool:
        """Waits up to ``timeout`` seconds for a frame not yet taken; True if there is one."""
        ready = self._ready.wait(timeout)
        self._ready.clear()
        return ready

    def take(self, out: np.ndarray) -> int:
        """Copies the newest complete picture into ``out``; returns its frame number (0: none yet)."""
        with self._lock:
            np.copyto(out, self._copy)
            return self.frames


class Notes:
    """Short texts shown over the picture: each ``show``n note for a few seconds,
    and standing notes (such as "Paused") until they are taken away."""

    def __init__(self, seconds: float = 2.5, limit: int = 4):
        self.seconds = seconds
        self.limit = limit
        self._timed: List[Tuple[float, str]] = []
        self._standing: dict = {}

    def show(self, text: str, now: float) -> None:
        self._timed.append((now + self.seconds, text))
        del self._timed[:-self.limit]

    def stand(self, key: str, text: Optional[str]) -> None:
        """Shows ``text`` until it is replaced, or takes the note away with ``None``."""
        if text is None:
            self._standing.pop(key, None)
        else:
            self._standing[key] = text

    def lines(self, now: float) -> Tuple[str, ...]:
        """The texts to show at time ``now``: standing notes first, then the newest last."""
        self._timed = [(end, text) for end, text in self._timed if end > now]
        return tuple(self._standing.values()) + tuple(text for _, text in self._timed)


def window_size(scale: int, aspect: str = "1:1", desktop: Optional[Tuple[int, int]] = None) -> Tuple[int, int]:
    """The window's first size: the picture ``scale`` times, made smaller
    (down to 1x) while it does not fit on a ``desktop`` of that size."""
    if scale < 1:
        raise ValueError(f"scale must be 1 or more, not {scale}")
    width = round(HEIGHT * ASPECTS[aspect])
    while scale > 1 and desktop is not None and (width * scale > desktop[0] or HEIGHT * scale > desktop[1]):
        scale -= 1
    return width * scale, HEIGHT * scale


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int


def picture_rect(window: Tuple[int, int], aspect: str = "1:1") -> Rect:
    """Where the picture goes in a window of this size: as large as fits with
    its shape kept, centred, black bars on the other sides."""
    ratio = ASPECTS[aspect]
    window_width, window_height = max(window[0], 1), max(window[1], 1)
    width = min(window_width, round(window_height * ratio))
    height = min(window_height, round(width / ratio))
    width, height = max(width, 1), max(height, 1)
    return Rect((window_width - width) // 2, (window_height - height) // 2, width, height)


def screenshot_path(folder: str, game: str, when: datetime.datetime,
                    exists: Callable[[str], bool] = os.path.exists) -> str:
    """A new file name for a screenshot: ``<game>-YYYYmmdd-HHMMSS.png`` in
    ``folder``, with ``-2``, ``-3``, ... added when that name is taken."""
    stem = re.sub(r"[^\w.()+-]+", "_", os.path.splitext(os.path.basename(game))[0]).strip("._") or "vintara"
    base = os.path.join(folder, f"{stem}-{when:%Y%m%d-%H%M%S}")
    path, number = base + ".png", 1
    while exists(path):
        number += 1
        path = f"{base}-{number}.png"
    return path


def display_problem(environ: Mapping[str, str] = os.environ, platform: str = sys.platform) -> Optional[str]:
    """Why no window can be opened, or ``None``. On Linux and the BSDs a window
    needs an X11 or Wayland display (``DISPLAY``, ``WAYLAND_DISPLAY``) or a video
    driver chosen with ``SDL_VIDEODRIVER``."""
    if platform.startswith(("win", "darwin", "cygwin")):
        return None
    if any(environ.get(name) for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")):
        return None
    return "no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)"
