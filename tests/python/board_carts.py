"""Test cartridges for the boards: a program that writes a board's registers
step by step and, after each step, notes what the CPU and the PPU see in every
window: the tag of the PRG piece at $6000, $8000, $A000, $C000 and $E000, the
tag of the CHR piece in each 1 KB of the pattern tables (read through $2007)
and the first byte of each nametable.

Every 1 KB piece of PRG-ROM starts with its number (two bytes, little-endian);
every 1 KB piece of CHR-ROM with its number's low byte and $80 | its high byte.
The program and its vectors sit in every 8 KB PRG bank at $x400-$xFFF, so it
runs on whatever bank a board puts at $E000; $x400-$x4FF holds the bytes 0-255
in order, so that a latch write to $F400 + v meets a ROM byte equal to v (no
bus conflict), or meets a chosen other byte (a bus conflict)."""
from asm import Asm

CODE_OFFSET = 0x1400  # in each 8 KB bank
IDENTITY = 0xF400  # $F400 + v holds v
CODE_ORIGIN = 0xF500
RESULTS = 0x0300
SNAPSHOT_SIZE = 32
DONE = 0x10  # zero-page flag: $5A once every step is noted
POINTER = 0x00  # zero-page pointer to the next snapshot
MARK_A, MARK_B = 0xA1, 0xB2
PRG_WINDOWS = (0x6000, 0x8000, 0xA000, 0xC000, 0xE000)


def header(mapper, prg_kb, chr_kb, flags6=0x00, submapper=None, prg_ram_shift=7):
    """An iNES header, or NES 2.0 when a submapper is given; the NES 2.0 form
    declares 64 << `prg_ram_shift` bytes of PRG-RAM (8 KB, as iNES implies;
    0: none)."""
    flags7 = mapper & 0xF0
    byte8 = byte10 = 0
    if submapper is not None:
        flags7 |= 0x08
        byte8 = submapper << 4
        byte10 = prg_ram_shift
    return bytes([0x4E, 0x45, 0x53, 0x1A, prg_kb // 16, chr_kb // 8,
                  ((mapper & 0x0F) << 4) | (flags6 & 0x0F), flags7, byte8, 0, byte10]) + bytes(5)


def _write(a, write):
    """One entry of a step's writes."""
    kind = write[0]
    if kind == "safe":  # a latch write that meets an equal ROM byte
        a.op("LDA #", write[1])
        a.op("STA a", IDENTITY + write[1])
    elif kind == "conflict":  # value written where the ROM holds another byte
        a.op("LDA #", write[1])
        a.op("STA a", IDENTITY + write[2])
    elif kind == "ppu":  # a byte written through $2007
        _ppu_address(a, write[1])
        a.op("LDA #", write[2])
        a.op("STA a", 0x2007)
    elif kind == "read":  # one read of a register
        a.op("LDA a", write[1])
    elif kind == "ppuread":  # one $2007 read (it fetches the byte at the address)
        _ppu_address(a, write[1])
        a.op("LDA a", 0x2007)
    else:  # (address, value)
        a.op("LDA #", write[1])
        a.op("STA a", write[0])


def _ppu_address(a, address):
    a.op("LDA #", address >> 8)
    a.op("STA a", 0x2006)
    a.op("LDA #", address & 0xFF)
    a.op("STA a", 0x2006)


def _snapshot_routine(a):
    a.label("snapshot")
    a.op("LDY #", 0)
    for address in PRG_WINDOWS:
        for byte in (0, 1):
            a.op("LDA a", address + byte)
            a.op("STA (zp),y", POINTER)
            a.op("INY")
    for slot in range(8):
        _ppu_address(a, slot * 0x400)
        a.op("LDA a", 0x2007)  # the read buffer's old byte
        for _ in (0, 1):
            a.op("LDA a", 0x2007)
            a.op("STA (zp),y", POINTER)
            a.op("INY")
    for table in range(4):
        _ppu_address(a, 0x2000 + table * 0x400)
        a.op("LDA a", 0x2007)
        a.op("LDA a", 0x2007)
        a.op("STA (zp),y", POINTER)
        a.op("INY")
    a.op("LDA zp", POINTER)
    a.op("CLC")
    a.op("ADC #", SNAPSHOT_SIZE)
    a.op("STA zp", POINTER)
    a.op("LDA zp", POINTER + 1)
    a.op("ADC #", 0)
    a.op("STA zp", POINTER + 1)
    a.op("RTS")


# Marks for boards that start with the header's vertical arrangement.
VERTICAL_MARKS = [((), 0x2000, MARK_A), ((), 0x2400, MARK_B)]


def step(writes, prg=None, chr=None, chr_bytes=None, nt=None, ram=None):
    """One step: the writes, then what must be seen. prg/chr: {address: (KB, bank)};
    chr_bytes: {PPU address: byte}; nt: 'ABAB' or bytes; ram: the byte at $6000."""
    return (list(writes), {"prg": prg or {}, "chr": chr or {}, "chr_bytes": chr_bytes or {}, "nt": nt, "ram": ram})


def vrc(lines, base, register):
    """A VRC2/VRC4 register address: `lines` are the CPU address bits wired to
    the chip's A0 and A1."""
    a0, a1 = lines
    return base | (a0 if register & 1 else 0) | (a1 if register & 2 else 0)


def vrc_case(mapper, submapper, lines, vrc2=False, halved=False):
    r = lambda base, register: vrc(lines, base, register)  # noqa: E731
    chr_values = [0x21 + 3 * k for k in range(8)]
    chr_writes = []
    for k, value in enumerate(chr_values):
        base = 0xB000 + (k >> 1) * 0x1000
        chr_writes += [(r(base, 2 * (k & 1)), value & 0x0F), (r(base, 2 * (k & 1) + 1), value >> 4)]
    steps = [
        step([(r(0x8000, 0), 3), (r(0xA000, 0), 5)], prg={0x8000: (8, 3), 0xA000: (8, 5), 0xC000: (8, -2),
                                                          0xE000: (8, -1)}),
        step(chr_writes, chr={k * 0x400: (1, (v >> 1) if halved else v) for k, v in enumerate(chr_values)}),
        step([(r(0x9000, 0), 1)], nt="AABB"),
        step([(r(0x9000, 0), 0)], nt="ABAB"),
    ]
    if not vrc2:
        steps += [
            step([(r(0x9000, 2), 2)], prg={0x8000: (8, -2), 0xC000: (8, 3)}),
            step([(r(0x9000, 2), 0)], prg={0x8000: (8, 3), 0xC000: (8, -2)}),
            step([(r(0x9000, 0), 2)], nt="AAAA"),
            step([(r(0x9000, 0), 3)], nt="BBBB"),
        ]
    case = dict(mapper=mapper, submapper=submapper, prg_kb=256, chr_kb=256, steps=steps,
                marks=[([(r(0x9000, 0), 0)], 0x2000, MARK_A), ([(r(0x9000, 0), 0)], 0x2400, MARK_B)])
    if not vrc2:
        case["irq_setup"] = [(r(0xF000, 0), 0x0), (r(0xF000, 1), 0xE), (r(0xF000, 2), 0x03)]
        case["irq_ack"] = [(r(0xF000, 3), 0)]
    return case


