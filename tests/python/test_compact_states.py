"""Compact states leave out what the console rebuilds (the picture, the ROM
banks copied into its memories, unused areas) and go on exactly as full
states do."""
import struct
import zlib

import numpy as np
import pytest

import vintara
from asm import Asm
from board_carts import BOARD_CASES, CODE_ORIGIN, board_image, cartridge_roms, header, image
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


def mmc5_ram_at_8000():
    """An MMC5 cartridge that shows PRG-RAM at $8000-$9FFF and writes it
    there every frame, so that its first 1 KB slot is all zeros in some
    frames and not in others (and $6000 too); every 32 frames it shows ROM
    there for a moment."""
    a = Asm(CODE_ORIGIN)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    for address, value in ((0x5100, 3), (0x5102, 2), (0x5103, 1), (0x5114, 0x00), (0x5115, 0x85),
                           (0x2000, 0x80), (0x2001, 0x1E)):
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("loop")
    a.op("LDA zp", FRAMES)
    a.op("AND #", 1)
    a.op("STA a", 0x8000)
    a.op("STA a", 0x6000)
    a.op("LDA zp", FRAMES)
    a.op("AND #", 2)
    a.op("STA a", 0x83FF)
    a.op("LDA zp", FRAMES)
    a.op("AND #", 0x1F)
    a.op("BNE", "loop")
    for value in (0x83, 0x00):
        a.op("LDA #", value)
        a.op("STA a", 0x5114)
    a.op("JMP a", "loop")
    a.label("nmi")
    a.op("INC zp", FRAMES)
    a.label("irq")
    a.op("RTI")
    return header(5, 128, 256, 0x01) + cartridge_roms(a, 128, 256)


FRAMES = 0x10  # the frame counter the NMI counts up


