"""Controllers as a game reads them through $4016/$4017."""
import pytest

import vintara
from images import CONTROLLER_READER, expected_reads, port_reads


@pytest.fixture
def reader(rom_file):
    return vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))


A_START = [1, 0, 0, 1, 0, 0, 0, 0]
RIGHT_B = [0, 1, 0, 0, 0, 0, 0, 1]
NOTHING = [0] * 8


def test_built_in_controllers_press_nothing(reader):
    reader.runFrame()
    assert reader.cpuMem()[0x220] > 1  # the program went round several times
    assert port_reads(reader, 0) == expected_reads(NOTHING)
    assert port_reads(reader, 1) == expected_reads(NOTHING)


def test_each_port_reads_its_own_controller(reader):
    first, second = vintara.Controller(), vintara.Controller()
    first.updateInputs(A_START)
    second.updateInputs(RIGHT_B)
    reader.setController(first, 0)
    reader.setController(second, 1)
    reader.runFrame()
    assert port_reads(reader, 0)[:4] == [0x41, 0x40, 0x40, 0x41]  # A and Start, report byte 0x90
    assert port_reads(reader, 0) == expected_reads(A_START)
    assert port_reads(reader, 1) == expected_reads(RIGHT_B)


def test_new_buttons_reach_the_game_at_the_next_latch(reader):
    pad = vintara.Controller()
    reader.setController(pad, 0)
    pad.updateInputs(A_START)
    reader.runFrame()
    pad.updateInputs(RIGHT_B)
    reader.runFrame()
    assert port_reads(reader, 0) == expected_reads(RIGHT_B)


def test_one_controller_in_both_ports_and_two_consoles(reader, rom_file):
    other = vintara.NES(str(rom_file("other.nes", program=CONTROLLER_READER)))
    pad = vintara.Controller()
    pad.updateInputs(RIGHT_B)
    for nes in (reader, other):
        nes.setController(pad, 0)
        nes.setController(pad, 1)
        nes.runFrame()
        assert port_reads(nes, 0) == port_reads(nes, 1) == expected_reads(RIGHT_B)


def test_later_controller_replaces_the_earlier_one(reader):
    first, second = vintara.Controller(), vintara.Controller()
    first.updateInputs(A_START)
    reader.setController(first, 1)
    reader.setController(second, 1)
    reader.runFrame()
    assert port_reads(reader, 1) == expected_reads(NOTHING)
