"""A board-test cartridge of our own: a program that tells a board from its
behaviour, as board-test programs for the console do, and reports what it
found.

It checks, in order:
- pattern memory: a byte written through $2007 at $0002, read back (ROM
  keeps its byte, RAM takes it; a second byte tells chance from RAM);
- PRG-RAM: two patterns written at PROBE and read back, with the row's
  writes that switch the board's RAM on;
- the RAM's enable and write-protect bits, where the row gives the writes
  that switch the RAM off and write-protect it: switched off, PROBE must
  no longer read what it holds; protected, a write must not land;
- the PRG and CHR bank counts: bank 0 in a window and its tag, then banks
  1, 2, ... until the tag of bank 0 comes back; the number of banks is the
  first bank number that shows bank 0 again (the board drops the bank
  number's high bits).

The report is in zero page at REPORT (the tests read it with cpuMem),
since $6000-$7FFF may on purpose have no RAM; on cartridges with PRG-RAM the
program also copies it into the RAM (at the row's `report_at`, $6000 unless
the board's RAM lies elsewhere) with the RAM switched on, the place
board-test programs report through:
  +0  pattern memory: 1 ROM, 2 RAM
  +1  PRG-RAM: 0 missing (or not probed: boards with registers or ROM
      there), 1 present
  +2  enable bits: bit 0 switching off works, bit 1 write-protecting works
      (bits the row does not test stay 0); $FF without RAM or without bits
  +3  PRG banks in the row's window size ($FF: none switched, or no wrap)
  +4  CHR banks in the row's window size ($FF likewise)
  +5  $5A once the report is complete

The PRG-ROM and CHR-ROM layout, the code's place in every bank and the tags
are board_carts.py's: every 1 KB piece of PRG-ROM starts with its number,
every 1 KB piece of CHR-ROM with its number's low byte."""
from dataclasses import dataclass, field

from asm import Asm
from board_carts import CODE_ORIGIN, IDENTITY, cartridge_roms, header

REPORT = 0x20
DONE_MARK = 0x5A
BANK = 0x30  # zero page: the bank number being selected
TAG0 = 0x31  # zero page: the tag bank 0 showed
PROBE = 0x7F10
CHR_PROBE = 0x0002
NOT_TESTED = 0xFF


def k_values(transform, count=256):
    """A bank-select value for every bank number (a table the program indexes)."""
    return [transform(k) & 0xFF for k in range(count)]


@dataclass
class Row:
    """One board: its header and how a program drives it.

    prg_select / chr_select: writes that put bank k in the window, each
    (address, value) with value an int or a table (list) indexed by k, or
    ("safe", table): a latch write at IDENTITY + value (no bus conflict)."""
    name: str
    mapper: int
    prg_kb: int
    chr_kb: int = 0
    submapper: int = 0  # None: an iNES header
    flags6: int = 0x01
    has_ram: bool = True  # the board can have PRG-RAM at $6000-$7FFF at all
    ram_in_chip: bool = False  # the RAM is the chip's own, whatever the header says
    setup: list = field(default_factory=list)
    ram_on: list = field(default_factory=list)
    ram_off: list = None
    ram_protect: list = None
    bits: int = NOT_TESTED  # what the enable bits report when RAM is there
    prg_window: tuple = None  # (CPU address, KB)
    prg_select: list = None
    chr_window: tuple = None  # (PPU address, KB)
    chr_select: list = None
    report_at: int = 0x6000
    skip: str = None

    def header(self, prg_ram):
        if self.submapper is None:
            return header(self.mapper, self.prg_kb, self.chr_kb, self.flags6)
        return header(self.mapper, self.prg_kb, self.chr_kb, self.flags6, self.submapper, 7 if prg_ram else 0)

    def expected(self, prg_ram):
        """The report the header and the board's documentation give."""
        ram = self.has_ram and (prg_ram or self.ram_in_chip or self.submapper is None)
        prg = NOT_TESTED if self.prg_select is None else self.prg_kb // self.prg_window[1]
        chr_banks = NOT_TESTED if self.chr_select is None else self.chr_kb // self.chr_window[1]
        bits = self.bits if ram and self.ram_off is not None else NOT_TESTED
        return [1 if self.chr_kb else 2, 1 if ram else 0, bits, prg, chr_banks, DONE_MARK]


def _k(fn):
    return k_values(fn)


def mmc3_like(prg_reg=0x06, chr_reg=0x02, bit5=0x00):
    return dict(prg_window=(0x8000, 8), prg_select=[(0x8000, prg_reg | bit5), (0x8001, _k(lambda k: k))],
                chr_window=(0x1000, 1), chr_select=[(0x8000, chr_reg | bit5), (0x8001, _k(lambda k: k))])


