"""Cartridge images and paths built by the tests."""

STATE_SIZE = 82189


def quillsim(home):
    """The program folder that holds every game's folder."""
    return home / ".config" / "Quillsim"


def ines(prg_units=1, chr_units=0, mapper=0, flags6=0, program=b""):
    """An iNES image with the given mapper number and low nibble of flags 6.
    Every 16 KB unit of PRG starts with `program` (so it keeps running at
    $8000 whichever bank is mapped there) and holds its own number at offset
    $100; the reset vector is $8000."""
    header = bytes([0x4E, 0x45, 0x53, 0x1A, prg_units, chr_units,
                    ((mapper & 0x0F) << 4) | (flags6 & 0x0F), mapper & 0xF0]) + bytes(8)
    prg = bytearray(prg_units * 16384)
    for unit in range(prg_units):
        start = unit * 16384
        prg[start:start + len(program)] = program
        prg[start + 0x100] = unit
    prg[-4:-2] = b"\x00\x80"  # reset vector $8000
    return header + bytes(prg) + bytes(chr_units * 8192)


# Latches both controller ports, stores ten reads of $4016 at $0200 and ten of
# $4017 at $0210, counts the rounds at $0220, and starts over.
CONTROLLER_READER = bytes([
    0xA9, 0x01, 0x8D, 0x16, 0x40,  # $8000 LDA #1;  STA $4016
    0xA9, 0x00, 0x8D, 0x16, 0x40,  # $8005 LDA #0;  STA $4016
    0xA2, 0x00,                    # $800A LDX #0
    0xAD, 0x16, 0x40,              # $800C LDA $4016
    0x9D, 0x00, 0x02,              #       STA $0200,X
    0xAD, 0x17, 0x40,              #       LDA $4017
    0x9D, 0x10, 0x02,              #       STA $0210,X
    0xE8, 0xE0, 0x0A, 0xD0, 0xEF,  #       INX; CPX #10; BNE $800C
    0xEE, 0x20, 0x02,              #       INC $0220
    0x4C, 0x00, 0x80,              #       JMP $8000
])


def port_reads(nes, port):
    """The ten values the reader program last read from a port."""
    start = 0x200 + 0x10 * port
    return [int(b) for b in nes.cpuMem()[start:start + 10]]


def expected_reads(buttons):
    return [0x40 | int(bool(b)) for b in buttons] + [0x41, 0x41]


# Writes the byte at $0300 to the board's register at $8000, over and over.
BANK_WRITER = bytes([
    0xAD, 0x00, 0x03,  # $8000 LDA $0300
    0x8D, 0x00, 0x80,  #       STA $8000
    0x4C, 0x00, 0x80,  #       JMP $8000
])


# Board layouts of the busy cartridges: mapper -> (PRG units of 16 KB, CHR units of 8 KB).
BUSY_BOARDS = {0: (1, 1), 1: (8, 4), 2: (8, 0), 3: (2, 4), 4: (8, 16), 40: (4, 1)}


def _busy_bank_writes(a, mapper):
    """Once per frame (A = frame counter): switch banks the board's way."""
    if mapper in (2, 3):
        a.op("STA a", 0x8000)
    elif mapper == 1:
        for register in (0xE000, 0xA000):  # PRG bank, then CHR bank 0
            a.op("LDA zp", 0x11)
            for _ in range(5):
                a.op("STA a", register)
                a.op("LSR A")
    elif mapper == 4:
        for register in (6, 0, 2):  # PRG at $8000, 2 KB CHR at $0000, 1 KB CHR at $1000
            a.op("LDX #", register)
            a.op("STX a", 0x8000)
            a.op("STA a", 0x8001)
        a.op("STA a", 0xA000)  # mirroring from bit 0
    elif mapper == 40:
        a.op("STA a", 0xE000)


def _busy_irq(a, mapper):
    """Acknowledge and re-arm the board's interrupt, acknowledge the frame
    counter's (it runs from power-on); move the scroll."""
    a.label("irq")
    a.op("PHA")
    if mapper == 4:
        a.op("STA a", 0xE000)
        a.op("STA a", 0xE001)
    elif mapper == 40:
        a.op("STA a", 0x8000)
        a.op("STA a", 0xA000)
    a.op("LDA a", 0x4015)
    a.op("LDA zp", 0x10)
    a.op("STA a", 0x2005)
    a.op("STA a", 0x2005)
    a.op("PLA")
    a.op("RTI")


