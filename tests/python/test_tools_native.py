"""vintara_tools._native: states in memory, the Reset button and buttons by mask."""
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest

import vintara
from asm import Asm
from images import CONTROLLER_READER, busy_image, expected_reads, ines, port_reads
from test_exact_states import BAD_TRAILERS, machine
from vintara_tools import _native
from vintara_tools.buttons import to_list

STATE_SIZE = 82189


@pytest.fixture
def busy(tmp_path):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(4))
    nes = vintara.NES(str(path))
    for _ in range(25):
        nes.runFrame()
    return nes


def test_the_state_is_the_bytes_of_a_slot_file_and_loads_from_either(busy):
    busy.saveState(1)
    slot = Path(busy.getSaveDir()) / "1"
    state = _native.state(busy)
    assert isinstance(state, bytes) and state == slot.read_bytes()
    before = machine(busy)
    for _ in range(5):
        busy.runFrame()
    _native.load_state(busy, state)
    assert machine(busy) == before
    for _ in range(5):
        busy.runFrame()
    after_memory = machine(busy)
    _native.load_state(busy, bytearray(slot.read_bytes()))  # any bytes-like object
    assert busy.loadState(1) and machine(busy) == before
    _native.load_state(busy, memoryview(state))
    assert machine(busy) == before != after_memory


def test_a_running_console_gives_and_takes_states_between_instructions(busy):
    busy.start()
    try:
        for _ in range(20):
            state = _native.state(busy)
            _native.load_state(busy, state)
    finally:
        busy.stop()
    assert len(state) > STATE_SIZE


@pytest.mark.parametrize("name", sorted(BAD_TRAILERS))
def test_bytes_that_load_state_refuses_are_refused_the_same_way(busy, name):
    state = _native.state(busy)
    bad = state[:STATE_SIZE] + BAD_TRAILERS[name](state[STATE_SIZE:])
    Path(busy.getSaveDir(), "2").write_bytes(bad)
    busy.runFrame()
    before = machine(busy)
    with pytest.raises(ValueError) as from_bytes:
        _native.load_state(busy, bad)
    with pytest.raises(ValueError) as from_slot:
        busy.loadState(2)
    assert str(from_bytes.value).split("this console: ")[1] == str(from_slot.value).split("this console: ")[1]
    assert machine(busy) == before


@pytest.mark.parametrize("bad, error", [(b"", ValueError), (b"\0" * 100, ValueError), ("text", TypeError),
                                        (12, TypeError)])
def test_what_is_no_state_at_all(busy, bad, error):
    before = machine(busy)
    with pytest.raises(error):
        _native.load_state(busy, bad)
    assert machine(busy) == before


def test_the_functions_take_only_consoles():
    for call in (lambda: _native.state("nes"), lambda: _native.press_reset(vintara.Controller()),
                 lambda: _native.load_state(None, b"")):
        with pytest.raises(TypeError):
            call()


def registers(nes):
    state = _native.state(nes)
    p, a, x, y, sp = state[:5]
    pc, = struct.unpack("<q", state[5:13])
    return {"P": p, "A": a, "X": x, "Y": y, "SP": sp, "PC": pc}


def reset_program():
    """Turns on the sound channels and the picture, then counts in RAM."""
    a = Asm(0x8000)
    a.op("LDA #", 0x0F)
    a.op("STA a", 0x4015)
    a.op("LDA #", 0xF8)
    a.op("STA a", 0x4003)  # pulse 1's length counter
    a.op("LDA #", 0x1E)
    a.op("STA a", 0x2001)
    a.op("LDA #", 0x10)
    a.op("STA a", 0x2000)
    a.op("CLI")
    a.op("LDX #", 0x42)
    a.op("LDY #", 0x24)
    a.label("loop")
    a.op("INC zp", 0x20)
    a.op("JMP a", "loop")
    return ines(program=a.assemble())


def test_pressing_reset_runs_the_reset_sequence_and_keeps_memory(rom_file):
    nes = vintara.NES(str(rom_file("reset.nes", image=reset_program())))
    for _ in range(3):
        nes.runFrame()
    memory = nes.cpuMem()
    before = registers(nes)
    counter, cycles = int(memory[0x20]), nes.cycleCount()
    ppu_memory = bytes(nes.ppuMem())
    _native.press_reset(nes)
    after = registers(nes)
    assert after["PC"] == 0x8000 and after["SP"] == (before["SP"] - 3) & 0xFF
    assert after["P"] == before["P"] | 0x04  # interrupts disabled, the other flags kept
    assert (after["X"], after["Y"]) == (0x42, 0x24)
    assert nes.cycleCount() == cycles + 7
    assert memory[0x20] == counter and bytes(nes.ppuMem()) == ppu_memory
    assert memory[0x2000] == 0 and memory[0x2001] == 0 and memory[0x4015] == 0
    nes.runFrame()  # the program starts over and runs on
    assert memory[0x2001] == 0x1E and memory[0x20] != counter


def test_a_state_taken_right_after_reset_loads(rom_file):
    nes = vintara.NES(str(rom_file("reset.nes", image=reset_program())))
    nes.runFrame()
    _native.press_reset(nes)
    state = _native.state(nes)
    nes.runFrame()
    first = machine(nes)
    _native.load_state(nes, state)
    nes.runFrame()
    assert machine(nes) == first


