"""The player's timeline, worked out without a window: which buttons each frame
runs with (the keys', or a movie's), the movie being recorded, the rewind
buffer, what the transport keys (pause, rewind, fast-forward, frame advance)
ask for, and the frame counter and input display over the picture.

Buttons change only between two frames, on the thread that completes the
frame: so every frame runs with one set of buttons, and a recorded movie
replays exactly.
"""
from __future__ import annotations

import collections
import zlib
from typing import Callable, Deque, List, Optional, Sequence, Tuple

from .. import _native
from ..buttons import describe
from ..console import FRAME_RATE
from ..movie import Frame, Movie

#: Frames between two rewind states.
REWIND_INTERVAL = 4
#: Seconds of the console's time the rewind buffer goes back.
REWIND_SECONDS = 60.0
#: Most bytes the rewind buffer holds (states are kept compressed; a few KB each).
REWIND_LIMIT_BYTES = 64 * 1024 * 1024


class RewindBuffer:
    """Compact states of the recent past, one every ``interval`` frames, for
    ``seconds`` of the console's time and at most ``limit_bytes``: the oldest
    go first. Each state is kept with its frame number and ``marks`` (where a
    movie being played or recorded was then)."""

    def __init__(self, interval: int = REWIND_INTERVAL, seconds: float = REWIND_SECONDS,
                 limit_bytes: int = REWIND_LIMIT_BYTES):
        if interval < 1 or seconds <= 0 or limit_bytes < 1:
            raise ValueError("the rewind interval, seconds and byte limit must be more than 0")
        self.interval = interval
        self.capacity = max(1, round(seconds * FRAME_RATE / interval))
        self.limit_bytes = limit_bytes
        self._entries: Deque[Tuple[int, bytes, Tuple[int, int]]] = collections.deque()
        self._bytes = 0

    def __len__(self) -> int:
        return len(self._entries)

    @property
    def nbytes(self) -> int:
        """Bytes the kept states take."""
        return self._bytes

    def due(self, frame: int) -> bool:
        """Whether the state at the start of ``frame`` is to be kept."""
        return frame % self.interval == 0 and (not self._entries or self._entries[-1][0] != frame)

    def push(self, frame: int, state: bytes, marks: Tuple[int, int] = (0, 0)) -> None:
        packed = zlib.compress(state, 1)
        self._entries.append((frame, packed, marks))
        self._bytes += len(packed)
        while len(self._entries) > self.capacity or (self._bytes > self.limit_bytes and len(self._entries) > 1):
            self._bytes -= len(self._entries.popleft()[1])

    def back(self, current: int) -> Optional[Tuple[int, bytes, Tuple[int, int]]]:
        """The newest state from before frame ``current - 1``, taken out of the
        buffer (newer ones are dropped); the oldest one stays, so holding rewind
        at the start of the buffer stays there. ``None`` when the buffer is empty."""
        while len(self._entries) > 1 and self._entries[-1][0] >= current - 1:
            self._bytes -= len(self._entries.pop()[1])
        if not self._entries:
            return None
        if len(self._entries) > 1:
            frame, packed, marks = self._entries.pop()
            self._bytes -= len(packed)
        else:
            frame, packed, marks = self._entries[0]
        return frame, zlib.decompress(packed), marks

    def clear(self) -> None:
        self._entries.clear()
        self._bytes = 0


