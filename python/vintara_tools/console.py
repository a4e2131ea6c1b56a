"""``Console``: one emulated NES with its two controllers, for scripts."""
from __future__ import annotations

import contextlib
import ctypes
import os
import sys
import tempfile
import warnings
from importlib import resources
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

import numpy as np

from vintara import NES, Controller

from . import _native
from .buttons import Buttons, to_mask
from . import disk
from .cartridge import CartridgeInfo, PathArg, image_info, read_image

if TYPE_CHECKING:  # pragma: no cover
    from .animation import Animation
    from .cheats import Cheat
    from .debug import Debugging, Hit, Registers
    from .movie import Movie, MoviePlayback, MovieRecorder

#: File name under which the built-in demo cartridge runs (its save folder is named after it).
DEMO_NAME = "vintara_demo.nes"
#: CPU clock of the NTSC console in Hz.
CPU_HZ = 1789773
#: Frames per second of the NTSC console.
FRAME_RATE = CPU_HZ / 29780.5
#: Sample rate of the console's sound.
SAMPLE_RATE = 44100


class TimingWarning(UserWarning):
    """The cartridge was made for another console or timing than the NTSC NES
    (PAL, Dendy, Vs. System, ...): vintara runs it as NTSC."""


class UnsupportedBoardWarning(UserWarning):
    """The cartridge needs a board that this version does not emulate."""


class SoundUnavailableError(RuntimeError):
    """This build of vintara produces no sound yet (its ``getAudio`` is not implemented)."""


def demo_image() -> bytes:
    """The iNES image of the built-in demo cartridge."""
    return resources.files(__package__).joinpath("data").joinpath(DEMO_NAME).read_bytes()


def demo_path() -> str:
    """The path of the built-in demo cartridge's iNES file, for ``vintara.NES(demo_path())``;
    its save folder is the one ``Console()`` uses for the demo."""
    demo = resources.files(__package__).joinpath("data").joinpath(DEMO_NAME)
    if isinstance(demo, os.PathLike) and os.path.isfile(demo):
        return os.fspath(demo)
    # The package runs from an archive: a copy in the user's cache folder.
    folder = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vintara")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, DEMO_NAME)
    image = demo_image()
    if not os.path.isfile(path) or open(path, "rb").read() != image:
        _write_copy(path, image)
    return path


def _c_runtime() -> Optional[ctypes.CDLL]:
    """The C library whose output buffers the console's start-up lines pass
    through: the process's own on POSIX systems, the universal C runtime
    (shared by Python and the extension) on Windows; None if it cannot be had."""
    try:
        return ctypes.CDLL("ucrtbase") if sys.platform == "win32" else ctypes.CDLL(None)
    except (OSError, TypeError):
        return None


_libc = _c_runtime()


def _flush_c_output() -> None:
    if _libc is not None:
        _libc.fflush(None)


@contextlib.contextmanager
def silenced_descriptor(fd: int, active: bool = True) -> Iterator[None]:
    """Sends everything written to file descriptor ``fd`` (1 or 2) meanwhile to
    the null device.

    C code (the console's start-up lines, an audio library's complaints) writes
    past ``sys.stdout`` and ``sys.stderr``, so the descriptor itself is
    redirected; buffered output is flushed on both sides so that nothing leaks
    out afterwards. Process-wide while active."""
    if not active:
        yield
        return
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:
            stream.flush()
    _flush_c_output()
    saved = os.dup(fd)
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        try:
            os.dup2(null, fd)
        finally:
            os.close(null)
        yield
    finally:
        _flush_c_output()
        os.dup2(saved, fd)
        os.close(saved)