def _fill_palette(a, pattern):
    """The 32 palette bytes: index XOR `pattern`, as colours 0-$3F."""
    a.op("LDA #", 0x3F)
    a.op("STA a", 0x2006)
    a.op("LDA #", 0x00)
    a.op("STA a", 0x2006)
    a.op("LDX #", 0)
    a.label("palette")
    a.op("TXA")
    a.op("EOR #", pattern)
    a.op("AND #", 0x3F)
    a.op("STA a", 0x2007)
    a.op("INX")
    a.op("CPX #", 0x20)
    a.op("BNE", "palette")


def busy_program(mapper, chr_ram):
    """A program at $E000 that fills CHR-RAM (if any), the palette, four
    nametables and the sprite page, turns on rendering and NMI, and then every
    frame reads controller 1 into $12, scrolls by the frame counter ($11) and
    the buttons, copies the sprite page to OAM, moves sprite 0 and switches
    banks; boards with an interrupt take it and move the scroll. The main loop
    counts in $10."""
    from asm import Asm

    a = Asm(0xE000)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    for n in range(2):
        a.label(f"vblank{n}")
        a.op("BIT a", 0x2002)
        a.op("BPL", f"vblank{n}")
    if mapper == 4:
        a.op("LDA #", 40)
        a.op("STA a", 0xC000)  # IRQ latch
        a.op("STA a", 0xC001)  # reload
        a.op("STA a", 0xE001)  # enable
    if chr_ram:  # 8 KB of pattern bytes: page number XOR index, rotated
        a.op("LDA #", 0)
        a.op("STA a", 0x2006)
        a.op("STA a", 0x2006)
        a.op("LDY #", 0)
        a.label("chr_page")
        a.op("LDX #", 0)
        a.label("chr_byte")
        a.op("STY zp", 0x00)
        a.op("TXA")
        a.op("EOR zp", 0x00)
        a.op("ROL A")
        a.op("STA a", 0x2007)
        a.op("INX")
        a.op("BNE", "chr_byte")
        a.op("INY")
        a.op("CPY #", 0x20)
        a.op("BNE", "chr_page")
    _fill_palette(a, 0x15)
    a.op("LDA #", 0x20)  # nametables $2000-$2FFF
    a.op("STA a", 0x2006)
    a.op("LDA #", 0x00)
    a.op("STA a", 0x2006)
    a.op("LDY #", 16)
    a.label("nt_page")
    a.op("LDX #", 0)
    a.label("nt_byte")
    a.op("STY zp", 0x00)
    a.op("TXA")
    a.op("ADC zp", 0x00)
    a.op("STA a", 0x2007)
    a.op("INX")
    a.op("BNE", "nt_byte")
    a.op("DEY")
    a.op("BNE", "nt_page")
    a.op("LDX #", 0)  # sprite page $0200
    a.label("sprites")
    a.op("TXA")
    a.op("STA a,x", 0x0200)
    a.op("INX")
    a.op("BNE", "sprites")
    a.op("LDA #", 0x80)
    a.op("STA a", 0x2000)
    a.op("LDA #", 0x1E)
    a.op("STA a", 0x2001)
    a.op("CLI")
    a.label("main")
    a.op("INC zp", 0x10)
    a.op("JMP a", "main")

    a.label("nmi")
    a.op("PHA")
    a.op("TXA")
    a.op("PHA")
    a.op("INC zp", 0x11)
    a.op("LDA #", 1)
    a.op("STA a", 0x4016)
    a.op("LDA #", 0)
    a.op("STA a", 0x4016)
    a.op("LDX #", 8)
    a.label("read_pad")
    a.op("LDA a", 0x4016)
    a.op("LSR A")
    a.op("ROL zp", 0x12)
    a.op("DEX")
    a.op("BNE", "read_pad")
    a.op("LDA zp", 0x11)
    a.op("STA a", 0x2005)
    a.op("LDA zp", 0x12)
    a.op("STA a", 0x2005)
    a.op("LDA #", 0x02)
    a.op("STA a", 0x4014)
    a.op("INC a", 0x0203)
    a.op("LDA zp", 0x11)
    _busy_bank_writes(a, mapper)
    a.op("PLA")
    a.op("TAX")
    a.op("PLA")
    a.op("RTI")
    _busy_irq(a, mapper)
    return a


