"""Movies: the buttons pressed on both controllers frame by frame, with the
console's Reset and Power buttons, in FCEUX's FM2 or BizHawk's BK2 files.

``load(path)`` reads either (chosen by the file's suffix, ``.fm2`` or
``.bk2``) and ``Movie.save(path)`` writes either. ``Console.record()`` makes
a movie of what is pressed from then on, ``Console.play(movie)`` presses its
buttons again; the console is deterministic, so a replay is exact.

A movie starts at power-on, or from a state of this emulator that it carries
(``Movie.state``, the bytes of ``Console.snapshot(compact=True)``): in an FM2
file as the ``savestate`` header line (``savestate base64:...``), in a BK2
archive as the member ``VintaraState.bin`` with ``StartsFromSavestate True``
in its header. Other emulators cannot load these states, nor vintara theirs:
a movie that starts from another emulator's savestate raises ``MovieError``.

The buttons of a frame are those held while the console runs that frame; a
Reset or Power press in a frame happens at its start, before the game runs.
"""
from __future__ import annotations

import base64
import binascii
import hashlib
import io
import os
import re
import uuid
import warnings
import zipfile
import zlib
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, BinaryIO, Dict, List, NamedTuple, Optional, Sequence, Tuple

from .files import PathArg, read_regular_file, write_atomically

if TYPE_CHECKING:  # pragma: no cover
    from .console import Cartridge, Console

#: The suffixes of the two formats.
FORMATS = (".fm2", ".bk2")
#: Largest movie file read (an hour of input is about 2 MB of text).
MAX_FILE_BYTES = 256 * 1024 * 1024

#: FM2's command bits.
SOFT_RESET = 1
HARD_RESET = 2
_COMMAND_NAMES = {4: "FDS disk insert", 8: "FDS disk select", 16: "VS insert coin"}

#: FM2's gamepad columns: Right, Left, Down, Up, sTart, Select, B, A (bit 7 first).
FM2_COLUMNS = "RLDUTSBA"
#: BK2's gamepad columns as BizHawk's NES core logs them, and their letters.
BK2_BUTTONS = (("Up", "U", 16), ("Down", "D", 32), ("Left", "L", 64), ("Right", "R", 128),
               ("Start", "S", 8), ("Select", "s", 4), ("B", "B", 2), ("A", "A", 1))
BK2_LOG_KEY = ("#Reset|Power|" + "".join(f"{'#' if i == 0 else ''}P{p} {name}|"
                                         for p in (1, 2) for i, (name, _, _) in enumerate(BK2_BUTTONS)))
#: The BK2 member holding the state a vintara movie starts from.
BK2_STATE_MEMBER = "VintaraState.bin"


class MovieError(ValueError):
    """A movie file that cannot be read or a movie that cannot be played; the
    message names the file (and the line) and says what is wrong."""


class MovieWarning(UserWarning):
    """A movie made for another cartridge or timing: it plays, but will most likely not sync."""


class Frame(NamedTuple):
    """One frame of a movie: the button masks of controllers 1 and 2 (see
    ``vintara_tools.buttons``) and whether Reset or Power is pressed at its start."""

    buttons: int = 0
    buttons2: int = 0
    reset: bool = False
    power: bool = False


def rom_digests(image: bytes) -> Tuple[str, str]:
    """The MD5 and SHA-1 (lower-case hex) of a cartridge's ROM: its iNES image
    without the 16-byte header (and the 512-byte trainer when it has one), as
    movie files name their cartridge."""
    start = 16 + (512 if len(image) > 6 and image[6] & 0x04 else 0)
    data = image[start:]
    return hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest()


