"""Famicom Disk System images: recognising them, their facts, the BIOS the
user supplies, and the file that keeps a disk's writes.

The console runs a disk image (``.fds``, with or without its 16-byte header)
as a Famicom Disk System: the RAM adapter with the BIOS, the drive with the
disk's first side inserted. vintara ships no BIOS: it is read from the file
given as ``bios=`` (``--fds-bios`` on the command line) or named by the
``VINTARA_FDS_BIOS`` environment variable.

Sides change by hand (``Console.insert_disk``, ``eject_disk``, a key in the
player) or, as an option (``auto_sides``), by a simple rule of the drive's:
a side whose disk information block (its first block) was read whole and
then left, the drive stopped before the next block began, is taken for one
the game did not ask for (the BIOS stops there when the side or disk number
is not the one it wants). The drive then takes the disk out and, a second
later, puts in the next side (after the last one, the first), so that the
game sees a disk change; cycling on, it comes to the side the game wants.

The image itself never changes: what the game writes to the disk is kept in
the game's save folder (``DISK_WRITES_FILE``) and put back on the disk when
the console is built again.
"""
from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import List, Optional, Union

from . import _native
from .cartridge import CartridgeError, CartridgeInfo, PathArg

#: The environment variable naming the BIOS file when none is passed.
BIOS_VARIABLE = "VINTARA_FDS_BIOS"
#: Bytes of the FDS BIOS.
BIOS_SIZE = 8192
#: Bytes of one disk side in an image.
SIDE_SIZE = 65500
#: iNES mapper number of the Famicom Disk System (how states name its board).
DISK_SYSTEM_MAPPER = 20
#: The console a disk system is built in starts as one with this blank
#: cartridge (16 KB of zeros, no battery), named after the disk.
PLACEHOLDER_IMAGE = b"NES\x1a\x01" + bytes(11) + bytes(16384)
#: The file in the game's save folder that keeps the disk's writes.
DISK_WRITES_FILE = "disk_writes"


class BiosMissingError(CartridgeError):
    """A disk image was given without an FDS BIOS to run it with."""


class DiskWritesWarning(UserWarning):
    """The file of a disk's writes in the save folder does not belong to this disk and was left alone."""


def bios_missing_message(option: str) -> str:
    """What the error says when a disk image comes without a BIOS; ``option`` is how the caller passes one."""
    return f"a Famicom Disk System image needs the FDS BIOS: set {BIOS_VARIABLE} or pass {option}"


def is_disk_image(image: bytes) -> bool:
    """Whether ``image`` is a Famicom Disk System image rather than an iNES cartridge."""
    return bool(_native.is_disk_image(image))


@dataclass(frozen=True)
class DiskInfo(CartridgeInfo):
    """The facts of a Famicom Disk System image, in CartridgeInfo's terms (the
    RAM adapter as the board: its BIOS as the 8 KB of program ROM, 8 KB of
    CHR-RAM, 32 KB of PRG-RAM), with its number of sides."""

    sides: int = 1

    @property
    def board(self) -> str:
        return "Famicom Disk System"

    @property
    def supported(self) -> bool:
        return True

    @property
    def folds_program_rom(self) -> bool:
        return False

    def describe(self) -> List[str]:
        plural = "s" if self.sides != 1 else ""
        return [
            "header:     Famicom Disk System image",
            f"sides:      {self.sides} side{plural} of {SIDE_SIZE} bytes",
            f"mapper:     {DISK_SYSTEM_MAPPER} (Famicom Disk System), runs in this version with the FDS BIOS",
            "PRG-RAM:    32 KiB at $6000-$DFFF",
            "CHR-RAM:    8 KiB",
            "mirroring:  set by the RAM adapter's $4025 while the game runs",
            f"BIOS:       not part of the image (bios=, --fds-bios or {BIOS_VARIABLE})",
        ]


def disk_info(image: bytes, name: str = "image") -> DiskInfo:
    """The facts of the disk image ``image``; ``CartridgeError`` says why it is not a usable one."""
    try:
        sides = _native.disk_sides(image)
    except ValueError as error:
        raise CartridgeError(f"{name}: {error}") from None
    return DiskInfo(header_form="FDS", mapper=DISK_SYSTEM_MAPPER, prg_size=BIOS_SIZE, chr_size=0,
                    mirroring="horizontal", battery=False, trainer=False, prg_ram_size=0x8000,
                    sides=sides)


def read_bios(bios: Optional[Union[PathArg, bytearray, memoryview]] = None, *, option: str = "bios=...") -> bytes:
    """The BIOS from the file ``bios``, else from the file ``VINTARA_FDS_BIOS``
    names; bytes of exactly 8192 (no path is that long) are the BIOS itself.

    Raises ``BiosMissingError`` when there is neither (the message names both
    settings, ``option`` being the caller's own), ``OSError`` for a file that
    cannot be read and ``CartridgeError`` for one that is not 8192 bytes."""
    if isinstance(bios, (bytes, bytearray, memoryview)) and len(bios) == BIOS_SIZE:
        return bytes(bios)
    if isinstance(bios, (bytearray, memoryview)):
        raise CartridgeError(f"the FDS BIOS has {len(bios)} bytes, not {BIOS_SIZE}")
    if bios is None:
        bios = os.environ.get(BIOS_VARIABLE) or None
    if bios is None:
        raise BiosMissingError(bios_missing_message(option))
    path = os.fsdecode(os.fspath(bios))
    with open(path, "rb") as file:
        data = file.read(BIOS_SIZE + 1)
    if len(data) != BIOS_SIZE:
        raise CartridgeError(f"the FDS BIOS {path} has {len(data)}{'+' if len(data) > BIOS_SIZE else ''} bytes, "
                             f"not {BIOS_SIZE}")
    return data


def side_name(side: int) -> str:
    """How a person names a side: ``"disk 1 side A"`` for side 0, ``"disk 1 side B"`` for 1, ..."""
    return f"disk {side // 2 + 1} side {'AB'[side % 2]}"


def next_side_action(inserted: Optional[int], last: int, sides: int) -> "tuple[Optional[int], str]":
    """What one press of the player's disk key does: with a side in the drive,
    it comes out (the side None); with none, the side after ``last`` (the side
    in the drive before, 0 at first) goes in. Also the note to show."""
    if inserted is not None:
        following = side_name((inserted + 1) % sides)
        return None, f"Disk ejected ({side_name(inserted)}): the disk key inserts {following}"
    side = (last + 1) % sides if sides > 1 else 0
    return side, f"Inserted {side_name(side)}"


def writes_path(nes) -> Optional[str]:
    """The file of the disk's writes in the console's game folder (None without one)."""
    folder = nes.getSaveDir()
    return os.path.join(folder, DISK_WRITES_FILE) if folder else None


def load_writes(nes, path: Optional[str]) -> None:
    """Puts the writes kept at ``path`` back on the console's disk; a file of
    another disk is left alone with a ``DiskWritesWarning``."""
    if path is None or not os.path.isfile(path):
        return
    with open(path, "rb") as file:
        data = file.read()
    try:
        _native.load_disk_writes(nes, data)
    except ValueError as error:
        warnings.warn(DiskWritesWarning(f"{path}: {error}"), stacklevel=3)