def vrc24(mapper, submapper, lines, halved=False):
    a0, a1 = lines
    shift = 1 if halved else 0
    return Row(f"VRC2/4 {mapper}.{submapper}", mapper, 128, 16, submapper=submapper,
               prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k))],
               chr_window=(0x0000, 1), chr_select=[(0xB000, _k(lambda k: (k << shift) & 0x0F)),
                                                   (0xB000 | a0, _k(lambda k: (k << shift) >> 4))])


SAFE = "safe"


def serial(address):
    """An MMC1 register: the value's five low bits written one at a time, bit 0 first."""
    return ("serial", address)


def latch(address):
    """An address latch: a write to `address` + the value (the value written does not count)."""
    return ("latch", address)


ROWS = [
    Row("NROM", 0, 32, 8),
    # Control $1C: PRG mode 3 (switching $8000), CHR in 4 KB banks. PRG bank
    # bit 4 switches the RAM off (MMC1B and later).
    Row("MMC1", 1, 128, 16, setup=[(serial(0x8000), 0x1C)], ram_on=[(serial(0xE000), 0x00)],
        ram_off=[(serial(0xE000), 0x10)], bits=1,
        prg_window=(0x8000, 16), prg_select=[(serial(0xE000), _k(lambda k: k & 0x0F))],
        chr_window=(0x0000, 4), chr_select=[(serial(0xA000), _k(lambda k: k & 0x1F))]),
    Row("UxROM", 2, 128, prg_window=(0x8000, 16), prg_select=[(SAFE, _k(lambda k: k))]),
    Row("CNROM", 3, 32, 32, chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: k))]),
    Row("MMC3", 4, 128, 16, ram_on=[(0xA001, 0x80)], ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xC0)],
        bits=3, **mmc3_like()),
    Row("MMC3 (iNES: RAM always on)", 4, 128, 16, submapper=None, ram_on=[(0xA001, 0x80)],
        ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xC0)], bits=0, **mmc3_like()),
    Row("MMC6", 4, 128, 16, submapper=1, ram_in_chip=True, ram_on=[(0x8000, 0x20), (0xA001, 0xF0)],
        ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xA0)], bits=3, report_at=0x7000,
        **mmc3_like(bit5=0x20)),
    Row("MMC5", 5, 128, 16, setup=[(0x5100, 3), (0x5101, 0), (0x5113, 0)], ram_on=[(0x5102, 2), (0x5103, 1)],
        ram_protect=[(0x5102, 0)], ram_off=[], bits=2,
        prg_window=(0x8000, 8), prg_select=[(0x5114, _k(lambda k: 0x80 | k))],
        chr_window=(0x0000, 8), chr_select=[(0x5127, _k(lambda k: k))]),
    Row("AxROM", 7, 128, prg_window=(0x8000, 32), prg_select=[(0x8000, _k(lambda k: k & 7))]),
    Row("MMC2", 9, 128, 32, prg_window=(0x8000, 8), prg_select=[(0xA000, _k(lambda k: k))],
        chr_window=(0x0000, 4), chr_select=[(0xB000, _k(lambda k: k)), (0xC000, _k(lambda k: k))]),
    Row("MMC4", 10, 128, 32, prg_window=(0x8000, 16), prg_select=[(0xA000, _k(lambda k: k))],
        chr_window=(0x0000, 4), chr_select=[(0xB000, _k(lambda k: k)), (0xC000, _k(lambda k: k))]),
    Row("Color Dreams", 11, 64, 32, prg_window=(0x8000, 32), prg_select=[(SAFE, _k(lambda k: k & 3))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: k << 4))]),
    Row("CPROM", 13, 32),
    # Bandai: no RAM but a serial EEPROM (mapper 153: RAM switched by $800D bit 5).
    Row("Bandai FCG-1/2", 16, 256, 128, submapper=4, has_ram=False, prg_window=(0x8000, 16),
        prg_select=[(0x6008, _k(lambda k: k & 15))], chr_window=(0x0000, 1), chr_select=[(0x6000, _k(lambda k: k))]),
    Row("Bandai LZ93D50", 16, 256, 128, submapper=5, has_ram=False, prg_window=(0x8000, 16),
        prg_select=[(0x8008, _k(lambda k: k & 15))], chr_window=(0x0000, 1), chr_select=[(0x8000, _k(lambda k: k))]),
    Row("Jaleco SS88006", 18, 128, 128, ram_on=[(0x9002, 0x03)], ram_off=[(0x9002, 0x00)], ram_protect=[(0x9002, 0x01)],
        bits=3, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k & 15)), (0x8001, _k(lambda k: k >> 4))],
        chr_window=(0x0000, 1), chr_select=[(0xA000, _k(lambda k: k & 15)), (0xA001, _k(lambda k: k >> 4))]),
    Row("Namco 163", 19, 128, 16, ram_on=[(0xF800, 0x40)], ram_off=[], ram_protect=[(0xF800, 0x7F)], bits=2,
        prg_window=(0x8000, 8), prg_select=[(0xE000, _k(lambda k: k & 0x3F))],
        chr_window=(0x0000, 1), chr_select=[(0x8000, _k(lambda k: k))]),
    vrc24(21, 1, (0x02, 0x04)),
    vrc24(22, 0, (0x02, 0x01), halved=True),
    vrc24(23, 1, (0x01, 0x02)),
    Row("VRC6", 24, 128, 16, ram_on=[(0xB003, 0x80)], ram_off=[(0xB003, 0x00)], bits=1, prg_window=(0x8000, 16), prg_select=[(0x8000, _k(lambda k: k))],
        chr_window=(0x0000, 1), chr_select=[(0xD000, _k(lambda k: k))]),
    vrc24(25, 1, (0x02, 0x01)),
    Row("VRC6 (A0 and A1 swapped)", 26, 128, 16, ram_on=[(0xB003, 0x80)], ram_off=[(0xB003, 0x00)], bits=1,
        prg_window=(0x8000, 16), prg_select=[(0x8000, _k(lambda k: k))],
        chr_window=(0x0000, 1), chr_select=[(0xD000, _k(lambda k: k))]),
    Row("Action 53", 28, 256, setup=[(0x5000, 0x80), (0x8000, 0x00), (0x5000, 0x81)],
        prg_window=(0x8000, 32), prg_select=[(0x8000, _k(lambda k: k))]),
    Row("UNROM 512", 30, 128, flags6=0x00, prg_window=(0x8000, 16), prg_select=[(SAFE, _k(lambda k: k & 0x1F))]),
    Row("Irem G-101", 32, 128, 16, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k))],
        chr_window=(0x0000, 1), chr_select=[(0xB000, _k(lambda k: k))]),
    Row("Taito TC0190", 33, 128, 16, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k & 0x3F))],
        chr_window=(0x1000, 1), chr_select=[(0xA000, _k(lambda k: k))]),
    Row("BNROM", 34, 128, submapper=2, prg_window=(0x8000, 32), prg_select=[(SAFE, _k(lambda k: k))]),
    Row("NINA-001", 34, 64, 32, submapper=1, prg_window=(0x8000, 32), prg_select=[(0x7FFD, _k(lambda k: k))],
        chr_window=(0x0000, 4), chr_select=[(0x7FFE, _k(lambda k: k))]),
    Row("NTDEC 2722", 40, 64, 8, has_ram=False, prg_window=(0xC000, 8), prg_select=[(0xE000, _k(lambda k: k))]),
    Row("Taito TC0690", 48, 128, 16, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k & 0x3F))],
        chr_window=(0x1000, 1), chr_select=[(0xA000, _k(lambda k: k))]),
    Row("RAMBO-1", 64, 128, 16, **mmc3_like()),
    Row("Irem H3001", 65, 128, 16, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k))],
        chr_window=(0x0000, 1), chr_select=[(0xB000, _k(lambda k: k))]),
    Row("GxROM", 66, 128, 32, prg_window=(0x8000, 32), prg_select=[(SAFE, _k(lambda k: (k & 3) << 4))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: k & 3))]),
    Row("Sunsoft-3", 67, 128, 128, prg_window=(0x8000, 16), prg_select=[(0xF800, _k(lambda k: k & 15))],
        chr_window=(0x0000, 2), chr_select=[(0x8800, _k(lambda k: k))]),
    Row("Sunsoft-4", 68, 128, 32, ram_on=[(0xF000, 0x10)], ram_off=[(0xF000, 0x00)], bits=1, prg_window=(0x8000, 16), prg_select=[(0xF000, _k(lambda k: k & 0x0F))],
        chr_window=(0x0000, 2), chr_select=[(0x8000, _k(lambda k: k))]),
    Row("Sunsoft FME-7", 69, 128, 16, ram_on=[(0x8000, 0x08), (0xA000, 0xC0)], ram_off=[(0xA000, 0x40)], bits=1,
        prg_window=(0x8000, 8), prg_select=[(0x8000, 0x09), (0xA000, _k(lambda k: k & 0x3F))],
        chr_window=(0x0000, 1), chr_select=[(0x8000, 0x00), (0xA000, _k(lambda k: k))]),
    Row("Bandai 74161/7432", 70, 128, 128, prg_window=(0x8000, 16), prg_select=[(SAFE, _k(lambda k: (k & 15) << 4))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: k & 15))]),
    Row("Camerica BF909x", 71, 128, prg_window=(0x8000, 16), prg_select=[(0xC000, _k(lambda k: k))]),
    # JF-17 and JF-19: a bank loads when its bit rises, so each selection writes 0 first.
    Row("Jaleco JF-17", 72, 128, 128, prg_window=(0x8000, 16), prg_select=[(SAFE, 0), (SAFE, _k(lambda k: 0x80 | k & 15))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, 0), (SAFE, _k(lambda k: 0x40 | k & 15))]),
    Row("VRC3", 73, 128, prg_window=(0x8000, 16), prg_select=[(0xF000, _k(lambda k: k & 7))]),
    Row("VRC1", 75, 128, 32, prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k & 0x0F))],
        chr_window=(0x0000, 4), chr_select=[(0xE000, _k(lambda k: k & 0x0F))]),
    Row("Namco 3446", 76, 128, 128, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x0000, 2), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x3F))]),
    Row("Irem (Napoleon Senki)", 77, 128, 32, prg_window=(0x8000, 32), prg_select=[(SAFE, _k(lambda k: k & 15))],
        chr_window=(0x0000, 2), chr_select=[(SAFE, _k(lambda k: (k & 15) << 4))]),
    Row("Irem 74HC161/32", 78, 128, 128, submapper=1, prg_window=(0x8000, 16), prg_select=[(SAFE, _k(lambda k: k & 7))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: (k & 15) << 4))]),
    Row("NINA-03/06", 79, 64, 32, prg_window=(0x8000, 32), prg_select=[(0x4100, _k(lambda k: (k & 1) << 3))],
        chr_window=(0x0000, 8), chr_select=[(0x4100, _k(lambda k: k & 7))]),
    # Taito X1-005: the chip's 128 bytes at $7F00-$7FFF (PROBE lies there), on with the key $A3.
    Row("Taito X1-005", 80, 128, 128, ram_on=[(0x7EF8, 0xA3)], ram_off=[(0x7EF8, 0x00)], bits=1, report_at=0x7F00,
        prg_window=(0x8000, 8), prg_select=[(0x7EFA, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x7EF2, _k(lambda k: k))]),
    # Taito X1-017: its RAM ends at $73FF, below PROBE.
    Row("Taito X1-017", 82, 128, 128, has_ram=False, prg_window=(0x8000, 8), prg_select=[(0x7EFA, _k(lambda k: k << 2))],
        chr_window=(0x1000, 1), chr_select=[(0x7EF2, _k(lambda k: k))]),
    Row("VRC7", 85, 128, 16, submapper=2, ram_on=[(0xE000, 0x80)], ram_off=[(0xE000, 0x00)], bits=1,
        prg_window=(0x8000, 8), prg_select=[(0x8000, _k(lambda k: k & 0x3F))],
        chr_window=(0x0000, 1), chr_select=[(0xA000, _k(lambda k: k))]),
    Row("Jaleco JF-13", 86, 128, 64, has_ram=False, prg_window=(0x8000, 32),
        prg_select=[(0x6000, _k(lambda k: (k & 3) << 4))],
        chr_window=(0x0000, 8), chr_select=[(0x6000, _k(lambda k: (k & 3) | (k & 4) << 4))]),
    Row("Jaleco J87", 87, 32, 32, has_ram=False, chr_window=(0x0000, 8),
        chr_select=[(0x6000, _k(lambda k: (k & 1) << 1 | (k >> 1) & 1))]),
    Row("Namco 3433", 88, 128, 64, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x3F))]),
    Row("Sunsoft-2 (Sunsoft-3 board)", 89, 128, 128, prg_window=(0x8000, 16),
        prg_select=[(0x8000, _k(lambda k: (k & 7) << 4))],
        chr_window=(0x0000, 8), chr_select=[(0x8000, _k(lambda k: (k & 7) | (k & 8) << 4))]),
    Row("Jaleco JF-19", 92, 256, 128, prg_window=(0xC000, 16), prg_select=[(SAFE, 0), (SAFE, _k(lambda k: 0x80 | k & 15))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, 0), (SAFE, _k(lambda k: 0x40 | k & 15))]),
    Row("Sunsoft-2 (Sunsoft-3R board)", 93, 128, prg_window=(0x8000, 16),
        prg_select=[(0x8000, _k(lambda k: (k & 7) << 4 | 1))]),
    Row("UN1ROM", 94, 128, prg_window=(0x8000, 16), prg_select=[(SAFE, _k(lambda k: (k & 7) << 2))]),
    Row("Namco 3425", 95, 128, 32, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x1F))]),
    Row("Irem TAM-S1", 97, 256, prg_window=(0xC000, 16), prg_select=[(0x8000, _k(lambda k: k & 15))]),
    # NES-EVENT: the first chip's 32 KB banks once the timer bit has risen (128 KB: that chip alone).
    Row("NES-EVENT", 105, 128, setup=[(serial(0xA000), 0x00), (serial(0xA000), 0x10)], ram_on=[(serial(0xE000), 0x00)],
        ram_off=[(serial(0xE000), 0x10)], bits=1,
        prg_window=(0x8000, 32), prg_select=[(serial(0xA000), _k(lambda k: 0x10 | (k & 3) << 1))]),
    Row("TxSROM", 118, 128, 16, ram_on=[(0xA001, 0x80)], ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xC0)],
        bits=3, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x7F))]),
    Row("TQROM", 119, 128, 32, ram_on=[(0xA001, 0x80)], ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xC0)],
        bits=3, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x3F))]),
    Row("Jaleco J11/J14", 140, 64, 32, has_ram=False, prg_window=(0x8000, 32),
        prg_select=[(0x6000, _k(lambda k: (k & 3) << 4))],
        chr_window=(0x0000, 8), chr_select=[(0x6000, _k(lambda k: k & 0x0F))]),
    Row("Bandai 74161/7432 (one-screen)", 152, 128, 128, prg_window=(0x8000, 16),
        prg_select=[(SAFE, _k(lambda k: (k & 7) << 4))],
        chr_window=(0x0000, 8), chr_select=[(SAFE, _k(lambda k: k & 15))]),
    # (256 KB: the tags' low bytes cannot tell 512 KB apart; the board table tests the outer bank.)
    Row("Bandai LZ93D50 with 8 KB RAM", 153, 256, ram_on=[(0x800D, 0x20)], ram_off=[(0x800D, 0x00)], bits=1,
        prg_window=(0x8000, 16),
        prg_select=[(0x8008, k_values(lambda k: k & 15, 34))]
        + [(0x8000 + r, k_values(lambda k: k >> 4 & 1, 34)) for r in range(4)]),
    Row("Namco 3453", 154, 128, 64, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x3F))]),
    # MMC1A: PRG bank bit 4 leaves the RAM on (no enable bit works).
    Row("MMC1A", 155, 128, 16, setup=[(serial(0x8000), 0x1C)], ram_on=[(serial(0xE000), 0x00)],
        ram_off=[(serial(0xE000), 0x10)], bits=0,
        prg_window=(0x8000, 16), prg_select=[(serial(0xE000), _k(lambda k: k & 0x0F))],
        chr_window=(0x0000, 4), chr_select=[(serial(0xA000), _k(lambda k: k & 0x1F))]),
    Row("Bandai LZ93D50 with 24C01", 159, 256, 128, has_ram=False, prg_window=(0x8000, 16),
        prg_select=[(0x8008, _k(lambda k: k & 15))], chr_window=(0x0000, 1), chr_select=[(0x8000, _k(lambda k: k))]),
    Row("UNROM (fixed first bank)", 180, 128, prg_window=(0xC000, 16), prg_select=[(SAFE, _k(lambda k: k & 7))]),
    Row("Sunsoft-1", 184, 32, 32, has_ram=False, chr_window=(0x0000, 4), chr_select=[(0x6000, _k(lambda k: k & 7))]),
    Row("CNROM with CHR protection", 185, 32, 8),
    Row("Namco 108", 206, 128, 16, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 0x02), (0x8001, _k(lambda k: k & 0x3F))]),
    # Multicarts and unlicensed boards
    Row("K-1029", 15, 256, prg_window=(0x8000, 16), prg_select=[(0x8003, _k(lambda k: k & 0x3F))]),
    Row("Caltron 6-in-1", 41, 256, 128, setup=[(0x6004, 0)], prg_window=(0x8000, 32),
        prg_select=[(latch(0x6000), _k(lambda k: k & 7))], chr_window=(0x0000, 8),
        chr_select=[(latch(0x6004), _k(lambda k: (k >> 2 & 3) << 3)), (SAFE, _k(lambda k: k & 3))]),
    Row("Rumble Station", 46, 256, 256, has_ram=False, prg_window=(0x8000, 32),
        prg_select=[(0x6000, _k(lambda k: k >> 1 & 0x0F)), (0x8000, _k(lambda k: k & 1))],
        chr_window=(0x0000, 8), chr_select=[(0x6000, _k(lambda k: (k >> 3) << 4)), (0x8000, _k(lambda k: (k & 7) << 4))]),
    Row("GK multicart", 57, 128, 128, prg_window=(0x8000, 16), prg_select=[(0x8800, _k(lambda k: (k & 7) << 5))],
        chr_window=(0x0000, 8), chr_select=[(0x8000, _k(lambda k: (k & 8) << 3 | (k & 3))),
                                            (0x8800, _k(lambda k: k & 4))]),
    Row("NROM/CNROM multicart", 58, 128, 64, prg_window=(0x8000, 16), prg_select=[(latch(0x8040), _k(lambda k: k & 7))],
        chr_window=(0x0000, 8), chr_select=[(latch(0x8000), _k(lambda k: (k & 7) << 3))]),
    Row("Magic Dragon", 107, 128, 128, chr_window=(0x0000, 8), chr_select=[(0x8000, _k(lambda k: k))]),
    Row("NTDEC / Asder", 112, 128, 128, prg_window=(0x8000, 8), prg_select=[(0x8000, 0), (0xA000, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x8000, 4), (0xA000, _k(lambda k: k))]),
    Row("HES NTD-8", 113, 256, 128, prg_window=(0x8000, 32), prg_select=[(0x4100, _k(lambda k: (k & 7) << 3))],
        chr_window=(0x0000, 8), chr_select=[(0x4100, _k(lambda k: (k & 7) | (k & 8) << 3))]),
    Row("NROM-128 multicart", 200, 128, 64, chr_window=(0x0000, 8), chr_select=[(latch(0x8000), _k(lambda k: k & 0x0F))]),
    Row("NROM-256 multicart", 201, 128, 32, prg_window=(0x8000, 32), prg_select=[(latch(0x8000), _k(lambda k: k))]),
    Row("150-in-1", 202, 128, 64, chr_window=(0x0000, 8), chr_select=[(latch(0x8000), _k(lambda k: (k & 7) << 1))]),
    Row("35-in-1", 203, 128, 32, prg_window=(0x8000, 16), prg_select=[(0x8000, _k(lambda k: k << 2))],
        chr_window=(0x0000, 8), chr_select=[(0x8000, _k(lambda k: k & 3))]),
    Row("64-in-1", 225, 256, 256, chr_window=(0x0000, 8), chr_select=[(latch(0x8000), _k(lambda k: k & 0x3F))]),
    Row("76-in-1", 226, 256, prg_window=(0x8000, 16),
        prg_select=[(0x8000, _k(lambda k: 0x20 | (k & 0x1F) | (k & 0x20) << 2))]),
    Row("1200-in-1", 227, 128, prg_window=(0x8000, 16), prg_select=[(latch(0x8080), _k(lambda k: (k & 7) << 2))]),
    Row("Wai Xing Zhan Shi", 242, 128, prg_window=(0x8000, 16), prg_select=[(latch(0x8080), _k(lambda k: (k & 7) << 2))]),
    Row("31-in-1", 229, 256, 128, chr_window=(0x0000, 8), chr_select=[(latch(0x8000), _k(lambda k: k & 0x1F))]),
    Row("20-in-1", 231, 256, prg_window=(0x8000, 32), prg_select=[(latch(0x8000), _k(lambda k: (k & 0x0F) << 1))]),
    Row("42-in-1", 233, 256, prg_window=(0x8000, 16), prg_select=[(0x8000, _k(lambda k: 0x20 | (k & 0x1F)))]),
    Row("Mapper 240", 240, 256, 128, prg_window=(0x8000, 32), prg_select=[(0x4020, _k(lambda k: (k & 0x0F) << 4))],
        chr_window=(0x0000, 8), chr_select=[(0x4020, _k(lambda k: k & 0x0F))]),
    Row("BxROM with PRG-RAM", 241, 256, prg_window=(0x8000, 32), prg_select=[(0x8000, _k(lambda k: k))]),
    Row("Sachen SA-020A", 243, 128, 128, setup=[(0x4100, 6), (0x4101, 0), (0x4100, 4), (0x4101, 0)],
        prg_window=(0x8000, 32), prg_select=[(0x4100, 5), (0x4101, _k(lambda k: k & 3))],
        chr_window=(0x0000, 8), chr_select=[(0x4100, 2), (0x4101, _k(lambda k: k & 1)), (0x4100, 4),
                                            (0x4101, _k(lambda k: k >> 1 & 1)), (0x4100, 6), (0x4101, _k(lambda k: k >> 2 & 3))]),
    Row("Waixing F003", 245, 128, ram_on=[(0xA001, 0x80)], ram_off=[(0xA001, 0x00)], ram_protect=[(0xA001, 0xC0)],
        bits=3, prg_window=(0x8000, 8), prg_select=[(0x8000, 0x06), (0x8001, _k(lambda k: k))]),
    Row("G0151-1", 246, 128, 32, prg_window=(0x8000, 8), prg_select=[(0x6000, _k(lambda k: k))],
        chr_window=(0x0000, 2), chr_select=[(0x6004, _k(lambda k: k))]),
    # Homebrew
    Row("Magic Floor", 218, 32),
    Row("GTROM", 111, 256, flags6=0x09, has_ram=False, prg_window=(0x8000, 32), prg_select=[(0x5000, _k(lambda k: k & 0x0F))]),
    Row("NSF-style 4 KB banks", 31, 128, 8, prg_window=(0x8000, 4), prg_select=[(0x5FF8, _k(lambda k: k))]),
    Row("Taito X1-005 (nametables by CHR bank)", 207, 128, 128, ram_on=[(0x7EF8, 0xA3)], ram_off=[(0x7EF8, 0x00)],
        bits=1, report_at=0x7F00, prg_window=(0x8000, 8), prg_select=[(0x7EFA, _k(lambda k: k))],
        chr_window=(0x1000, 1), chr_select=[(0x7EF2, _k(lambda k: k))]),
    Row("Namco 175", 210, 128, 16, submapper=1, ram_on=[(0xC000, 0x01)], ram_off=[(0xC000, 0x00)], bits=1,
        prg_window=(0x8000, 8), prg_select=[(0xE000, _k(lambda k: k & 0x3F))],
        chr_window=(0x0000, 1), chr_select=[(0x8000, _k(lambda k: k))]),
    Row("Namco 340", 210, 128, 16, submapper=2, has_ram=False, prg_window=(0x8000, 8),
        prg_select=[(0xE000, _k(lambda k: k & 0x3F))],
        chr_window=(0x0000, 1), chr_select=[(0x8000, _k(lambda k: k))]),
    # Action 52: the banks follow the written address, which the program's tables cannot vary.
    Row("Action 52", 228, 32, 8),
    Row("Camerica BF9096", 232, 256, prg_window=(0x8000, 16),
        prg_select=[(0x8000, _k(lambda k: (k >> 2 & 3) << 3)), (0xC000, _k(lambda k: k & 3))]),
]


