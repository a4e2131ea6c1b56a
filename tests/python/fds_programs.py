"""Disk images and stand-in BIOS programs for the Famicom Disk System tests.

A stand-in BIOS is 8 KB at $E000 with its own reset and IRQ code: it turns
the drive on and reads (or writes) blocks byte by byte through $4030/$4031
and $4024, as the real BIOS does, and leaves what it found in memory.
"""
from asm import Asm

SIDE_SIZE = 65500
# Where the reading programs keep things.
ERRORS = 0x0010      # OR of the CRC error bits of $4030 after each block
DONE = 0x0011        # 1 once every block was read
DEST = 0x8000        # the blocks' bytes, one after another (PRG-RAM above the first 8 KB)
POINTER = 0x0000     # zero-page pointer into DEST

MOTOR, RESET, READ, HORIZONTAL, CRC, ALWAYS, TRANSFER, IRQ = 1, 2, 4, 8, 16, 32, 64, 128


def side(files, side_number=0, name=b"TST"):
    """A 65500-byte side: the disk information block, the file count and the
    files (bytes objects), each with its header block."""
    info = bytearray(56)
    info[0] = 1
    info[1:15] = b"*NINTENDO-HVC*"
    info[16:19] = name
    info[22] = side_number
    data = bytearray(info)
    data += bytes([2, len(files)])
    for number, body in enumerate(files):
        header = bytearray(16)
        header[0] = 3
        header[1] = number
        header[2] = number
        header[3:11] = b"FILE%04d" % number
        header[11] = 0x00
        header[12] = 0x60
        header[13] = len(body) & 0xFF
        header[14] = len(body) >> 8
        data += header
        data += bytes([4]) + bytes(body)
    assert len(data) <= SIDE_SIZE
    return bytes(data) + bytes(SIDE_SIZE - len(data))


def disk(*sides, header=True):
    image = b"".join(sides)
    if header:
        image = b"FDS\x1a" + bytes([len(sides)]) + bytes(11) + image
    return image


def block_lengths(files):
    """The lengths of the blocks of a side with these files, their codes included."""
    lengths = [56, 2]
    for body in files:
        lengths += [16, 1 + len(body)]
    return lengths


def _bios(a, irq_code=None):
    code = bytearray(a.assemble())
    image = bytearray([0xEA]) * 8192
    image[:len(code)] = code
    reset = 0xE000
    irq = a.labels["irq"] if irq_code else reset
    image[0x1FFA:0x1FFC] = reset.to_bytes(2, "little")
    image[0x1FFC:0x1FFE] = reset.to_bytes(2, "little")
    image[0x1FFE:0x2000] = irq.to_bytes(2, "little")
    return bytes(image)


def _start(a):
    a.op("SEI")
    a.op("CLD")
    a.op("LDX #", 0xFF)
    a.op("TXS")
    a.op("LDA #", 0x40)
    a.op("STA a", 0x4017)  # the frame counter's IRQ off
    a.op("LDA #", 0x83)
    a.op("STA a", 0x4023)  # disk and sound registers on
    a.op("LDA #", 0)
    a.op("STA zp", ERRORS)
    a.op("STA zp", DONE)
    a.op("STA zp", POINTER)
    a.op("LDA #", DEST >> 8)
    a.op("STA zp", POINTER + 1)


def reading_bios(lengths, use_irq=False):
    """A BIOS that starts the drive and reads blocks of these lengths in turn
    into DEST, checking each one's CRC; polling $4030 for each byte, or taking
    the disk IRQ (its handler reads $4031)."""
    a = Asm(0xE000)
    _start(a)
    base = MOTOR | READ | ALWAYS | (IRQ if use_irq else 0)
    a.op("LDA #", MOTOR | RESET | READ | ALWAYS)
    a.op("STA a", 0x4025)  # head held at the track's start
    a.op("LDA #", base)
    a.op("STA a", 0x4025)  # the disk turns
    a.op("LDX #", 0)       # the block
    a.label("block")
    a.op("LDA #", base)
    a.op("STA a", 0x4025)  # transfer off: the next block's gap
    a.op("LDA #", base | TRANSFER)
    a.op("STA a", 0x4025)
    a.op("LDA a,x", "lengths_lo")
    a.op("STA zp", 0x04)
    a.op("LDA a,x", "lengths_hi")
    a.op("STA zp", 0x05)
    if use_irq:
        a.op("CLI")
    a.label("byte")
    if use_irq:
        a.op("LDA zp", 0x06)   # set by the handler for each byte
        a.op("BEQ", "byte")
        a.op("LDA #", 0)
        a.op("STA zp", 0x06)
        a.op("LDA zp", 0x07)
    else:
        a.op("LDA a", 0x4030)
        a.op("AND #", 0x02)
        a.op("BEQ", "byte")
        a.op("LDA a", 0x4031)
    a.op("LDY #", 0)
    a.op("STA (zp),y", POINTER)
    a.op("INC zp", POINTER)
    a.op("BNE", "counted")
    a.op("INC zp", POINTER + 1)
    a.label("counted")
    a.op("LDA zp", 0x04)
    a.op("BNE", "low")
    a.op("DEC zp", 0x05)
    a.label("low")
    a.op("DEC zp", 0x04)
    a.op("LDA zp", 0x04)
    a.op("ORA zp", 0x05)
    a.op("BNE", "byte")
    # The CRC: two more bytes with bit 4 set, then the check.
    a.op("LDA #", base | TRANSFER | CRC)
    a.op("STA a", 0x4025)
    a.op("LDY #", 2)
    a.label("crc")
    if use_irq:
        a.op("LDA zp", 0x06)
        a.op("BEQ", "crc")
        a.op("LDA #", 0)
        a.op("STA zp", 0x06)
    else:
        a.op("LDA a", 0x4030)
        a.op("AND #", 0x02)
        a.op("BEQ", "crc")
        a.op("LDA a", 0x4031)
    a.op("DEY")
    a.op("BNE", "crc")
    if use_irq:
        a.op("SEI")
    a.op("LDA a", 0x4030)
    a.op("AND #", 0x10)
    a.op("ORA zp", ERRORS)
    a.op("STA zp", ERRORS)
    a.op("INX")
    a.op("CPX #", len(lengths))
    a.op("BNE", "block")
    a.op("LDA #", MOTOR | RESET | READ | ALWAYS)
    a.op("STA a", 0x4025)  # the drive stops
    a.op("LDA #", 1)
    a.op("STA zp", DONE)
    a.label("halt")
    a.op("JMP a", "halt")
    if use_irq:
        a.label("irq")
        a.op("PHA")
        a.op("LDA a", 0x4031)
        a.op("STA zp", 0x07)
        a.op("LDA #", 1)
        a.op("STA zp", 0x06)
        a.op("PLA")
        a.op("RTI")
    a.label("lengths_lo")
    a.byte(*bytes(n & 0xFF for n in lengths))
    a.label("lengths_hi")
    a.byte(*bytes(n >> 8 for n in lengths))
    return _bios(a, irq_code=use_irq)