# name: (cartridge, whether it has RAM beyond 8 KB of PRG-RAM and 8 KB of CHR-RAM)
CARTRIDGES = {
    "nrom": (lambda: busy_image(0), False),
    "mmc1": (lambda: busy_image(1), False),
    "uxrom-chr-ram": (lambda: busy_image(2), False),
    "cnrom": (lambda: busy_image(3), False),
    "mmc3": (lambda: busy_image(4), False),
    "mmc3-battery": (lambda: with_battery(busy_image(4)), False),
    "mmc5": (lambda: board_image(5), True),
    "mmc5-ram-at-8000": (mmc5_ram_at_8000, True),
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


MEMORIES = slice(5 + 8, 5 + 8 + 65536 + 16384)  # the CPU's and the PPU's memory in a full state


def rebuilt_memories(compact, cartridge):
    """The two memories as the slot table of a compact state describes them,
    with the ROM pieces of `cartridge` (an iNES image without a trainer)."""
    prg_size, chr_size = cartridge[4] * 16384, cartridge[5] * 8192
    pieces = {3: cartridge[16:16 + prg_size], 4: cartridge[16 + prg_size:16 + prg_size + chr_size]}
    raw = HEADER + 4 * SLOTS
    memories = bytearray()
    for slot, entry in enumerate(slot_entries(compact)):
        kind, value = entry >> 24, entry & 0xFFFFFF
        if kind == 0:
            memories += compact[raw:raw + 1024]
            raw += 1024
        elif kind == 1:
            memories += bytes([value]) * 1024
        elif kind == 2:
            memories += bytes(((slot * 1024 + k) >> 8) & 0xFF for k in range(1024))
        else:
            memories += pieces[kind][value * 1024:(value + 1) * 1024]
    return bytes(memories)


def machine(nes, cartridge):
    """Everything a compact state keeps, told apart from how it is written
    (a ROM piece that the cartridge holds twice may be named by either copy),
    read without views of the memories; the compact state's slots must
    describe the memories exactly."""
    memories = _native.state(nes)[MEMORIES]
    image = _native.state(nes, picture=False)
    assert rebuilt_memories(image, cartridge) == memories
    raw = sum(entry >> 24 == 0 for entry in slot_entries(image))
    return memories, image[HEADER + 4 * SLOTS + 1024 * raw:-4]


def poke(rng, nes, views):
    """One random byte through the memory views (`views`, or views taken
    for the write alone): one of the CPU's ($0000-$07FF, $6000-$EFFF, away
    from the program at $F400) or one of the PPU's."""
    cpu, ppu = views if views else (nes.cpuMem(), nes.ppuMem())
    if rng.integers(0, 2):
        address = int(rng.choice([rng.integers(0, 0x800), rng.integers(0x6000, 0xF000)]))
        cpu[address] = int(rng.integers(0, 256))
    else:
        ppu[int(rng.integers(0, 0x3F00))] = int(rng.integers(0, 256))


@pytest.mark.parametrize("name", ["nrom", "mmc1", "uxrom-chr-ram", "mmc3", "mmc5", "mmc5-ram-at-8000", "fme7",
                                  "namco163", "action53"])
def test_random_frames_saves_loads_and_resets_go_as_with_full_states(tmp_path, name):
    # Two consoles take the same steps, one through compact states, the other
    # through full ones: after every step they hold the same memories and
    # fields, and the same picture once a frame has been drawn since a load.
    # In the last third Python writes into both memories now and then,
    # through views taken for the write or held over saves and loads (once a
    # console has handed out a view it trusts no slot's record); a load takes
    # a state of any moment kept, the last one or an earlier one.
    rng = np.random.default_rng(sum(map(ord, name)))
    cartridge = CARTRIDGES[name][0]()
    compact_side, compact_pad = console(tmp_path, name)
    full_side, full_pad = console(tmp_path, name)
    kept = []
    held = {}  # views kept alive over the steps, per console
    drawn_since_load = True
    actions = {"run": 8, "save": 4, "load": 2, "load-earlier": 2, "reset": 1, "poke": 1, "views": 1}
    steps, views_from = 150, 100
    for step_number in range(steps):
        allowed = [a for a in actions if step_number >= views_from or a not in ("poke", "views")]
        weights = np.array([actions[a] for a in allowed]) / sum(actions[a] for a in allowed)
        what = rng.choice(allowed, p=weights)
        if what == "run":
            buttons_held = [bool(b) for b in rng.integers(0, 2, 8)]
            for _ in range(int(rng.integers(1, 4))):
                for nes, pad in ((compact_side, compact_pad), (full_side, full_pad)):
                    pad.updateInputs(buttons_held)
                    nes.runFrame()
            drawn_since_load = True
        elif what == "save":
            kept.append((_native.state(compact_side, picture=False), _native.state(full_side)))
        elif what == "load" and kept:
            compact, full = kept[int(rng.integers(0, len(kept)))]
            _native.load_state(compact_side, compact)
            _native.load_state(full_side, full)
            drawn_since_load = False
        elif what == "load-earlier" and len(kept) >= 2:
            compact, full = kept[int(rng.integers(0, len(kept) - 1))]
            _native.load_state(compact_side, compact)
            _native.load_state(full_side, full)
            drawn_since_load = False
        elif what == "reset":
            _native.press_reset(compact_side)
            _native.press_reset(full_side)
        elif what == "poke":
            seed = int(rng.integers(0, 1 << 30))
            for nes in (compact_side, full_side):
                poke(np.random.default_rng(seed), nes, held.get(id(nes)))
        elif what == "views":
            if held:
                held.clear()
            else:
                held = {id(nes): (nes.cpuMem(), nes.ppuMem()) for nes in (compact_side, full_side)}
        assert machine(compact_side, cartridge) == machine(full_side, cartridge), f"step {step_number} ({what})"
        if drawn_since_load:
            assert _native.state(compact_side) == _native.state(full_side), f"step {step_number} ({what})"


def test_writes_through_views_held_over_saves_and_loads_are_kept(tmp_path):
    # Bytes written through views that live on, into ROM banks the console
    # copied and into slots it last saw filled, go into the compact states
    # saved meanwhile, and loads put them back or take them away.
    nes, pad = console(tmp_path, "mmc3")
    run(nes, pad, 0, 10)
    cpu, ppu = nes.cpuMem(), nes.ppuMem()
    original, before = memories(nes), _native.state(nes, picture=False)
    for address in (0x8000, 0xA3FF, 0xC000, 0x6100):
        cpu[address] ^= 0x5A
    for address in (0x0007, 0x0C00, 0x1FFF, 0x2C00):
        ppu[address] ^= 0xA5
    changed, after = memories(nes), _native.state(nes, picture=False)
    assert changed != original
    _native.load_state(nes, before)
    assert memories(nes) == original and cpu[0x8000] == original[0][0x8000]
    _native.load_state(nes, after)
    assert memories(nes) == changed
    other, _ = console(tmp_path, "mmc3")
    _native.load_state(other, after)
    assert memories(other) == changed
    del cpu, ppu
    assert _native.state(nes, picture=False) == after


def memories(nes):
    return bytes(nes.cpuMem()), bytes(nes.ppuMem())


@pytest.mark.parametrize("name", sorted(BOARD_CASES))
def test_every_board_keeps_its_slot_records_true(tmp_path, name):
    # The bank-switching program of each board, with rendering and its IRQ
    # on: after every frame, and after a load of an earlier frame's state,
    # the compact state's slots describe both memories exactly (a board that
    # writes a memory without marking the slot leaves a record that no
    # longer holds).
    cartridge = image(BOARD_CASES[name], busy=True)
    path = tmp_path / f"{name}.nes"
    path.write_bytes(cartridge)
    nes = vintara.NES(str(path))
    kept = []
    for frame in range(40):
        nes.runFrame()
        compact = _native.state(nes, picture=False)
        assert rebuilt_memories(compact, cartridge) == _native.state(nes)[MEMORIES], f"frame {frame}"
        if frame % 7 == 3:
            kept.append(compact)
        if frame % 13 == 12:
            _native.load_state(nes, kept[len(kept) // 2])
            assert rebuilt_memories(_native.state(nes, picture=False), cartridge) == _native.state(nes)[MEMORIES]
