"""Helpers of the vintara_tools tests."""
import os
import subprocess
import sys

import pytest

from vintara_tools import Console

# Work RAM of the demo cartridge (listed at the top of demo/demo.s).
DEMO_BUTTONS = 0x01
DEMO_SCROLL_LO = 0x04
DEMO_SCROLL_LEFT = 0x06
DEMO_PAUSED = 0x07
DEMO_WALKER_X = 0x08
DEMO_WALKER_Y = 0x09
DEMO_WALKER_PAL = 0x0A
DEMO_WALKER_START = (40, 160)


def sound_available():
    with Console() as console:
        return console.sound_available


def require_sound():
    """Skips the test while this build has no sound."""
    if not sound_available():
        pytest.skip("sound has not landed yet: NES.getAudio raises NotImplementedError")


def run_tool(*args, cwd=None, env=None):
    """Runs `python -m vintara_tools ARGS`; returns the finished process (text output)."""
    return subprocess.run([sys.executable, "-m", "vintara_tools", *map(str, args)], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=300)


def child_env(**extra):
    env = dict(os.environ)
    env.update(extra)
    return env
