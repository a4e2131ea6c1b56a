"""Tools on top of the ``vintara`` NES emulator: a friendly ``Console`` class,
the ``vintara`` command (``run``, ``play``, ``info``, ``bench``, ``batch``), a
player window in ``vintara_tools.play`` (extra ``play``), a built-in demo
cartridge, a Gymnasium environment in ``vintara_tools.env`` (extra ``gym``), and
many consoles at once in ``vintara_tools.parallel`` (worker processes, or Ray
with the extra ``ray``).
"""
from importlib import metadata as _metadata

from .buttons import BUTTON_NAMES, Button, describe, parse_buttons, to_list, to_mask
from .cartridge import CartridgeError, CartridgeInfo, board_name, read_info
from .console import (CPU_HZ, DEMO_NAME, FRAME_RATE, SAMPLE_RATE, Console, SoundUnavailableError,
                      UnsupportedBoardWarning, demo_image)
from .script import Change, parse_script

try:
    __version__ = _metadata.version("vintara")
except _metadata.PackageNotFoundError:  # run from a source tree
    __version__ = "unknown"

__all__ = [
    "BUTTON_NAMES", "Button", "CPU_HZ", "CartridgeError", "CartridgeInfo", "Change", "Console", "DEMO_NAME",
    "FRAME_RATE", "SAMPLE_RATE", "SoundUnavailableError", "UnsupportedBoardWarning", "board_name", "demo_image",
    "describe", "parse_buttons", "parse_script", "read_info", "to_list", "to_mask",
]