@dataclass
class Movie:
    """A movie in memory: ``frames`` (a list of ``Frame``), the ``state`` it
    starts from (``None``: power-on), the cartridge it was made with
    (``rom_name``, the ``md5`` and ``sha1`` of ``rom_digests``; empty when
    unknown), ``rerecords`` and the other header fields of the file it came
    from (``header``, by key)."""

    frames: List[Frame] = field(default_factory=list)
    state: Optional[bytes] = None
    rom_name: str = ""
    md5: str = ""
    sha1: str = ""
    rerecords: int = 0
    header: Dict[str, str] = field(default_factory=dict)

    def __len__(self) -> int:
        return len(self.frames)

    @classmethod
    def for_cartridge(cls, cartridge: "Cartridge", state: Optional[bytes] = None) -> "Movie":
        """An empty movie naming ``cartridge``, starting from ``state``."""
        md5, sha1 = rom_digests(cartridge.image)
        return cls(state=state, rom_name=os.path.basename(cartridge.name), md5=md5, sha1=sha1)

    def save(self, path: PathArg) -> None:
        """Writes the movie as FM2 or BK2, by the suffix of ``path``; the file
        is replaced only once it is complete."""
        kind = movie_format(path)
        for index, frame in enumerate(self.frames):
            if not all(isinstance(mask, int) and 0 <= mask <= 255 for mask in frame[:2]):
                raise ValueError(f"frame {index}: button masks are 0-255, not {frame.buttons!r} and {frame.buttons2!r}")
        data = _fm2_text(self).encode("utf-8") if kind == ".fm2" else _bk2_archive(self)

        def write(file: BinaryIO) -> None:
            file.write(data)
        write_atomically(path, write)

    def check_cartridge(self, image: bytes, name: str = "the cartridge") -> None:
        """Warns with ``MovieWarning`` when the movie names a cartridge other than ``image``."""
        md5, sha1 = rom_digests(image)
        if (self.md5 and self.md5 != md5) or (self.sha1 and self.sha1 != sha1):
            warnings.warn(MovieWarning(
                f"the movie was made with another cartridge ({self.rom_name or 'unnamed'}) than {name}: "
                "it will most likely not sync"), stacklevel=3)


def load(path: PathArg) -> Movie:
    """The movie in the FM2 or BK2 file ``path`` (by its suffix). Raises
    ``OSError`` for a file that cannot be read and ``MovieError`` (a
    ``ValueError``) for one that is not a movie vintara can play (a FIFO or a
    device, whose reading could block, included)."""
    kind = movie_format(path)
    name = os.fsdecode(os.fspath(path))
    try:
        data = read_regular_file(path, MAX_FILE_BYTES, "a movie")
    except ValueError as error:  # a FIFO, a device, or too large
        raise MovieError(str(error)) from None
    return _read_fm2(data, name) if kind == ".fm2" else _read_bk2(data, name)


def movie_format(path: PathArg) -> str:
    """".fm2" or ".bk2", by the suffix of ``path``; ``MovieError`` for any other."""
    suffix = os.path.splitext(os.fsdecode(os.fspath(path)))[1].lower()
    if suffix not in FORMATS:
        raise MovieError(f"{os.fsdecode(os.fspath(path))}: a movie file ends in .fm2 (FCEUX) or .bk2 (BizHawk), "
                         f"not {suffix or 'no suffix'}")
    return suffix


def _foreign_state(name: str, emulator: str) -> MovieError:
    return MovieError(f"{name}: the movie starts from a savestate of {emulator}, which vintara cannot load")


# --- FM2 -------------------------------------------------------------------

def _fm2_pad(mask: int) -> str:
    return "".join(letter if mask >> (7 - i) & 1 else "." for i, letter in enumerate(FM2_COLUMNS))


def _fm2_text(movie: Movie) -> str:
    from . import __version__
    md5 = base64.b64encode(bytes.fromhex(movie.md5)).decode() if movie.md5 else ""
    lines = ["version 3", f"emuVersion {_fm2_version(__version__)}", f"rerecordCount {movie.rerecords}",
             "palFlag 0", f"romFilename {_one_line(movie.rom_name)}", f"romChecksum base64:{md5}",
             f"guid {str(uuid.uuid4()).upper()}", "fourscore 0", "port0 1", "port1 1", "port2 0",
             "comment author vintara"]
    if movie.state is not None:
        lines.append("comment savestate: a vintara state (Console.snapshot), not an FCEUX one")
        lines.append("savestate base64:" + base64.b64encode(movie.state).decode())
    lines += [f"|{SOFT_RESET * frame.reset | HARD_RESET * frame.power}|{_fm2_pad(frame.buttons)}|"
              f"{_fm2_pad(frame.buttons2)}||" for frame in movie.frames]
    return "\n".join(lines) + "\n"


def _fm2_version(version: str) -> int:
    """FM2's emuVersion is a number: 0.1.0 is written 100."""
    parts = [int(part) for part in re.findall(r"\d+", version)[:3]] + [0, 0, 0]
    return parts[0] * 10000 + parts[1] * 100 + parts[2]


def _one_line(text: str) -> str:
    return " ".join(text.split())


