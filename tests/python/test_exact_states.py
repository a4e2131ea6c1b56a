"""A state slot brings the whole machine back: running on from a loaded slot
gives exactly the run that followed the save."""
import gzip
import struct
import zlib
from pathlib import Path

import numpy as np
import pytest

import vintara
from asm import Asm
from images import STATE_SIZE, board_image, busy_image
from test_determinism import BUSY_SCRIPT, NES15_SCRIPT, buttons
from vintara_tools import _native

# Every board the console runs, as its registry lists it.
REGISTRY = sorted(_native.boards())

NO_BUTTONS = {}
HEADER = 14  # magic, version, board number, payload length
# A state slot of trailer version 2, saved by vintara 0.1.0 before the
# interrupt and sound mends (commit 89ddd32) from version_2_image() after 20
# frames: the line IRQ raised and waiting, a DMC sample playing, a $4011
# level waiting for the DMC's next tick.
VERSION_2_STATE = Path(__file__).with_name("data") / "version2_mmc3.state.gz"
# A state slot of trailer version 3, saved by the build before the bus and
# picture timing mends (commit 26e54a9) after 30 frames of busy_image(4).
VERSION_3_STATE = Path(__file__).with_name("data") / "version3_mmc3.state.gz"
# A state slot of trailer version 4, saved by the build before the DMC DMA
# and APU write timing mends (commit 20890c7) after 30 frames of
# busy_image(4).
VERSION_4_STATE = Path(__file__).with_name("data") / "version4_mmc3.state.gz"
# The trailer version this build writes.
CURRENT_TRAILER_VERSION = 7


def machine(nes):
    return (nes.getImg().tobytes(), nes.cpuMem().tobytes(), nes.ppuMem().tobytes(), nes.OAM().tobytes(),
            nes.cycleCount(), nes.frameCount())


def console(path):
    nes = vintara.NES(str(path))
    pad = vintara.Controller()
    nes.setController(pad, 0)
    return nes, pad


def run(nes, pad, script, first, count, audio=False):
    """Frames first+1 .. first+count with the script's buttons; the machine
    after each (and the sound blocks taken, when asked)."""
    states = []
    for frame in range(first, first + count):
        if frame in script:
            pad.updateInputs(buttons(script[frame]))
        nes.runFrame()
        state = machine(nes)
        if audio:
            state += (nes.getAudio(),)
        states.append(state)
    return states


def cartridge(name, tmp_path, test_rom):
    if name.startswith("board"):
        path = tmp_path / f"{name}.nes"
        path.write_bytes(board_image(int(name[len("board"):])))
        return path, BUSY_SCRIPT
    if name == "nes15":
        return test_rom("programs/nes15-NTSC.nes"), NES15_SCRIPT
    return test_rom("programs/smwstomp.nes"), BUSY_SCRIPT


def sound_exists():
    try:
        vintara.NES().getAudio()
    except NotImplementedError:
        return False
    return True


@pytest.mark.parametrize("name", [f"board{m}" for m in REGISTRY] + ["nes15", "smwstomp"])
def test_running_on_from_a_loaded_slot_repeats_the_run_after_the_save(name, tmp_path, test_rom):
    path, script = cartridge(name, tmp_path, test_rom)
    nes, pad = console(path)
    saved_at = 55
    run(nes, pad, script, 0, saved_at)
    pad.updateInputs(buttons(script.get(saved_at - 1)))
    nes.saveState(1)
    counters = (nes.frameCount(), nes.cycleCount())
    audio = sound_exists()
    first = run(nes, pad, script, saved_at, 120, audio)

    pad.updateInputs(buttons(None))
    assert nes.loadState(1) is True
    assert (nes.frameCount(), nes.cycleCount()) == counters
    pad.updateInputs(buttons(script.get(saved_at - 1)))
    again = run(nes, pad, script, saved_at, 120, audio)
    for frame, (a, b) in enumerate(zip(first, again), start=saved_at + 1):
        assert a == b, f"frame {frame} differs after the load"