def writing_bios(block, skip_blocks=1, skip_lengths=(56,)):
    """A BIOS that reads past the first `skip_blocks` blocks (lengths given),
    then writes `block` (its code included) as the next one: a gap of zeros,
    the start mark, the bytes and the CRC the adapter sends."""
    a = Asm(0xE000)
    _start(a)
    a.op("LDA #", MOTOR | RESET | READ | ALWAYS)
    a.op("STA a", 0x4025)
    a.op("LDA #", MOTOR | READ | ALWAYS)
    a.op("STA a", 0x4025)
    for length in skip_lengths[:skip_blocks]:
        a.op("LDA #", MOTOR | READ | ALWAYS | TRANSFER)
        a.op("STA a", 0x4025)
        # the block's bytes and its CRC
        a.op("LDX #", (length + 2) & 0xFF)
        a.op("LDY #", ((length + 2) >> 8) + 1)
        label = f"skip{length}"
        a.label(label)
        a.op("LDA a", 0x4030)
        a.op("AND #", 0x02)
        a.op("BEQ", label)
        a.op("LDA a", 0x4031)
        a.op("DEX")
        a.op("BNE", label)
        a.op("DEY")
        a.op("BNE", label)
    # Write mode: zeros first (transfer on, $4024 = 0), then the mark.
    a.op("LDA #", 0)
    a.op("STA a", 0x4024)
    a.op("LDA #", MOTOR | ALWAYS | TRANSFER)
    a.op("STA a", 0x4025)
    a.op("LDX #", 0)
    payload = bytes(16) + bytes([0x80]) + bytes(block)
    a.label("write")
    a.op("LDA a", 0x4030)
    a.op("AND #", 0x02)
    a.op("BEQ", "write")
    a.op("LDA a,x", "payload")
    a.op("STA a", 0x4024)
    a.op("INX")
    a.op("CPX #", len(payload))
    a.op("BNE", "write")
    # Wait for the last byte to go, then the CRC.
    a.label("last")
    a.op("LDA a", 0x4030)
    a.op("AND #", 0x02)
    a.op("BEQ", "last")
    a.op("LDA #", MOTOR | ALWAYS | TRANSFER | CRC)
    a.op("STA a", 0x4025)
    a.op("LDX #", 3)
    a.label("crc")
    a.op("LDA a", 0x4030)
    a.op("AND #", 0x02)
    a.op("BEQ", "crc")
    a.op("DEX")
    a.op("BNE", "crc")
    a.op("LDA #", MOTOR | RESET | READ | ALWAYS)
    a.op("STA a", 0x4025)
    a.op("LDA #", 1)
    a.op("STA zp", DONE)
    a.label("halt")
    a.op("JMP a", "halt")
    a.label("payload")
    a.byte(*payload)
    return _bios(a)


def sound_bios(wave, pitch, gain=32, master=0):
    """A BIOS that writes the wavetable `wave` (64 samples) and plays it at
    `pitch` with the volume gain `gain` (direct) and master volume `master`."""
    a = Asm(0xE000)
    _start(a)
    a.op("LDA #", 0x80)
    a.op("STA a", 0x4089)  # wavetable write on
    a.op("LDX #", 0)
    a.label("wave")
    a.op("LDA a,x", "table")
    a.op("STA a,x", 0x4040)
    a.op("INX")
    a.op("CPX #", 64)
    a.op("BNE", "wave")
    a.op("LDA #", master)
    a.op("STA a", 0x4089)
    a.op("LDA #", 0x80 | gain)
    a.op("STA a", 0x4080)  # direct volume
    a.op("LDA #", 0x80)
    a.op("STA a", 0x4087)  # no modulation
    a.op("LDA #", pitch & 0xFF)
    a.op("STA a", 0x4082)
    a.op("LDA #", pitch >> 8)
    a.op("STA a", 0x4083)
    a.label("halt")
    a.op("JMP a", "halt")
    a.label("table")
    a.byte(*bytes(wave))
    return _bios(a)