class _Program:
    def __init__(self, row):
        self.row = row
        self.a = Asm(CODE_ORIGIN)
        self.tables = []

    def writes(self, writes):
        a = self.a
        for address, value in writes:
            if address == SAFE:  # a latch write at IDENTITY + value: the ROM holds the value written
                self.value(value)
                a.op("TAX")
                a.op("STA a,x", IDENTITY)
            elif isinstance(address, tuple) and address[0] == "latch":
                self.value(value)
                a.op("TAX")
                a.op("STA a,x", address[1])
            elif isinstance(address, tuple):  # an MMC1 serial register
                self.value(value)
                for bit in range(5):
                    a.op("STA a", address[1])
                    if bit < 4:
                        a.op("LSR A")
            else:
                self.value(value)
                a.op("STA a", address)

    def value(self, value):
        a = self.a
        if isinstance(value, list):
            name = f"table{len(self.tables)}"
            self.tables.append((name, value))
            a.op("LDX zp", BANK)
            a.op("LDA a,x", name)
        else:
            a.op("LDA #", value)

    def ppu_address(self, address):
        a = self.a
        a.op("LDA a", 0x2002)
        a.op("LDA #", address >> 8)
        a.op("STA a", 0x2006)
        a.op("LDA #", address & 0xFF)
        a.op("STA a", 0x2006)

    def ppu_read(self, address):
        self.ppu_address(address)
        self.a.op("LDA a", 0x2007)  # the read buffer's old byte
        self.a.op("LDA a", 0x2007)

    def chr_kind(self):
        a = self.a
        for value, label in ((0xA5, "chr_rom"), (0x5A, "chr_rom")):
            self.ppu_address(CHR_PROBE)
            a.op("LDA #", value)
            a.op("STA a", 0x2007)
            self.ppu_read(CHR_PROBE)
            a.op("CMP #", value)
            a.op("BNE", label)
        a.op("LDA #", 2)
        a.op("BNE", "chr_noted")
        a.label("chr_rom")
        a.op("LDA #", 1)
        a.label("chr_noted")
        a.op("STA zp", REPORT)

    def prg_ram(self):
        a, row = self.a, self.row
        a.op("LDA #", 0)
        a.op("STA zp", REPORT + 1)
        a.op("LDA #", NOT_TESTED)
        a.op("STA zp", REPORT + 2)
        if not row.has_ram:
            return
        self.writes(row.ram_on)
        for value in (0xA5, 0x5A):
            a.op("LDA #", value)
            a.op("STA a", PROBE)
            a.op("CMP a", PROBE)
            a.op("BNE", "ram_done")
        a.op("INC zp", REPORT + 1)
        if row.ram_off is not None:
            a.op("LDA #", 0)
            a.op("STA zp", REPORT + 2)
            # PROBE holds $5A: switched off, it must read something else.
            if row.ram_off:
                self.writes(row.ram_off)
                a.op("LDY a", PROBE)
                self.writes(row.ram_on)
                a.op("CPY #", 0x5A)
                a.op("BEQ", "off_done")
                a.op("INC zp", REPORT + 2)
                a.label("off_done")
            if row.ram_protect:
                self.writes(row.ram_protect)
                a.op("LDA #", 0xA5)
                a.op("STA a", PROBE)
                self.writes(row.ram_on)
                a.op("LDA a", PROBE)
                a.op("CMP #", 0x5A)
                a.op("BNE", "protect_done")
                a.op("LDA zp", REPORT + 2)
                a.op("ORA #", 2)
                a.op("STA zp", REPORT + 2)
                a.label("protect_done")
        a.label("ram_done")

    def count(self, kind, window, select, read_tag, slot):
        a = self.a
        a.op("LDA #", NOT_TESTED)
        a.op("STA zp", REPORT + slot)
        if select is None:
            return
        limit = (self.row.prg_kb if kind == "prg" else self.row.chr_kb) // window[1] + 1
        a.op("LDA #", 0)
        a.op("STA zp", BANK)
        self.writes(select)
        read_tag(window[0])
        a.op("STA zp", TAG0)
        a.label(f"{kind}_next")
        a.op("INC zp", BANK)
        a.op("LDA zp", BANK)
        a.op("CMP #", limit + 1)
        a.op("BEQ", f"{kind}_done")
        self.writes(select)
        read_tag(window[0])
        a.op("CMP zp", TAG0)
        a.op("BNE", f"{kind}_next")
        a.op("LDA zp", BANK)
        a.op("STA zp", REPORT + slot)
        a.label(f"{kind}_done")

    def build(self):
        a, row = self.a, self.row
        a.label("reset")
        for text in ("SEI", "CLD"):
            a.op(text)
        a.op("LDX #", 0xFF)
        a.op("TXS")
        a.op("LDA #", 0)
        a.op("STA a", 0x2000)
        a.op("STA a", 0x2001)
        a.op("STA zp", BANK)
        self.writes(row.setup)
        self.chr_kind()
        self.prg_ram()
        self.count("prg", row.prg_window, row.prg_select, lambda address: a.op("LDA a", address), 3)
        self.count("chr", row.chr_window, row.chr_select, self.ppu_read, 4)
        a.op("LDA #", DONE_MARK)
        a.op("STA zp", REPORT + 5)
        if row.has_ram:
            a.op("LDA zp", REPORT + 1)
            a.op("BEQ", "done")
            self.writes(row.ram_on)
            a.op("LDX #", 0)
            a.label("copy")
            a.op("LDA zp,x", REPORT)
            a.op("STA a,x", row.report_at)
            a.op("INX")
            a.op("CPX #", 6)
            a.op("BNE", "copy")
        a.label("done")
        a.op("JMP a", "done")
        a.label("nmi")
        a.op("RTI")
        for name, values in self.tables:
            a.label(name)
            a.byte(*values)
        return a


def image(row, prg_ram=True):
    """The cartridge of `row`, its NES 2.0 header declaring 8 KB of PRG-RAM
    or none (`prg_ram`); rows with an iNES header get the iNES defaults."""
    return row.header(prg_ram) + cartridge_roms(_Program(row).build(), row.prg_kb, row.chr_kb, irq="nmi")
