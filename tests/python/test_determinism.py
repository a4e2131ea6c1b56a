"""The machine reaches the same states as before: digests of the picture, the
memories and the cycle counter at fixed frames, for real programs and for
busy cartridges of every board, with scripted buttons.

The expected digests live in determinism_digests.json. A change that alters
what the machine does on purpose re-records them, in a commit of its own that
says why:

    VINTARA_RECORD_DIGESTS=1 VINTARA_TEST_ROMS=... python -m pytest tests/python/test_determinism.py
"""
import hashlib
import json
import os
from pathlib import Path

import pytest

import vintara
from images import BUSY_BOARDS, RASTER_BOARDS, board_image, busy_image, raster_image
from vintara_tools import _native

DIGESTS = Path(__file__).with_name("determinism_digests.json")
RECORDING = os.environ.get("VINTARA_RECORD_DIGESTS") == "1"

A, B, SELECT, START, UP, DOWN, LEFT, RIGHT = range(8)

# frame -> buttons held from that frame on (None releases all).
BUSY_SCRIPT = {20: (RIGHT,), 50: (A, DOWN), 90: None, 130: (START, LEFT, UP)}
NES15_SCRIPT = {60: (START,), 70: None, 100: (LEFT,), 110: None, 130: (UP,), 140: None,
                150: (RIGHT,), 160: (DOWN,), 170: None}
NO_SCRIPT = {}

CHECKPOINTS = (1, 60, 150, 240)

# name -> (test ROM path or a board's mapper number, script, checkpoints)
CASES = {
    "nes15": ("programs/nes15-NTSC.nes", NES15_SCRIPT, (1, 60, 120, 180, 240)),
    "smwstomp": ("programs/smwstomp.nes", BUSY_SCRIPT, (1, 60, 150, 240)),
    "nestest": ("cpu/nestest.nes", BUSY_SCRIPT, (1, 30, 60)),
    "instr_03": ("cpu/instr_test-v5/03-immediate.nes", NO_SCRIPT, (1, 30, 90)),
    "vram_access": ("ppu/vram_access.nes", NO_SCRIPT, (1, 30, 60)),
    "sprite_hit_04": ("ppu/sprite_hit/04.flip.nes", NO_SCRIPT, (1, 30, 60)),
}
CASES.update({f"busy_mapper{m}": (m, BUSY_SCRIPT, CHECKPOINTS) for m in sorted(BUSY_BOARDS)})
# Register and bank writes in the middle of rendered lines, at moving dots.
CASES.update({f"raster_mapper{m}": (m, BUSY_SCRIPT, CHECKPOINTS) for m in sorted(RASTER_BOARDS)})
# The bank-switching test cartridge of every other board, rendering, with its IRQ.
CASES.update({f"board_mapper{m}": (m, NO_SCRIPT, (1, 60, 150)) for m in sorted(set(_native.boards()) - set(BUSY_BOARDS))})


def buttons(held):
    state = [False] * 8
    for button in held or ():
        state[button] = True
    return state


def machine_digest(nes):
    h = hashlib.sha256()
    for view in (nes.getImg(), nes.cpuMem(), nes.ppuMem(), nes.OAM()):
        h.update(view.tobytes())
    h.update(nes.cycleCount().to_bytes(8, "little", signed=True))
    return h.hexdigest()[:32]


def run_case(path, script, checkpoints):
    nes = vintara.NES(str(path))
    pad = vintara.Controller()
    nes.setController(pad, 0)
    digests = {}
    for frame in range(1, max(checkpoints) + 1):
        if frame - 1 in script:
            pad.updateInputs(buttons(script[frame - 1]))
        nes.runFrame()
        if frame in checkpoints:
            digests[str(frame)] = machine_digest(nes)
    return digests


def recorded():
    return json.loads(DIGESTS.read_text()) if DIGESTS.exists() else {}


@pytest.mark.parametrize("name", sorted(CASES))
def test_machine_states_match_the_recorded_digests(name, tmp_path, test_rom):
    source, script, checkpoints = CASES[name]
    if isinstance(source, int):
        path = tmp_path / f"{name}.nes"
        builder = raster_image if name.startswith("raster") else board_image if name.startswith("board") else busy_image
        path.write_bytes(builder(source))
    else:
        path = test_rom(source)
    digests = run_case(path, script, checkpoints)
    if RECORDING:
        table = recorded()
        table[name] = digests
        DIGESTS.write_text(json.dumps(table, indent=1, sort_keys=True) + "\n")
        return
    expected = recorded().get(name)
    assert expected is not None, f"no digests recorded for {name}"
    assert digests == expected


def test_the_same_run_twice_gives_the_same_digests(tmp_path):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(4))
    assert run_case(path, BUSY_SCRIPT, (30, 90)) == run_case(path, BUSY_SCRIPT, (30, 90))
