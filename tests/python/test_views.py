"""Live arrays over the console's memory and picture."""
import gc

import numpy as np
import pytest

import vintara
from images import CONTROLLER_READER

VIEWS = {
    "cpuMem": ((65536,), (1,)),
    "ppuMem": ((16384,), (1,)),
    "OAM": ((256,), (1,)),
    "getImg": ((240, 256, 3), (768, 3, 1)),
    "colorLookup": ((64, 3), (3, 1)),
}


@pytest.mark.parametrize("name", sorted(VIEWS))
def test_view_layout(name):
    view = getattr(vintara.NES(), name)()
    shape, strides = VIEWS[name]
    assert isinstance(view, np.ndarray)
    assert view.dtype == np.uint8
    assert view.shape == shape and view.strides == strides
    assert view.flags.c_contiguous and view.flags.writeable and not view.flags.owndata


@pytest.mark.parametrize("name", ["cpuMem", "ppuMem", "OAM", "getImg"])
def test_views_share_the_console_memory(name):
    nes = vintara.NES()
    first, second = getattr(nes, name)(), getattr(nes, name)()
    first.reshape(-1)[[0, -1]] = [0x5A, 0xA5]
    assert second.reshape(-1)[0] == 0x5A and second.reshape(-1)[-1] == 0xA5
    assert np.shares_memory(first, second)


def test_views_of_two_consoles_are_separate():
    a, b = vintara.NES(), vintara.NES()
    a.cpuMem()[0x10] = 1
    b.cpuMem()[0x10] = 2
    assert a.cpuMem()[0x10] == 1


def test_cpu_view_is_live_and_writes_reach_the_machine(rom_file):
    nes = vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))
    memory = nes.cpuMem()
    assert memory[0x220] == 0
    nes.runFrame()
    assert memory[0x220] > 0  # the program's round counter, seen through the old view
    # Patch the program: start the read loop at X = 5, so $0200-$0204 are no longer written.
    memory[0x0200:0x0210] = 0xEE
    memory[0x800B] = 5
    nes.runFrame()
    assert memory[0x0200:0x0205].tolist() == [0xEE] * 5
    assert memory[0x0205:0x020A].tolist() == [0x40] * 5


def test_color_lookup_rows_and_writes_stay_out_of_the_picture():
    table = vintara.NES().colorLookup()
    assert table[0].tolist() == [96, 96, 96]
    assert table[1].tolist() == [0, 28, 161]
    saved = table.copy()
    try:
        table[0] = [1, 2, 3]
        assert vintara.NES().colorLookup()[0].tolist() == [1, 2, 3]
        nes = vintara.NES()
        nes.runFrame()
        picture = nes.getImg()
        # The backdrop of a blank console: $3F00 holds colour $09 at power.
        assert picture[120, 128].tolist() == saved[0x09].tolist() == [0, 87, 0]
        assert not (picture == np.array([1, 2, 3], dtype=np.uint8)).all(axis=2).any()
    finally:
        table[:] = saved


@pytest.mark.parametrize("name", ["cpuMem", "ppuMem", "OAM", "getImg"])
def test_view_keeps_its_console_alive(name):
    view = getattr(vintara.NES(), name)()
    gc.collect()
    assert isinstance(view.base, vintara.NES)
    view.reshape(-1)[:] = 7
    assert view.reshape(-1)[-1] == 7
    assert int(view.sum()) == 7 * view.size