def _write_copy(path: str, data: bytes) -> None:
    """Writes ``data`` to ``path`` through a temporary file in the same folder,
    so that ``path`` holds either its old or its new content."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".vintara-")
    try:
        with os.fdopen(fd, "wb") as file:
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temporary)
        raise


@dataclass(frozen=True)
class Cartridge:
    """An iNES image in memory and the file name it runs under (which names
    its save folder, as a file's name does). Wherever vintara_tools takes a
    cartridge path (``Console``, ``NESEnv``, ``Job``), it also takes one of these."""

    image: bytes
    name: str = "cartridge.nes"

    @classmethod
    def read(cls, rom: Optional[Union[PathArg, "Cartridge"]]) -> "Cartridge":
        """The cartridge at path ``rom`` (read whole), ``rom`` itself when it is
        one, or the demo for ``None``. The errors of ``read_image``."""
        if rom is None:
            return cls(demo_image(), DEMO_NAME)
        if isinstance(rom, Cartridge):
            return rom
        image, _ = read_image(rom)
        return cls(image, os.path.basename(os.fsdecode(os.fspath(rom))) or "cartridge.nes")

    @property
    def info(self) -> CartridgeInfo:
        """The header facts, or a disk image's (raises ``CartridgeError`` for an image the console refuses)."""
        return image_info(self.image, self.name)

    @property
    def is_disk(self) -> bool:
        """Whether the image is a Famicom Disk System's disk rather than an iNES cartridge."""
        return disk.is_disk_image(self.image)


def _native_path(path: PathArg) -> Union[str, bytes]:
    """A path as the console takes it: its own bytes on POSIX systems, text on Windows."""
    return os.fsdecode(path) if os.name == "nt" else os.fsencode(path)


def nes_from_image(cartridge: Cartridge, *, quiet: bool = True, home: Optional[PathArg] = None) -> NES:
    """A ``vintara.NES`` running ``cartridge``, built from the image in memory
    as ``vintara.NES(path)`` builds one from a file of that name: its save
    folder is ``HOME/.config/Quillsim/NAME`` and its battery file is read from
    there. With ``home``, that folder stands for ``HOME`` (the environment is
    never changed). ``quiet`` keeps its start-up lines off the terminal.
    Safe to call from several threads at once."""
    name = os.path.basename(cartridge.name) or "cartridge.nes"
    return _native.console(cartridge.image, _native_path(name), None if home is None else _native_path(home), quiet)


def disk_system_console(cartridge: Cartridge, bios: bytes, *, quiet: bool = True,
                        home: Optional[PathArg] = None, auto_sides: bool = False) -> NES:
    """A ``vintara.NES`` that is a Famicom Disk System with ``cartridge``'s disk
    in the drive and the BIOS ``bios``: its game folder is the one a cartridge
    of that name has (under ``home`` when given), the disk's writes kept
    there put back on the disk."""
    name = os.path.basename(cartridge.name) or "disk.fds"
    nes = _native.console(disk.PLACEHOLDER_IMAGE, _native_path(name), None if home is None else _native_path(home),
                          quiet)  # makes the game folder
    _native.mount_disk_system(nes, cartridge.image, bios, auto_sides, quiet)
    disk.load_writes(nes, disk.writes_path(nes))
    return nes


class Snapshot(bytes):
    """A console's state from ``Console.snapshot``: the bytes of a state slot
    file (write them to a file, load them with ``loadState``), which also
    remember the buttons held on both controllers (``buttons``), so that
    ``restore`` brings them back."""

    buttons: Tuple[int, int]

    def __new__(cls, state: bytes, buttons: Tuple[int, int] = (0, 0)) -> "Snapshot":
        snapshot = super().__new__(cls, state)
        snapshot.buttons = (int(buttons[0]), int(buttons[1]))
        return snapshot

    def __reduce__(self):
        return Snapshot, (bytes(self), self.buttons)


class Console:
    """A NES console with a cartridge and a controller in each port.

    ``rom`` is the path of an iNES image (``str``, ``bytes`` or ``os.PathLike``)
    or a ``Cartridge`` (an image in memory); without it the built-in demo
    cartridge runs. The console keeps the image in memory, for ``reset``. The
    game's own save folder under ``~/.config/Quillsim`` is created as for any
    ``vintara.NES``.

    ``integration`` is a game integration (a folder in the layout of
    stable-retro's integrations, or an ``Integration``): its variables are read
    with ``var`` and ``variables``. Without ``rom``, the integration's own
    ``rom.nes`` runs (or the demo); a cartridge that ``rom.sha`` does not name
    raises ``IntegrationError`` (a ``ValueError``).

    With ``quiet`` (the default) the start-up lines the console prints are kept
    off the terminal. With ``record_audio`` every sound block is kept, in order,
    for ``take_audio``. With ``home``, that folder stands for ``HOME``: the
    console's save folder and battery file are under it instead of the user's
    (the environment itself is not changed).

    Raises ``OSError`` (``FileNotFoundError``, ...) for a file that cannot be
    read and ``CartridgeError`` (a ``ValueError``) for one that is not a usable
    image; warns with ``UnsupportedBoardWarning`` when the cartridge needs a
    board this version does not emulate (it then runs with an inert board).

    A Famicom Disk System image (``.fds``) runs with the FDS BIOS from the file
    ``bios`` or, without it, the file the ``VINTARA_FDS_BIOS`` environment
    variable names; ``BiosMissingError`` (a ``CartridgeError``) when there is
    neither. The disk's first side is in the drive (``insert_disk``,
    ``eject_disk``); what the game writes to the disk is kept in the game's
    save folder (written by ``save_disk``, ``close`` and ``reset``) and put
    back on the disk whenever the console is built. With ``auto_sides`` the
    drive changes sides itself (see ``vintara_tools.disk``).
    """

    def __init__(self, rom: Optional[Union[PathArg, Cartridge]] = None, *, integration: Any = None,
                 quiet: bool = True, record_audio: bool = False, home: Optional[str] = None,
                 bios: Optional[PathArg] = None, auto_sides: bool = False):
        self._integration = None
        self._home = home
        if integration is not None:
            from .integration import Integration
            self._integration = integration if isinstance(integration, Integration) else Integration(integration)
            if rom is None:
                rom = self._integration.rom_path()  # None: the demo, if rom.sha names it
        cartridge = Cartridge.read(rom)
        info = cartridge.info
        if self._integration is not None:
            self._integration.check_cartridge(cartridge)
        self._cartridge = cartridge
        self._name = DEMO_NAME if rom is None else (cartridge.name if isinstance(rom, Cartridge)
                                                   else os.fsdecode(os.fspath(rom)))
        self._info = info
        # A disk image runs on the Famicom Disk System with the user's BIOS.
        self._bios = disk.read_bios(bios) if cartridge.is_disk else None
        self._auto_sides = bool(auto_sides)
        self._quiet = quiet
        self._record = record_audio
        self._nes: Optional[NES] = None
        self._pads = (Controller(), Controller())
        self._masks = [0, 0]
        self._tapes: List[Any] = []  # movie playback and recorders, called around every frame
        self._build()
        if info.runs_as_ntsc:
            warnings.warn(TimingWarning(f"{os.path.basename(self._name)}: {info.timing_warning}"), stacklevel=2)
        if not info.supported:
            warnings.warn(UnsupportedBoardWarning(
                f"{os.path.basename(self._name)} needs mapper {info.mapper} ({info.board}), which vintara does not "
                "emulate: the console runs it with an inert board, so the game will most likely not work"),
                stacklevel=2)

    def _build(self) -> None:
        if self._bios is not None:
            nes = disk_system_console(self._cartridge, self._bios, quiet=self._quiet, home=self._home,
                                      auto_sides=self._auto_sides)
        else:
            nes = nes_from_image(self._cartridge, quiet=self._quiet, home=self._home)
        for port, pad in enumerate(self._pads):
            nes.setController(pad, port)
        try:
            nes.getAudio()  # nothing has run yet, so no block is taken
            self._sound = True
        except NotImplementedError:
            self._sound = False
        # Views that leave compact snapshots quick (cpuMem() views make them compare every slot).
        self._memory = _native.memory_reader(nes)
        self._work_ram = _native.work_ram(nes)
        self._picture = nes.getImg()
        self._audio: List[bytes] = []
        self._blocks_seen = 0
        self._nes = nes
        if self._debug is not None:
            self._debug.install(nes)

    def _live(self) -> NES:
        if self._nes is None:
            raise ValueError("the console is closed")
        return self._nes

    # --- running ---------------------------------------------------------

    def press(self, buttons: Buttons, port: int = 0) -> None:
        """Holds ``buttons`` (names such as ``"A+Right"``, a mask, ``Button`` flags or
        eight truth values) on controller ``port`` (0 or 1) until the next change;
        ``0`` or ``"-"`` releases all. The game sees them at its next controller read."""
        if port not in (0, 1):
            raise ValueError(f"port must be 0 or 1, not {port!r}")
        mask = to_mask(buttons)
        if mask != self._masks[port]:
            _native.press(self._pads[port], mask)
            self._masks[port] = mask

    def advance(self, frames: int = 1, buttons: Optional[Buttons] = None,
                buttons2: Optional[Buttons] = None) -> None:
        """Like ``step``, without copying the picture."""
        nes = self._live()
        if isinstance(frames, bool) or not isinstance(frames, (int, np.integer)) or frames < 0:
            raise ValueError(f"frames must be a whole number of 0 or more, not {frames!r}")
        if buttons is not None:
            self.press(buttons, 0)
        if buttons2 is not None:
            self.press(buttons2, 1)
        if self._debug is not None:
            self._debug.begin()
        if self._tapes:
            self._advance_with_tapes(frames)
            return
        run_frame = nes.runFrame
        if self._debug is not None and self._debug.watching:
            self._debug.advance(frames, run_frame, self._collect_audio if self._record and self._sound else None)
        elif self._record and self._sound:
            for _ in range(frames):
                run_frame()
                self._collect_audio()
        else:
            for _ in range(frames):
                run_frame()

    def step(self, frames: int = 1, buttons: Optional[Buttons] = None,
             buttons2: Optional[Buttons] = None) -> np.ndarray:
        """Runs ``frames`` frames and returns a copy of the last picture, a
        (240, 256, 3) uint8 array of rows, columns and red/green/blue.

        ``buttons`` and ``buttons2``, when given, are pressed on the first and
        second controller first (see ``press``) and stay held afterwards;
        ``None`` keeps what is held."""
        self.advance(frames, buttons, buttons2)
        return self._picture.copy()

    def reset(self, soft: bool = False) -> None:
        """Without ``soft``: back to the power-on state of the same cartridge
        (a fresh console is built from its image); all buttons are released
        and recorded sound is dropped.

        With ``soft``: presses the console's Reset button, as a player would:
        the CPU runs its reset sequence, the sound channels fall silent and the
        picture unit's registers are cleared, while memory, the cartridge
        board, the counters and the held buttons stay."""
        nes = self._live()
        for tape in self._tapes:
            tape.pressed_reset(soft)
        if soft:
            _native.press_reset(nes)
            return
        for port in (0, 1):
            self.press(0, port)
        self.save_disk()
        self._nes = None
        self._build()

    # --- the disk drive ---------------------------------------------------

    @property
    def is_disk_system(self) -> bool:
        """Whether the console is a Famicom Disk System (it runs a disk image)."""
        return self._bios is not None

    def _drive(self) -> NES:
        nes = self._live()
        if self._bios is None:
            raise ValueError("the console runs a cartridge, not a Famicom Disk System disk")
        return nes

    @property
    def disk_sides(self) -> int:
        """The number of sides of the disk (0 for a cartridge)."""
        return self._info.sides if self._bios is not None else 0  # type: ignore[attr-defined]

    @property
    def disk_side(self) -> Optional[int]:
        """The side in the drive (0 for disk 1 side A, 1 for its side B, ...), None when it is empty."""
        return _native.disk_side(self._drive())

    def insert_disk(self, side: int) -> None:
        """Puts side ``side`` of the disk into the drive (the drive stops, as when a
        disk goes in); ``IndexError`` for a side the disk does not have."""
        if isinstance(side, bool) or not isinstance(side, (int, np.integer)):
            raise TypeError(f"a disk side is a whole number, not {side!r}")
        _native.insert_disk(self._drive(), int(side))

    def eject_disk(self) -> None:
        """Takes the disk out of the drive."""
        _native.eject_disk(self._drive())

    def save_disk(self) -> None:
        """Writes what the game has written to the disk into the game's save folder
        (nothing for a cartridge or a disk that was not written to)."""
        if self._bios is None or self._nes is None:
            return
        data = _native.disk_writes(self._nes)
        path = disk.writes_path(self._nes)
        if data and path is not None:
            _write_copy(path, data)

    # --- looking at the machine ------------------------------------------

    @property
    def nes(self) -> NES:
        """The ``vintara.NES`` inside (replaced by ``reset()``, kept by ``reset(soft=True)``)."""
        return self._live()

    @property
    def pads(self) -> Tuple[Controller, Controller]:
        """The controllers plugged into ports 0 and 1."""
        return self._pads

    @property
    def buttons(self) -> Tuple[int, int]:
        """The button masks held on both controllers."""
        return self._masks[0], self._masks[1]

    @property
    def info(self) -> CartridgeInfo:
        """The cartridge's header facts."""
        return self._info

    @property
    def path(self) -> str:
        """The cartridge's path as given (``DEMO_NAME`` for the demo, the name of a ``Cartridge``)."""
        return self._name

    @property
    def cartridge(self) -> Cartridge:
        """The cartridge's image and name."""
        return self._cartridge

    @property
    def frame_count(self) -> int:
        """Frames completed since the console was built (or reset)."""
        return self._live().frameCount()

    @property
    def cycle_count(self) -> int:
        """CPU cycles run since the console was built (or reset)."""
        return self._live().cycleCount()

    @property
    def picture(self) -> np.ndarray:
        """Live (240, 256, 3) uint8 view of the picture; it changes as the console runs."""
        self._live()
        return self._picture

    @property
    def ram(self) -> np.ndarray:
        """Live, writable uint8 view of the 2 KB work RAM ($0000-$07FF)."""
        self._live()
        return self._work_ram

    @property
    def records_audio(self) -> bool:
        """Whether the console was built with ``record_audio=True``."""
        return self._record

    @property
    def sound_available(self) -> bool:
        """Whether this build of vintara produces sound (``getAudio`` works)."""
        self._live()
        return self._sound

    def read(self, address: int) -> int:
        """The byte the CPU finds at ``address`` (0-$FFFF), following its address
        map: the work RAM repeats every 2 KB up to $1FFF, the PPU registers every
        8 bytes up to $3FFF, and a 16 KB program ROM on NROM or CNROM shows again
        at $C000-$FFFF. Registers give their stored byte; nothing is read from
        the hardware, so reading has no side effects."""
        self._live()
        if isinstance(address, bool) or not isinstance(address, (int, np.integer)) or not 0 <= address <= 0xFFFF:
            raise ValueError(f"address must be 0 to 0xFFFF, not {address!r}")
        address = int(address)
        if address < 0x2000:
            address &= 0x07FF
        elif address < 0x4000:
            address = 0x2000 | (address & 7)
        elif address >= 0xC000 and self._info.folds_program_rom:
            address -= 0x4000
        return int(self._memory[address])

    # --- states ----------------------------------------------------------

    def snapshot(self, compact: bool = False) -> Snapshot:
        """The machine's exact state: a ``Snapshot``, the bytes of a state slot
        file that also remember the buttons held now.

        ``compact=True`` leaves out what the console rebuilds: the picture and
        the memory it copies from the cartridge (mapped ROM banks, unused
        areas), a few kilobytes instead of about 146. Restored, it runs on
        exactly as the full state would; the picture (``getImg``) stays as it
        was until the next frame draws it."""
        return Snapshot(_native.state(self._live(), picture=not compact), (self._masks[0], self._masks[1]))

    def restore(self, state: bytes) -> None:
        """Puts the machine back into a state from ``snapshot`` (or the bytes of
        a state slot file): it then runs on exactly as it did after the
        snapshot, counters, picture and sound included (a compact snapshot
        keeps the picture on screen until the next frame). A ``Snapshot`` also
        brings back the buttons held when it was taken; plain bytes leave the
        buttons as they are. Data that is not a state of this console raises
        ``ValueError`` and changes nothing."""
        nes = self._live()
        if not isinstance(state, (bytes, bytearray, memoryview)):
            raise TypeError(f"a state is bytes, not {type(state).__name__}")
        _native.load_state(nes, state)
        buttons = getattr(state, "buttons", None)
        if buttons is not None:
            for port in (0, 1):
                self.press(buttons[port], port)

    # --- movies and notebooks ----------------------------------------------

    def record(self) -> "MovieRecorder":
        """Starts recording a movie of the buttons held on both controllers in
        every frame from now on, and of ``reset`` (Reset, or Power without
        ``soft``); returns a ``vintara_tools.movie.MovieRecorder`` whose
        ``stop()`` gives the ``Movie``. A console that has run no frame yet
        records from power-on; otherwise the movie carries the console's
        state (a compact snapshot) and starts from it."""
        from .movie import Movie, MovieRecorder
        nes = self._live()
        state = None if nes.frameCount() == 0 else bytes(self.snapshot(compact=True))
        recorder = MovieRecorder(self, Movie.for_cartridge(self._cartridge, state))
        self._tapes.append(recorder)
        return recorder

    def play(self, movie: Union["Movie", PathArg], start: bool = True) -> "MoviePlayback":
        """Presses the buttons of ``movie`` (a ``Movie``, or the path of an FM2
        or BK2 file) frame by frame on the frames that ``step`` and ``advance``
        run next; once it ends, the buttons are released. With ``start`` the
        console first goes to the movie's start: the state it carries, or
        power-on (as ``reset()``), so that the replay is exact; without it the
        buttons are pressed from where the console is. Returns the
        ``vintara_tools.movie.MoviePlayback`` (``position``, ``remaining``,
        ``done``, ``stop()``). Warns with ``MovieWarning`` for a movie made with
        another cartridge; raises ``MovieError`` for a state this console cannot load."""
        from .movie import Movie, MovieError, MoviePlayback, load
        self._live()
        if not isinstance(movie, Movie):
            movie = load(movie)
        movie.check_cartridge(self._cartridge.image, os.path.basename(self._name))
        for tape in [tape for tape in self._tapes if isinstance(tape, MoviePlayback)]:
            tape.stop()
        if start:
            if movie.state is None:
                self.reset()
            else:
                try:
                    self.restore(movie.state)
                except ValueError as error:
                    raise MovieError(f"the movie's start state does not fit this console: {error}") from None
        playback = MoviePlayback(self, movie)
        self._tapes.insert(0, playback)  # before the recorders, which then record what it pressed
        return playback

    def _detach(self, tape: Any) -> bool:
        if tape in self._tapes:
            self._tapes.remove(tape)
            return True
        return False

    def _advance_with_tapes(self, frames: int) -> None:
        for _ in range(frames):
            for tape in list(self._tapes):
                tape.before_frame(self)
            self._live().runFrame()  # a Power press in before_frame builds a new console
            stopped = self._debug is not None and self._debug.stopped
            if stopped:  # by a watch, mid-frame: a movie counts whole frames, so this one is finished first
                frame = self._live().frameCount()
                while self._live().frameCount() == frame:
                    self._live().runFrame()
            if self._record and self._sound:
                self._collect_audio()
            for tape in reversed(self._tapes):  # recorders first: an ending playback then releases the buttons
                tape.after_frame(self)
            if stopped:
                break

    def _repr_png_(self) -> Optional[bytes]:
        """The picture as PNG bytes: Jupyter shows a console as its picture
        (a closed console as its text form)."""
        if self._nes is None:
            return None
        from .animation import png_bytes
        return png_bytes(self._picture)

    def video(self, frames: int, every: int = 2, scale: int = 1, buttons: Optional[Buttons] = None,
              buttons2: Optional[Buttons] = None) -> "Animation":
        """Runs ``frames`` frames (as ``advance``, with ``buttons`` and
        ``buttons2`` pressed first when given) and returns them as an
        ``vintara_tools.animation.Animation``: an animated GIF of every
        ``every``-th picture, ``scale`` times larger, that plays at the
        console's speed where a notebook shows it (``save(path)`` writes it)."""
        from .animation import Animation
        return Animation.record(self, frames, every=every, scale=scale, buttons=buttons, buttons2=buttons2)

    # --- game integration --------------------------------------------------

    @property
    def integration(self):
        """The game integration given to the constructor, or ``None``."""
        return self._integration

    def var(self, name: str) -> int:
        """The value of the integration's variable ``name`` (see ``Integration``)."""
        self._live()
        if self._integration is None:
            raise ValueError("the console has no game integration: build it with integration=FOLDER")
        return self._integration.read(name, self._memory)

    def variables(self) -> Dict[str, int]:
        """Every variable of the integration by name (empty without one)."""
        self._live()
        if self._integration is None:
            return {}
        return self._integration.read_all(self._memory)

    # --- sound -----------------------------------------------------------

    def _collect_audio(self) -> None:
        block = self._nes.getAudio()
        if block:
            # The first block a console hands out is the empty buffer it
            # publishes before its first sample; it holds no sound.
            if self._blocks_seen:
                self._audio.append(block)
            self._blocks_seen += 1

    def take_audio(self) -> bytes:
        """The sound recorded since the last call (``record_audio=True``): signed
        16-bit little-endian mono samples at 44100 Hz. Raises
        ``SoundUnavailableError`` when this build has no sound."""
        self._live()
        if not self._sound:
            raise SoundUnavailableError("this build of vintara produces no sound yet (getAudio is not implemented)")
        if not self._record:
            raise ValueError("the console records no sound: build it with record_audio=True")
        data = b"".join(self._audio)
        self._audio.clear()
        return data

    # --- debugging and cheats ---------------------------------------------

    _debug: Optional["Debugging"] = None

    def _debugging(self) -> "Debugging":
        nes = self._live()
        if self._debug is None:
            from .debug import Debugging
            self._debug = Debugging()
            self._debug.install(nes)
        return self._debug

    def watch(self, kind: str, start: int, end: Optional[int] = None,
              callback: Optional[Callable[["Hit"], Any]] = None) -> int:
        """Watches CPU addresses ``start`` to ``end`` (inclusive; just
        ``start`` without it) for ``kind`` accesses: "exec" (an instruction
        fetched from there), "read" (a read by an instruction, stack pulls
        included, its own opcode and operand bytes not) or "write" (the
        pushes of instructions included, not those of the interrupt
        sequences; a read-modify-write's result, once). Returns the
        watch's id, for ``unwatch``.

        At each access ``callback`` gets a ``Hit`` (kind, address, value, pc,
        cycle, frame) on the thread that steps the console, once the
        instruction has ended (before the next begins); when it returns True
        the running ``step``/``advance`` stops there, mid-frame (the next one
        finishes the frame; while a movie plays or records, at the end of
        that frame, as movies count whole frames), and ``last_hit`` tells
        which hit stopped it.
        Without a callback a hit always stops. An exception the callback
        raises stops the same way and comes out of ``step``/``advance``; the
        console stays as after that instruction.

        While any watch or cheat is set the console takes a slower
        instruction path that looks at each access (the same machine)."""
        return self._debugging().watch(kind, start, end, callback)

    def unwatch(self, watch: int) -> None:
        """Removes the watch with id ``watch`` (ValueError for an unknown one)."""
        self._debugging().unwatch(watch)

    @property
    def last_hit(self) -> Optional["Hit"]:
        """The hit that stopped the latest ``step``/``advance``, or None when it ran to its end."""
        return None if self._debug is None else self._debug.last_hit

    def registers(self) -> "Registers":
        """The CPU's registers (a, x, y, sp, p, pc), its cycle count and the
        picture unit's scanline and dot, between two instructions."""
        return self._debugging().registers()

    def disassemble(self, address: int, count: int = 1) -> List[str]:
        """``count`` instructions from ``address`` as lines such as
        ``"C000  4C F5 C5  JMP $C5F5"`` (address, bytes, mnemonic and operand;
        unofficial opcodes marked ``*``), read as the CPU would, cheats
        included, without side effects."""
        return self._debugging().disassemble(address, count)

    def trace(self, path: Optional[PathArg]) -> None:
        """Writes a line per instruction into the file ``path`` (replacing it),
        in the nestest-log form::

            C000  4C F5 C5  JMP $C5F5                       A:00 X:00 Y:00 P:24 SP:FD PPU:  0, 21 CYC:7

        (registers before the instruction runs, the PPU's scanline and dot, the
        CPU's cycle). ``trace(None)`` stops and closes the file. A hard
        ``reset`` keeps tracing into the same file."""
        self._debugging().trace(path)

    def add_cheat(self, code: Union[str, "Cheat"]) -> "Cheat":
        """Applies a cheat: a Game Genie code (6 or 8 letters) or a raw
        ``AAAA:VV[:CC]`` code (see ``vintara_tools.cheats``). At $8000-$FFFF it
        replaces what the CPU reads there (only while the ROM byte equals the
        compare byte, when given); in RAM ($0000-$1FFF, $6000-$7FFF) the byte is
        written now and once per frame, at the frame's end. Returns the decoded ``Cheat``;
        ValueError for a bad code. Cheats are no part of the console's state."""
        return self._debugging().add_cheats([code])[0]

    def remove_cheat(self, code: Union[str, "Cheat"]) -> None:
        """Removes a cheat added before (by its code or ``Cheat``)."""
        self._debugging().remove_cheat(code)

    def load_cheats(self, path: PathArg) -> List["Cheat"]:
        """Applies every cheat of an FCEUX ``.cht`` file (see
        ``vintara_tools.cheats.read_cht``) and returns them."""
        from .cheats import read_cht
        return self._debugging().add_cheats(read_cht(path))

    @property
    def cheats(self) -> Tuple["Cheat", ...]:
        """The cheats applied, in the order they were added."""
        return () if self._debug is None else tuple(self._debug.cheats)

    # --- life ------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """Whether ``close`` has been called."""
        return self._nes is None

    def close(self) -> None:
        """Releases the console (a disk's writes are kept first); calling it again does nothing."""
        if self._nes is not None:
            self.save_disk()
        if self._debug is not None:
            self._debug.release()
        self._nes = None

    def __enter__(self) -> "Console":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        name = os.path.basename(self._name)
        if self._nes is None:
            return f"<Console {name!r} (closed)>"
        return (f"<Console {name!r}: mapper {self._info.mapper} ({self._info.board}), "
                f"frame {self._nes.frameCount()}, buttons {self._masks[0]:#04x}/{self._masks[1]:#04x}>")
