"""Header facts of iNES cartridge images, read without building a console.

The console's own reader of the header (``_native.header``) gives the facts
and makes the checks, so an image that passes here loads, and one that fails
is refused with a message that says what is wrong with the file.
"""
from __future__ import annotations

import errno
import os
import stat
from dataclasses import dataclass
from typing import Any, Dict, List, Union

from . import _native

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

HEADER_SIZE = 16
#: The first bytes of an iNES image (anything else may be a Famicom Disk System image).
INES_MAGIC = b"NES\x1a"
#: Larger than any image the header's size fields can describe; the console refuses bigger files.
MAX_FILE_SIZE = 128 << 20

#: Boards this version of vintara emulates, by iNES mapper number: the console's own list.
SUPPORTED_BOARDS: Dict[int, str] = {number: name for number, (name, _) in sorted(_native.boards().items())}

#: Boards that switch the nametable mirroring themselves while the game runs.
_BOARDS_WITH_OWN_MIRRORING = {number for number, (_, switches) in _native.boards().items() if switches}
#: CHR-RAM beyond this is not emulated (the console keeps at most 1 MiB).
MAX_CHR_RAM = 1 << 20


class CartridgeError(ValueError):
    """A file that is not a usable iNES cartridge image; the message says why."""


def board_name(mapper: int) -> str:
    """The usual name of the board with this iNES mapper number (of a board this
    version runs, or of a common one it does not run), or ``"unknown board"``."""
    return _native.board_name(mapper)


@dataclass(frozen=True)
class CartridgeInfo:
    """What the 16-byte header of an iNES image says about the cartridge."""

    #: ``"iNES"`` or ``"NES 2.0"``.
    header_form: str
    #: iNES mapper number, 0-255 (up to 4095 in NES 2.0 headers).
    mapper: int
    #: Size of the program ROM in bytes.
    prg_size: int
    #: Size of the character ROM in bytes; 0 means the cartridge has 8 KB of CHR-RAM instead.
    chr_size: int
    #: ``"horizontal"``, ``"vertical"`` or ``"four-screen"``, as the header gives it.
    mirroring: str
    #: The cartridge keeps battery-backed RAM at $6000-$7FFF.
    battery: bool
    #: A 512-byte trainer sits between the header and the program ROM.
    trainer: bool
    #: NES 2.0 submapper (0 for iNES headers).
    submapper: int = 0
    #: Bytes of PRG-RAM at $6000-$7FFF without and with a battery. iNES headers give
    #: 8 KiB, kept by the battery when the header has one; 0 and 0: no PRG-RAM
    #: (reads of $6000-$7FFF give the open-bus value, writes are ignored).
    prg_ram_size: int = 8192
    prg_nvram_size: int = 0
    #: Bytes of CHR-RAM without and with a battery as the NES 2.0 header gives them
    #: (0 for iNES headers; a cartridge without CHR-ROM has 8 KiB then).
    chr_ram_size: int = 0
    chr_nvram_size: int = 0
    #: CPU/PPU timing the cartridge was made for: "NTSC", "PAL", "multiple-region" or "Dendy".
    timing: str = "NTSC"
    #: Console the cartridge was made for: "NES / Famicom", "Vs. System", "PlayChoice-10" or an extended type.
    console_type: str = "NES / Famicom"
    #: NES 2.0 miscellaneous ROMs after the CHR-ROM (0-3).
    misc_roms: int = 0

    @property
    def prg_ram(self) -> int:
        """Bytes of PRG-RAM the cartridge has, battery-backed or not."""
        return self.prg_ram_size + self.prg_nvram_size

    @property
    def chr_ram(self) -> int:
        """Bytes of CHR-RAM the console gives the cartridge: the header's (at most
        1 MiB), and at least 8 KiB when there is no CHR-ROM."""
        declared = min(self.chr_ram_size + self.chr_nvram_size, MAX_CHR_RAM)
        return declared if self.chr_size or declared > 8192 else 8192

    @property
    def runs_as_ntsc(self) -> bool:
        """The cartridge was made for another console or timing than the NTSC NES,
        which is what vintara emulates: it runs as if it were an NTSC cartridge."""
        return self.timing not in ("NTSC", "multiple-region") or self.console_type != "NES / Famicom"

    @property
    def timing_warning(self) -> str:
        """Why the cartridge may not run as made (empty for NTSC NES cartridges)."""
        if not self.runs_as_ntsc:
            return ""
        made_for = self.console_type if self.console_type != "NES / Famicom" else f"{self.timing} consoles"
        if self.console_type != "NES / Famicom" and self.timing != "NTSC":
            made_for += f" ({self.timing})"
        return (f"the cartridge is made for {made_for}; vintara emulates the NTSC NES and runs it as NTSC, "
                "so its speed, sound pitch, raster timing or hardware may be wrong")

    @property
    def board(self) -> str:
        """The board's usual name (see ``board_name``)."""
        return board_name(self.mapper)

    @property
    def supported(self) -> bool:
        """Whether this version of vintara emulates the board (otherwise the console runs with an inert board)."""
        return self.mapper in SUPPORTED_BOARDS

    @property
    def folds_program_rom(self) -> bool:
        """A 16 KB program ROM on NROM or CNROM shows at $C000-$FFFF again, as the CPU sees it."""
        return self.mapper in (0, 3) and 0x4000 <= self.prg_size <= 0x7FFF

    def describe(self) -> List[str]:
        """The facts as lines of text, for people."""
        support = "runs in this version" if self.supported else \
            "NOT emulated by this version: the console would run it with an inert board " \
            "(`vintara info` lists the boards it runs)"
        mirroring = self.mirroring
        if self.mapper in _BOARDS_WITH_OWN_MIRRORING:
            mirroring += " (the board switches it while the game runs)"
        chr_text = _size(self.chr_size) if self.chr_size else f"none ({self.chr_ram // 1024} KiB of CHR-RAM)"
        lines = [
            f"header:     {self.header_form}",
            f"mapper:     {self.mapper} ({self.board}), {support}",
        ]
        if self.header_form == "NES 2.0":
            lines.append(f"submapper:  {self.submapper}")
        lines += [
            f"PRG-ROM:    {_size(self.prg_size)}",
            f"CHR-ROM:    {chr_text}",
            f"PRG-RAM:    {_ram(self.prg_ram, self.prg_nvram_size, '$6000-$7FFF reads the open bus')}",
            f"CHR-RAM:    {_ram(self.chr_ram, min(self.chr_nvram_size, self.chr_ram), 'the patterns are ROM')}",
            f"mirroring:  {mirroring}",
            f"battery:    {'yes' if self.battery else 'no'}",
            f"trainer:    {'yes (512 bytes)' if self.trainer else 'no'}",
            f"console:    {self.console_type}",
            f"timing:     {self.timing}" + (" (runs as NTSC here)" if self.runs_as_ntsc else ""),
        ]
        if self.header_form == "NES 2.0":
            lines.append(f"misc ROMs:  {self.misc_roms}")
        if self.runs_as_ntsc:
            lines.append(f"warning:    {self.timing_warning}")
        return lines