def _fm2_blob(value: str, where: str) -> bytes:
    try:
        if value.startswith("base64:"):
            return base64.b64decode(value[7:], validate=True)
        if value.lower().startswith("0x"):
            return bytes.fromhex(value[2:])
    except (binascii.Error, ValueError):
        pass
    raise MovieError(f"{where}: not a blob in hex (0x...) or base64 (base64:...)")


def _read_fm2(data: bytes, name: str) -> Movie:
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise MovieError(f"{name}: not an FM2 movie (not text: byte {error.start} is not UTF-8)") from None
    header: Dict[str, str] = {}
    rows: List[Tuple[int, str]] = []
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("|"):
            rows.append((number, line))
        elif rows:
            if line.strip():
                raise MovieError(f"{name}: line {number}: a header line after the input log began")
        elif line.strip():
            key, _, value = line.partition(" ")
            if not header and key != "version":
                raise MovieError(f"{name}: line {number}: not an FM2 movie (its first line is not 'version 3')")
            if key == "comment" and "comment" in header:
                header["comment"] += "\n" + value
            else:
                header[key] = value
    if not header:
        raise MovieError(f"{name}: not an FM2 movie (no 'version 3' line)")
    integers = {}
    for key in ("version", "palFlag", "fourscore", "port0", "port1", "port2", "binary", "length", "rerecordCount"):
        if key in header:
            try:
                integers[key] = int(header[key])
            except ValueError:
                raise MovieError(f"{name}: {key} is {header[key]!r}, not a whole number") from None
    if integers["version"] != 3:
        raise MovieError(f"{name}: FM2 version {integers['version']}: vintara reads version 3")
    if integers.get("binary"):
        raise MovieError(f"{name}: the input log is in FM2's binary form, which vintara does not read")
    fourscore = bool(integers.get("fourscore"))
    if fourscore:
        pads = [1, 1, 1, 1]
    else:
        pads = [integers.get("port0", 1), integers.get("port1", 1)]
        for port, device in enumerate(pads):
            if device not in (0, 1):
                kind = "a Zapper" if device == 2 else f"device {device}"
                raise MovieError(f"{name}: port{port} holds {kind}: vintara plays gamepad movies only")
    if integers.get("palFlag"):
        warnings.warn(MovieWarning(f"{name}: the movie was made on a PAL console: vintara runs NTSC, so it will "
                                   "most likely not sync"), stacklevel=3)
    if "length" in integers and integers["length"] >= 0:
        rows = rows[:integers["length"]]
    frames = [_fm2_frame(line, pads, f"{name}: line {number}") for number, line in rows]
    state = None
    if "savestate" in header:
        state = _fm2_blob(header["savestate"], f"{name}: savestate")
        if state[:3] == b"FCS":
            raise _foreign_state(name, "FCEUX")
    md5 = ""
    if header.get("romChecksum"):
        digest = _fm2_blob(header["romChecksum"], f"{name}: romChecksum")
        md5 = digest.hex() if len(digest) == 16 else ""
    return Movie(frames, state, header.get("romFilename", ""), md5, "", integers.get("rerecordCount", 0), header)


def _fm2_mask(field_text: str, where: str) -> int:
    if len(field_text) != 8:
        raise MovieError(f"{where}: a gamepad field has 8 columns ({FM2_COLUMNS}), not {field_text!r}")
    return sum(1 << (7 - i) for i, char in enumerate(field_text) if char not in " .")


def _fm2_frame(line: str, pads: Sequence[int], where: str) -> Frame:
    fields = line.split("|")
    # "|c|p0|p1|p2|" splits into "", c, p0, p1, p2, "".
    if len(fields) != len(pads) + 4 or fields[-1].strip():
        raise MovieError(f"{where}: an input line is |commands|{'|'.join(['port'] * len(pads))}|port2|, "
                         f"not {line[:60]!r}")
    try:
        command = int(fields[1])
    except ValueError:
        raise MovieError(f"{where}: the commands field is {fields[1]!r}, not a whole number") from None
    unknown = command & ~(SOFT_RESET | HARD_RESET)
    if unknown:
        what = _COMMAND_NAMES.get(unknown & -unknown, f"bit {unknown & -unknown}")
        raise MovieError(f"{where}: command {what}, which the NES console has not")
    masks = []
    for device, text in zip(pads, fields[2:2 + len(pads)]):
        if device == 0:
            if text:
                raise MovieError(f"{where}: a field of an empty port has buttons: {text!r}")
            masks.append(0)
        else:
            masks.append(_fm2_mask(text, where))
    if any(masks[2:]):
        raise MovieError(f"{where}: players 3 and 4 press buttons (Four Score), which vintara does not emulate")
    return Frame(masks[0], masks[1], bool(command & SOFT_RESET), bool(command & HARD_RESET))


