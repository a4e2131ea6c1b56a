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
