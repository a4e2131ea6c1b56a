"""Famicom Disk System images: recognising them, their facts, the BIOS the
user supplies, and the file that keeps a disk's writes.

The console runs a disk image (``.fds``, with or without its 16-byte header)
as a Famicom Disk System: the RAM adapter with the BIOS, the drive with the
disk's first side inserted. vintara ships no BIOS: it is read from the file
given as ``bios=`` (``--fds-bios`` on the command line) or named by the
``VINTARA_FDS_BIOS`` environment variable.

The image itself never changes: what the game writes to the disk is kept in
the game's save folder (``DISK_WRITES_FILE``) and put back on the disk when
the console is built again.
"""
from __future__ import annotations

import os
import warnings
from dataclasses import dataclass
from typing import List, Optional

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
#: The file in the game's save folder that keeps the disk's writes.
DISK_WRITES_FILE = "disk_writes"


class BiosMissingError(CartridgeError):
    """A disk image was given without an FDS BIOS to run it with."""


class DiskWritesWarning(UserWarning):
    """The file of a disk's writes in the save folder does not belong to this disk and was left alone."""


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
            "format:    Famicom Disk System image",
            f"sides:     {self.sides} side{plural} of {SIDE_SIZE} bytes",
            "board:     Famicom Disk System (RAM adapter: 32 KiB PRG-RAM, 8 KiB CHR-RAM, the BIOS at $E000)",
            f"BIOS:      not part of the image (bios=, --fds-bios or {BIOS_VARIABLE})",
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


def read_bios(bios: Optional[PathArg] = None, *, option: str = "bios=...") -> bytes:
    """The BIOS from the file ``bios``, else from the file ``VINTARA_FDS_BIOS`` names.

    Raises ``BiosMissingError`` when there is neither (the message names both
    settings, ``option`` being the caller's own), ``OSError`` for a file that
    cannot be read and ``CartridgeError`` for one that is not 8192 bytes."""
    if bios is None:
        bios = os.environ.get(BIOS_VARIABLE) or None
    if bios is None:
        raise BiosMissingError(f"a Famicom Disk System image needs the FDS BIOS: set {BIOS_VARIABLE} or pass {option}")
    path = os.fsdecode(os.fspath(bios))
    with open(path, "rb") as file:
        data = file.read(BIOS_SIZE + 1)
    if len(data) != BIOS_SIZE:
        raise CartridgeError(f"the FDS BIOS {path} has {len(data)}{'+' if len(data) > BIOS_SIZE else ''} bytes, "
                             f"not {BIOS_SIZE}")
    return data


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