class Timeline:
    """The frames of one console in the player. ``frame_done`` is its per-frame
    function (on the thread that runs the console): it records the frame just
    run, keeps a rewind state when one is due and puts the next frame's buttons
    on the controllers: a movie's while one plays, else ``wanted`` (set by the
    window from the keys and gamepads held).

    ``nes`` is a ``vintara.NES``, ``pads`` its two controllers; ``state`` and
    ``load`` take and put back a compact state (``vintara_tools._native``);
    ``power_on`` is the state of the console as it was built, which Power in a
    movie puts back (the console's own state when not given). ``begin`` is
    called once before the first frame."""

    def __init__(self, nes, pads: Sequence, *, state: Callable[[object], bytes], load: Callable[[object, bytes], None],
                 press_reset: Callable[[object], None], movie: Optional[Movie] = None,
                 recording: Optional[Movie] = None, rewind: Optional[RewindBuffer] = None,
                 power_on: Optional[bytes] = None):
        self.nes = nes
        self.pads = pads
        self._state = state
        self._load = load
        self._press_reset = press_reset
        #: The buttons the keys and gamepads hold, for controllers 1 and 2.
        self.wanted: Tuple[int, int] = (0, 0)
        #: The buttons on the controllers now.
        self.masks = [0, 0]
        self.movie = movie
        #: The index of the movie's next frame.
        self.position = 0
        self._movie_over = False  # its last frame has run: the keys play (rewinding may go back into it)
        self.recording = recording
        self.rewind = rewind if rewind is not None else RewindBuffer()
        #: Texts for the window to show (the movie ended, ...); it takes them out.
        self.messages: List[str] = []
        self._flags = (False, False)  # Reset and Power pressed before the running frame
        self._power_on = power_on if power_on is not None or movie is None else state(nes)

    # --- the per-frame function ----------------------------------------------

    def begin(self) -> None:
        """Before the first frame: the first frame's buttons."""
        self._next()

    def frame_done(self) -> None:
        if self.recording is not None:
            self.recording.frames.append(Frame(self.masks[0], self.masks[1], *self._flags))
        frame = self.nes.frameCount()
        if self.rewind.due(frame):
            self.rewind.push(frame, self._state(self.nes), self._marks())
        self._next()

    def _marks(self) -> Tuple[int, int]:
        return (len(self.recording.frames) if self.recording is not None else 0), self.position

    def _next(self) -> None:
        self._flags = (False, False)
        masks = self.wanted
        if self.movie is not None and not self._movie_over:
            if self.position < len(self.movie.frames):
                frame = self.movie.frames[self.position]
                self.position += 1
                if frame.power and self._power_on is not None:
                    self._load(self.nes, self._power_on)
                if frame.reset:
                    self._press_reset(self.nes)
                self._flags = (frame.reset, frame.power)
                masks = (frame.buttons, frame.buttons2)
            else:
                self._movie_over = True
                self.messages.append("The movie ended: the keys play on")
        for port in (0, 1):
            if masks[port] != self.masks[port]:
                _native.press(self.pads[port], masks[port])
                self.masks[port] = masks[port]

    # --- rewinding -----------------------------------------------------------

    def step_back(self) -> bool:
        """Puts the console back to the newest rewind state a few frames before
        now (call it with the console standing still); the movie being played
        or recorded goes back with it. False when there is nothing to go back to.
        The window then runs one frame to show the picture there."""
        entry = self.rewind.back(self.nes.frameCount())
        if entry is None:
            return False
        frame, state, (recorded, position) = entry
        self._load(self.nes, state)
        if self.recording is not None:
            if recorded < len(self.recording.frames):
                self.recording.rerecords += 1
            del self.recording.frames[recorded:]
        if self.movie is not None:
            self.position = position
            self._movie_over = False
        self._next()
        return True

    @property
    def movie_status(self) -> Optional[str]:
        """"movie 120/600" while a movie plays, "recording 300" while one is recorded, else None."""
        if self.movie is not None and not self._movie_over:
            return f"movie {self.position}/{len(self.movie.frames)}"
        if self.recording is not None:
            return f"recording {len(self.recording.frames)}"
        return None


class Transport:
    """What the transport keys ask for. Rewind and fast-forward act while their
    key is held; pause toggles; frame advance runs one frame while paused (and
    pauses when the console runs). ``mode`` is "rewind", "fast", "paused" or "run"."""

    def __init__(self) -> None:
        self.paused = False
        self.rewinding = False
        self.fast = False
        #: Frames asked for by frame advance and not yet run.
        self.advances = 0

    def key(self, command: str, down: bool) -> None:
        """A command key pressed (``down``) or let go."""
        if command == "rewind":
            self.rewinding = down
        elif command == "fast-forward":
            self.fast = down
        elif not down:
            return
        elif command == "pause":
            self.paused = not self.paused
            self.advances = 0
        elif command == "frame advance":
            if self.paused:
                self.advances += 1
            else:
                self.paused = True

    def release(self) -> None:
        """The window lost the keyboard: held keys let go."""
        self.rewinding = self.fast = False

    @property
    def mode(self) -> str:
        if self.rewinding:
            return "rewind"
        if self.fast and not self.paused:
            return "fast"
        return "paused" if self.paused else "run"


class Overlay:
    """The frame counter and the input display over the picture, each toggled by its key."""

    def __init__(self, frame_counter: bool = False, input_display: bool = False):
        self.frame_counter = frame_counter
        self.input_display = input_display

    def toggle(self, command: str) -> None:
        if command == "frame counter":
            self.frame_counter = not self.frame_counter
        elif command == "input display":
            self.input_display = not self.input_display

    def lines(self, frame: int, masks: Sequence[int], status: Optional[str] = None) -> Tuple[str, ...]:
        """The texts at the picture's bottom: e.g. ``("frame 1234  movie 20/600", "1: A+Right  2: -")``."""
        lines = []
        if self.frame_counter:
            lines.append(f"frame {frame}" + (f"  {status}" if status else ""))
        if self.input_display:
            lines.append(f"1: {describe(masks[0])}  2: {describe(masks[1])}")
        return tuple(lines)
