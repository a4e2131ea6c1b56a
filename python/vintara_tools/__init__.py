"""Tools on top of the ``vintara`` NES emulator: a friendly ``Console`` class
(exact states in memory, the Reset button), the ``vintara`` command (``run``,
``play``, ``info``, ``bench``, ``batch``), a player window in
``vintara_tools.play`` (extra ``play``), a built-in demo cartridge
(``demo_path``), game integrations in ``vintara_tools.integration``, a
Gymnasium environment in ``vintara_tools.env`` and its vector forms in
``vintara_tools.vector`` (extra ``gym``), many consoles at once in
``vintara_tools.parallel`` (worker processes, or Ray with the extra ``ray``),
FM2 and BK2 movies in ``vintara_tools.movie`` (``Console.record``,
``Console.play``) and animations for notebooks in ``vintara_tools.animation``
(``Console.video``).

``VINTARA_QUIET=1`` in the environment silences the start-up lines every
console of the process prints.
"""
from importlib import metadata as _metadata

from .buttons import BUTTON_NAMES, Button, describe, parse_buttons, to_list, to_mask
from .cartridge import CartridgeError, CartridgeInfo, board_name, read_info
from .console import (CPU_HZ, DEMO_NAME, FRAME_RATE, SAMPLE_RATE, Cartridge, Console, Snapshot,
                      SoundUnavailableError, TimingWarning, UnsupportedBoardWarning, demo_image, demo_path)
from .script import Change, parse_script

try:
    __version__ = _metadata.version("vintara")
except _metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "unknown"

__all__ = [
    "BUTTON_NAMES", "Button", "CPU_HZ", "Cartridge", "CartridgeError", "CartridgeInfo", "Change", "Console",
    "DEMO_NAME", "FRAME_RATE", "SAMPLE_RATE", "Snapshot", "SoundUnavailableError", "TimingWarning", "UnsupportedBoardWarning",
    "board_name", "demo_image", "demo_path", "describe", "parse_buttons", "parse_script", "read_info", "to_list",
    "to_mask",
]