def busy_image(mapper):
    """An iNES image for `mapper` (a BUSY_BOARDS key) running busy_program in
    its last 8 KB; every other PRG and CHR byte is a pattern of its bank."""
    prg_units, chr_units = BUSY_BOARDS[mapper]
    a = busy_program(mapper, chr_ram=chr_units == 0)
    code = a.assemble()
    prg = bytearray((i * 13 + (i >> 13) * 71) & 0xFF for i in range(prg_units * 16384))
    last = len(prg) - 8192
    prg[last:last + len(code)] = code
    for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "irq")):
        prg[last + offset:last + offset + 2] = a.labels[name].to_bytes(2, "little")
    chr_data = bytes(((i * 7) ^ ((i >> 10) * 29)) & 0xFF for i in range(chr_units * 8192))
    header = bytes([0x4E, 0x45, 0x53, 0x1A, prg_units, chr_units,
                    ((mapper & 0x0F) << 4) | 1, mapper & 0xF0]) + bytes(8)
    return header + bytes(prg) + chr_data



# The line-interrupt cartridge: the MMC3's counter raises an IRQ every
# LINE_IRQ_LINES rendered lines, and each handler moves the scroll, changes
# PPUMASK and switches a pattern bank, with sprites on, as raster effects do.
LINE_IRQ_LINES = 4
LINE_IRQ_BOARD = (8, 16)  # PRG units of 16 KB, CHR units of 8 KB
# PPUMASK values the handlers cycle through: both layers on (rendering, and
# so the counting, never stops), clipped columns, colour emphasis.
_LINE_IRQ_MASKS = (0x1E, 0x1A, 0x3E, 0x18, 0x1E, 0x9E, 0x1C, 0x5E)


