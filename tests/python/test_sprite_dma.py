"""The sprite DMA halts the CPU: a program that times a mid-frame read from
the end of its $4014 copy sees the screen where the console shows it."""
import pytest

import vintara
from asm import Asm

# Loop cycles from the end of the copy to the $2002 read: 24 x (5 x 207 + 6).
# The sprite-zero hit on line 200 comes about 24,700 cycles after the copy
# ends; without the copy's 513 halted cycles the read would come too early.
OUTER, INNER = 24, 207


def sprite_zero_program(with_dma):
    """Sprite 0 (an opaque tile) at line 200 over an opaque background. Each
    frame: wait for vblank, copy page 2 to OAM (or store elsewhere), wait a
    fixed number of cycles, store $2002 at $10."""
    a = Asm(0xC000)
    a.label("reset")
    a.op("SEI")
    a.op("LDX #", 0xFF)
    a.op("TXS")
    for n in range(2):
        a.label(f"warm{n}")
        a.op("BIT a", 0x2002)
        a.op("BPL", f"warm{n}")
    for address, value in ((0x0200, 199), (0x0201, 1), (0x0202, 0), (0x0203, 128)):
        a.op("LDA #", value)
        a.op("STA a", address)
    a.op("LDA #", 0x20)
    a.op("STA a", 0x2006)
    a.op("LDA #", 0)
    a.op("STA a", 0x2006)
    a.op("LDA #", 1)  # tile 1 in the whole first nametable
    a.op("LDY #", 4)
    a.label("page")
    a.op("LDX #", 0)
    a.label("byte")
    a.op("STA a", 0x2007)
    a.op("INX")
    a.op("BNE", "byte")
    a.op("DEY")
    a.op("BNE", "page")
    a.op("LDA #", 0)
    a.op("STA a", 0x2005)
    a.op("STA a", 0x2005)
    a.op("STA a", 0x2000)
    a.op("LDA #", 0x1E)
    a.op("STA a", 0x2001)
    a.label("frame")
    a.op("BIT a", 0x2002)
    a.op("BPL", "frame")
    a.op("LDA #", 2)
    a.op("STA a", 0x4014 if with_dma else 0x0300)
    a.op("LDY #", OUTER)
    a.label("outer")
    a.op("LDX #", INNER)
    a.label("inner")
    a.op("DEX")
    a.op("BNE", "inner")
    a.op("DEY")
    a.op("BNE", "outer")
    a.op("LDA a", 0x2002)
    a.op("STA zp", 0x10)
    a.op("JMP a", "frame")
    code = a.assemble()
    prg = bytearray(16384)
    prg[:len(code)] = code
    prg[0x3FFA:] = bytes([0x00, 0xC0] * 3)
    chr_rom = bytearray(8192)
    chr_rom[16:32] = b"\xff" * 16  # tile 1: every pixel colour 3
    return bytes([0x4E, 0x45, 0x53, 0x1A, 1, 1, 0, 0]) + bytes(8) + bytes(prg) + bytes(chr_rom)


@pytest.mark.parametrize("with_dma, hit", [(True, True), (False, False)])
def test_a_read_timed_from_the_copy_sees_the_sprite_zero_hit(tmp_path, with_dma, hit):
    path = tmp_path / "dma.nes"
    path.write_bytes(sprite_zero_program(with_dma))
    nes = vintara.NES(str(path))
    for frame in range(1, 8):
        nes.runFrame()
        if frame >= 5:  # the first timed read is in frame 5
            assert bool(nes.cpuMem()[0x10] & 0x40) is hit, frame