@pytest.mark.parametrize("prg_kb, prg_ram_sizes, saved_at", [
    (128, 0x00, 40),   # in its 4 KB CHR-RAM bank test
    (512, 0x90, 200),  # in its test of four PRG-RAM banks
])
def test_the_mmc1_board_test_program_goes_on_exactly_from_a_loaded_slot(test_rom, tmp_path, prg_kb, prg_ram_sizes,
                                                                         saved_at):
    from test_programs import MAPPEREL, mapperel_variant
    path = tmp_path / "mapperel.nes"
    path.write_bytes(mapperel_variant(test_rom(MAPPEREL), prg_ram_sizes, prg_kb))
    nes, pad = console(path)
    run(nes, pad, NO_BUTTONS, 0, saved_at)
    nes.saveState(1)
    first = run(nes, pad, NO_BUTTONS, saved_at, 200)
    assert nes.loadState(1) is True
    again = run(nes, pad, NO_BUTTONS, saved_at, 200)
    for frame, (a, b) in enumerate(zip(first, again), start=saved_at + 1):
        assert a == b, f"frame {frame} differs after the load"


def test_a_load_brings_back_the_picture_and_the_counters(tmp_path):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(1))
    nes, pad = console(path)
    for _ in range(30):
        nes.runFrame()
    before = machine(nes)
    nes.saveState(2)
    for _ in range(7):
        nes.runFrame()
    assert nes.loadState(2) is True
    assert machine(nes) == before


@pytest.mark.parametrize("mapper", REGISTRY)
def test_save_load_save_writes_the_same_file(tmp_path, mapper):
    path = tmp_path / "board.nes"
    path.write_bytes(board_image(mapper))
    nes, _ = console(path)
    for _ in range(40):
        nes.runFrame()
    nes.saveState(1)
    for _ in range(5):
        nes.runFrame()
    nes.loadState(1)
    nes.saveState(2)
    folder = Path(nes.getSaveDir())
    assert (folder / "1").read_bytes() == (folder / "2").read_bytes()


def test_a_state_saved_in_the_per_frame_function_goes_on_exactly(tmp_path):
    """A per-frame function runs inside a step, before the picture unit has
    caught up with the CPU; a slot saved there goes on as the machine did."""
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(4))
    nes, _ = console(path)
    for _ in range(20):
        nes.runFrame()
    nes.perFrame(lambda: nes.saveState(3))
    nes.runFrame()
    nes.perFrame(None)

    def three_frames():
        states = []
        for _ in range(3):
            nes.runFrame()
            states.append(machine(nes))
        return states

    first = three_frames()
    nes.loadState(3)
    assert three_frames() == first


def test_a_slot_of_the_old_layout_loads_as_before(tmp_path):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(2))
    nes, _ = console(path)
    for _ in range(10):
        nes.runFrame()
    nes.saveState(1)
    folder = Path(nes.getSaveDir())
    (folder / "0").write_bytes((folder / "1").read_bytes()[:STATE_SIZE])
    for _ in range(10):
        nes.runFrame()
    memory = nes.cpuMem()
    saved_ram = (folder / "1").read_bytes()[13:13 + 0x800]
    counters = (nes.frameCount(), nes.cycleCount())
    assert nes.loadState(0) is True
    assert memory[:0x800].tobytes() == saved_ram
    assert (nes.frameCount(), nes.cycleCount()) == counters  # the old layout has no counters
    nes.runFrame()


def rewritten(trailer, *, magic=None, version=None, board=None, payload=None, fix_checksum=True):
    """A trailer with header fields or payload replaced, its checksum redone."""
    magic_bytes, ver, brd, length = struct.unpack("<4sHiI", trailer[:HEADER])
    body = trailer[HEADER:-4] if payload is None else payload
    head = struct.pack("<4sHiI", magic or magic_bytes, ver if version is None else version,
                       brd if board is None else board, len(body) if payload is not None else length)
    data = head + body
    checksum = zlib.crc32(data) if fix_checksum else struct.unpack("<I", trailer[-4:])[0]
    return data + struct.pack("<I", checksum)


def damaged(trailer):
    body = bytearray(trailer)
    body[HEADER + 3] ^= 0x40
    return bytes(body)


def bad_scanline(trailer):
    """A valid checksum over a PPU position outside the frame."""
    payload = bytearray(trailer[HEADER:-4])
    cpu_fields = 8 + 1 + 1 + 1 + 1 + 2 + 1 + 8 + 8 + 1 + 8 + 8
    scanline = cpu_fields + 8 + 8 + 256 + 32
    payload[scanline:scanline + 4] = struct.pack("<i", 999)
    return rewritten(trailer, payload=bytes(payload))