def _size(count: int) -> str:
    return f"{count // 1024} KiB ({count} bytes)" if count % 1024 == 0 else f"{count} bytes"


def _ram(total: int, kept: int, when_none: str) -> str:
    if not total:
        return f"none ({when_none})"
    if not kept:
        return _size(total)
    return f"{_size(total)}, {'all' if kept == total else _size(kept)} kept by the battery"


def parse_header(data: bytes, file_size: int, name: str = "image") -> CartridgeInfo:
    """Reads the header at the start of ``data`` and checks the sizes it declares
    against ``file_size``, the length of the whole image. Raises ``CartridgeError``
    (naming the image ``name``) when the console would refuse the image."""
    facts = _native.header(data, file_size)
    problem = facts.pop("problem")
    if problem is not None:
        raise CartridgeError(_problem_text(name, problem, facts))
    return CartridgeInfo(**facts)


def _problem_text(name: str, problem: str, facts: Dict[str, Any]) -> str:
    """Why the console refuses the image ``name``, from ``_native.header``'s problem and numbers."""
    if problem == "bad_magic":
        return f"{name} is not an iNES cartridge image: it does not start with the bytes 'NES' 1A"
    if problem == "short_header":
        return f"{name} is truncated: {facts['size']} bytes, shorter than the 16-byte iNES header"
    if problem == "prg_too_large":
        return (f"{name} declares a PRG-ROM of {facts['multiplier']} x 2^{facts['exponent']} bytes, "
                "more than any cartridge holds")
    if problem == "no_prg":
        return f"{name} has no PRG-ROM: its header declares a size of 0"
    if problem in ("prg_not_whole_kb", "chr_not_whole_kb"):
        section = "PRG-ROM" if problem == "prg_not_whole_kb" else "CHR-ROM"
        return f"{name} declares a {section} of {facts['size']} bytes, which is not a whole number of KiB"
    if problem == "truncated":
        return (f"{name} is truncated: the header declares {facts['declared']} bytes of {facts['section']} "
                f"but only {facts['available']} follow")
    return f"{name} is not a usable iNES cartridge image ({problem})"


def _open_regular_file(path: PathArg):
    """Opens a regular file for reading; refuses folders, devices and FIFOs
    (whose reading could block) with a clear error. Returns (file, size)."""
    name = os.fsdecode(os.fspath(path))
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        status = os.fstat(fd)
        if stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(errno.EISDIR, "is a folder, not a cartridge image", name)
        if not stat.S_ISREG(status.st_mode):
            raise CartridgeError(f"{name} is not a regular file")
        if status.st_size > MAX_FILE_SIZE:
            raise CartridgeError(f"{name} is not a cartridge image: {status.st_size} bytes is more than any "
                                 "cartridge holds")
        return os.fdopen(fd, "rb"), status.st_size
    except BaseException:
        os.close(fd)
        raise


def read_info(path: PathArg) -> CartridgeInfo:
    """The header facts of the image file at ``path``, reading only its header.

    Raises ``OSError`` (``FileNotFoundError``, ``IsADirectoryError``, ...) when the
    file cannot be read and ``CartridgeError`` when it is not a usable image."""
    file, size = _open_regular_file(path)
    with file:
        start = file.read(HEADER_SIZE)
        if not start.startswith(INES_MAGIC):
            from .disk import disk_info, is_disk_image
            data = start + file.read()
            if is_disk_image(data):
                return disk_info(data, os.fsdecode(os.fspath(path)))
        return parse_header(start, size, os.fsdecode(os.fspath(path)))


def read_image(path: PathArg) -> "tuple[bytes, CartridgeInfo]":
    """The whole image file at ``path`` and its header facts; the errors of ``read_info``."""
    file, _ = _open_regular_file(path)
    with file:
        data = file.read()
    return data, image_info(data, os.fsdecode(os.fspath(path)))


def image_info(data: bytes, name: str = "image") -> CartridgeInfo:
    """The facts of a whole image in memory: an iNES cartridge's header, or a
    Famicom Disk System image's (``DiskInfo``)."""
    if not data.startswith(INES_MAGIC):
        from .disk import disk_info, is_disk_image
        if is_disk_image(data):
            return disk_info(data, name)
    return parse_header(data, len(data), name)
