"""Cartridge images as the game sees them: header forms, sizes, boards and banks."""
import os

import pytest

import vintara
from images import BANK_WRITER, ines, quillsim

# Writes $5A through $2007 at PPU $2400 and $A5 at PPU $2C00, then waits.
NAMETABLE_WRITER = bytes([
    0xA9, 0x24, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0x5A, 0x8D, 0x07, 0x20,
    0xA9, 0x2C, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, 0xA9, 0xA5, 0x8D, 0x07, 0x20,
    0x4C, 0x1E, 0x80,  # $801E JMP $801E
])


def run(path, frames=1):
    nes = vintara.NES(str(path))
    for _ in range(frames):
        nes.runFrame()
    return nes


@pytest.mark.parametrize("flags6,slots", [
    (0x00, {0x2000: 0x5A, 0x2400: 0x00, 0x2800: 0xA5, 0x2C00: 0x00}),  # horizontal
    (0x01, {0x2000: 0x00, 0x2400: 0xA5, 0x2800: 0x00, 0x2C00: 0x00}),  # vertical
    (0x09, {0x2000: 0x00, 0x2400: 0x5A, 0x2800: 0x00, 0x2C00: 0xA5}),  # four-screen wins over bit 0
])
def test_header_mirroring_decides_where_nametable_writes_land(rom_file, flags6, slots):
    nes = run(rom_file(flags6=flags6, program=NAMETABLE_WRITER))
    video = nes.ppuMem()
    assert {address: int(video[address]) for address in slots} == slots


def test_trainer_is_skipped_before_the_program(rom_file):
    plain = ines(program=b"\xEA\xEA")
    image = plain[:16] + bytes([0x60]) * 512 + plain[16:]
    image = image[:6] + bytes([image[6] | 0x04]) + image[7:]
    nes = vintara.NES(str(rom_file(image=image)))
    assert bytes(nes.cpuMem()[0x8000:0x8002]) == b"\xEA\xEA"


def nes2_exponent_image(flags7):
    # Byte 4 = exponent 14, multiplier 0: 2^14 bytes of PRG in the NES 2.0
    # exponent form (byte 9 = $0F); read as plain iNES it would claim 56 units.
    image = bytearray(ines(program=b"\xA9\x42"))
    image[4], image[7], image[9] = 0x38, flags7, 0x0F
    return bytes(image)


def test_nes2_exponent_size_form(rom_file):
    nes = vintara.NES(str(rom_file(image=nes2_exponent_image(0x08))))
    assert bytes(nes.cpuMem()[0x8000:0x8002]) == b"\xA9\x42"
    with pytest.raises(ValueError, match="truncated"):
        vintara.NES(str(rom_file("ines.nes", image=nes2_exponent_image(0x0C))))


@pytest.mark.parametrize("battery", [True, False])
def test_battery_file_fills_cartridge_ram_only_with_the_battery_flag(rom_file, home, battery):
    path = rom_file(flags6=0x02 if battery else 0x00)
    folder = quillsim(home) / "game"
    folder.mkdir(parents=True)
    (folder / "ram").write_bytes(bytes(range(256)) * 32)
    nes = vintara.NES(str(path))
    expected = bytes(range(256)) * 32 if battery else bytes(8192)
    assert bytes(nes.cpuMem()[0x6000:0x8000]) == expected


def eeprom_writes(address, values):
    """The $800D writes of a Bandai LZ93D50 game storing `values` in its 24C02
    from `address` on: start, the device and word address, the bytes, stop
    (bit 5 SCL, bit 6 SDA, bit 7 lets the EEPROM answer the acknowledge)."""
    lines = lambda scl, sda: (0x800D, (0x20 if scl else 0) | (0x40 if sda else 0))  # noqa: E731
    writes = [lines(0, 1), lines(1, 1), lines(1, 0), lines(0, 0)]
    for byte in [0xA0, address] + list(values):
        for bit in range(7, -1, -1):
            b = (byte >> bit) & 1
            writes += [lines(0, b), lines(1, b), lines(0, b)]
        writes += [(0x800D, 0x80), (0x800D, 0xA0), (0x800D, 0x80)]
    return writes + [lines(0, 0), lines(1, 0), lines(1, 1)]


def test_bandai_eeprom_is_the_battery_file(rom_file, home):
    from test_audio import writes_then_loop
    path = rom_file("bandai.nes", mapper=16, flags6=0x02, prg_units=16, chr_units=16,
                    program=writes_then_loop(eeprom_writes(0x21, [0x5A, 0xC3])))
    nes = vintara.NES(str(path))
    nes.runFrame()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()  # writes the battery file
    battery = quillsim(home) / "bandai" / "ram"
    data = battery.read_bytes()
    assert len(data) == 256, "the EEPROM's 256 bytes, no 8 KB of RAM"
    assert data[0x21:0x23] == bytes([0x5A, 0xC3]) and data.count(0xFF) == 254
    # A new console takes the file into its EEPROM and writes it back whole.
    battery.write_bytes(bytes(range(256)))
    again = vintara.NES(str(rom_file("bandai.nes", mapper=16, flags6=0x02, prg_units=16, chr_units=16,
                                     program=writes_then_loop([]))))
    again.runFrame()
    with pytest.raises(RuntimeError, match="not running"):
        again.stop()
    assert battery.read_bytes() == bytes(range(256))


def test_board_without_support_mounts_nothing(rom_file, capfd):
    nes = vintara.NES(str(rom_file(mapper=8, program=b"\xEA" * 16)))
    assert "UNRECOGNIZED MAPPER!" in capfd.readouterr().out
    assert bytes(nes.cpuMem()[0x8000:0x8010]) == bytes(16)