def line_irq_program():
    """A program at $E000 that fills the palette, the nametables and a sprite
    page (more than eight sprites on some lines, sprite 0 at Y = 40), turns
    rendering and NMI on and counts in $10 in its main loop. The NMI copies the
    sprite page to OAM, keeps the frame's count of interrupts in $15, resets
    the scroll and restarts the counter; each IRQ
    acknowledges and re-arms the board's interrupt, counts in $14 and writes
    the fine and coarse X scroll, PPUMASK and the 1 KB pattern bank at $1000."""
    from asm import Asm

    a = Asm(0xE000)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    a.op("LDX #", 0xFF)
    a.op("TXS")
    a.op("LDA #", 0x40)
    a.op("STA a", 0x4017)  # the frame counter's IRQ off: the board's are the only ones
    for n in range(2):
        a.label(f"vblank{n}")
        a.op("BIT a", 0x2002)
        a.op("BPL", f"vblank{n}")
    _fill_palette(a, 0x27)
    a.op("LDA #", 0x20)  # nametables $2000-$2FFF
    a.op("STA a", 0x2006)
    a.op("LDA #", 0x00)
    a.op("STA a", 0x2006)
    a.op("LDY #", 16)
    a.label("nt_page")
    a.op("LDX #", 0)
    a.label("nt_byte")
    a.op("STY zp", 0x00)
    a.op("TXA")
    a.op("EOR zp", 0x00)
    a.op("ADC #", 0x17)
    a.op("STA a", 0x2007)
    a.op("INX")
    a.op("BNE", "nt_byte")
    a.op("DEY")
    a.op("BNE", "nt_page")
    a.op("LDX #", 0)  # sprite page $0200
    a.label("sprites")
    a.op("LDA a,x", "sprite_page")
    a.op("STA a,x", 0x0200)
    a.op("INX")
    a.op("BNE", "sprites")
    a.op("LDA #", LINE_IRQ_LINES - 1)
    a.op("STA a", 0xC000)  # IRQ latch
    a.op("STA a", 0xC001)  # reload
    a.op("STA a", 0xE001)  # enable
    a.op("LDA #", 0x88)  # NMI on, sprites at $1000: A12 rises once a line
    a.op("STA a", 0x2000)
    a.op("LDA #", 0x1E)
    a.op("STA a", 0x2001)
    a.op("CLI")
    a.label("main")
    a.op("INC zp", 0x10)
    a.op("JMP a", "main")

    a.label("nmi")
    a.op("PHA")
    a.op("INC zp", 0x11)
    a.op("LDA #", 0x02)
    a.op("STA a", 0x4014)
    a.op("INC a", 0x0203)  # sprite 0 moves right
    a.op("LDA zp", 0x14)
    a.op("STA zp", 0x15)  # the interrupts of the frame that ends
    a.op("LDA #", 0)
    a.op("STA zp", 0x14)
    a.op("STA a", 0x2005)
    a.op("STA a", 0x2005)
    a.op("LDA #", LINE_IRQ_LINES - 1)
    a.op("STA a", 0xC000)
    a.op("STA a", 0xC001)  # the counts start again with the frame
    a.op("PLA")
    a.op("RTI")

    a.label("irq")
    a.op("PHA")
    a.op("TXA")
    a.op("PHA")
    a.op("STA a", 0xE000)  # acknowledge...
    a.op("STA a", 0xE001)  # ...and re-arm
    a.op("INC zp", 0x14)
    a.op("LDA zp", 0x14)  # a wave of X scrolls down the picture
    a.op("ASL A")
    a.op("ASL A")
    a.op("ADC zp", 0x11)
    a.op("STA a", 0x2005)
    a.op("STA a", 0x2005)
    a.op("LDA zp", 0x14)
    a.op("AND #", 0x07)
    a.op("TAX")
    a.op("LDA a,x", "masks")
    a.op("STA a", 0x2001)
    a.op("LDA #", 0x02)  # the 1 KB pattern bank at $1000
    a.op("STA a", 0x8000)
    a.op("LDA zp", 0x14)
    a.op("ADC zp", 0x11)
    a.op("STA a", 0x8001)
    a.op("PLA")
    a.op("TAX")
    a.op("PLA")
    a.op("RTI")

    a.label("masks")
    a.byte(*_LINE_IRQ_MASKS)
    a.label("sprite_page")
    a.byte(*_raster_sprites())
    return a


def line_irq_image():
    """An iNES image of the MMC3 running line_irq_program in its last 8 KB;
    every other PRG and CHR byte is a pattern of its bank."""
    prg_units, chr_units = LINE_IRQ_BOARD
    a = line_irq_program()
    code = a.assemble()
    prg = bytearray((i * 13 + (i >> 13) * 71) & 0xFF for i in range(prg_units * 16384))
    last = len(prg) - 8192
    prg[last:last + len(code)] = code
    for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "irq")):
        prg[last + offset:last + offset + 2] = a.labels[name].to_bytes(2, "little")
    chr_data = bytes(((i * 7) ^ ((i >> 10) * 29)) & 0xFF for i in range(chr_units * 8192))
    header = bytes([0x4E, 0x45, 0x53, 0x1A, prg_units, chr_units, 0x40 | 1, 0x00]) + bytes(8)
    return header + bytes(prg) + chr_data

# Raster cartridges: programs that change the picture unit's registers and the
# board's banks in the middle of rendered lines, at dots that move from frame
# to frame, so that every such write lands inside a line somewhere.

# mapper -> (PRG units of 16 KB, CHR units of 8 KB); the same boards as BUSY_BOARDS.
RASTER_BOARDS = BUSY_BOARDS

# PPUMASK values the frames cycle through (rendering off, one layer, clipped
# left columns) and PPUCTRL values (pattern tables, 8x16 sprites, +32 steps).
_RASTER_MASKS = (0x1E, 0x18, 0x08, 0x10, 0x00, 0x1A, 0x1C, 0x16)
_RASTER_CTRLS = (0x80, 0x90, 0xA8, 0x88, 0xB0, 0x84, 0xA0, 0x98)
# MMC1 control values: every mirroring, PRG mode and CHR mode.
_MMC1_CONTROLS = (0x0F, 0x0E, 0x1E, 0x1F, 0x0C, 0x01, 0x12, 0x1B)