BAD_TRAILERS = {
    "truncated": lambda t: t[:-10],
    "only-a-header": lambda t: t[:HEADER],
    "one-byte-more": lambda t: t + b"\0",
    "bad-magic": lambda t: rewritten(t, magic=b"XXXX"),
    "newer-version": lambda t: rewritten(t, version=99),
    "version-1": lambda t: rewritten(t, version=1),
    "not-in-the-layout-of-its-version": lambda t: rewritten(t, version=2),
    "other-board": lambda t: rewritten(t, board=1),
    "bad-checksum": damaged,
    "field-out-of-range": bad_scanline,
}


@pytest.mark.parametrize("name", sorted(BAD_TRAILERS))
def test_a_bad_trailer_is_refused_and_changes_nothing(tmp_path, name):
    path = tmp_path / "busy.nes"
    path.write_bytes(busy_image(4))
    nes, _ = console(path)
    for _ in range(10):
        nes.runFrame()
    nes.saveState(1)
    folder = Path(nes.getSaveDir())
    image = (folder / "1").read_bytes()
    (folder / "2").write_bytes(image[:STATE_SIZE] + BAD_TRAILERS[name](image[STATE_SIZE:]))
    for _ in range(3):
        nes.runFrame()
    before = machine(nes)
    with pytest.raises(ValueError, match="state"):
        nes.loadState(2)
    assert machine(nes) == before
    nes.saveState(3)
    nes.runFrame()
    assert nes.loadState(3) is True and machine(nes) == before


def version_2_image():
    """The MMC3 cartridge of the version-2 state: a looping DMC sample, pulse 1
    and raw samples written to $4011 over and over with I set, while the line
    counter raises its IRQ; after about 31 frames CLI: the handler counts the
    IRQs in $20 and acknowledges through $E000 (which also disables it), then
    the main loop counts in $12."""
    a = Asm(0xE000)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    for address, value in ((0x4017, 0x40), (0x4010, 0x4F), (0x4012, 0x00), (0x4013, 0x01), (0x4015, 0x1F),
                           (0x4000, 0xBF), (0x4002, 0x80), (0x4003, 0x08), (0xC000, 10), (0xC001, 0),
                           (0xE001, 0), (0x2001, 0x18)):
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("main")
    a.op("INX")
    a.op("STX a", 0x4011)
    a.op("INC zp", 0x10)
    a.op("BNE", "main")
    a.op("INC zp", 0x11)
    a.op("BNE", "main")
    a.op("CLI")
    a.label("spin")
    a.op("INC zp", 0x12)
    a.op("JMP a", "spin")
    a.label("irq")
    a.op("INC zp", 0x20)
    a.op("STA a", 0xE000)
    a.op("RTI")
    a.label("nmi")
    a.op("RTI")
    code = a.assemble()
    prg = bytearray((i * 7 + 3) & 0xFF for i in range(2 * 16384))
    prg[-8192:-8192 + len(code)] = code
    for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "irq")):
        prg[-8192 + offset:-8192 + offset + 2] = a.labels[name].to_bytes(2, "little")
    header = bytes([0x4E, 0x45, 0x53, 0x1A, 2, 1, 0x40, 0x00]) + bytes(8)
    return header + bytes(prg) + bytes(8192)


