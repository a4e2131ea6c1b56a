"""Controller buttons by name or bit mask.

A button set is kept as a bit mask with one bit per button, in the order in
which a game reads them from the controller: A is bit 0 (1), B bit 1 (2),
Select 4, Start 8, Up 16, Down 32, Left 64 and Right 128. The same order is
the order of the eight entries of ``vintara.Controller.updateInputs``.
"""
from __future__ import annotations

import enum
import re
from typing import Iterable, List, Sequence, Union

import numpy as np

#: The eight buttons of a standard controller, in the order a game reads them.
BUTTON_NAMES = ("A", "B", "Select", "Start", "Up", "Down", "Left", "Right")


class Button(enum.IntFlag):
    """One controller button as a bit of a button mask; combine with ``|``."""

    A = 1
    B = 2
    SELECT = 4
    START = 8
    UP = 16
    DOWN = 32
    LEFT = 64
    RIGHT = 128


#: What a button set may be given as: a mask, names ("A+Right", "A Right",
#: ["A", "Right"]), Button flags, or eight truth values in button order.
Buttons = Union[int, str, Button, Iterable[Union[str, Button]], Sequence[bool]]

_BY_NAME = {name.lower(): 1 << i for i, name in enumerate(BUTTON_NAMES)}
_NONE = {"", "-", "none"}
_SEPARATORS = re.compile(r"[+,|\s]+")

# updateInputs wants a list of eight truth values: one ready-made list per mask.
_LISTS = tuple([bool(mask >> i & 1) for i in range(8)] for mask in range(256))


def _mask_of_name(name: str) -> int:
    try:
        return _BY_NAME[name.lower()]
    except KeyError:
        raise ValueError(f"unknown button {name!r}: the buttons are {', '.join(BUTTON_NAMES)}") from None


def parse_buttons(text: str) -> int:
    """The mask of a text such as ``"A+Right"``, ``"start"`` or ``"-"`` (none).

    Names are case-insensitive and separated by ``+``, ``,``, ``|`` or spaces.
    """
    text = text.strip()
    if text.lower() in _NONE:
        return 0
    mask = 0
    for name in _SEPARATORS.split(text):
        if name:
            mask |= _mask_of_name(name)
    return mask


def to_mask(buttons: Buttons) -> int:
    """The bit mask of a button set given in any of the forms of ``Buttons``."""
    if isinstance(buttons, (bool, np.bool_)):
        raise TypeError("a single truth value is not a button set: give names, a mask or eight truth values")
    if isinstance(buttons, (int, np.integer)):
        mask = int(buttons)
        if not 0 <= mask <= 255:
            raise ValueError(f"button mask {mask} is outside 0-255")
        return mask
    if isinstance(buttons, str):
        return parse_buttons(buttons)
    try:
        items = list(buttons)
    except TypeError:
        raise TypeError(f"cannot read buttons from {type(buttons).__name__}") from None
    if all(isinstance(item, (str, Button)) for item in items):
        mask = 0
        for item in items:
            mask |= int(item) if isinstance(item, Button) else parse_buttons(item)
        return mask
    if len(items) == 8 and all(isinstance(item, (bool, int, np.bool_, np.integer)) and item in (0, 1)
                               for item in items):
        return sum(1 << i for i, item in enumerate(items) if item)
    raise ValueError("buttons must be names, Button flags, a mask 0-255 or eight truth values "
                     f"in the order {', '.join(BUTTON_NAMES)}")


def to_list(mask: int) -> List[bool]:
    """The eight truth values of a mask, in button order (what ``updateInputs`` takes)."""
    return list(_LISTS[to_mask(mask)])


def describe(mask: int) -> str:
    """The names of the buttons in a mask joined by ``+``, or ``-`` for none."""
    names = [name for i, name in enumerate(BUTTON_NAMES) if mask >> i & 1]
    return "+".join(names) if names else "-"