def _raster_sprites():
    """A sprite page with more than eight sprites on many lines (the overflow
    search), hidden ones (Y = $FF, Y >= $EF) and sprite 0 at Y = 40."""
    page = bytearray()
    for i in range(64):
        y = 40 if i == 0 else (0xFF if i % 13 == 0 else (0xF0 if i % 17 == 0 else 24 + (i * 5) % 96))
        page += bytes([y, (i * 37) & 0xFF, (i * 0x45) & 0xE3, (i * 29 + 7) & 0xFF])
    return bytes(page)


class _Raster:
    """Emits the raster program, with unique labels for its loops."""

    def __init__(self, mapper, chr_ram):
        from asm import Asm
        self.a = Asm(0xE000)
        self.mapper = mapper
        self.chr_ram = chr_ram
        self.count = 0

    def fresh(self, name):
        self.count += 1
        return f"{name}{self.count}"

    def delay(self, mask, shift=0):
        """Waits 2 + 5 x ((frame >> shift) & mask) cycles or so: X counts down."""
        a = self.a
        a.op("LDA zp", 0x11)
        for _ in range(shift):
            a.op("LSR A")
        a.op("AND #", mask)
        a.op("TAX")
        a.op("INX")
        loop = self.fresh("delay")
        a.label(loop)
        a.op("DEX")
        a.op("BNE", loop)

    def by_frame(self, table_label, mask=7):
        """A = table[frame & mask]."""
        a = self.a
        a.op("LDA zp", 0x11)
        a.op("AND #", mask)
        a.op("TAX")
        a.op("LDA a,x", table_label)

    def mmc1_write(self, register):
        for _ in range(5):
            self.a.op("STA a", register)
            self.a.op("LSR A")

    def board_mid_frame(self, part):
        """Board writes the main loop makes inside the picture."""
        a, m = self.a, self.mapper
        if m == 1:
            if part == 0:
                self.by_frame("mmc1_controls")
                self.mmc1_write(0x8000)
                a.op("LDA zp", 0x11)
                self.mmc1_write(0xA000)  # CHR bank 0
            else:
                a.op("LDA zp", 0x11)
                a.op("AND #", 0x0F)
                a.op("CMP #", 5)
                skip = self.fresh("noreset")
                a.op("BNE", skip)
                a.op("LDA #", 1)
                a.op("STA a", 0x8000)
                a.op("STA a", 0x8000)
                a.op("LDA #", 0x80)  # reset in the middle of a value
                a.op("STA a", 0x8000)
                a.label(skip)
                a.op("LDA zp", 0x11)
                a.op("LSR A")
                self.mmc1_write(0xC000)  # CHR bank 1
                a.op("LDA zp", 0x11)
                self.mmc1_write(0xE000)  # PRG bank
        elif m in (2, 3):
            a.op("LDA zp", 0x11)
            if part:
                a.op("EOR #", 0x05)
            a.op("STA a", 0x8000)
        elif m == 4:
            if part == 0:
                a.op("LDA zp", 0x11)
                a.op("AND #", 0xC0)  # both mode bits move: windows are exchanged
                a.op("ORA #", 2)
                a.op("STA a", 0x8000)
                a.op("LDA zp", 0x11)
                a.op("STA a", 0x8001)  # 1 KB CHR
                a.op("LDA zp", 0x11)
                a.op("AND #", 0xC0)
                a.op("STA a", 0x8000)
                a.op("LDA zp", 0x11)
                a.op("EOR #", 0x0B)
                a.op("STA a", 0x8001)  # 2 KB CHR
                a.op("LDA zp", 0x11)
                a.op("STA a", 0xA000)  # mirroring
            else:
                a.op("LDA zp", 0x11)
                a.op("AND #", 0xC0)
                a.op("ORA #", 6)
                a.op("STA a", 0x8000)
                a.op("LDA zp", 0x11)
                a.op("STA a", 0x8001)  # PRG
                a.op("LDA zp", 0x11)
                a.op("AND #", 0x40)
                a.op("STA a", 0xA001)  # cartridge RAM protect on some frames
                a.op("LDA zp", 0x11)
                a.op("STA a", 0x6000)
                a.op("AND #", 0x1F)
                a.op("ORA #", 4)
                a.op("STA a", 0xC000)  # new latch
                a.op("LDA zp", 0x11)
                a.op("AND #", 3)
                skip = self.fresh("noreload")
                a.op("BNE", skip)
                a.op("STA a", 0xC001)  # reload request
                a.op("STA a", 0xE000)  # and IRQs off for the rest of the frame
                a.label(skip)
        elif m == 40:
            a.op("LDA zp", 0x11)
            a.op("STA a", 0xE000)
            if part:
                a.op("AND #", 3)
                skip = self.fresh("keep")
                a.op("BNE", skip)
                a.op("STA a", 0x8000)  # stop and restart the counter
                a.op("STA a", 0xA000)
                a.label(skip)

    def program(self):
        a, m = self.a, self.mapper
        a.label("reset")
        a.op("SEI")
        a.op("CLD")
        a.op("LDX #", 0xFF)
        a.op("TXS")
        for n in range(2):
            a.label(f"vblank{n}")
            a.op("BIT a", 0x2002)
            a.op("BPL", f"vblank{n}")
        if m == 4:
            a.op("LDA #", 30)
            a.op("STA a", 0xC000)
            a.op("STA a", 0xC001)
            a.op("STA a", 0xE001)
        if self.chr_ram:
            a.op("LDA #", 0)
            a.op("STA a", 0x2006)
            a.op("STA a", 0x2006)
            a.op("LDY #", 0)
            a.label("chr_page")
            a.op("LDX #", 0)
            a.label("chr_byte")
            a.op("STY zp", 0x00)
            a.op("TXA")
            a.op("EOR zp", 0x00)
            a.op("ROR A")
            a.op("STA a", 0x2007)
            a.op("INX")
            a.op("BNE", "chr_byte")
            a.op("INY")
            a.op("CPY #", 0x20)
            a.op("BNE", "chr_page")
        a.op("LDA #", 0x3F)
        a.op("STA a", 0x2006)
        a.op("LDA #", 0x00)
        a.op("STA a", 0x2006)
        a.op("LDX #", 0)
        a.label("palette")
        a.op("TXA")
        a.op("EOR #", 0x2B)
        a.op("STA a", 0x2007)
        a.op("INX")
        a.op("CPX #", 0x20)
        a.op("BNE", "palette")
        a.op("LDA #", 0x20)
        a.op("STA a", 0x2006)
        a.op("LDA #", 0x00)
        a.op("STA a", 0x2006)
        a.op("LDY #", 16)
        a.label("nt_page")
        a.op("LDX #", 0)
        a.label("nt_byte")
        a.op("STY zp", 0x00)
        a.op("TXA")
        a.op("EOR zp", 0x00)
        a.op("ADC #", 0x31)
        a.op("STA a", 0x2007)
        a.op("INX")
        a.op("BNE", "nt_byte")
        a.op("DEY")
        a.op("BNE", "nt_page")
        a.op("LDX #", 0)
        a.label("sprites")
        a.op("LDA a,x", "sprite_page")
        a.op("STA a,x", 0x0200)
        a.op("INX")
        a.op("BNE", "sprites")
        a.op("LDA #", 0x80)
        a.op("STA a", 0x2000)
        a.op("LDA #", 0x1E)
        a.op("STA a", 0x2001)
        a.op("CLI")

        a.label("main")
        a.op("LDA zp", 0x13)  # wait for the NMI of a new frame
        a.op("BEQ", "main")
        a.op("LDA #", 0)
        a.op("STA zp", 0x13)
        a.label("hit_clear")  # sprite 0 hit: cleared at the end of vblank...
        a.op("BIT a", 0x2002)
        a.op("BVS", "hit_clear")
        a.op("LDY #", 8)  # ...then polled, with a timeout for frames without a hit
        a.op("LDX #", 0)
        a.label("hit_wait")
        a.op("BIT a", 0x2002)
        a.op("BVS", "hit")
        a.op("DEX")
        a.op("BNE", "hit_wait")
        a.op("DEY")
        a.op("BNE", "hit_wait")
        a.label("hit")
        self.delay(0x1F)
        a.op("LDA zp", 0x11)  # scroll in the middle of a line
        a.op("STA a", 0x2005)
        a.op("EOR #", 0x5A)
        a.op("STA a", 0x2005)
        self.delay(0x0F, 1)
        self.by_frame("masks")
        a.op("STA a", 0x2001)
        self.delay(0x1F, 2)
        self.by_frame("ctrls")
        a.op("STA a", 0x2000)
        self.board_mid_frame(0)
        self.delay(0x0F)
        a.op("LDA #", 0x1E)
        a.op("STA a", 0x2001)
        a.op("LDA zp", 0x11)  # the address register while rendering
        a.op("AND #", 0x03)
        a.op("ORA #", 0x20)
        a.op("STA a", 0x2006)
        a.op("LDA zp", 0x11)
        a.op("STA a", 0x2006)
        a.op("LDA a", 0x2007)
        a.op("STA zp", 0x15)
        a.op("LDA zp", 0x11)
        a.op("AND #", 0x07)
        skip = self.fresh("nowrite")
        a.op("BNE", skip)
        a.op("LDA zp", 0x11)
        a.op("STA a", 0x2007)  # a data write while rendering
        a.label(skip)
        self.delay(0x1F, 1)
        a.op("LDA zp", 0x11)  # OAM through the registers
        a.op("STA a", 0x2003)
        a.op("STA a", 0x2004)
        a.op("LDA a", 0x2004)
        a.op("EOR zp", 0x15)
        a.op("STA zp", 0x15)
        a.op("LDA zp", 0x11)
        a.op("AND #", 0x07)
        a.op("CMP #", 3)
        skip = self.fresh("nodma")
        a.op("BNE", skip)
        a.op("LDA #", 0x02)
        a.op("STA a", 0x4014)  # a sprite DMA in the middle of the picture
        a.label(skip)
        self.board_mid_frame(1)
        self.delay(0x3F, 1)
        a.op("LDA #", 0x3F)  # a palette write in the picture
        a.op("STA a", 0x2006)
        a.op("LDA zp", 0x11)
        a.op("AND #", 0x1F)
        a.op("STA a", 0x2006)
        a.op("LDA zp", 0x11)
        a.op("STA a", 0x2007)
        a.op("LDA #", 0x80)
        a.op("STA a", 0x2000)
        a.op("LDA #", 0x1E)
        a.op("STA a", 0x2001)
        a.label("spin")  # $2002 read over and over until vblank, racing its start
        a.op("LDA a", 0x2002)
        a.op("EOR zp", 0x14)
        a.op("STA zp", 0x14)
        a.op("INC zp", 0x10)
        a.op("LDA zp", 0x13)
        a.op("BEQ", "spin")
        a.op("JMP a", "main")

        a.label("nmi")
        a.op("PHA")
        a.op("TXA")
        a.op("PHA")
        a.op("INC zp", 0x11)
        a.op("LDA #", 1)
        a.op("STA zp", 0x13)
        a.op("STA a", 0x4016)
        a.op("LDA #", 0)
        a.op("STA a", 0x4016)
        a.op("LDX #", 8)
        a.label("read_pad")
        a.op("LDA a", 0x4016)
        a.op("LSR A")
        a.op("ROL zp", 0x12)
        a.op("DEX")
        a.op("BNE", "read_pad")
        a.op("LDA #", 0x02)
        a.op("STA a", 0x4014)
        a.op("LDA zp", 0x12)
        a.op("STA a", 0x0203)  # sprite 0 follows the buttons
        a.op("LDA #", 0)
        a.op("STA a", 0x2005)
        a.op("STA a", 0x2005)
        a.op("LDA a", 0x2002)
        a.op("PLA")
        a.op("TAX")
        a.op("PLA")
        a.op("RTI")

        a.label("irq")
        a.op("PHA")
        if m == 4:
            a.op("STA a", 0xE000)
            a.op("STA a", 0xE001)
            a.op("LDA #", 0x83)
            a.op("STA a", 0x8000)
            a.op("LDA zp", 0x10)
            a.op("STA a", 0x8001)
        elif m == 40:
            a.op("STA a", 0x8000)
            a.op("STA a", 0xA000)
        a.op("LDA a", 0x4015)  # the frame counter's interrupt
        a.op("LDA zp", 0x10)
        a.op("STA a", 0x2005)
        a.op("STA a", 0x2005)
        a.op("PLA")
        a.op("RTI")

        a.label("masks")
        a.byte(*_RASTER_MASKS)
        a.label("ctrls")
        a.byte(*_RASTER_CTRLS)
        a.label("mmc1_controls")
        a.byte(*_MMC1_CONTROLS)
        a.label("sprite_page")
        a.byte(*_raster_sprites())
        return a


