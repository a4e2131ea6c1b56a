"""Cheat codes: Game Genie codes, raw ``address:value[:compare]`` codes and
FCEUX ``.cht`` files, decoded into ``Cheat`` records that ``Console.add_cheat``
applies.

    >>> parse("SXIOPO")
    Cheat(address=0x91D9, value=0xAD, compare=None)
    >>> parse("SLXPLOVS")
    Cheat(address=0x9123, value=0xBD, compare=0xDE)
    >>> parse("0075:09")
    Cheat(address=0x0075, value=0x09, compare=None)

How a console applies them:

* at $8000-$FFFF (every Game Genie code, and raw codes there) the byte
  replaces what the CPU reads from the address, through whatever bank is
  mapped there, as the Game Genie does on the cartridge bus; with a compare
  byte only while the ROM byte there equals it (which tells the wanted bank
  from the others);
* at $0000-$1FFF (the work RAM) and $6000-$7FFF (cartridge RAM) the byte is
  written when the cheat is added and then once per frame, right after the
  instruction that ends each frame (as FCEUX writes its RAM cheats once a
  frame; the game may change the byte in between); with a compare byte only
  while the byte there equals it;
* $2000-$5FFF holds the console's registers and is refused.
"""
from __future__ import annotations

import os
import re
from dataclasses import dataclass
from typing import List, Optional, Tuple, Union

#: The Game Genie's letters, in the order of the nibble each stands for.
LETTERS = "APZLGITYEOXUKSVN"
_NIBBLE = {letter: index for index, letter in enumerate(LETTERS)}
#: The largest .cht file read.
MAX_CHT_BYTES = 16 << 20
_RAW = re.compile(r"^([0-9A-Fa-f]{1,4}):([0-9A-Fa-f]{1,2})(?::([0-9A-Fa-f]{1,2}))?$")


@dataclass(frozen=True)
class Cheat:
    """A byte that replaces another: ``value`` at CPU ``address``, only while
    the original byte equals ``compare`` when that is given. ``name`` is the
    description a ``.cht`` file gives it (empty otherwise)."""

    address: int
    value: int
    compare: Optional[int] = None
    name: str = ""

    @property
    def patches_rom(self) -> bool:
        """Whether the cheat replaces ROM reads ($8000-$FFFF) rather than writing RAM."""
        return self.address >= 0x8000

    def __repr__(self) -> str:
        compare = "None" if self.compare is None else f"0x{self.compare:02X}"
        name = f", name={self.name!r}" if self.name else ""
        return f"Cheat(address=0x{self.address:04X}, value=0x{self.value:02X}, compare={compare}{name})"


def decode_game_genie(code: str) -> Cheat:
    """A 6- or 8-letter Game Genie code (case-insensitive; spaces and dashes
    between letters are ignored).

    Each letter is a nibble. The nibbles' low three bits and high bit are
    shuffled: the address's four nibbles take their low bits from letters 4,
    6, 3 and 5 and their high bits from letters 5, 2 and 4 (the top one is
    always set: $8000-$FFFF); the value takes letters 2 and 1 with the high
    bits of letters 1 and 6 (8 for an 8-letter code); an 8-letter code's
    compare byte takes letters 8 and 7 with the high bits of 7 and 6."""
    letters = re.sub(r"[\s-]", "", code).upper()
    if len(letters) not in (6, 8):
        raise ValueError(f"{code!r} is not a Game Genie code: those have 6 or 8 letters, not {len(letters)}")
    bad = sorted({letter for letter in letters if letter not in _NIBBLE})
    if bad:
        raise ValueError(f"{code!r} is not a Game Genie code: {''.join(bad)!r} not among the letters {LETTERS}")
    n = [_NIBBLE[letter] for letter in letters]
    address = (0x8000 | (n[3] & 7) << 12 | (n[4] & 8) << 8 | (n[5] & 7) << 8
               | (n[1] & 8) << 4 | (n[2] & 7) << 4 | (n[3] & 8) | (n[4] & 7))
    last = n[7] if len(n) == 8 else n[5]
    value = (n[0] & 8) << 4 | (n[1] & 7) << 4 | (last & 8) | (n[0] & 7)
    compare = None
    if len(n) == 8:
        compare = (n[6] & 8) << 4 | (n[7] & 7) << 4 | (n[5] & 8) | (n[6] & 7)
    return Cheat(address, value, compare)