# The picture travels in a state as one palette value a pixel; a load compares
# them with the console's 64 at a time, and blocks of 64 such runs at a time,
# and redraws only the runs that differ.
BACKDROP, MARK = 0x21, 0x16
PIXELS = 240 * 256
# Pixels at the edges of runs and of blocks of runs, and one inside.
MARKED = [0, 63, 64, 4095, 4096, 4159, 30001, PIXELS - 1]


def backdrop_program():
    """Rendering off, the backdrop colour BACKDROP: every pixel shows it."""
    a = Asm(0x8000)
    for address, value in ((0x2006, 0x3F), (0x2006, 0x00), (0x2007, BACKDROP), (0x2006, 0x00), (0x2006, 0x00)):
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("spin")
    a.op("JMP a", "spin")
    return ines(program=a.assemble())


def with_colours(state, colours):
    """The state with the picture's palette values at the given pixels
    replaced ({pixel: value}), its checksum redone."""
    trailer = bytearray(state[STATE_SIZE:])
    start = bytes(trailer).find(bytes([BACKDROP]) * PIXELS)
    assert start > 0 and bytes(trailer).find(bytes([BACKDROP]) * (PIXELS + 1)) == -1
    for pixel, value in colours.items():
        trailer[start + pixel] = value
    trailer[-4:] = struct.pack("<I", zlib.crc32(bytes(trailer[:-4])))
    return state[:STATE_SIZE] + bytes(trailer)


def changed_pixels(nes, backdrop_rgb):
    """The pixels whose colour is not the backdrop's, and their colours."""
    picture = nes.getImg().reshape(PIXELS, 3)
    changed = np.flatnonzero((picture != backdrop_rgb).any(axis=1))
    return {int(p): tuple(int(c) for c in picture[p]) for p in changed}


@pytest.fixture
def backdrop(rom_file):
    nes = vintara.NES(str(rom_file("backdrop.nes", image=backdrop_program())))
    for _ in range(2):
        nes.runFrame()
    return nes


def test_a_load_redraws_exactly_the_pixels_whose_palette_value_changes(backdrop):
    plain = _native.state(backdrop)
    backdrop_rgb = backdrop.getImg()[0, 0].copy()
    assert changed_pixels(backdrop, backdrop_rgb) == {}
    mark_rgb = tuple(int(c) for c in backdrop.colorLookup()[MARK])
    marked = with_colours(plain, {pixel: MARK for pixel in MARKED})
    _native.load_state(backdrop, marked)
    assert changed_pixels(backdrop, backdrop_rgb) == {pixel: mark_rgb for pixel in MARKED}
    assert _native.state(backdrop) == marked  # the values taken too, not just the colours
    _native.load_state(backdrop, plain)
    assert changed_pixels(backdrop, backdrop_rgb) == {}
    assert _native.state(backdrop) == plain


def test_a_refused_picture_changes_nothing_and_the_next_load_draws_its_own(backdrop):
    plain = _native.state(backdrop)
    backdrop_rgb = backdrop.getImg()[0, 0].copy()
    mark_rgb = tuple(int(c) for c in backdrop.colorLookup()[MARK])
    refused = with_colours(plain, {**{pixel: MARK for pixel in MARKED}, 4100: 0x40})
    with pytest.raises(ValueError, match="not a palette value"):
        _native.load_state(backdrop, refused)
    assert changed_pixels(backdrop, backdrop_rgb) == {} and _native.state(backdrop) == plain
    # A state whose changed pixels lie elsewhere: none of the refused ones show.
    elsewhere = [pixel + 1 for pixel in MARKED[:-1]]
    _native.load_state(backdrop, with_colours(plain, {pixel: MARK for pixel in elsewhere}))
    assert changed_pixels(backdrop, backdrop_rgb) == {pixel: mark_rgb for pixel in elsewhere}


def test_a_state_of_another_console_brings_its_picture(tmp_path):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(4))
    first, second = vintara.NES(str(path)), vintara.NES(str(path))
    for _ in range(25):
        first.runFrame()
    for _ in range(31):
        second.runFrame()
    assert first.getImg().tobytes() != second.getImg().tobytes()
    _native.load_state(second, _native.state(first))
    assert machine(second) == machine(first)
    first.runFrame()
    second.runFrame()
    assert machine(second) == machine(first)


@pytest.mark.parametrize("mask", [0x00, 0x01, 0x09, 0x80, 0x5A, 0xFF])
def test_press_holds_a_mask_as_update_inputs_holds_its_truth_values(rom_file, mask):
    reader = vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))
    by_mask, by_list = vintara.Controller(), vintara.Controller()
    _native.press(by_mask, mask)
    by_list.updateInputs(to_list(mask))
    reader.setController(by_mask, 0)
    reader.setController(by_list, 1)
    reader.runFrame()
    assert port_reads(reader, 0) == port_reads(reader, 1) == expected_reads(to_list(mask))


@pytest.mark.parametrize("bad,error,message", [
    (-1, ValueError, "a button mask is 0-255, not -1"),
    (256, ValueError, "a button mask is 0-255, not 256"),
    (1.0, TypeError, "incompatible function arguments"),
])
def test_press_refuses_what_is_not_a_mask_and_keeps_the_buttons(rom_file, bad, error, message):
    reader = vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))
    pad = vintara.Controller()
    reader.setController(pad, 0)
    _native.press(pad, 0x12)
    with pytest.raises(error, match=message):
        _native.press(pad, bad)
    with pytest.raises(TypeError):
        _native.press(reader, 1)
    reader.runFrame()
    assert port_reads(reader, 0) == expected_reads([0, 1, 0, 0, 1, 0, 0, 0])