# --- BK2 -------------------------------------------------------------------

def _bk2_row(frame: Frame) -> str:
    pads = ["".join(letter if mask & bit else "." for _, letter, bit in BK2_BUTTONS)
            for mask in (frame.buttons, frame.buttons2)]
    return f"|{'r' if frame.reset else '.'}{'P' if frame.power else '.'}|{pads[0]}|{pads[1]}|"


def _bk2_archive(movie: Movie) -> bytes:
    from . import __version__
    header = ["MovieVersion BizHawk v2.0.0", f"emuVersion vintara {__version__}", "Platform NES",
              f"GameName {_one_line(os.path.splitext(movie.rom_name)[0])}", f"SHA1 {movie.sha1.upper()}",
              "Author vintara", f"rerecordCount {movie.rerecords}",
              f"StartsFromSavestate {movie.state is not None}"]
    log = ["[Input]", "LogKey:" + BK2_LOG_KEY] + [_bk2_row(frame) for frame in movie.frames] + ["[/Input]"]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Header.txt", "\n".join(header) + "\n")
        archive.writestr("Input Log.txt", "\n".join(log) + "\n")
        if movie.state is not None:
            archive.writestr(BK2_STATE_MEMBER, movie.state)
    return buffer.getvalue()


# What zipfile raises for a damaged archive or member.
_ZIP_ERRORS = (zipfile.BadZipFile, zlib.error, OSError, EOFError, RuntimeError, NotImplementedError, ValueError,
               OverflowError)


def _bk2_member(archive: zipfile.ZipFile, member: str, name: str) -> bytes:
    info = archive.getinfo(member)
    if info.file_size > MAX_FILE_BYTES:
        raise MovieError(f"{name}: {member} is larger than {MAX_FILE_BYTES >> 20} MB")
    try:
        return archive.read(info)
    except _ZIP_ERRORS as error:
        raise MovieError(f"{name}: {member} cannot be read: {error}") from None


def _bk2_text(archive: zipfile.ZipFile, member: str, name: str) -> str:
    try:
        return _bk2_member(archive, member, name).decode("utf-8-sig")
    except UnicodeDecodeError as error:
        raise MovieError(f"{name}: {member} is not text (byte {error.start} is not UTF-8)") from None


def _read_bk2(data: bytes, name: str) -> Movie:
    try:
        archive = zipfile.ZipFile(io.BytesIO(data))
    except _ZIP_ERRORS:
        raise MovieError(f"{name}: not a BK2 movie (not a zip archive)") from None
    with archive:
        members = {info.filename: info.filename for info in archive.infolist()}
        lowered = {member.lower(): member for member in members}
        if "input log.txt" not in lowered:
            raise MovieError(f"{name}: not a BK2 movie (it has no 'Input Log.txt')")
        header: Dict[str, str] = {}
        if "header.txt" in lowered:
            for line in _bk2_text(archive, lowered["header.txt"], name).splitlines():
                key, _, value = line.strip().partition(" ")
                if key:
                    header[key] = value.strip()
        platform = header.get("Platform", "NES")
        if platform.upper() != "NES":
            raise MovieError(f"{name}: the movie is for the {platform} platform, not the NES")
        frames = _bk2_frames(_bk2_text(archive, lowered["input log.txt"], name), name)
        state = None
        if BK2_STATE_MEMBER.lower() in lowered:
            state = _bk2_member(archive, lowered[BK2_STATE_MEMBER.lower()], name)
        elif header.get("StartsFromSavestate", "").lower() == "true" or any(
                member.startswith("core") for member in lowered):
            raise _foreign_state(name, "BizHawk")
    try:
        rerecords = int(header.get("rerecordCount", "0") or 0)
    except ValueError:
        raise MovieError(f"{name}: rerecordCount is {header['rerecordCount']!r}, not a whole number") from None
    sha1 = header.get("SHA1", "").lower()
    sha1 = sha1 if re.fullmatch(r"[0-9a-f]{40}", sha1) else ""
    game = header.get("GameName", "")
    return Movie(frames, state, game, "", sha1, rerecords, header)


