"""Register writes that make each cartridge sound chip play, and a cartridge
that plays them with the picture on (for the tests and the speed benchmark)."""
from asm import Asm


def vrc6(mapper, address):
    """Mapper 26 has the chip's A0 and A1 on the CPU's A1 and A0."""
    if mapper == 26:
        address = (address & ~3) | ((address & 1) << 1) | ((address >> 1) & 1)
    return address


def vrc6_pulse(mapper, channel, period, volume=15, duty=7):
    base = 0x9000 + 0x1000 * channel
    return [(vrc6(mapper, 0x9003), 0), (vrc6(mapper, base), duty << 4 | volume),
            (vrc6(mapper, base + 1), period & 0xFF), (vrc6(mapper, base + 2), 0x80 | period >> 8)]


def vrc6_saw(mapper, period, rate=0x20):
    return [(vrc6(mapper, 0x9003), 0), (vrc6(mapper, 0xB000), rate),
            (vrc6(mapper, 0xB001), period & 0xFF), (vrc6(mapper, 0xB002), 0x80 | period >> 8)]


def sunsoft_5b(period, volume=15, channel=0):
    mixer = 0x3F & ~(1 << channel)  # the channel's tone on, everything else off
    return [(0xC000, 7), (0xE000, mixer), (0xC000, 8 + channel), (0xE000, volume),
            (0xC000, 2 * channel), (0xE000, period & 0xFF), (0xC000, 2 * channel + 1), (0xE000, period >> 8)]


# The 163's wave: 16 samples, eight at 15 then eight at 0 (a square).
N163_WAVE = [0xFF] * 4 + [0x00] * 4


def namco163(frequency, channels=1, volume=15):
    writes = [(0xF800, 0x80)] + [(0x4800, byte) for byte in N163_WAVE]  # RAM $00-$07, moving on
    writes += [(0xF800, 0x80 | 0x78)]
    registers = [frequency & 0xFF, 0, (frequency >> 8) & 0xFF, 0, 0xF0 | (frequency >> 16), 0, 0x00,
                 (channels - 1) << 4 | volume]
    return writes + [(0x4800, value) for value in registers]


def mmc5_pulse(channel, period, volume=15):
    base = 0x5000 + 4 * channel
    return [(0x5015, 1 << channel), (base, 0xB0 | volume), (base + 2, period & 0xFF), (base + 3, 0x08 | period >> 8)]


# A custom instrument that is a plain sine: the modulator silent (total
# level 63), the carrier at multiple 1, instant attack, no decay, sustained.
SINE = [0x20, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x00, 0x00]
# The "pseudo-square" the chip's level was measured with: the modulator at
# twice the carrier's frequency, half strength, full feedback, sustained.
PSEUDO_SQUARE = [0x22, 0x21, 0x20, 0x07, 0xF0, 0xF0, 0x0F, 0x0F]


def vrc7(channel, frequency, block, instrument=0, volume=0, patch=SINE):
    writes = []
    for reg, value in enumerate(patch):
        writes += [(0x9010, reg), (0x9030, value)]
    for reg, value in ((0x30, instrument << 4 | volume), (0x10, frequency & 0xFF),
                       (0x20, 0x10 | block << 1 | frequency >> 8)):
        writes += [(0x9010, reg + channel), (0x9030, value)]
    return writes


def all_channels(mapper):
    """Writes that set every channel of the board's chip playing."""
    if mapper in (24, 26):
        return vrc6_pulse(mapper, 0, 253) + vrc6_pulse(mapper, 1, 377)[1:] + vrc6_saw(mapper, 290)[1:]
    if mapper == 69:
        writes = []
        for channel, period in enumerate((127, 190, 301)):
            writes += sunsoft_5b(period, channel=channel)
        return writes + [(0xC000, 7), (0xE000, 0x30), (0xC000, 6), (0xE000, 9)]  # three tones and noise
    if mapper == 19:
        writes = namco163(0x1234, channels=8)
        for channel in range(7):  # the seven others, each its own pitch, sharing the wave
            base = 0x40 + 8 * channel
            writes += [(0xF800, 0x80 | base)] + [(0x4800, v) for v in
                                                 (0x10 * channel + 3, 0, 0x11, 0, 0xF0, 0, 0, 0x0F)]
        return writes
    if mapper == 85:
        writes = []
        for channel in range(6):
            writes += vrc7(channel, 0x120 + 0x11 * channel, 4, instrument=channel + 1)
        return writes
    if mapper == 5:
        return mmc5_pulse(0, 253) + [(0x5015, 3)] + mmc5_pulse(1, 377)[1:] + [(0x5011, 0x40)]
    return []


def playing_image(mapper, writes, prg_kb=32, chr_kb=8):
    """A cartridge of board `mapper` whose program, in the last 8 KB (at
    $E000 on every board here), stores `writes`, turns the picture and the
    NMI on and counts for ever."""
    a = Asm(0xE000)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    for address, value in [(0x4017, 0x40)] + list(writes) + [(0x2001, 0x1E), (0x2000, 0x80)]:
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("loop")
    a.op("INC zp", 0x10)
    a.op("JMP a", "loop")
    a.label("nmi")
    a.op("RTI")
    code = a.assemble()
    prg = bytearray(prg_kb * 1024)
    prg[-8192:-8192 + len(code)] = code
    for offset, label in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "nmi")):
        at = len(prg) - 0x2000 + offset
        prg[at:at + 2] = a.labels[label].to_bytes(2, "little")
    header = bytes([0x4E, 0x45, 0x53, 0x1A, prg_kb // 16, chr_kb // 8, (mapper & 0x0F) << 4, mapper & 0xF0]) + bytes(8)
    return header + bytes(prg) + bytes(chr_kb * 1024)