def vrc6_case(mapper):
    """VRC6: the chip's A0 and A1 are the CPU's (24) or swapped (26)."""
    def r(address):
        if mapper == 26:
            return (address & ~3) | ((address & 1) << 1) | ((address >> 1) & 1)
        return address
    chr_writes = [(r(0xD000 + 0x1000 * (k >> 2) + (k & 3)), 0x30 + 5 * k) for k in range(8)]
    return dict(mapper=mapper, prg_kb=256, chr_kb=256,
                marks=[([(r(0xB003), 0x20)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                steps=[step([(0x8000, 3), (0xC000, 9)],
                            prg={0x8000: (16, 3), 0xC000: (8, 9), 0xE000: (8, -1)}),
                       step(chr_writes, chr={k * 0x400: (1, 0x30 + 5 * k) for k in range(8)}),
                       step([(r(0xB003), 0x24)], nt="AABB"),
                       step([(r(0xB003), 0x28)], nt="AAAA"),
                       step([(r(0xB003), 0x2C)], nt="BBBB"),
                       step([(r(0xB003), 0x20)], nt="ABAB")],
                irq_setup=[(0xF000, 0x80), (r(0xF001), 0x07)], irq_ack=[(r(0xF002), 0)])


def vrc7_case(submapper, line):
    """VRC7: `line` is the CPU address bit of the chip's register select."""
    return dict(mapper=85, submapper=submapper, prg_kb=256, chr_kb=256,
                marks=[([(0xE000, 0)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                steps=[step([(0x8000, 3), (0x8000 | line, 4), (0x9000, 5)],
                            prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                       step([(0xA000 + 0x1000 * (k >> 1) + (line if k & 1 else 0), 0x20 + 3 * k) for k in range(8)],
                            chr={k * 0x400: (1, 0x20 + 3 * k) for k in range(8)}),
                       step([(0xE000, 1)], nt="AABB"),
                       step([(0xE000, 2)], nt="AAAA"),
                       step([(0xE000, 3)], nt="BBBB"),
                       step([(0xE000, 0)], nt="ABAB")],
                irq_setup=[(0xE000 | line, 0x80), (0xF000, 0x07)], irq_ack=[(0xF000 | line, 0)])


def chr_ram_tags(select_writes, tag_address, banks):
    """Steps that write tag 0x10 + bank at `tag_address` in every CHR-RAM bank,
    then read them all back."""
    steps = [step(select_writes(bank) + [("ppu", tag_address, 0x10 + bank)]) for bank in range(banks)]
    steps += [step(select_writes(bank), chr_bytes={tag_address: 0x10 + bank}) for bank in range(banks)]
    return steps


def mmc1_serial(address, value):
    """The five writes of an MMC1 serial register: the value's low bits, bit 0 first."""
    return [(address, (value >> bit) & 1) for bit in range(5)]


def one_screen_marks(page_a, page_b):
    """Marks for boards that start one-screen: the writes showing page 0, then page 1."""
    return [(page_a, 0x2000, MARK_A), (page_b, 0x2000, MARK_B)]


BOARD_CASES = {
    "mmc5": dict(mapper=5, prg_kb=128, chr_kb=256,
                 marks=[([(0x5105, 0x44)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                 steps=[step([(0x5100, 3), (0x5114, 0x83), (0x5115, 0x85), (0x5116, 0x86)],
                             prg={0x8000: (8, 3), 0xA000: (8, 5), 0xC000: (8, 6), 0xE000: (8, -1)}),
                        step([(0x5100, 2), (0x5115, 0x84), (0x5116, 0x89)], prg={0x8000: (16, 2), 0xC000: (8, 9)}),
                        step([(0x5100, 1), (0x5115, 0x86)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                        step([(0x5100, 0), (0x5117, 0x87)], prg={0x8000: (32, 1)}),
                        step([(0x5117, 0xFF), (0x5100, 3)], prg={0x8000: (8, 3), 0xE000: (8, -1)}),
                        step([(0x5101, 3)] + [(0x5120 + k, 0x40 + 3 * k) for k in range(8)],
                             chr={k * 0x400: (1, 0x40 + 3 * k) for k in range(8)}),
                        step([(0x5101, 0), (0x5127, 3)], chr={0x0000: (8, 3)}),
                        step([(0x5101, 1), (0x5123, 2), (0x5127, 5)], chr={0x0000: (4, 2), 0x1000: (4, 5)}),
                        step([(0x5101, 2), (0x5121, 1), (0x5123, 2), (0x5125, 3), (0x5127, 4)],
                             chr={0x0000: (2, 1), 0x0800: (2, 2), 0x1000: (2, 3), 0x1800: (2, 4)}),
                        step([(0x5105, 0x50)], nt="AABB"),
                        step([(0x5105, 0x00)], nt="AAAA"),
                        step([(0x5105, 0x55)], nt="BBBB"),
                        # fill mode: every nametable shows the fill tile
                        step([(0x5106, 0x77), (0x5107, 2), (0x5105, 0xFF)], nt=[0x77] * 4),
                        # the extended RAM as a nametable, written by the CPU and through $2007
                        step([(0x5104, 0), (0x5C00, 0x66), (0x5105, 0xAA)], nt=[0x66] * 4),
                        step([("ppu", 0x2400, 0x31)], nt=[0x31] * 4),
                        step([(0x5104, 2)], nt=[0x00] * 4),  # as RAM, the nametable reads zeros
                        step([(0x5105, 0x44), (0x5104, 0)], nt="ABAB"),
                        step([(0x5102, 2), (0x5103, 1), (0x5113, 1), (0x6000, 0x42)], ram=0x42),
                        step([(0x5113, 2)], ram=0x00),
                        step([(0x5113, 1)], ram=0x42),
                        step([(0x5102, 0), (0x6000, 0x99)], ram=0x42)],  # write-protected
                 irq_setup=[(0x5203, 100), (0x5204, 0x80)], irq_ack=[("read", 0x5204)]),
    "namco163": dict(mapper=19, prg_kb=256, chr_kb=256,
                     marks=[([(0xC000, 0xE0), (0xC800, 0xE1), (0xD000, 0xE0), (0xD800, 0xE1)], 0x2000, MARK_A),
                            ((), 0x2400, MARK_B)],
                     steps=[step([(0xE000, 3), (0xE800, 4), (0xF000, 5)],
                                 prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                            step([(0x8000 + 0x800 * k, 0x50 + 7 * k) for k in range(8)],
                                 chr={k * 0x400: (1, 0x50 + 7 * k) for k in range(8)}),
                            step([(0xC800, 0xE0), (0xD000, 0xE1)], nt="AABB"),
                            step([(0xC800, 0xE0), (0xD000, 0xE0), (0xD800, 0xE0)], nt="AAAA"),
                            # CHR-ROM pages as nametables
                            step([(0xC000, 0x05), (0xC800, 0x06), (0xD000, 0x05), (0xD800, 0xE1)],
                                 nt=[0x05, 0x06, 0x05, MARK_B]),
                            step([(0xC000, 0xE0), (0xC800, 0xE1), (0xD000, 0xE0), (0xD800, 0xE1)], nt="ABAB")],
                     irq_setup=[(0x5000, 0x00), (0x5800, 0xF0)], irq_ack=[(0x5000, 0x00), (0x5800, 0xF0)]),
    "vrc7": vrc7_case(None, 0x10),
    "vrc7a": vrc7_case(2, 0x10),
    "vrc7b": vrc7_case(1, 0x08),
    "vrc6": vrc6_case(24),
    "vrc6b": vrc6_case(26),
    "axrom": dict(mapper=7, prg_kb=128, marks=[([(0x8000, 0x00)], 0x2000, MARK_A), ([(0x8000, 0x10)], 0x2000, MARK_B)],
                  steps=[step([(0x8000, 0x00)], prg={0x8000: (32, 0), 0xE000: (8, 3)}, nt="AAAA"),
                         step([(0x8000, 0x13)], prg={0x8000: (32, 3)}, nt="BBBB"),
                         step([(0x8000, 0x02)], prg={0x8000: (32, 2)}, nt="AAAA")]),
    "axrom-conflicts": dict(mapper=7, submapper=2, prg_kb=128,
                            steps=[step([("conflict", 0x13, 0x02)], prg={0x8000: (32, 2)}),
                                   step([("safe", 0x13)], prg={0x8000: (32, 3)})]),
    "uxrom-conflicts": dict(mapper=2, submapper=2, prg_kb=128,
                            steps=[step([("conflict", 0x07, 0x05)], prg={0x8000: (16, 5), 0xC000: (16, -1)})]),
    "cnrom-conflicts": dict(mapper=3, submapper=2, prg_kb=32, chr_kb=32,
                            steps=[step([("conflict", 0x03, 0x02)], chr={0x0000: (8, 2)})]),
    "mmc2": dict(mapper=9, prg_kb=128, chr_kb=128,
                 marks=[([(0xF000, 0)], 0x2000, MARK_A), ([(0xF000, 0)], 0x2400, MARK_B)],
                 steps=[step([(0xA000, 5)], prg={0x8000: (8, 5), 0xA000: (8, -3), 0xC000: (8, -2), 0xE000: (8, -1)}),
                        step([(0xB000, 3), (0xC000, 4), (0xD000, 6), (0xE000, 7)],
                             chr={0x0000: (4, 4), 0x1000: (4, 7)}),
                        step([("ppuread", 0x0FD8)], chr={0x0000: (4, 3), 0x1000: (4, 7)}),
                        step([("ppuread", 0x1FDB)], chr={0x0000: (4, 3), 0x1000: (4, 6)}),
                        step([("ppuread", 0x0FE9)], chr={0x0000: (4, 3)}),  # latch 0 answers to $0FE8 only
                        step([("ppuread", 0x0FE8)], chr={0x0000: (4, 4)}),
                        step([("ppuread", 0x1FEF)], chr={0x1000: (4, 7)}),
                        step([(0xF000, 1)], nt="AABB"),
                        step([(0xF000, 0)], nt="ABAB")]),
    "mmc4": dict(mapper=10, prg_kb=256, chr_kb=128,
                 steps=[step([(0xA000, 3)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                        step([(0xB000, 3), (0xC000, 4), (0xD000, 6), (0xE000, 7)],
                             chr={0x0000: (4, 4), 0x1000: (4, 7)}),
                        step([("ppuread", 0x0FDD)], chr={0x0000: (4, 3)}),
                        step([("ppuread", 0x0FEF)], chr={0x0000: (4, 4)}),
                        step([("ppuread", 0x1FD8)], chr={0x1000: (4, 6)})]),
    "color-dreams": dict(mapper=11, prg_kb=128, chr_kb=128,
                         steps=[step([("safe", 0x21)], prg={0x8000: (32, 1)}, chr={0x0000: (8, 2)}),
                                step([("conflict", 0xFF, 0x32)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 3)})]),
    "cprom": dict(mapper=13, prg_kb=32,
                  steps=[step([("ppu", 0x0000, 0x5A)])]
                  + chr_ram_tags(lambda bank: [("safe", bank)], 0x1000, 4)
                  + [step([("safe", 1)], chr_bytes={0x0000: 0x10, 0x1000: 0x11}),
                     # page 0 shows at $0000 and $1000: a write to one is seen through the other
                     step([("safe", 0), ("ppu", 0x1001, 0x77)], chr_bytes={0x0001: 0x77})]),
    "vrc4a": vrc_case(21, 1, (0x02, 0x04)),
    "vrc4c": vrc_case(21, 2, (0x40, 0x80)),
    "vrc4c-ines": vrc_case(21, None, (0x40, 0x80)),
    "vrc2a": vrc_case(22, None, (0x02, 0x01), vrc2=True, halved=True),
    "vrc4f": vrc_case(23, 1, (0x01, 0x02)),
    "vrc4e": vrc_case(23, 2, (0x04, 0x08)),
    "vrc2b": vrc_case(23, 3, (0x01, 0x02), vrc2=True),
    "vrc4e-ines": vrc_case(23, None, (0x04, 0x08)),
    "vrc4b": vrc_case(25, 1, (0x02, 0x01)),
    "vrc4d": vrc_case(25, 2, (0x08, 0x04)),
    "vrc2c": vrc_case(25, 3, (0x02, 0x01), vrc2=True),
    "vrc4d-ines": vrc_case(25, None, (0x08, 0x04)),
    "action53": dict(mapper=28, prg_kb=256,
                     marks=[([(0x5000, 0x80), (0x8000, 0x02)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                     steps=[step([(0x5000, 0x81), (0x8000, 0x03)], prg={0x8000: (16, 6), 0xC000: (16, 7)}, nt="ABAB"),
                            # 128 KB games, UNROM mode, horizontal: the bank at $C000 is the top half
                            # of the 32 KB bank $81 names (all its bits), not the game's last
                            step([(0x5000, 0x80), (0x8000, 0x2F), (0x5000, 0x81), (0x8000, 0x04), (0x5000, 0x01),
                                  (0x8000, 0x03)], prg={0x8000: (16, 11), 0xC000: (16, 9)}, nt="AABB"),
                            # mode 2: first bank fixed at $8000
                            step([(0x5000, 0x80), (0x8000, 0x2A)], prg={0x8000: (16, 8), 0xC000: (16, 11)}),
                            # 32 KB banks of a 64 KB game
                            step([(0x5000, 0x80), (0x8000, 0x12), (0x5000, 0x01), (0x8000, 0x01)],
                                 prg={0x8000: (16, 10), 0xC000: (16, 11)}),
                            # one-screen: bit 4 of register $00 or $01 picks the page
                            step([(0x5000, 0x80), (0x8000, 0x10), (0x5000, 0x01), (0x8000, 0x10)], nt="BBBB"),
                            step([(0x5000, 0x00), (0x8000, 0x00)], nt="AAAA")]
                     + chr_ram_tags(lambda bank: [(0x5000, 0x00), (0x8000, bank)], 0x0000, 4)),
    # 1 MB: outer banks beyond 256 KB in every game size, and the bits beyond the ROM
    "action53-1m": dict(mapper=28, prg_kb=1024,
                        marks=[([(0x5000, 0x80), (0x8000, 0x02)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                        steps=[# 256 KB game at the end, last bank fixed at $C000
                               step([(0x5000, 0x80), (0x8000, 0x3E), (0x5000, 0x81), (0x8000, 0x1F), (0x5000, 0x01),
                                     (0x8000, 0x05)], prg={0x8000: (16, 0x35), 0xC000: (16, 0x3F)}, nt="ABAB"),
                               # 128 KB game: the inner bank's low 3 bits below the outer bank's
                               step([(0x5000, 0x80), (0x8000, 0x2F), (0x5000, 0x81), (0x8000, 0x15), (0x5000, 0x01),
                                     (0x8000, 0x06)], prg={0x8000: (16, 0x2E), 0xC000: (16, 0x2B)}, nt="AABB"),
                               # the first half of outer bank $15 fixed at $8000
                               step([(0x5000, 0x80), (0x8000, 0x2A)], prg={0x8000: (16, 0x2A), 0xC000: (16, 0x2E)},
                                    nt="ABAB"),
                               # 32 KB banks of a 64 KB game, outer bank $E7 (bits 5-7 beyond 1 MB)
                               step([(0x5000, 0x80), (0x8000, 0x10), (0x5000, 0x81), (0x8000, 0xE7), (0x5000, 0x01),
                                     (0x8000, 0x10)], prg={0x8000: (32, 0x06)}, nt="BBBB"),
                               # 32 KB game: the inner bank is not used
                               step([(0x5000, 0x80), (0x8000, 0x03), (0x5000, 0x01), (0x8000, 0x0F)],
                                    prg={0x8000: (32, 0x07)}, nt="AABB")]),
    "unrom512": dict(mapper=30, prg_kb=256, flags6=0x08,
                     marks=[([(0x8000, 0x00)], 0x2000, MARK_A), ([(0x8000, 0x80)], 0x2000, MARK_B)],
                     steps=[step([(0x8000, 0x05)], prg={0x8000: (16, 5), 0xC000: (16, -1)}, nt="AAAA"),
                            step([(0x8000, 0x85)], nt="BBBB")]
                     + chr_ram_tags(lambda bank: [(0x8000, bank << 5)], 0x1C00, 4)),
    "irem-g101": dict(mapper=32, prg_kb=128, chr_kb=128,
                      marks=[([(0x9000, 0)], 0x2000, MARK_A), ([(0x9000, 0)], 0x2400, MARK_B)],
                      steps=[step([(0x8000, 3), (0xA000, 4)],
                                  prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, -2), 0xE000: (8, -1)}),
                             step([(0x9000, 2)], prg={0x8000: (8, -2), 0xC000: (8, 3)}, nt="ABAB"),
                             step([(0xB000 + k, 0x20 + 3 * k) for k in range(8)],
                                  chr={k * 0x400: (1, 0x20 + 3 * k) for k in range(8)}),
                             step([(0x9000, 1)], prg={0x8000: (8, 3)}, nt="AABB")]),
    "irem-g101-major-league": dict(mapper=32, submapper=1, prg_kb=128, chr_kb=128,
                                   marks=[((), 0x2000, MARK_A)],
                                   steps=[step([(0x9000, 3)], prg={0x8000: (8, 0)}, nt="AAAA")]),
    "taito-tc0190": dict(mapper=33, prg_kb=128, chr_kb=256,
                         steps=[step([(0x8000, 0x03), (0x8001, 0x05)],
                                     prg={0x8000: (8, 3), 0xA000: (8, 5), 0xC000: (8, -2), 0xE000: (8, -1)},
                                     nt="ABAB"),
                                step([(0x8000, 0x43)], nt="AABB"),
                                step([(0x8002, 0x13), (0x8003, 0x24), (0xA000, 0x51), (0xA001, 0x62), (0xA002, 0x73),
                                      (0xA003, 0x84)],
                                     chr={0x0000: (2, 0x13), 0x0800: (2, 0x24), 0x1000: (1, 0x51), 0x1400: (1, 0x62),
                                          0x1800: (1, 0x73), 0x1C00: (1, 0x84)})]),
    "taito-tc0690": dict(mapper=48, prg_kb=128, chr_kb=256,
                         steps=[step([(0x8000, 0x43), (0x8001, 0x05)], prg={0x8000: (8, 3), 0xA000: (8, 5)},
                                     nt="ABAB"),
                                step([(0xE000, 0x40)], nt="AABB"),
                                step([(0x8002, 0x13), (0xA003, 0x84)], chr={0x0000: (2, 0x13), 0x1C00: (1, 0x84)})],
                         irq_setup=[(0xC000, 0xFF - 20), (0xC001, 0), (0xC002, 0)], irq_ack=[(0xC003, 0), (0xC002, 0)]),
    "bnrom": dict(mapper=34, prg_kb=128, steps=[step([(0x8000, 2)], prg={0x8000: (32, 2)})]),
    "nina-001": dict(mapper=34, prg_kb=64, chr_kb=64,
                     steps=[step([(0x7FFD, 1), (0x7FFE, 5), (0x7FFF, 9)], prg={0x8000: (32, 1)},
                                 chr={0x0000: (4, 5), 0x1000: (4, 9)}),
                            step([(0x8000, 0)], prg={0x8000: (32, 1)})]),
    "rambo1": dict(mapper=64, prg_kb=256, chr_kb=256,
                   marks=[([(0xA000, 0)], 0x2000, MARK_A), ([(0xA000, 0)], 0x2400, MARK_B)],
                   steps=[step([(0x8000, 6), (0x8001, 3), (0x8000, 7), (0x8001, 4), (0x8000, 0x0F), (0x8001, 5)],
                               prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                          step([(0x8000, 0x40)], prg={0x8000: (8, 5), 0xA000: (8, 3), 0xC000: (8, 4)}),
                          step([(0x8000, 0), (0x8001, 0x10), (0x8000, 1), (0x8001, 0x20), (0x8000, 8), (0x8001, 0x31),
                                (0x8000, 9), (0x8001, 0x41), (0x8000, 2), (0x8001, 0x50), (0x8000, 5), (0x8001, 0x53)],
                               chr={0x0000: (2, 0x08), 0x0800: (2, 0x10), 0x1000: (1, 0x50), 0x1C00: (1, 0x53)}),
                          step([(0x8000, 0x20)], chr={0x0000: (1, 0x10), 0x0400: (1, 0x31), 0x0800: (1, 0x20),
                                                      0x0C00: (1, 0x41)}),
                          step([(0x8000, 0xA0)], chr={0x1000: (1, 0x10), 0x1400: (1, 0x31), 0x0000: (1, 0x50)}),
                          step([(0xA000, 1)], nt="AABB")],
                   irq_setup=[(0xC000, 20), (0xC001, 0), (0xE001, 0)], irq_ack=[(0xE000, 0), (0xE001, 0)]),
    "irem-h3001": dict(mapper=65, prg_kb=128, chr_kb=128,
                       steps=[step([], prg={0x8000: (8, 0), 0xA000: (8, 1), 0xC000: (8, -2), 0xE000: (8, -1)}),
                              step([(0x8000, 5), (0xA000, 6)], prg={0x8000: (8, 5), 0xA000: (8, 6)}),
                              step([(0x9000, 0x80)], prg={0x8000: (8, -2), 0xC000: (8, 5)}),
                              step([(0xB000 + k, 0x40 + k) for k in range(8)],
                                   chr={k * 0x400: (1, 0x40 + k) for k in range(8)}),
                              step([(0x9001, 0x80)], nt="AABB"),
                              step([(0x9001, 0x40)], nt="AAAA"),
                              step([(0x9001, 0x00)], nt="ABAB")],
                       irq_setup=[(0x9005, 0x10), (0x9006, 0x00), (0x9004, 0), (0x9003, 0x80)],
                       irq_ack=[(0x9004, 0)]),
    "gxrom": dict(mapper=66, prg_kb=128, chr_kb=32,
                  steps=[step([("safe", 0x12)], prg={0x8000: (32, 1)}, chr={0x0000: (8, 2)}),
                         step([("conflict", 0xFF, 0x23)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 3)})]),
    "sunsoft4": dict(mapper=68, prg_kb=128, chr_kb=256,
                     steps=[step([(0xF000, 3)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                            step([(0x8000, 5), (0x9000, 6), (0xA000, 7), (0xB000, 8)],
                                 chr={0x0000: (2, 5), 0x0800: (2, 6), 0x1000: (2, 7), 0x1800: (2, 8)}),
                            step([(0xE000, 1)], nt="AABB"),
                            step([(0xE000, 2)], nt="AAAA"),
                            step([(0xE000, 3)], nt="BBBB"),
                            step([(0xE000, 0)], nt="ABAB"),
                            # nametables from CHR-ROM pages $85 and $86; writes to them are lost
                            step([(0xC000, 0x05), (0xD000, 0x06), (0xE000, 0x10), ("ppu", 0x2000, 0x77)],
                                 nt=[0x85, 0x86, 0x85, 0x86]),
                            step([(0xE000, 0x11)], nt=[0x85, 0x85, 0x86, 0x86]),
                            step([(0xE000, 0x00)], nt="ABAB")]),
    "fme7": dict(mapper=69, prg_kb=256, chr_kb=256,
                 marks=[([(0x8000, 0x0C), (0xA000, 0)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                 steps=[step([(0x8000, 9), (0xA000, 3), (0x8000, 0x0A), (0xA000, 4), (0x8000, 0x0B), (0xA000, 5)],
                             prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                        step([x for k in range(8) for x in ((0x8000, k), (0xA000, 0x60 + k))],
                             chr={k * 0x400: (1, 0x60 + k) for k in range(8)}),
                        step([(0x8000, 8), (0xA000, 7)], prg={0x6000: (8, 7)}),
                        step([(0xA000, 0xC0), (0x6000, 0x42)], ram=0x42),
                        step([(0xA000, 0x02), (0x6000, 0x99)], prg={0x6000: (8, 2)}),  # ROM: the write is lost
                        step([(0xA000, 0xC0)], ram=0x42),
                        step([(0x8000, 0x0C), (0xA000, 1)], nt="AABB"),
                        step([(0xA000, 2)], nt="AAAA"),
                        step([(0xA000, 3)], nt="BBBB"),
                        step([(0xA000, 0)], nt="ABAB")],
                 irq_setup=[(0x8000, 0x0E), (0xA000, 0x00), (0x8000, 0x0F), (0xA000, 0x20), (0x8000, 0x0D),
                            (0xA000, 0x81)],
                 irq_ack=[(0x8000, 0x0D), (0xA000, 0x00), (0x8000, 0x0F), (0xA000, 0x20), (0x8000, 0x0D),
                          (0xA000, 0x81)]),
    "camerica": dict(mapper=71, prg_kb=256, marks=[((), 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                     steps=[step([(0xC000, 5)], prg={0x8000: (16, 5), 0xC000: (16, -1)}, nt="ABAB"),
                            step([(0x8000, 0x10)], nt="ABAB"),  # $8000-$8FFF only on the BF9097 (submapper 1)
                            step([(0x9000, 0x10)], nt="BBBB"),
                            step([(0x9000, 0x00)], nt="AAAA")]),
    "camerica-bf9097": dict(mapper=71, submapper=1, prg_kb=128, marks=[((), 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                            steps=[step([(0x8000, 0x10)], nt="BBBB")]),
    "vrc3": dict(mapper=73, prg_kb=128, steps=[step([(0xF000, 3)], prg={0x8000: (16, 3), 0xC000: (16, -1)})],
                 irq_setup=[(0x8000, 0x0), (0x9000, 0x0), (0xA000, 0xF), (0xB000, 0xF), (0xC000, 0x03)],
                 irq_ack=[(0xD000, 0)]),
    "vrc1": dict(mapper=75, prg_kb=128, chr_kb=128,
                 steps=[step([(0x8000, 1), (0xA000, 2), (0xC000, 3)],
                             prg={0x8000: (8, 1), 0xA000: (8, 2), 0xC000: (8, 3), 0xE000: (8, -1)}),
                        step([(0xE000, 5), (0xF000, 0x0A), (0x9000, 0x06)], chr={0x0000: (4, 21), 0x1000: (4, 26)},
                             nt="ABAB"),
                        step([(0x9000, 0x01)], chr={0x0000: (4, 5), 0x1000: (4, 10)}, nt="AABB")]),
    "nina-03-06": dict(mapper=79, prg_kb=64, chr_kb=64,
                       steps=[step([(0x4100, 0x0B)], prg={0x8000: (32, 1)}, chr={0x0000: (8, 3)}),
                              step([(0x4200, 0x02)], chr={0x0000: (8, 3)}),  # not the register
                              step([(0x5100, 0x02)], prg={0x8000: (32, 0)}, chr={0x0000: (8, 2)})]),
    "jaleco87": dict(mapper=87, prg_kb=32, chr_kb=32,
                     steps=[step([(0x6000, 1)], chr={0x0000: (8, 2)}), step([(0x7FFF, 2)], chr={0x0000: (8, 1)}),
                            step([(0x6000, 3)], chr={0x0000: (8, 3)})]),
    "un1rom": dict(mapper=94, prg_kb=128,
                   steps=[step([("safe", 0x0C)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                          step([("conflict", 0xFF, 0x14)], prg={0x8000: (16, 5)})]),
    "txsrom": dict(mapper=118, prg_kb=128, chr_kb=256,
                   marks=[([(0x8000, 0), (0x8001, 0x00), (0x8000, 1), (0x8001, 0x80)], 0x2000, MARK_A),
                          ((), 0x2800, MARK_B)],
                   steps=[step([(0x8000, 0), (0x8001, 0x80), (0x8000, 1), (0x8001, 0x02)], nt="BBAA",
                               chr={0x0000: (2, 0x40), 0x0800: (2, 0x01)}),
                          step([(0xA000, 1)], nt="BBAA"),  # no mirroring register
                          step([(0x8000, 0x82), (0x8001, 0x85), (0x8000, 0x83), (0x8001, 0x06), (0x8000, 0x84),
                                (0x8001, 0x87), (0x8000, 0x85), (0x8001, 0x08)], nt="BABA",
                               chr={0x0000: (1, 0x85), 0x0400: (1, 0x06)}),
                          step([(0x8000, 0x06), (0x8001, 0x03)], prg={0x8000: (8, 3), 0xC000: (8, -2)})],
                   irq_setup=[(0xC000, 20), (0xC001, 0), (0xE001, 0)], irq_ack=[(0xE000, 0), (0xE001, 0)]),
    "tqrom": dict(mapper=119, prg_kb=128, chr_kb=64,
                  steps=[step([(0x8000, 2), (0x8001, 0x40), ("ppu", 0x1000, 0x5A)], chr_bytes={0x1000: 0x5A}),
                         step([(0x8000, 3), (0x8001, 0x41), ("ppu", 0x1400, 0x5B)], chr_bytes={0x1400: 0x5B}),
                         step([(0x8000, 2), (0x8001, 0x05)], chr={0x1000: (1, 5)}, chr_bytes={0x1400: 0x5B}),
                         step([(0x8000, 4), (0x8001, 0x40)], chr_bytes={0x1800: 0x5A}),
                         # CHR inversion carries the RAM pages to the other pattern table
                         step([(0x8000, 0x80)], chr_bytes={0x0400: 0x5B, 0x0800: 0x5A}, chr={0x0000: (1, 5)}),
                         step([(0x8000, 0x86), (0x8001, 0x03)], prg={0x8000: (8, 3), 0xE000: (8, -1)})],
                  irq_setup=[(0xC000, 20), (0xC001, 0), (0xE001, 0)], irq_ack=[(0xE000, 0), (0xE001, 0)]),
    "jaleco140": dict(mapper=140, prg_kb=128, chr_kb=128,
                      steps=[step([(0x6000, 0x23)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 3)})]),
    "unrom180": dict(mapper=180, prg_kb=128,
                     steps=[step([("safe", 5)], prg={0x8000: (16, 0), 0xC000: (16, 5)}),
                            step([("conflict", 0xFF, 0x03)], prg={0xC000: (16, 3)})]),
    "sunsoft1": dict(mapper=184, prg_kb=32, chr_kb=32,
                     steps=[step([(0x6000, 0x53)], chr={0x0000: (4, 3), 0x1000: (4, 5)})]),
    "cnrom185": dict(mapper=185, prg_kb=32, chr_kb=8,
                     steps=[step([], chr={0x0400: (8, 0)}),
                            step([("safe", 0x13)], chr_bytes={0x0400: 0x00, 0x0401: 0x01}),
                            step([("safe", 0x21)], chr={0x0400: (1, 1)})]),
    "cnrom185-submapper5": dict(mapper=185, submapper=5, prg_kb=32, chr_kb=8,
                                steps=[step([("safe", 0x10)], chr_bytes={0x0400: 0x00}),
                                       step([("safe", 0x11)], chr={0x0400: (1, 1)})]),
    "namco108": dict(mapper=206, prg_kb=128, chr_kb=64,
                     steps=[step([(0x8000, 6), (0x8001, 3), (0x8000, 7), (0x8001, 4)],
                                 prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, -2), 0xE000: (8, -1)}),
                            step([(0x8000, 0), (0x8001, 0x0A), (0x8000, 2), (0x8001, 0x0C)],
                                 chr={0x0000: (2, 5), 0x1000: (1, 12)}),
                            step([(0xA000, 1), (0x8000, 0x46)], prg={0x8000: (8, 3)})]),  # no modes

    # Multicarts and unlicensed boards
    "k1029": dict(mapper=15, prg_kb=256,
                  steps=[step([(0x8000, 0x05)], prg={0x8000: (16, 4), 0xC000: (16, 5)}, nt="ABAB"),  # NROM-256
                         step([(0x8001, 0x42)], prg={0x8000: (16, 2), 0xC000: (16, 7)}, nt="AABB"),  # UNROM
                         step([(0x8002, 0x83)], prg={a: (8, 7) for a in (0x8000, 0xA000, 0xC000, 0xE000)},
                              nt="ABAB"),  # one 8 KB half in all four windows
                         step([(0x8003, 0x09)], prg={0x8000: (16, 9), 0xC000: (16, 9)})]),  # NROM-128
    "caltron": dict(mapper=41, prg_kb=256, chr_kb=128,
                    steps=[step([(0x6024, 0x00)], prg={0x8000: (32, 4)}, chr={0x0000: (8, 0)}, nt="AABB"),
                           step([("safe", 3)], chr={0x0000: (8, 3)}),
                           step([(0x601C, 0x00)], prg={0x8000: (32, 4)}, chr={0x0000: (8, 15)}, nt="ABAB"),
                           step([("conflict", 0x03, 0x01)], chr={0x0000: (8, 13)}),  # the ROM drives the bus
                           step([(0x6003, 0x00), ("safe", 2)], prg={0x8000: (32, 3)}, chr={0x0000: (8, 1)}),
                           step([(0x6800, 0x00)], prg={0x8000: (32, 3)})]),  # $6800 is not the register
    "rumble-station": dict(mapper=46, prg_kb=256, chr_kb=256,
                           steps=[step([(0x6000, 0x21)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 16)}),
                                  step([(0x8000, 0x31)], prg={0x8000: (32, 3)}, chr={0x0000: (8, 19)}),
                                  step([(0x7FFF, 0x13)], prg={0x8000: (32, 7)}, chr={0x0000: (8, 11)})]),
    "gk-multicart": dict(mapper=57, prg_kb=128, chr_kb=128,
                         steps=[step([(0x8800, 0x4B)], prg={0x8000: (16, 2), 0xC000: (16, 2)}, chr={0x0000: (8, 0)},
                                     nt="AABB"),
                                step([(0x8000, 0x42)], chr={0x0000: (8, 10)}),   # CNROM mode: $8000's low bits
                                step([(0x8000, 0xC0)], chr={0x0000: (8, 11)}),   # NROM mode: $8800's
                                step([(0x8FFF, 0xF4)], prg={0x8000: (32, 3)}, chr={0x0000: (8, 12)}, nt="ABAB"),
                                step([(0x8700, 0x00)], chr={0x0000: (8, 4)})]),  # A11 clear: $8000
    "nrom-multicart": dict(mapper=58, prg_kb=128, chr_kb=64,
                           steps=[step([(0x805D, 0x00)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, chr={0x0000: (8, 3)},
                                       nt="ABAB"),
                                  step([(0x80A3, 0x00)], prg={0x8000: (32, 1)}, chr={0x0000: (8, 4)}, nt="AABB")]),
    "magic-dragon": dict(mapper=107, prg_kb=128, chr_kb=128,
                         steps=[step([(0x8000, 0x0B)], prg={0x8000: (32, 5)}, chr={0x0000: (8, 11)})]),
    "ntdec112": dict(mapper=112, prg_kb=128, chr_kb=128,
                     steps=[step([(0x8000, 0), (0xA000, 3), (0x8000, 1), (0xA000, 4)],
                                 prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, -2), 0xE000: (8, -1)}),
                            step([(0x8000, 2), (0xA000, 0x0A), (0x8000, 3), (0xA000, 0x0E), (0x8000, 4), (0xA000, 0x20),
                                  (0x8000, 7), (0xA000, 0x23)],
                                 chr={0x0000: (2, 5), 0x0800: (2, 7), 0x1000: (1, 0x20), 0x1C00: (1, 0x23)}),
                            step([(0xE000, 1)], nt="AABB"),
                            step([(0xE000, 0)], nt="ABAB")]),
    "hes-ntd8": dict(mapper=113, prg_kb=256, chr_kb=128,
                     steps=[step([(0x4100, 0x5B)], prg={0x8000: (32, 3)}, chr={0x0000: (8, 11)}, nt="AABB"),
                            step([(0x4200, 0x80)], prg={0x8000: (32, 3)}, nt="AABB"),  # address bit 8 clear
                            step([(0x5F00, 0x80)], prg={0x8000: (32, 0)}, chr={0x0000: (8, 0)}, nt="ABAB")]),
    "nrom128-multicart": dict(mapper=200, prg_kb=128, chr_kb=64,
                              steps=[step([(0x8005, 0)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, chr={0x0000: (8, 5)},
                                          nt="ABAB"),
                                     step([(0x800B, 0)], prg={0x8000: (16, 11), 0xC000: (16, 11)},
                                          chr={0x0000: (8, 11)}, nt="AABB")]),
    "nrom128-multicart-submapper1": dict(mapper=200, submapper=1, prg_kb=128, chr_kb=64,
                                         steps=[step([(0x8006, 0)], prg={0x8000: (16, 6), 0xC000: (16, 6)},
                                                     chr={0x0000: (8, 6)}, nt="AABB"),
                                                step([(0x800B, 0)], prg={0x8000: (16, 3)}, nt="ABAB")]),
    "nrom256-multicart": dict(mapper=201, prg_kb=128, chr_kb=32,
                              steps=[step([(0x8002, 0)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 2)})]),
    "multicart150": dict(mapper=202, prg_kb=128, chr_kb=64,
                         steps=[step([(0x8006, 0)], prg={0x8000: (16, 3), 0xC000: (16, 3)}, chr={0x0000: (8, 3)},
                                     nt="ABAB"),
                                step([(0x8009, 0)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 4)}, nt="AABB")]),
    "multicart35": dict(mapper=203, prg_kb=128, chr_kb=32,
                        steps=[step([(0x8000, 0x16)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, chr={0x0000: (8, 2)})]),
    "multicart64": dict(mapper=225, prg_kb=1024, chr_kb=512,
                        steps=[step([(0x9147, 0)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, chr={0x0000: (8, 7)},
                                    nt="ABAB"),
                               step([(0xA261, 0)], prg={0x8000: (32, 4)}, chr={0x0000: (8, 33)}, nt="AABB")]),
    "multicart76": dict(mapper=226, prg_kb=1024,
                        steps=[step([(0x8000, 0x25)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, nt="AABB"),
                               step([(0x8000, 0xC4)], prg={0x8000: (32, 18)}, nt="ABAB")]),
    "multicart1200": dict(mapper=227, prg_kb=1024,
                          steps=[step([(0x80F4, 0)], prg={0x8000: (16, 29), 0xC000: (16, 29)}, nt="ABAB"),
                                 step([(0x819B, 0)], prg={0x8000: (32, 19)}, nt="AABB"),
                                 step([(0x822C, 0)], prg={0x8000: (16, 11), 0xC000: (16, 15)}, nt="ABAB"),
                                 step([(0x802C, 0)], prg={0x8000: (16, 11), 0xC000: (16, 8)}),
                                 step([(0x8081, 0)], prg={0x8000: (32, 0)}),
                                 # NROM mode write-protects the CHR-RAM of a multicart; UNROM mode does not
                                 step([("ppu", 0x0400, 0x5A)], chr_bytes={0x0400: 0x00}),
                                 step([(0x8000, 0), ("ppu", 0x0400, 0x5A)], chr_bytes={0x0400: 0x5A})]),
    "wai-xing-zhan-shi": dict(mapper=242, prg_kb=512, flags6=0x03,  # with a battery: a single game
                              steps=[step([(0x819B, 0)], prg={0x8000: (32, 3)}, nt="AABB"),  # A8 is no bank bit
                                     step([(0x826C, 0)], prg={0x8000: (16, 27), 0xC000: (16, 31)}),
                                     # a single game (with a battery) leaves its CHR-RAM writable in NROM mode
                                     step([(0x8081, 0), ("ppu", 0x0400, 0x5A)], chr_bytes={0x0400: 0x5A})]),
    "multicart31": dict(mapper=229, prg_kb=512, chr_kb=256,
                        steps=[step([(0x8000, 0)], prg={0x8000: (16, 0), 0xC000: (16, 1)}, chr={0x0000: (8, 0)},
                                    nt="ABAB"),
                               step([(0x8033, 0)], prg={0x8000: (16, 19), 0xC000: (16, 19)}, chr={0x0000: (8, 19)},
                                    nt="AABB")]),
    "multicart20": dict(mapper=231, prg_kb=512,
                        steps=[step([(0x80AA, 0)], prg={0x8000: (16, 10), 0xC000: (16, 11)}, nt="AABB"),
                               step([(0x800C, 0)], prg={0x8000: (16, 12), 0xC000: (16, 12)}, nt="ABAB")]),
    "multicart42": dict(mapper=233, prg_kb=1024,
                        steps=[step([(0x8000, 0x25)], prg={0x8000: (16, 5), 0xC000: (16, 5)}, nt="AAAB"),
                               step([(0x8000, 0x46)], prg={0x8000: (32, 3)}, nt="ABAB"),
                               step([(0x8000, 0x9F)], prg={0x8000: (32, 15)}, nt="AABB"),
                               step([(0x8000, 0xC0)], prg={0x8000: (32, 0)}, nt="BBBB")]),
    "mapper240": dict(mapper=240, prg_kb=256, chr_kb=128,
                      steps=[step([(0x4020, 0x35)], prg={0x8000: (32, 3)}, chr={0x0000: (8, 5)}),
                             step([(0x5FFF, 0x72)], prg={0x8000: (32, 7)}, chr={0x0000: (8, 2)}),
                             step([(0x6000, 0x42), (0x8000, 0x11)], prg={0x8000: (32, 7)}, ram=0x42)]),
    "bxrom-wram": dict(mapper=241, prg_kb=256,
                       steps=[step([(0x8000, 5)], prg={0x8000: (32, 5)}),
                              step([("conflict", 0x06, 0x02)], prg={0x8000: (32, 6)}),  # no bus conflicts
                              step([(0x6000, 0x24)], ram=0x24)]),
    "sachen-sa020a": dict(mapper=243, prg_kb=128, chr_kb=128,
                          steps=[step([(0x4100, 5), (0x4101, 2)], prg={0x8000: (32, 2)}),
                                 step([(0x4100, 2), (0x4101, 1), (0x4100, 4), (0x4101, 1), (0x4100, 6), (0x4101, 2)],
                                      chr={0x0000: (8, 11)}),
                                 step([(0x4100, 7), (0x4101, 0)], nt="AAAB"),
                                 step([(0x4101, 2)], nt="AABB"),
                                 step([(0x4101, 4)], nt="ABAB"),
                                 step([(0x4101, 6)], nt="BBBB"),
                                 step([(0x4300, 5), (0x4101, 1)], prg={0x8000: (32, 1)}, nt="BBBB"),  # mask $C101
                                 step([(0x4101, 0)], prg={0x8000: (32, 0)})]),
    "waixing-f003": dict(mapper=245, prg_kb=1024,
                         steps=[step([(0x8000, 6), (0x8001, 3), (0x8000, 7), (0x8001, 4)],
                                     prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 62), 0xE000: (8, 63)}),
                                # bit 1 of R0: the second 512 KB, fixed banks included
                                step([(0x8000, 0), (0x8001, 2)],
                                     prg={0x8000: (8, 67), 0xA000: (8, 68), 0xC000: (8, 126), 0xE000: (8, 127)}),
                                step([(0x8000, 0x46)], prg={0x8000: (8, 126), 0xC000: (8, 67)}),
                                # the CHR-RAM is not banked, nor flipped by $8000 bit 7 (R2 picks the half then)
                                step([(0x8000, 0x00), ("ppu", 0x0400, 0x5A), (0x8000, 0x80)],
                                     prg={0x8000: (8, 3), 0xE000: (8, 63)}, chr_bytes={0x0400: 0x5A, 0x1400: 0x00}),
                                step([(0x8000, 0x82), (0x8001, 0x02)], prg={0x8000: (8, 67)}, chr_bytes={0x0400: 0x5A})],
                         irq_setup=[(0xC000, 20), (0xC001, 0), (0xE001, 0)], irq_ack=[(0xE000, 0), (0xE001, 0)]),
    "fong-shen-bang": dict(mapper=246, prg_kb=512, chr_kb=256,
                           steps=[step([(0x6000, 3), (0x6001, 4), (0x6002, 5)],
                                       prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                                  step([(0x6004, 9), (0x6007, 0x21)], chr={0x0000: (2, 9), 0x1800: (2, 0x21)}),
                                  step([(0x601B, 0x07)], prg={0xE000: (8, 7)}),  # $6008-$601F repeat the registers
                                  step([(0x6020, 0x01)], prg={0x8000: (8, 3)})]),
    # Homebrew. Magic Floor: CIRAM is the pattern memory, its page line on A10, A11, A12 or A13.
    "magic-floor-a10": dict(mapper=218, prg_kb=32, flags6=0x01,
                            steps=[step([], nt="ABAB", chr_bytes={0x0000: MARK_A, 0x0400: MARK_B, 0x0800: MARK_A,
                                                                  0x1C00: MARK_B}),
                                   step([("ppu", 0x0C01, 0x77)], chr_bytes={0x0401: 0x77, 0x1401: 0x77, 0x0001: 0x00}),
                                   step([("ppu", 0x2001, 0x66)], chr_bytes={0x0001: 0x66, 0x1801: 0x66})]),
    "magic-floor-a11": dict(mapper=218, prg_kb=32, flags6=0x00,
                            marks=[((), 0x2000, MARK_A), ((), 0x2800, MARK_B)],
                            steps=[step([], nt="AABB", chr_bytes={0x0000: MARK_A, 0x0400: MARK_A, 0x0800: MARK_B,
                                                                  0x0C00: MARK_B, 0x1000: MARK_A, 0x1800: MARK_B}),
                                   step([("ppu", 0x1C01, 0x55)], chr_bytes={0x0801: 0x55, 0x0001: 0x00})]),
    "magic-floor-a12": dict(mapper=218, prg_kb=32, flags6=0x08,
                            marks=[((), 0x2000, MARK_A), ((), 0x1000, MARK_B)],
                            steps=[step([], nt="AAAA", chr_bytes={0x0000: MARK_A, 0x0C00: MARK_A, 0x1000: MARK_B,
                                                                  0x1C00: MARK_B})]),
    "magic-floor-a13": dict(mapper=218, prg_kb=32, flags6=0x09,
                            marks=[((), 0x2000, MARK_A), ((), 0x0000, MARK_B)],
                            steps=[step([], nt="AAAA", chr_bytes={0x0000: MARK_B, 0x1C00: MARK_B}),
                                   step([("ppu", 0x1C01, 0x66)], chr_bytes={0x0001: 0x66, 0x1001: 0x66})]),
    # GTROM: the register at $5000/$7000; the flash's byte program (A0 = CPU $D555 and $AAAA with bank 3 shown:
    # chip addresses $1D555 and $1AAAA, compared in their low 15 bits); the two nametable pages.
    "gtrom": dict(mapper=111, prg_kb=512, flags6=0x09,
                  steps=[step([(0x5000, 0x03)], prg={0x8000: (32, 3)}),
                         step([(0x7FFF, 0x05)], prg={0x8000: (32, 5)}),
                         step([(0x6000, 0x01), (0x4FFF, 0x01)], prg={0x8000: (32, 5)}),  # not the register
                         step([(0x5000, 0x03), (0xD555, 0xAA), (0xAAAA, 0x55), (0xD555, 0xA0), (0x8000, 0x40)],
                              prg={0x8000: (32, 2)}),  # tag $60 programmed with $40
                         step([(0xD555, 0xAA), (0xAAAA, 0x55), (0xD555, 0xA0), (0x8000, 0xFF)],
                              prg={0x8000: (32, 2)}),  # a program never sets bits
                         step([(0x5000, 0x07), (0xD555, 0xAA), (0xAAAB, 0x55), (0xD555, 0xA0), (0x8000, 0x40)],
                              prg={0x8000: (32, 7)}),  # a wrong command address: no program
                         step([(0x5000, 0x03)], prg={0x8000: (32, 2)}),
                         # nametable page 1: four nametables of its own
                         step([(0x5000, 0x20), ("ppu", 0x2800, 0x31)], nt=[0x00, 0x00, 0x31, 0x00]),
                         step([(0x5000, 0x00)], nt=[MARK_A, MARK_B, 0x00, 0x00]),
                         step([(0x5000, 0x20)], nt=[0x00, 0x00, 0x31, 0x00])]
                  + chr_ram_tags(lambda bank: [(0x5000, bank << 4)], 0x1C00, 2)),
    "nsf-board": dict(mapper=31, prg_kb=256,
                      steps=[step([], prg={0x8000: (4, 0), 0xA000: (4, 2), 0xC000: (4, 4), 0xE000: (4, 6)}),
                             step([(0x5FF8, 9), (0x5FFA, 0x11), (0x5FFC, 0x20), (0x5FFE, 0x31)],
                                  prg={0x8000: (4, 9), 0xA000: (4, 0x11), 0xC000: (4, 0x20), 0xE000: (4, 0x31)}),
                             step([(0x5000, 0x0C), (0x4FF8, 0x01)], prg={0x8000: (4, 0x0C)})]),
    "bandai-70": dict(mapper=70, prg_kb=128, chr_kb=128,
                      steps=[step([("safe", 0x35)], prg={0x8000: (16, 3), 0xC000: (16, -1)}, chr={0x0000: (8, 5)}),
                             step([("conflict", 0xFF, 0x21)], prg={0x8000: (16, 2)}, chr={0x0000: (8, 1)}),
                             step([("safe", 0xF0)], prg={0x8000: (16, 15)}, chr={0x0000: (8, 0)})]),
    "bandai-152": dict(mapper=152, prg_kb=128, chr_kb=128,
                       marks=one_screen_marks([("safe", 0x00)], [("safe", 0x80)]),
                       steps=[step([("safe", 0xB5)], prg={0x8000: (16, 3), 0xC000: (16, -1)}, chr={0x0000: (8, 5)},
                                   nt="BBBB"),
                              step([("safe", 0x12)], prg={0x8000: (16, 1)}, chr={0x0000: (8, 2)}, nt="AAAA"),
                              step([("conflict", 0xFF, 0x84)], prg={0x8000: (16, 0)}, nt="BBBB")]),
    "jaleco-jf17": dict(mapper=72, prg_kb=128, chr_kb=128,
                        steps=[step([("safe", 0x00), ("safe", 0x83)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                               # bit 7 held: no rising edge, the bank stays
                               step([("safe", 0x85)], prg={0x8000: (16, 3)}, chr={0x0000: (8, 0)}),
                               step([("safe", 0x45)], prg={0x8000: (16, 3)}, chr={0x0000: (8, 5)}),
                               step([("safe", 0x46)], chr={0x0000: (8, 5)}),
                               step([("safe", 0x06), ("safe", 0xC6)], prg={0x8000: (16, 6)}, chr={0x0000: (8, 6)}),
                               # the ROM's byte takes part: $82 latches, bit 7 rises alone
                               step([("safe", 0x00), ("conflict", 0xC7, 0x82)], prg={0x8000: (16, 2)},
                                    chr={0x0000: (8, 6)})]),
    "jaleco-jf19": dict(mapper=92, prg_kb=256, chr_kb=128,
                        steps=[step([("safe", 0x00), ("safe", 0x8B)], prg={0x8000: (16, 0), 0xC000: (16, 11)}),
                               step([("safe", 0x0B), ("safe", 0x4B)], prg={0xC000: (16, 11)}, chr={0x0000: (8, 11)})]),
    "jaleco-jf13": dict(mapper=86, prg_kb=128, chr_kb=64,
                        steps=[step([(0x6000, 0x21)], prg={0x8000: (32, 2)}, chr={0x0000: (8, 1)}),
                               step([(0x6FFF, 0x42)], prg={0x8000: (32, 0)}, chr={0x0000: (8, 6)}),
                               step([(0x7000, 0x13)], prg={0x8000: (32, 0)}, chr={0x0000: (8, 6)})]),  # the speech port
    "irem-77": dict(mapper=77, prg_kb=128, chr_kb=32,
                    steps=[step([("safe", 0x31)], prg={0x8000: (32, 1)}, chr={0x0000: (2, 3)}),
                           step([("ppu", 0x0800, 0x5A), ("ppu", 0x1C01, 0x6B)],
                                chr_bytes={0x0800: 0x5A, 0x1C01: 0x6B}),
                           # the RAM keeps its bytes while the ROM bank changes
                           step([("safe", 0x52)], prg={0x8000: (32, 2)}, chr={0x0000: (2, 5)},
                                chr_bytes={0x0800: 0x5A, 0x1C01: 0x6B}),
                           # four nametables
                           step([("ppu", 0x2800, 0x11), ("ppu", 0x2C00, 0x22)], nt=[MARK_A, MARK_B, 0x11, 0x22])]),
    "irem-78-cosmo-carrier": dict(mapper=78, submapper=1, prg_kb=128, chr_kb=128,
                                  marks=one_screen_marks([("safe", 0x00)], [("safe", 0x08)]),
                                  steps=[step([("safe", 0x53)], prg={0x8000: (16, 3), 0xC000: (16, -1)},
                                              chr={0x0000: (8, 5)}, nt="AAAA"),
                                         step([("safe", 0x0B)], prg={0x8000: (16, 3)}, nt="BBBB")]),
    "irem-78-holy-diver": dict(mapper=78, submapper=3, prg_kb=128, chr_kb=128,
                               steps=[step([("safe", 0x08)], nt="ABAB"),
                                      step([("safe", 0x21)], prg={0x8000: (16, 1)}, chr={0x0000: (8, 2)}, nt="AABB")]),
    # iNES: the four-screen bit names Holy Diver's wiring, its absence Cosmo Carrier's
    "irem-78-holy-diver-ines": dict(mapper=78, prg_kb=128, chr_kb=128, flags6=0x09,
                                    marks=[([("safe", 0x08)], 0x2000, MARK_A), ([("safe", 0x08)], 0x2400, MARK_B)],
                                    steps=[step([("safe", 0x00)], nt="AABB"), step([("safe", 0x08)], nt="ABAB")]),
    "irem-78-cosmo-carrier-ines": dict(mapper=78, prg_kb=128, chr_kb=128,
                                       marks=one_screen_marks([("safe", 0x00)], [("safe", 0x08)]),
                                       steps=[step([("safe", 0x08)], nt="BBBB"), step([("safe", 0x00)], nt="AAAA")]),
    "taito-x1-005": dict(mapper=80, prg_kb=128, chr_kb=256,
                         marks=[([(0x7EF6, 1)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                         steps=[step([(0x7EFA, 3), (0x7EFC, 4), (0x7EFE, 5)],
                                     prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                                step([(0x7EFB, 6), (0x7EFD, 7), (0x7EFF, 8)],
                                     prg={0x8000: (8, 6), 0xA000: (8, 7), 0xC000: (8, 8)}),
                                step([(0x7EF0, 0x21), (0x7EF1, 0x44), (0x7EF2, 0x50), (0x7EF3, 0x51), (0x7EF4, 0x62),
                                      (0x7EF5, 0x73)],
                                     chr={0x0000: (2, 0x10), 0x0800: (2, 0x22), 0x1000: (1, 0x50), 0x1400: (1, 0x51),
                                          0x1800: (1, 0x62), 0x1C00: (1, 0x73)}),
                                step([(0x7EF6, 0)], nt="AABB"),
                                step([(0x7EF7, 1)], nt="ABAB")]),
    "taito-x1-005-207": dict(mapper=207, prg_kb=128, chr_kb=256,
                             marks=[([(0x7EF0, 0x00), (0x7EF1, 0x80)], 0x2000, MARK_A), ((), 0x2800, MARK_B)],
                             steps=[step([(0x7EF0, 0x80), (0x7EF1, 0x00)], chr={0x0000: (2, 0), 0x0800: (2, 0)},
                                         nt="BBAA"),
                                    step([(0x7EF0, 0x84), (0x7EF1, 0x86)], chr={0x0000: (2, 2), 0x0800: (2, 3)},
                                         nt="BBBB"),
                                    step([(0x7EF6, 0)], nt="BBBB"),  # no mirroring register
                                    step([(0x7EF0, 0x04)], nt="AABB")]),
    "taito-x1-017": dict(mapper=82, prg_kb=128, chr_kb=256,
                         marks=[([(0x7EF6, 1)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                         steps=[step([(0x7EFA, 3 << 2), (0x7EFB, 4 << 2), (0x7EFC, 5 << 2)],
                                     prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}),
                                step([(0x7EF0, 0x20), (0x7EF1, 0x42), (0x7EF2, 0x50), (0x7EF3, 0x51), (0x7EF4, 0x62),
                                      (0x7EF5, 0x73)],
                                     chr={0x0000: (2, 0x10), 0x0800: (2, 0x21), 0x1000: (1, 0x50), 0x1400: (1, 0x51),
                                          0x1800: (1, 0x62), 0x1C00: (1, 0x73)}),
                                # bit 1: the 2 KB banks at $1000, the 1 KB banks at $0000
                                step([(0x7EF6, 3)], chr={0x1000: (2, 0x10), 0x1800: (2, 0x21), 0x0000: (1, 0x50),
                                                         0x0C00: (1, 0x73)}, nt="ABAB"),
                                step([(0x7EF6, 0)], chr={0x0000: (2, 0x10)}, nt="AABB"),
                                step([(0x7EF7, 0xCA), (0x6000, 0x42)], ram=0x42),
                                step([(0x7EF7, 0x00), (0x6000, 0x99)], ram=0x60),  # locked: open bus, the write lost
                                step([(0x7EF7, 0xCA)], ram=0x42)]),
    "namco-3446": dict(mapper=76, prg_kb=128, chr_kb=128,
                       steps=[step([(0x8000, 6), (0x8001, 3), (0x8000, 7), (0x8001, 4)],
                                   prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, -2), 0xE000: (8, -1)}),
                              step([(0x8000, 2), (0x8001, 5), (0x8000, 3), (0x8001, 6), (0x8000, 4), (0x8001, 0x27),
                                    (0x8000, 5), (0x8001, 0x38)],
                                   chr={0x0000: (2, 5), 0x0800: (2, 6), 0x1000: (2, 0x27), 0x1800: (2, 0x38)}),
                              step([(0x8000, 0), (0x8001, 0x10)], chr={0x0000: (2, 5)})]),  # R0 selects nothing
    "namco-3433": dict(mapper=88, prg_kb=128, chr_kb=128,
                       steps=[step([(0x8000, 0), (0x8001, 0x0A), (0x8000, 1), (0x8001, 0x2C), (0x8000, 2),
                                    (0x8001, 0x05), (0x8000, 5), (0x8001, 0x3F)],
                                   chr={0x0000: (2, 5), 0x0800: (2, 0x16), 0x1000: (1, 0x45), 0x1C00: (1, 0x7F)}),
                              step([(0x8000, 6), (0x8001, 3)], prg={0x8000: (8, 3), 0xE000: (8, -1)})]),
    "namco-3453": dict(mapper=154, prg_kb=128, chr_kb=128,
                       marks=one_screen_marks([(0x8000, 0x00)], [(0x8000, 0x40)]),
                       steps=[step([(0xC000, 0x40)], nt="BBBB"),
                              step([(0xE000, 0x00)], nt="AAAA"),
                              step([(0x8000, 0x42), (0x8001, 0x45)], chr={0x1000: (1, 0x45)}, nt="BBBB")]),
    "namco-3425": dict(mapper=95, prg_kb=128, chr_kb=32,
                       marks=[([(0x8000, 0), (0x8001, 0x00), (0x8000, 1), (0x8001, 0x20)], 0x2000, MARK_A),
                              ((), 0x2800, MARK_B)],
                       steps=[step([], nt="AABB"),
                              step([(0x8000, 0), (0x8001, 0x22)], chr={0x0000: (2, 1)}, nt="BBBB"),
                              step([(0x8000, 1), (0x8001, 0x04)], chr={0x0800: (2, 2)}, nt="BBAA"),
                              # the 1 KB registers' bit 5 is neither a nametable nor a CHR bit
                              step([(0x8000, 2), (0x8001, 0x25)], chr={0x1000: (1, 5)}, nt="BBAA")]),
    "sunsoft2-89": dict(mapper=89, prg_kb=128, chr_kb=128,
                        marks=one_screen_marks([(0x8000, 0x00)], [(0x8000, 0x08)]),
                        steps=[step([(0x8000, 0x35)], prg={0x8000: (16, 3), 0xC000: (16, -1)}, chr={0x0000: (8, 5)},
                                    nt="AAAA"),
                               step([(0x8000, 0x8E)], prg={0x8000: (16, 0)}, chr={0x0000: (8, 14)}, nt="BBBB")]),
    "sunsoft2-93": dict(mapper=93, prg_kb=128,
                        steps=[step([(0x8000, 0x51)], prg={0x8000: (16, 5), 0xC000: (16, -1)})]),
    "irem-tam-s1": dict(mapper=97, prg_kb=256,
                        marks=[([(0x8000, 0x80)], 0x2000, MARK_A), ([(0x8000, 0x80)], 0x2400, MARK_B)],
                        steps=[step([(0x8000, 0x85)], prg={0x8000: (16, -1), 0xC000: (16, 5)}, nt="ABAB"),
                               step([(0x8000, 0x45)], nt="AABB"),
                               step([(0x8000, 0x05)], nt="AAAA"),
                               step([(0x8000, 0xC5)], nt="BBBB"),
                               step([(0xC000, 0x83)], prg={0xC000: (16, 5)}, nt="BBBB")]),  # no register there
    "camerica-bf9096": dict(mapper=232, prg_kb=256,
                            steps=[step([(0x8000, 0x08), (0xC000, 0x02)], prg={0x8000: (16, 6), 0xC000: (16, 7)}),
                                   step([(0x9000, 0x18), (0xE000, 0x01)], prg={0x8000: (16, 13), 0xC000: (16, 15)})]),
    "camerica-bf9096-aladdin": dict(mapper=232, submapper=1, prg_kb=256,
                                    steps=[step([(0x8000, 0x08), (0xC000, 0x02)],
                                                prg={0x8000: (16, 10), 0xC000: (16, 11)})]),
    "action52": dict(mapper=228, prg_kb=1536, chr_kb=512,
                     steps=[# chip 3 (the image's third 512 KB), page 5, one 16 KB bank twice
                            step([(0x8000 | 3 << 11 | 5 << 6 | 0x20 | 0x3, 0x02)],
                                 prg={0x8000: (16, 2 * 32 + 5), 0xC000: (16, 2 * 32 + 5)}, chr={0x0000: (8, 14)},
                                 nt="ABAB"),
                            # chip 1, pages 6 and 7 as 32 KB, horizontal
                            step([(0x8000 | 0x2000 | 1 << 11 | 6 << 6, 0x01)],
                                 prg={0x8000: (16, 32 + 6), 0xC000: (16, 32 + 7)}, chr={0x0000: (8, 1)}, nt="AABB")]),
    "namco-340": dict(mapper=210, submapper=2, prg_kb=128, chr_kb=256,
                      marks=[([(0xE000, 0x40)], 0x2000, MARK_A), ([(0xE000, 0x40)], 0x2400, MARK_B)],
                      steps=[step([(0xE000, 0x43), (0xE800, 4), (0xF000, 5)],
                                  prg={0x8000: (8, 3), 0xA000: (8, 4), 0xC000: (8, 5), 0xE000: (8, -1)}, nt="ABAB"),
                             step([(0x8000 + 0x800 * k, 0x50 + 7 * k) for k in range(8)],
                                  chr={k * 0x400: (1, 0x50 + 7 * k) for k in range(8)}),
                             step([(0xE000, 0xC3)], nt="AABB"),
                             step([(0xE000, 0x03)], nt="AAAA"),
                             step([(0xE000, 0x83)], nt="BBBB"),
                             step([(0xC000, 1), (0x6000, 0x42)], ram=0x60)]),  # no RAM
    "namco-175": dict(mapper=210, submapper=1, prg_kb=128, chr_kb=256,
                      steps=[step([(0xC000, 1), (0x6000, 0x42)], ram=0x42),
                             step([(0xC000, 0), (0x6000, 0x99)], ram=0x60),
                             step([(0xC000, 1)], ram=0x42),
                             step([(0xE000, 0xC3)], prg={0x8000: (8, 3)}, nt="ABAB")]),  # wired nametables
    "namco-210-ines": dict(mapper=210, prg_kb=128, chr_kb=256,
                           steps=[step([(0xE000, 0x03)], prg={0x8000: (8, 3)}, nt="ABAB"),
                                  step([(0xE000, 0xC3)], nt="AABB"),  # a 340's write: its nametables from now on
                                  step([(0xE000, 0x03)], nt="AAAA")]),
    "sunsoft3": dict(mapper=67, prg_kb=128, chr_kb=128,
                     marks=[([(0xE800, 0)], 0x2000, MARK_A), ([(0xE800, 0)], 0x2400, MARK_B)],
                     steps=[step([(0xF800, 3)], prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                            step([(0x8800, 5), (0x9800, 6), (0xA800, 7), (0xB800, 8)],
                                 chr={0x0000: (2, 5), 0x0800: (2, 6), 0x1000: (2, 7), 0x1800: (2, 8)}),
                            step([(0xE800, 1)], nt="AABB"),
                            step([(0xE800, 2)], nt="AAAA"),
                            step([(0xE800, 3)], nt="BBBB"),
                            step([(0xE800, 0)], nt="ABAB"),
                            step([(0xF000, 5)], prg={0x8000: (16, 3)})],  # address bit 11 clear: the acknowledge
                     irq_setup=[(0xC800, 0x10), (0xC800, 0x00), (0xD800, 0x10)],
                     irq_ack=[(0x8000, 0), (0xC800, 0x10), (0xC800, 0x00), (0xD800, 0x10)]),
    "jaleco-ss88006": dict(mapper=18, prg_kb=256, chr_kb=256,
                           marks=[([(0xF002, 1)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                           steps=[step([(0x8000, 0x3), (0x8001, 0x1), (0x8002, 0x4), (0x8003, 0x1), (0x9000, 0x5),
                                        (0x9001, 0x1)],
                                       prg={0x8000: (8, 0x13), 0xA000: (8, 0x14), 0xC000: (8, 0x15), 0xE000: (8, -1)}),
                                  step([x for k in range(8)
                                        for x in ((0xA000 + 0x1000 * (k >> 1) + 2 * (k & 1), (0x21 + 3 * k) & 0x0F),
                                                  (0xA001 + 0x1000 * (k >> 1) + 2 * (k & 1), (0x21 + 3 * k) >> 4))],
                                       chr={k * 0x400: (1, 0x21 + 3 * k) for k in range(8)}),
                                  step([(0xF002, 0)], nt="AABB"),
                                  step([(0xF002, 2)], nt="AAAA"),
                                  step([(0xF002, 3)], nt="BBBB"),
                                  step([(0xF002, 1)], nt="ABAB"),
                                  step([(0x9002, 3), (0x6000, 0x42)], ram=0x42),
                                  step([(0x9002, 1), (0x6000, 0x99)], ram=0x42),  # read-only
                                  step([(0x9002, 0)], ram=0x60),  # off: open bus
                                  step([(0x9002, 3)], ram=0x42)],
                           irq_setup=[(0xE003, 1), (0xF000, 0), (0xF001, 1)], irq_ack=[(0xF001, 1)]),
    # Bandai: the FCG-1/2's registers at $6000-$600F, the LZ93D50's at $8000-$800F, both without a submapper
    "bandai-16-ines": dict(mapper=16, prg_kb=256, chr_kb=256,
                           steps=[step([(0x6008, 2)], prg={0x8000: (16, 2), 0xC000: (16, -1)}),
                                  step([(0x8008, 3)], prg={0x8000: (16, 3)}),
                                  step([(0x6000, 0x41), (0x8007, 0x47)], chr={0x0000: (1, 0x41), 0x1C00: (1, 0x47)})],
                           irq_setup=[(0x800B, 0x00), (0x800C, 0x10), (0x800A, 1)], irq_ack=[(0x800A, 1)]),
    "bandai-fcg": dict(mapper=16, submapper=4, prg_kb=256, chr_kb=256,
                       marks=[([(0x6009, 0)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                       steps=[step([(0x6008, 5)], prg={0x8000: (16, 5), 0xC000: (16, -1)}),
                              step([(0x6000 + k, 0x30 + 5 * k) for k in range(8)],
                                   chr={k * 0x400: (1, 0x30 + 5 * k) for k in range(8)}),
                              step([(0x6009, 1)], nt="AABB"),
                              step([(0x7FF9, 2)], nt="AAAA"),  # the registers repeat every 16 bytes
                              step([(0x8008, 3)], prg={0x8000: (16, 5)})],  # not the FCG's range
                       irq_setup=[(0x600B, 0x00), (0x600C, 0x10), (0x600A, 1)],
                       irq_ack=[(0x600B, 0x00), (0x600C, 0x10), (0x600A, 1)]),
    "bandai-lz93d50": dict(mapper=16, submapper=5, prg_kb=256, chr_kb=256,
                           marks=[([(0x8009, 0)], 0x2000, MARK_A), ((), 0x2400, MARK_B)],
                           steps=[step([(0x8008, 5)], prg={0x8000: (16, 5), 0xC000: (16, -1)}),
                                  step([(0x8000 + k, 0x30 + 5 * k) for k in range(8)],
                                       chr={k * 0x400: (1, 0x30 + 5 * k) for k in range(8)}),
                                  step([(0x8009, 1)], nt="AABB"),
                                  step([(0x8009, 2)], nt="AAAA"),
                                  step([(0xFFF9, 3)], nt="BBBB"),
                                  step([(0x8009, 0)], nt="ABAB"),
                                  step([(0x6008, 3)], prg={0x8000: (16, 5)})],  # not the LZ93D50's range
                           irq_setup=[(0x800B, 0x00), (0x800C, 0x10), (0x800A, 1)], irq_ack=[(0x800A, 1)]),
    "bandai-153": dict(mapper=153, prg_kb=512,
                       steps=[step([(0x8008, 5)], prg={0x8000: (16, 5), 0xC000: (16, 15)}),
                              # the second 256 KB: the same bit in registers 0-3
                              step([(0x8000 + k, 1) for k in range(4)], prg={0x8000: (16, 21), 0xC000: (16, 31)}),
                              step([(0x800D, 0x20), (0x6000, 0x42)], ram=0x42),
                              step([(0x800D, 0x00), (0x6000, 0x99)], ram=0x60),  # off: open bus, the write lost
                              step([(0x800D, 0x20)], ram=0x42)],
                       irq_setup=[(0x800B, 0x00), (0x800C, 0x10), (0x800A, 1)], irq_ack=[(0x800A, 1)]),
    "bandai-159": dict(mapper=159, prg_kb=256, chr_kb=128,
                       steps=[step([(0x8008, 4)], prg={0x8000: (16, 4), 0xC000: (16, -1)}),
                              step([(0x8003, 0x33)], chr={0x0C00: (1, 0x33)})],
                       irq_setup=[(0x800B, 0x00), (0x800C, 0x10), (0x800A, 1)], irq_ack=[(0x800A, 1)]),
    "nes-event": dict(mapper=105, prg_kb=256,
                      steps=[step([], prg={0x8000: (32, 0)}),
                             step(mmc1_serial(0xA000, 0x04), prg={0x8000: (32, 0)}),  # locked until bit 4 rises
                             step(mmc1_serial(0xA000, 0x14), prg={0x8000: (32, 2)}),
                             # the second chip, MMC1 PRG mode 3
                             step(mmc1_serial(0xE000, 0x02) + mmc1_serial(0xA000, 0x18),
                                  prg={0x8000: (16, 10), 0xC000: (16, 15)}),
                             step([(0x6000, 0x42)], ram=0x42),  # CHR bit 4 set, the RAM stays on
                             step(mmc1_serial(0xE000, 0x12), ram=0x60)],  # PRG bit 4: off
                      irq_setup=mmc1_serial(0xA000, 0x10) + mmc1_serial(0xA000, 0x00)),
    "mmc1a": dict(mapper=155, prg_kb=128, chr_kb=128,
                  steps=[step(mmc1_serial(0x8000, 0x1C) + mmc1_serial(0xE000, 0x03),
                              prg={0x8000: (16, 3), 0xC000: (16, -1)}),
                         step([(0x6000, 0x42)], ram=0x42),
                         # PRG bank bit 4 leaves the RAM on
                         step(mmc1_serial(0xE000, 0x13) + [(0x6000, 0x55)], ram=0x55)]),
}




def board_image(mapper):
    """A busy cartridge of the first case of `mapper` (see image)."""
    name = min(name for name, case in BOARD_CASES.items() if case["mapper"] == mapper)
    return image(BOARD_CASES[name], busy=True)


def program(case, busy=False):
    """The test program of a board case (see BOARD_CASES in test_boards.py).
    With `busy` it goes on forever with rendering, NMI and the board's IRQ
    on, taking the steps again and again (for the exact-state tests)."""
    a = Asm(CODE_ORIGIN)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    a.op("LDA #", 0)
    a.op("STA a", 0x2000)
    a.op("STA a", 0x2001)
    a.label("start")
    a.op("LDA #", RESULTS & 0xFF)
    a.op("STA zp", POINTER)
    a.op("LDA #", RESULTS >> 8)
    a.op("STA zp", POINTER + 1)
    for writes, address, mark in case.get("marks", VERTICAL_MARKS):
        for write in writes:
            _write(a, write)
        _write(a, ("ppu", address, mark))
    for writes, _ in case["steps"]:
        for write in writes:
            _write(a, write)
        a.op("JSR a", "snapshot")
    a.op("LDA #", 0x5A)
    a.op("STA zp", DONE)
    if busy:
        for write in case.get("irq_setup", ()):
            _write(a, write)
        a.op("LDA #", 0x80)
        a.op("STA a", 0x2000)
        a.op("LDA #", 0x1E)
        a.op("STA a", 0x2001)
        a.op("CLI")
        a.op("JMP a", "start")
    a.label("done")
    a.op("JMP a", "done")
    a.label("irq")
    a.op("PHA")
    for write in case.get("irq_ack", ()):
        _write(a, write)
    a.op("LDA a", 0x4015)  # the frame counter's IRQ too
    a.op("PLA")
    a.label("nmi")
    a.op("RTI")
    _snapshot_routine(a)
    return a


def cartridge_roms(a, prg_kb, chr_kb, irq="irq"):
    """PRG-ROM and CHR-ROM around the program assembled in `a`: the code and
    the vectors (reset, nmi and the `irq` label) in every 8 KB bank, every
    1 KB piece of PRG-ROM tagged with its number, every 1 KB piece of CHR-ROM
    with its number's low byte."""
    code = a.assemble()
    assert len(code) <= 0x1FFA - 0x1500, f"program of {len(code)} bytes does not fit"
    prg = bytearray(prg_kb * 1024)
    for piece in range(len(prg) // 1024):
        start = piece * 1024
        prg[start:start + 1024] = bytes((piece * 7 + i * 13) & 0xFF for i in range(1024))
        prg[start:start + 2] = piece.to_bytes(2, "little")
    for bank in range(0, len(prg), 8192):
        prg[bank + CODE_OFFSET:bank + CODE_OFFSET + 256] = bytes(range(256))
        prg[bank + 0x1500:bank + 0x1500 + len(code)] = code
        for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, irq)):
            prg[bank + offset:bank + offset + 2] = a.labels[name].to_bytes(2, "little")
    chr_rom = bytearray(chr_kb * 1024)
    for piece in range(len(chr_rom) // 1024):
        start = piece * 1024
        chr_rom[start:start + 1024] = bytes((piece * 5 + i * 3) & 0xFF for i in range(1024))
        chr_rom[start:start + 2] = bytes([piece & 0xFF, 0x80 | (piece >> 8)])
    return bytes(prg) + bytes(chr_rom)


def image(case, busy=False):
    """The cartridge image of a board case."""
    head = header(case["mapper"], case["prg_kb"], case.get("chr_kb", 0), case.get("flags6", 0x01),
                  case.get("submapper"))
    return head + cartridge_roms(program(case, busy), case["prg_kb"], case.get("chr_kb", 0))


def piece_of(kb, bank, total_kb):
    """The first 1 KB piece of bank `bank` of `kb` KB (negative: from the end)."""
    pieces = total_kb
    first = bank * kb if bank >= 0 else pieces + bank * kb
    return first % pieces


def snapshot(memory, step):
    """What the program noted after step `step`: {"prg": {address: tag},
    "chr": {address: (byte 0, byte 1)}, "nt": [first bytes]}."""
    base = RESULTS + step * SNAPSHOT_SIZE
    raw = [int(b) for b in memory[base:base + SNAPSHOT_SIZE]]
    prg = {address: raw[2 * i] | raw[2 * i + 1] << 8 for i, address in enumerate(PRG_WINDOWS)}
    chr_bytes = {slot * 0x400: (raw[10 + 2 * slot], raw[11 + 2 * slot]) for slot in range(8)}
    return {"prg": prg, "chr": chr_bytes, "nt": raw[26:30]}


NAMETABLE_MARKS = {"A": MARK_A, "B": MARK_B}


def expected_nametables(text):
    """'ABAB' -> the marks; other entries (ints) stay as they are."""
    if isinstance(text, str):
        return [NAMETABLE_MARKS[letter] for letter in text]
    return list(text)