def raster_image(mapper):
    """An iNES image for `mapper` (a RASTER_BOARDS key) whose program, with its
    vectors, sits in every 8 KB bank at $E000, so that any PRG bank the board
    maps there runs it; the rest of each bank holds a pattern of its number."""
    prg_units, chr_units = RASTER_BOARDS[mapper]
    a = _Raster(mapper, chr_ram=chr_units == 0).program()
    code = a.assemble()
    assert len(code) < 0x1FF0
    prg = bytearray((i * 11 + (i >> 13) * 53) & 0xFF for i in range(prg_units * 16384))
    for bank in range(0, len(prg), 8192):
        prg[bank:bank + len(code)] = code
        for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "irq")):
            prg[bank + offset:bank + offset + 2] = a.labels[name].to_bytes(2, "little")
    chr_data = bytes(((i * 13) ^ ((i >> 9) * 41)) & 0xFF for i in range(chr_units * 8192))
    header = bytes([0x4E, 0x45, 0x53, 0x1A, prg_units, chr_units,
                    ((mapper & 0x0F) << 4) | 1, mapper & 0xF0]) + bytes(8)
    return header + bytes(prg) + chr_data


def result_protocol_image(status, text="", frames=0):
    """A cartridge that reports like the blargg test cartridges: it writes the
    signature DE B0 61 at $6001, `text` at $6004 and $80 (running) at $6000,
    waits `frames` vertical blanks, then writes `status` at $6000 and loops."""
    from asm import Asm
    a = Asm(0x8000)
    for offset, value in enumerate(b"\xde\xb0\x61" + text.encode("ascii") + b"\0"):
        a.op("LDA #", value)
        a.op("STA a", 0x6001 + offset)
    a.op("LDA #", 0x80)
    a.op("STA a", 0x6000)
    if frames:
        a.op("LDX #", frames)
        a.label("wait")
        a.op("BIT a", 0x2002)
        a.op("BPL", "wait")
        a.op("DEX")
        a.op("BNE", "wait")
    a.op("LDA #", status)
    a.op("STA a", 0x6000)
    a.label("done")
    a.op("JMP a", "done")
    return ines(program=a.assemble())


