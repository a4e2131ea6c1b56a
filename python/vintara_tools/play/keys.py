"""Which keys and gamepad inputs press which controller buttons, and the file that changes them.

Keys are named as pygame names them (``"x"``, ``"right shift"``, ``"return"``,
``"up"``, ``"[1]"`` for the keypad's 1, ...), in any case. The mapping file is
an INI file with a section per player and one for gamepads::

    [player1]
    A = x
    B = z, left ctrl        # several keys may press one button
    Select =                # nothing presses Select

    [gamepad]
    A = 1
    B = 0, 2

A button the file does not name keeps its default.
"""
from __future__ import annotations

import configparser
import os
from dataclasses import dataclass, field
from typing import Callable, Dict, Hashable, Iterable, List, Mapping, Optional, Sequence, Tuple

from ..buttons import BUTTON_NAMES, Button

#: Keys with a fixed meaning in the player window; no button may use them.
COMMAND_KEYS = {"p": "pause", "f5": "save", "f9": "load", "f6": "disk", "f12": "screenshot", "escape": "quit",
                "backspace": "rewind", "tab": "fast-forward", "n": "frame advance", "f2": "frame counter",
                "f3": "input display"}

PLAYER_SECTIONS = ("player1", "player2")
GAMEPAD_SECTION = "gamepad"

#: The default keys, per player and button.
DEFAULT_KEYS: Tuple[Dict[str, Tuple[str, ...]], ...] = (
    {"A": ("x",), "B": ("z",), "Select": ("right shift",), "Start": ("return",),
     "Up": ("up",), "Down": ("down",), "Left": ("left",), "Right": ("right",)},
    {"A": ("h",), "B": ("g",), "Select": ("1",), "Start": ("2",),
     "Up": ("w",), "Down": ("s",), "Left": ("a",), "Right": ("d",)},
)

#: The default gamepad buttons (SDL's joystick numbers of an Xbox-style pad:
#: 0 the bottom face button, 1 the right one, 2 the left one, 3 the top one,
#: 6 Back, 7 Start). The D-pad (hat 0) and the left stick always steer.
DEFAULT_GAMEPAD: Dict[str, Tuple[int, ...]] = {"A": (1, 3), "B": (0, 2), "Select": (6,), "Start": (7,)}

#: How far a stick must be pushed (of 1.0) to press its direction.
STICK_THRESHOLD = 0.5

_BITS = {name: 1 << index for index, name in enumerate(BUTTON_NAMES)}
_BY_LOWER = {name.lower(): name for name in BUTTON_NAMES}
_OPPOSITES = ((Button.UP, Button.DOWN), (Button.LEFT, Button.RIGHT))


class KeyFileError(ValueError):
    """A mapping file that cannot be used; the message names the file and the entry."""


def default_config_path(environ: Mapping[str, str] = os.environ) -> str:
    """``$XDG_CONFIG_HOME/vintara/play.ini``, or ``~/.config/vintara/play.ini``."""
    base = environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "vintara", "play.ini")


@dataclass
class KeyMap:
    """Key names per player and button, and gamepad button numbers per button."""

    players: Tuple[Dict[str, Tuple[str, ...]], Dict[str, Tuple[str, ...]]] = field(
        default_factory=lambda: tuple(dict(keys) for keys in DEFAULT_KEYS))
    gamepad: Dict[str, Tuple[int, ...]] = field(default_factory=lambda: dict(DEFAULT_GAMEPAD))

    @classmethod
    def from_text(cls, text: str, source: str = "the key file") -> "KeyMap":
        """The defaults changed by a mapping file's text; ``source`` names it in errors."""
        parser = configparser.ConfigParser(inline_comment_prefixes=("#", ";"), interpolation=None,
                                           default_section="\x00")
        parser.optionxform = str  # keep the case of button names for the messages
        try:
            parser.read_string(text, source)
        except configparser.Error as error:
            raise KeyFileError(f"{source}: {' '.join(str(error).split())}") from None
        keymap = cls()
        for section in parser.sections():
            where = section.lower()
            if where in PLAYER_SECTIONS:
                target = keymap.players[PLAYER_SECTIONS.index(where)]
            elif where == GAMEPAD_SECTION:
                target = keymap.gamepad
            else:
                raise KeyFileError(f"{source}: unknown section [{section}]: the sections are "
                                   f"[{'], ['.join(PLAYER_SECTIONS + (GAMEPAD_SECTION,))}]")
            for name, value in parser.items(section):
                button = _BY_LOWER.get(name.strip().lower())
                if button is None:
                    raise KeyFileError(f"{source}: [{section}] {name}: unknown button: the buttons are "
                                       f"{', '.join(BUTTON_NAMES)}")
                items = tuple(item.strip().lower() for item in value.split(",") if item.strip())
                if where == GAMEPAD_SECTION:
                    target[button] = _gamepad_numbers(items, f"{source}: [{section}] {name}")
                else:
                    for key in items:
                        if key in COMMAND_KEYS:
                            raise KeyFileError(f"{source}: [{section}] {name}: {key!r} is the "
                                               f"{COMMAND_KEYS[key]} key of the player window")
                    target[button] = items
        return keymap

    @classmethod
    def from_file(cls, path: str) -> "KeyMap":
        """The defaults changed by the mapping file at ``path`` (``OSError`` if it cannot be read)."""
        with open(path, encoding="utf-8") as file:
            return cls.from_text(file.read(), path)

    def to_text(self) -> str:
        """The mapping as a mapping file."""
        lines = []
        for section, keys in zip(PLAYER_SECTIONS, self.players):
            lines.append(f"[{section}]")
            lines += [f"{button} = {', '.join(keys.get(button, ()))}".rstrip() for button in BUTTON_NAMES]
            lines.append("")
        lines.append(f"[{GAMEPAD_SECTION}]")
        lines += [f"{button} = {', '.join(map(str, numbers))}".rstrip()
                  for button, numbers in self.gamepad.items()]
        return "\n".join(lines) + "\n"

    def key_table(self, key_code: Callable[[str], int]) -> Dict[int, List[Tuple[int, int]]]:
        """Key code -> the (port, button bit) pairs it presses. ``key_code`` turns a
        name into a code and raises ``ValueError`` for a name it does not know."""
        table: Dict[int, List[Tuple[int, int]]] = {}
        for port, keys in enumerate(self.players):
            for button, names in keys.items():
                for name in names:
                    try:
                        code = key_code(name)
                    except ValueError:
                        raise KeyFileError(f"[{PLAYER_SECTIONS[port]}] {button}: unknown key {name!r}") from None
                    table.setdefault(code, []).append((port, _BITS[button]))
        return table

    def gamepad_table(self) -> Dict[int, int]:
        """Gamepad button number -> the button bits it presses."""
        table: Dict[int, int] = {}
        for button, numbers in self.gamepad.items():
            for number in numbers:
                table[number] = table.get(number, 0) | _BITS[button]
        return table

    def describe(self, port: int) -> str:
        """One player's keys for people, e.g. ``"Up/Down/Left/Right: up/down/left/right, A: x, ..."``."""
        keys = self.players[port]
        name = lambda button: "/".join(keys.get(button, ())) or "-"  # noqa: E731
        pad = "/".join(name(button) for button in ("Up", "Down", "Left", "Right"))
        rest = ", ".join(f"{button} {name(button)}" for button in ("A", "B", "Select", "Start"))
        return f"D-pad {pad}, {rest}"