# Names of the BK2 columns vintara plays, to (port, bit); Reset and Power as ports -1 and -2.
_RESET, _POWER = -1, -2
_BK2_TARGETS: Dict[str, Tuple[int, int]] = {"reset": (_RESET, 0), "power": (_POWER, 0)}
_BK2_TARGETS.update({f"p{port + 1} {button.lower()}": (port, bit)
                     for port in (0, 1) for button, _, bit in BK2_BUTTONS})


def _bk2_columns(key: str, where: str) -> List[str]:
    names = [column.strip().lstrip("#").strip() for column in key.split("|")]
    names = [column for column in names if column]
    if not names:
        raise MovieError(f"{where}: the LogKey names no buttons")
    return names


def _bk2_frames(text: str, name: str) -> List[Frame]:
    columns = _bk2_columns(BK2_LOG_KEY, name)
    frames = []
    for number, line in enumerate(text.splitlines(), 1):
        line = line.rstrip("\r\n")
        where = f"{name}: Input Log.txt line {number}"
        if line.startswith("LogKey:"):
            columns = _bk2_columns(line[7:], where)
            continue
        if not line.startswith("|"):
            continue  # [Input], [/Input] and other section lines
        cells = line.replace("|", "")
        if len(cells) != len(columns):
            raise MovieError(f"{where}: {len(cells)} button columns where the LogKey names {len(columns)}")
        masks, reset, power = [0, 0], False, False
        for column, cell in zip(columns, cells):
            if cell in " .":
                continue
            target = _BK2_TARGETS.get(column.lower())
            if target is None:
                raise MovieError(f"{where}: {column!r} is pressed, which vintara's NES has not")
            port, bit = target
            if port == _RESET:
                reset = True
            elif port == _POWER:
                power = True
            else:
                masks[port] |= bit
        frames.append(Frame(masks[0], masks[1], reset, power))
    return frames


# --- recording and playing on a Console ------------------------------------

class MovieRecorder:
    """Records the buttons a ``Console`` runs each frame with (from
    ``Console.record()``); ``stop()`` ends the recording and gives the ``Movie``."""

    def __init__(self, console: "Console", movie: Movie):
        self._console = console
        self.movie = movie
        self._pending_reset = False
        self._pending_power = False
        self.recording = True

    @property
    def frames(self) -> int:
        """Frames recorded so far."""
        return len(self.movie.frames)

    def pressed_reset(self, soft: bool) -> None:
        """The console's Reset (``soft``) or Power button was pressed before the next frame."""
        if soft:
            self._pending_reset = True
        else:
            self._pending_power = True

    def before_frame(self, console: "Console") -> None:
        pass

    def after_frame(self, console: "Console") -> None:
        masks = console.buttons
        self.movie.frames.append(Frame(masks[0], masks[1], self._pending_reset, self._pending_power))
        self._pending_reset = self._pending_power = False

    def stop(self) -> Movie:
        """Stops recording (again: nothing more happens) and returns the movie."""
        if self.recording:
            self.recording = False
            self._console._detach(self)
        return self.movie


class MoviePlayback:
    """Presses a movie's buttons on a ``Console``, one frame per frame run (from
    ``Console.play``). When the movie ends the buttons are released and the
    playback detaches itself."""

    def __init__(self, console: "Console", movie: Movie):
        self._console = console
        self.movie = movie
        #: The index of the next frame to play.
        self.position = 0

    @property
    def done(self) -> bool:
        return self.position >= len(self.movie.frames)

    @property
    def remaining(self) -> int:
        return max(len(self.movie.frames) - self.position, 0)

    def before_frame(self, console: "Console") -> None:
        if self.done:
            return
        frame = self.movie.frames[self.position]
        self.position += 1
        if frame.power:
            console.reset()
        if frame.reset:
            console.reset(soft=True)
        console.press(frame.buttons, 0)
        console.press(frame.buttons2, 1)

    def after_frame(self, console: "Console") -> None:
        if self.done:
            self.stop()

    def pressed_reset(self, soft: bool) -> None:
        pass

    def stop(self) -> None:
        """Stops playing now and releases the buttons; again does nothing."""
        if self._console._detach(self):
            for port in (0, 1):
                self._console.press(0, port)