def reset_request_image(linger=0):
    """A cartridge that asks for the Reset button as the blargg test cartridges
    do: after power-on it writes the signature and $81 at $6000 and waits;
    after a reset (it finds its mark in RAM) it lets `linger` vertical blanks
    pass with $81 still there, as their reset code takes its time, then writes
    0, passed, with the text "reset seen"."""
    from asm import Asm
    a = Asm(0x8000)
    a.op("LDA zp", 0x10)
    a.op("CMP #", 0xA5)
    a.op("BEQ", "after_reset")
    a.op("LDA #", 0xA5)
    a.op("STA zp", 0x10)
    for offset, value in enumerate(b"\xde\xb0\x61reset seen\0"):
        a.op("LDA #", value)
        a.op("STA a", 0x6001 + offset)
    a.op("LDA #", 0x81)
    a.op("STA a", 0x6000)
    a.label("wait")
    a.op("JMP a", "wait")
    a.label("after_reset")
    if linger:
        a.op("LDX #", linger)
        a.label("linger")
        a.op("BIT a", 0x2002)
        a.op("BPL", "linger")
        a.op("DEX")
        a.op("BNE", "linger")
    a.op("LDA #", 0x00)
    a.op("STA a", 0x6000)
    a.label("done")
    a.op("JMP a", "done")
    return ines(program=a.assemble())


def board_image(mapper):
    """A cartridge of `mapper` whose program keeps switching every bank the
    board has (and takes its interrupt, where it has one)."""
    if mapper in BUSY_BOARDS:
        return busy_image(mapper)
    from board_carts import board_image as switching_image
    return switching_image(mapper)
