"""Compact states leave out what the console rebuilds (the picture, the ROM
banks copied into its memories, unused areas) and go on exactly as full
states do."""
import struct
import zlib

import numpy as np
import pytest

import vintara
from board_carts import board_image
from images import busy_image
from test_determinism import BUSY_SCRIPT, buttons
from vintara_tools import _native
from vintara_tools.console import Console

HEADER = 16  # magic, version, board number, field layout, payload length
SLOTS = 80  # 1 KB slots: 64 of the CPU's memory, 16 of the PPU's
REGISTERS = 5 + 8 + 256  # registers, PC, board block


def with_battery(image):
    head = bytearray(image[:16])
    head[6] |= 0x02
    return bytes(head) + image[16:]


# name: (cartridge, whether it has RAM beyond 8 KB of PRG-RAM and 8 KB of CHR-RAM)
CARTRIDGES = {
    "nrom": (lambda: busy_image(0), False),
    "mmc1": (lambda: busy_image(1), False),
    "uxrom-chr-ram": (lambda: busy_image(2), False),
    "cnrom": (lambda: busy_image(3), False),
    "mmc3": (lambda: busy_image(4), False),
    "mmc3-battery": (lambda: with_battery(busy_image(4)), False),
    "mmc5": (lambda: board_image(5), True),
    "mmc2": (lambda: board_image(9), False),
    "vrc6": (lambda: board_image(24), False),
    "vrc7": (lambda: board_image(85), False),
    "fme7": (lambda: board_image(69), False),
    "namco163": (lambda: board_image(19), False),
    "action53": (lambda: board_image(28), True),  # 32 KB of CHR-RAM
}


def console(tmp_path, name):
    path = tmp_path / f"{name}.nes"
    path.write_bytes(CARTRIDGES[name][0]())
    nes = vintara.NES(str(path))
    pad = vintara.Controller()
    nes.setController(pad, 0)
    return nes, pad


def run(nes, pad, first, count):
    for frame in range(first, first + count):
        if frame in BUSY_SCRIPT:
            pad.updateInputs(buttons(BUSY_SCRIPT[frame]))
        nes.runFrame()


@pytest.mark.parametrize("name", sorted(CARTRIDGES))
def test_a_compact_state_goes_on_exactly_as_the_full_state(tmp_path, name):
    source, source_pad = console(tmp_path, name)
    run(source, source_pad, 0, 45)
    full, compact = _native.state(source), _native.state(source, picture=False)
    assert len(compact) < len(full)
    if not CARTRIDGES[name][1]:
        assert len(compact) <= 24 * 1024
    from_full, full_pad = console(tmp_path, name)
    from_compact, compact_pad = console(tmp_path, name)
    run(from_compact, compact_pad, 0, 7)  # a console with a run of its own before the load
    _native.load_state(from_full, full)
    _native.load_state(from_compact, compact)
    assert _native.state(from_compact, picture=False) == compact
    done = 0
    for frames in (1, 10, 60):
        run(from_full, full_pad, 45 + done, frames - done)
        run(from_compact, compact_pad, 45 + done, frames - done)
        done = frames
        # The whole exact images, the picture included: the next frame drew it.
        assert _native.state(from_compact) == _native.state(from_full), f"after {frames} frames"


def test_the_picture_stays_until_the_next_frame(tmp_path):
    source, pad = console(tmp_path, "mmc3")
    run(source, pad, 0, 30)
    compact = _native.state(source, picture=False)
    picture = source.getImg().copy()
    other, other_pad = console(tmp_path, "mmc3")
    run(other, other_pad, 0, 3)
    old = other.getImg().copy()
    assert not np.array_equal(old, picture)
    _native.load_state(other, compact)
    # Only the rows drawn of the frame under way (line 0 between frames) are the saved console's.
    assert np.array_equal(other.getImg()[1:], old[1:])
    assert np.array_equal(other.getImg()[0], picture[0])
    source.runFrame()
    other.runFrame()
    assert np.array_equal(other.getImg(), source.getImg())


def slot_entries(image):
    return struct.unpack(f"<{SLOTS}I", image[HEADER:HEADER + 4 * SLOTS])


def rechecked(body):
    body = bytes(body)
    return body[:-4] + struct.pack("<I", zlib.crc32(body[:-4]))


def with_header(image, *, version=None, board=None, layout=None):
    magic, ver, brd, lay, length = struct.unpack("<4sHiHI", image[:HEADER])
    head = struct.pack("<4sHiHI", magic, ver if version is None else version, brd if board is None else board,
                       lay if layout is None else layout, length)
    return rechecked(head + image[HEADER:])


def with_slot(image, slot, entry):
    body = bytearray(image)
    body[HEADER + 4 * slot:HEADER + 4 * slot + 4] = struct.pack("<I", entry)
    return rechecked(body)


def with_cpu_cycles(image, cycles):
    raw = sum(1 for entry in slot_entries(image) if entry >> 24 == 0)
    fields = HEADER + 4 * SLOTS + 1024 * raw + REGISTERS
    body = bytearray(image)
    body[fields:fields + 8] = struct.pack("<q", cycles)
    return rechecked(body)