def encode_game_genie(cheat: Cheat) -> str:
    """The Game Genie code of a cheat at $8000-$FFFF: 6 letters, or 8 with a compare byte."""
    if not 0x8000 <= cheat.address <= 0xFFFF:
        raise ValueError(f"a Game Genie code patches $8000-$FFFF, not ${cheat.address:04X}")
    a, v = cheat.address, cheat.value
    eight = cheat.compare is not None
    n = [(v >> 4 & 8) | (v & 7),
         (a >> 4 & 8) | (v >> 4 & 7),
         (8 if eight else 0) | (a >> 4 & 7),
         (a & 8) | (a >> 12 & 7),
         (a >> 8 & 8) | (a & 7)]
    if cheat.compare is not None:
        c = cheat.compare
        n += [(c & 8) | (a >> 8 & 7), (c >> 4 & 8) | (c & 7), (v & 8) | (c >> 4 & 7)]
    else:
        n += [(v & 8) | (a >> 8 & 7)]
    return "".join(LETTERS[nibble] for nibble in n)


def parse(code: Union[str, Cheat]) -> Cheat:
    """The ``Cheat`` of a Game Genie code (6 or 8 letters) or a raw hex code
    ``AAAA:VV`` or ``AAAA:VV:CC`` (address, value, compare). A ``Cheat`` is
    returned as it is. Raises ``ValueError`` saying what is wrong with a bad code."""
    if isinstance(code, Cheat):
        return code
    if not isinstance(code, str):
        raise TypeError(f"a cheat code is a str, not {type(code).__name__}")
    text = code.strip()
    if ":" in text:
        match = _RAW.match(text)
        if match is None:
            raise ValueError(f"{code!r} is not a raw cheat code: those are AAAA:VV or AAAA:VV:CC in hexadecimal "
                             "(address, value, compare)")
        address, value, compare = match.groups()
        return Cheat(int(address, 16), int(value, 16), None if compare is None else int(compare, 16))
    return decode_game_genie(text)


def check_applicable(cheat: Cheat) -> None:
    """Raises ``ValueError`` for a cheat a console cannot apply (an address among the registers)."""
    if 0x2000 <= cheat.address < 0x6000:
        raise ValueError(f"cheat at ${cheat.address:04X}: $2000-$5FFF are the console's registers; a cheat "
                         "patches RAM ($0000-$1FFF, $6000-$7FFF) or ROM ($8000-$FFFF)")


def read_cht(path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> List[Cheat]:
    """The cheats of an FCEUX ``.cht`` file, one a line:

    ``S:AAAA:VV:name`` (a substitution: value VV at address AAAA),
    ``SC:AAAA:VV:CC:name`` (with compare byte CC), and the same with a
    leading ``C`` (``C:AAAA:VV:CC:name``, compare form without ``S``). A
    line may begin with ``:`` or have its type letters in either order;
    FCEUX's disabled mark (a leading ``:`` before the type, written by
    FCEUX for cheats switched off) is honoured: such lines are skipped.
    Empty lines and lines beginning with ``#`` are ignored. Anything else
    raises ``ValueError`` naming the line, and so does a file that is not a
    regular file (a FIFO, a device) or is larger than ``MAX_CHT_BYTES``."""
    from .files import read_regular_file

    text = read_regular_file(path, MAX_CHT_BYTES, "a cheat file").decode("utf-8", errors="replace")
    cheats: List[Cheat] = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        try:
            cheat = _cht_line(line)
        except ValueError as error:
            raise ValueError(f"{os.fsdecode(path)}, line {number}: {error}") from None
        if cheat is not None:
            cheats.append(cheat)
    return cheats


def _cht_line(line: str) -> Optional[Cheat]:
    disabled = line.startswith(":")
    if disabled:
        line = line[1:]
    fields = line.split(":")
    kind = fields[0].upper()
    if not kind or set(kind) - {"S", "C"}:
        raise ValueError(f"{line!r} is not a cheat line: they begin with S:, SC: or C: (then AAAA:VV[:CC]:name)")
    compared = "C" in kind
    needed = 4 if compared else 3
    if len(fields) < needed:
        form = "SC:AAAA:VV:CC:name" if compared else "S:AAAA:VV:name"
        raise ValueError(f"{line!r} is not a cheat line of the form {form}")
    try:
        address = int(fields[1], 16)
        value = int(fields[2], 16)
        compare = int(fields[3], 16) if compared else None
    except ValueError:
        raise ValueError(f"{line!r}: the address, value and compare are hexadecimal numbers") from None
    if not 0 <= address <= 0xFFFF or not 0 <= value <= 0xFF or not (compare is None or 0 <= compare <= 0xFF):
        raise ValueError(f"{line!r}: the address is 0000-FFFF, the value and compare 00-FF")
    name = ":".join(fields[needed:])
    if disabled:
        return None
    return Cheat(address, value, compare, name)


def split(cheats: List[Cheat]) -> Tuple[List[Tuple[int, int, int]], List[Tuple[int, int, int]]]:
    """The (address, value, compare or -1) rows of the ROM patches and of the RAM writes."""
    rom: List[Tuple[int, int, int]] = []
    ram: List[Tuple[int, int, int]] = []
    for cheat in cheats:
        row = (cheat.address, cheat.value, -1 if cheat.compare is None else cheat.compare)
        (rom if cheat.patches_rom else ram).append(row)
    return rom, ram