@pytest.mark.parametrize("value,bank_at_8000", [(0, 0), (2, 2), (0x13, 3), (0xF5, 1)])
def test_uxrom_bank_writes(rom_file, value, bank_at_8000):
    nes = vintara.NES(str(rom_file(prg_units=4, mapper=2, program=BANK_WRITER)))
    memory = nes.cpuMem()
    memory[0x300] = value
    nes.runFrame()
    assert memory[0x8100] == bank_at_8000  # each 16 KB unit holds its number at offset $100
    assert memory[0xC100] == 3  # the last unit stays at $C000


@pytest.mark.parametrize("chr_units,value,bank", [(4, 1, 1), (4, 5, 1), (2, 0xFF, 1), (4, 3, 3)])
def test_cnrom_bank_writes(rom_file, chr_units, value, bank):
    image = bytearray(ines(chr_units=chr_units, mapper=3, program=BANK_WRITER))
    chr_start = len(image) - chr_units * 8192
    for unit in range(chr_units):
        image[chr_start + unit * 8192] = 0xC0 + unit
    nes = vintara.NES(str(rom_file(image=bytes(image))))
    assert nes.ppuMem()[0] == 0xC0
    nes.cpuMem()[0x300] = value
    nes.runFrame()
    assert nes.ppuMem()[0] == 0xC0 + bank


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")
def test_path_that_is_a_fifo_is_refused_without_waiting(tmp_path):
    fifo = tmp_path / "game.nes"
    os.mkfifo(fifo)
    with pytest.raises(ValueError, match="not a regular file"):
        vintara.NES(str(fifo))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")
def test_battery_file_that_is_a_fifo_is_skipped(rom_file, home):
    path = rom_file(flags6=0x02)
    folder = quillsim(home) / "game"
    folder.mkdir(parents=True)
    os.mkfifo(folder / "ram")
    nes = vintara.NES(str(path))
    assert bytes(nes.cpuMem()[0x6000:0x8000]) == bytes(8192)


# Writes $A5 to $6000 and $5A to $7FFF, reads both back into $10 and $11, then waits.
PRG_RAM_PROBE = bytes([
    0xA9, 0xA5, 0x8D, 0x00, 0x60, 0xA9, 0x5A, 0x8D, 0xFF, 0x7F,
    0xAD, 0x00, 0x60, 0x85, 0x10, 0xAD, 0xFF, 0x7F, 0x85, 0x11,
    0x4C, 0x14, 0x80,  # $8014 JMP $8014
])


def nes2(image, prg_ram_shift=0, nvram_shift=0, chr_ram_shift=0, timing=0, console=0):
    """The image with a NES 2.0 header giving these RAM shift counts (64 << n bytes, 0 none)."""
    head = bytearray(image[:16])
    head[7] = (head[7] & 0xF0) | 0x08 | console
    head[10] = prg_ram_shift | nvram_shift << 4
    head[11] = chr_ram_shift
    head[12] = timing
    return bytes(head) + image[16:]


@pytest.mark.parametrize("mapper,prg_units", [(0, 1), (1, 8), (2, 8), (3, 2), (7, 2), (11, 2), (66, 2), (180, 1)])
@pytest.mark.parametrize("header,found", [
    ("iNES", (0xA5, 0x5A)),  # 8 KB of PRG-RAM, as iNES images always had
    ("NES 2.0, 8 KB", (0xA5, 0x5A)),
    ("NES 2.0, none", (0x60, 0x7F)),  # the open bus: the high byte of the address
])
def test_a_program_finds_the_prg_ram_the_header_gives(rom_file, mapper, prg_units, header, found):
    image = ines(prg_units=prg_units, mapper=mapper, program=PRG_RAM_PROBE)
    if header != "iNES":
        image = nes2(image, prg_ram_shift=7 if "8 KB" in header else 0)
    nes = run(rom_file(image=image), frames=2)
    assert (int(nes.cpuMem()[0x10]), int(nes.cpuMem()[0x11])) == found
    if header == "NES 2.0, none":  # nothing was stored: cpuMem shows the open bus too
        assert bytes(nes.cpuMem()[0x6000:0x6002]) == b"\x60\x60"


# Writes 256 bytes ($00-$FF) through $2007 from PPU $0000 on, then waits.
PATTERN_WRITER = bytes([
    0xA9, 0x00, 0x8D, 0x06, 0x20, 0x8D, 0x06, 0x20,  # LDA #0; STA $2006; STA $2006
    0xA2, 0x00,                                      # LDX #0
    0x8E, 0x07, 0x20, 0xE8, 0xD0, 0xFA,              # $800A STX $2007; INX; BNE $800A
    0x4C, 0x10, 0x80,                                # $8010 JMP $8010
])


@pytest.mark.parametrize("chr_units", [1, 0])
def test_pattern_writes_reach_chr_ram_but_never_chr_rom(rom_file, chr_units):
    image = bytearray(ines(chr_units=chr_units, program=PATTERN_WRITER))
    chr_rom = bytes((i * 37 + 11) & 0xFF for i in range(chr_units * 8192))
    image[len(image) - len(chr_rom):] = chr_rom
    nes = run(rom_file(image=bytes(image)), frames=2)
    patterns = bytes(nes.ppuMem()[:0x2000])
    assert patterns == (chr_rom if chr_units else bytes(range(256)) + bytes(0x2000 - 256))
