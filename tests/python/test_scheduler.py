"""Frames, counters and the per-frame callback."""
import pytest

import vintara
from images import CONTROLLER_READER


@pytest.fixture(params=["blank", "cartridge"])
def nes(request, rom_file):
    if request.param == "blank":
        return vintara.NES()
    return vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))


def test_new_console_counts_nothing(nes):
    assert nes.frameCount() == 0 and nes.cycleCount() == 0


def test_one_callback_per_frame(nes):
    seen = []
    nes.perFrame(lambda: seen.append(nes.frameCount()))
    nes.runFrame()
    assert nes.frameCount() == 1 and seen == [1]
    for _ in range(4):
        nes.runFrame()
    assert seen == [1, 2, 3, 4, 5]


def test_a_frame_takes_about_29780_cpu_cycles(nes):
    nes.runFrame()  # the first frame starts part-way through the picture
    for _ in range(3):
        before = nes.cycleCount()
        nes.runFrame()
        assert 29770 <= nes.cycleCount() - before <= 29790