def _gamepad_numbers(items: Sequence[str], where: str) -> Tuple[int, ...]:
    numbers = []
    for item in items:
        if not item.isdigit() or int(item) > 255:
            raise KeyFileError(f"{where}: {item!r} is not a gamepad button number (0, 1, 2, ...)")
        numbers.append(int(item))
    return tuple(numbers)


class Inputs:
    """The buttons held on the two controllers, from the keys and gamepad inputs held.

    Each input source (a key, a gamepad button, a stick direction...) is
    pressed with the (port, button bit) pairs it holds and released as a whole.
    When both directions of a pair (Up and Down, Left and Right) are held on
    one controller, the one pressed last wins, as no real D-pad presses both."""

    def __init__(self) -> None:
        self._held: Dict[Hashable, Tuple[int, Tuple[Tuple[int, int], ...]]] = {}
        self._order = 0

    def press(self, source: Hashable, targets: Iterable[Tuple[int, int]]) -> None:
        """Holds ``targets`` while ``source`` is held; pressing a held source again changes nothing."""
        targets = tuple(targets)
        if source in self._held or not targets:
            return
        self._order += 1
        self._held[source] = (self._order, targets)

    def release(self, source: Hashable) -> None:
        self._held.pop(source, None)

    def release_where(self, test: Callable[[Hashable], bool]) -> None:
        """Releases every held source for which ``test`` is true."""
        for source in [source for source in self._held if test(source)]:
            del self._held[source]

    def release_all(self) -> None:
        self._held.clear()

    def masks(self) -> Tuple[int, int]:
        """The button masks of controllers 0 and 1."""
        masks = [0, 0]
        latest: Dict[Tuple[int, int], int] = {}
        for order, targets in self._held.values():
            for port, bit in targets:
                masks[port] |= bit
                latest[port, bit] = max(latest.get((port, bit), 0), order)
        for port in (0, 1):
            for first, second in _OPPOSITES:
                if masks[port] & first and masks[port] & second:
                    loser = first if latest[port, first] < latest[port, second] else second
                    masks[port] &= ~loser
        return masks[0], masks[1]


def hat_buttons(x: int, y: int) -> int:
    """The D-pad bits of a gamepad hat position (``y`` is 1 for up, as SDL gives it)."""
    bits = 0
    if x < 0:
        bits |= Button.LEFT
    elif x > 0:
        bits |= Button.RIGHT
    if y > 0:
        bits |= Button.UP
    elif y < 0:
        bits |= Button.DOWN
    return int(bits)


def stick_button(axis: int, value: float, threshold: float = STICK_THRESHOLD) -> Optional[int]:
    """The D-pad bit that a stick's axis 0 (left/right) or 1 (up/down) holds at
    ``value`` (-1.0 to 1.0, down positive), or ``None`` inside the dead zone or
    for another axis."""
    if axis not in (0, 1) or abs(value) < threshold:
        return None
    if axis == 0:
        return int(Button.RIGHT if value > 0 else Button.LEFT)
    return int(Button.DOWN if value > 0 else Button.UP)