def damaged(image):
    body = bytearray(image)
    body[len(body) // 2] ^= 0x10
    return bytes(body)


def first_prg_slot(image):
    return next(slot for slot, entry in enumerate(slot_entries(image)) if entry >> 24 == 3)


BAD_IMAGES = {
    "truncated": (lambda i: i[:-10], "bytes long"),
    "only-the-header": (lambda i: i[:HEADER], "bytes long"),
    "one-byte-more": (lambda i: i + b"\0", "bytes long"),
    "damaged": (damaged, "damaged"),
    "newer-version": (lambda i: with_header(i, version=9), "compact state has version 9"),
    "other-board": (lambda i: with_header(i, board=1), "saved with board 1, this cartridge has board 4"),
    "other-field-layout": (lambda i: with_header(i, layout=3), "layout 3"),
    "rom-piece-out-of-range": (lambda i: with_slot(i, first_prg_slot(i), 3 << 24 | 0xFFFF), "names nothing"),
    "chr-piece-in-cpu-memory": (lambda i: with_slot(i, first_prg_slot(i), 4 << 24), "names nothing"),
    "unknown-slot-kind": (lambda i: with_slot(i, 0, 9 << 24), "names nothing"),
    "fill-out-of-range": (lambda i: with_slot(i, 0, 1 << 24 | 0x100), "names nothing"),
    "a-slot-less": (lambda i: with_slot(i, 0, 1 << 24), "do not fill"),
    "clock-out-of-range": (lambda i: with_cpu_cycles(i, 1 << 62), "cannot run: the CPU cycle count"),
}


@pytest.mark.parametrize("name", sorted(BAD_IMAGES))
def test_a_bad_compact_state_is_refused_and_changes_nothing(tmp_path, name):
    nes, pad = console(tmp_path, "mmc3")
    run(nes, pad, 0, 12)
    compact = _native.state(nes, picture=False)
    run(nes, pad, 12, 3)
    before = _native.state(nes)
    change, message = BAD_IMAGES[name]
    with pytest.raises(ValueError, match="not a state of this console: .*" + message):
        _native.load_state(nes, change(compact))
    assert _native.state(nes) == before
    _native.load_state(nes, compact)
    assert _native.state(nes, picture=False) == compact


def test_a_compact_state_of_another_cartridge_is_refused(tmp_path):
    nrom, _ = console(tmp_path, "nrom")
    mmc3, pad = console(tmp_path, "mmc3")
    run(mmc3, pad, 0, 5)
    before = _native.state(mmc3)
    with pytest.raises(ValueError, match="not a state of this console: the state was saved with board 0, "
                                         "this cartridge has board 4"):
        _native.load_state(mmc3, _native.state(nrom, picture=False))
    assert _native.state(mmc3) == before


def test_console_snapshot_compact_restores_buttons_and_runs_on(tmp_path):
    path = tmp_path / "mmc1.nes"
    path.write_bytes(busy_image(1))
    with Console(str(path)) as console_, Console(str(path)) as copy:
        for _ in range(20):
            console_.step()
        console_.press(0x09)
        snapshot = console_.snapshot(compact=True)
        assert len(snapshot) <= 24 * 1024 and snapshot.buttons == (0x09, 0)
        copy.restore(snapshot)
        for _ in range(5):
            console_.step()
            copy.step()
        assert _native.state(copy.nes) == _native.state(console_.nes)


def machine(nes):
    """Everything a compact state keeps, told apart from how it is written
    (a ROM piece that the cartridge holds twice may be named by either copy)."""
    image = _native.state(nes, picture=False)
    raw = sum(entry >> 24 == 0 for entry in struct.unpack_from(f"<{SLOTS}I", image, HEADER))
    return bytes(nes.cpuMem()), bytes(nes.ppuMem()), image[HEADER + 4 * SLOTS + 1024 * raw:-4]


@pytest.mark.parametrize("name", ["nrom", "mmc1", "mmc3", "mmc5", "fme7", "namco163", "action53"])
def test_random_frames_saves_loads_and_resets_go_as_with_full_states(tmp_path, name):
    # Two consoles take the same steps, one through compact states, the other
    # through full ones: after every step they hold the same memories and
    # fields, and the same picture once a frame has been drawn since a load.
    rng = np.random.default_rng(sum(map(ord, name)))
    compact_side, compact_pad = console(tmp_path, name)
    full_side, full_pad = console(tmp_path, name)
    kept = []
    drawn_since_load = True
    for step in range(60):
        what = rng.choice(["run", "run", "save", "load", "reset"])
        if what == "run":
            held = [bool(b) for b in rng.integers(0, 2, 8)]
            for _ in range(int(rng.integers(1, 4))):
                for nes, pad in ((compact_side, compact_pad), (full_side, full_pad)):
                    pad.updateInputs(held)
                    nes.runFrame()
            drawn_since_load = True
        elif what == "save":
            kept.append((_native.state(compact_side, picture=False), _native.state(full_side)))
        elif what == "load" and kept:
            compact, full = kept[int(rng.integers(0, len(kept)))]
            _native.load_state(compact_side, compact)
            _native.load_state(full_side, full)
            drawn_since_load = False
        elif what == "reset":
            _native.press_reset(compact_side)
            _native.press_reset(full_side)
        assert machine(compact_side) == machine(full_side), f"step {step} ({what})"
        if drawn_since_load:
            assert _native.state(compact_side) == _native.state(full_side), f"step {step} ({what})"
