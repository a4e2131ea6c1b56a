"""Real programs from the public test ROMs (VINTARA_TEST_ROMS)."""
import numpy as np

import vintara
from images import STATE_SIZE

START = [0, 0, 0, 1, 0, 0, 0, 0]


def test_nes15_draws_its_title_and_survives_a_state_round_trip(test_rom):
    nes = vintara.NES(str(test_rom("programs/nes15-NTSC.nes")))
    for _ in range(60):
        nes.runFrame()
    picture = nes.getImg()
    assert len(np.unique(picture.reshape(-1, 3), axis=0)) > 1  # more than a backdrop
    pad = vintara.Controller()
    nes.setController(pad, 0)
    pad.updateInputs(START)
    for _ in range(10):
        nes.runFrame()
    nes.saveState(0)
    frames = nes.frameCount()
    for _ in range(10):
        nes.runFrame()
    assert nes.loadState(0) is True
    assert nes.frameCount() == frames
    nes.saveState(1)
    folder = nes.getSaveDir()
    assert open(f"{folder}/0", "rb").read() == open(f"{folder}/1", "rb").read()


def test_mmc3_demo_runs_and_saves(test_rom):
    nes = vintara.NES(str(test_rom("programs/smwstomp.nes")))
    for _ in range(30):
        nes.runFrame()
    assert nes.frameCount() == 30
    nes.saveState(2)
    assert open(f"{nes.getSaveDir()}/2", "rb").read()[STATE_SIZE:STATE_SIZE + 4] == b"VNST"