def test_a_state_of_trailer_version_2_loads_and_runs_on(tmp_path):
    path = tmp_path / "v2.nes"
    path.write_bytes(version_2_image())
    nes, _ = console(path)
    image = gzip.decompress(VERSION_2_STATE.read_bytes())
    assert struct.unpack("<4sH", image[STATE_SIZE:STATE_SIZE + 6]) == (b"VNST", 2)
    (Path(nes.getSaveDir()) / "1").write_bytes(image)
    assert nes.loadState(1) is True
    payload = image[STATE_SIZE + HEADER:]
    cycles = struct.unpack("<q", payload[:8])[0]
    frames = struct.unpack("<q", payload[19 + 8:19 + 16])[0]  # the PPU's, after version 2's 19 bytes of CPU fields
    assert (nes.cycleCount(), nes.frameCount()) == (cycles, frames) == (595605, 20)
    assert nes.cpuMem().tobytes() == image[13:13 + 65536]
    assert nes.ppuMem().tobytes() == image[13 + 65536:13 + 65536 + 16384]

    memory = nes.cpuMem()
    samples = []
    for _ in range(20):
        nes.runFrame()
        block = nes.getAudio()
        if block:
            samples.append(np.frombuffer(block, dtype=np.int16))
    # The waiting IRQ (version 2's one flag) became the MMC3's: taken once
    # after CLI and acknowledged through $E000; the main loop then runs.
    assert memory[0x20] == 1 and memory[0x12] > 0
    x = np.concatenate(samples[1:])  # the first block began before the save, in version 2's mixer
    assert x.min() >= -25700 and x.max() <= 27900 and x.std() > 100

    nes.saveState(2)  # saved again: the current trailer, which loads
    again = (Path(nes.getSaveDir()) / "2").read_bytes()
    assert struct.unpack("<H", again[STATE_SIZE + 4:STATE_SIZE + 6])[0] == CURRENT_TRAILER_VERSION
    before = machine(nes)
    nes.runFrame()
    assert nes.loadState(2) is True and machine(nes) == before


@pytest.mark.parametrize("version, state, cycles", [(3, VERSION_3_STATE, 893414), (4, VERSION_4_STATE, 893408)])
def test_a_state_of_an_older_trailer_version_loads_and_runs_on(tmp_path, version, state, cycles):
    """Version 3 saw the NMI line one instruction late, version 4 fetched the
    DMC's first byte at once and had no length counter write against its
    clock; loaded, the program goes on taking one NMI a frame (it counts them
    in $11) and its MMC3 IRQ."""
    path = tmp_path / f"v{version}.nes"
    path.write_bytes(busy_image(4))
    nes, _ = console(path)
    image = gzip.decompress(state.read_bytes())
    assert struct.unpack("<4sH", image[STATE_SIZE:STATE_SIZE + 6]) == (b"VNST", version)
    (Path(nes.getSaveDir()) / "1").write_bytes(image)
    assert nes.loadState(1) is True
    assert (nes.cycleCount(), nes.frameCount()) == (cycles, 30)
    assert nes.cpuMem().tobytes() == image[13:13 + 65536]
    memory = nes.cpuMem()
    nmis, loops = int(memory[0x11]), int(memory[0x10])
    for _ in range(20):
        nes.runFrame()
    assert (int(memory[0x11]) - nmis) % 256 in (19, 20, 21) and int(memory[0x10]) != loops
    nes.saveState(2)
    again = (Path(nes.getSaveDir()) / "2").read_bytes()
    assert struct.unpack("<H", again[STATE_SIZE + 4:STATE_SIZE + 6])[0] == CURRENT_TRAILER_VERSION
    before = machine(nes)
    nes.runFrame()
    assert nes.loadState(2) is True and machine(nes) == before


OLD_STATES = {2: (VERSION_2_STATE, version_2_image), 3: (VERSION_3_STATE, lambda: busy_image(4))}
HORIZON = 2**46 - 2**40  # the end of the console's clock: where it stops running


@pytest.mark.parametrize("version", sorted(OLD_STATES))
@pytest.mark.parametrize("cycles", [-2**63, -1, HORIZON, 2**46 - 40000, 2**63 - 3, 2**63 - 1])
def test_an_older_state_whose_clock_is_out_of_range_is_refused_and_changes_nothing(tmp_path, version, cycles):
    state_file, cartridge = OLD_STATES[version]
    path = tmp_path / "old.nes"
    path.write_bytes(cartridge())
    nes, _ = console(path)
    image = gzip.decompress(state_file.read_bytes())
    trailer = image[STATE_SIZE:]
    payload = struct.pack("<q", cycles) + trailer[HEADER + 8:-4]  # the CPU's clock comes first
    (Path(nes.getSaveDir()) / "1").write_bytes(image[:STATE_SIZE] + rewritten(trailer, payload=payload))
    nes.runFrame()
    before = machine(nes)
    with pytest.raises(ValueError, match="2\\^46"):
        nes.loadState(1)
    assert machine(nes) == before
    nes.runFrame()

