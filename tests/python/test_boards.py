"""Every board's banks and nametables as a game sees them: a test cartridge per
board case writes the registers step by step and notes what each window
shows (board_carts.py); the expectations are the boards' documented behaviour."""
import pytest

import vintara
from board_carts import BOARD_CASES, DONE, VERTICAL_MARKS, expected_nametables, image, piece_of, snapshot
from vintara_tools import _native

def run_case(case):
    nes = vintara.NES(case["path"])
    for _ in range(10):
        nes.runFrame()
        if nes.cpuMem()[DONE] == 0x5A:
            return nes
    raise AssertionError("the test program did not finish")


@pytest.mark.parametrize("name", sorted(BOARD_CASES))
def test_board_windows_show_the_banks_the_registers_select(name, tmp_path):
    case = dict(BOARD_CASES[name])
    path = tmp_path / f"{name}.nes"
    path.write_bytes(image(case))
    case["path"] = str(path)
    memory = run_case(case).cpuMem()
    prg_kb, chr_kb = case["prg_kb"], case.get("chr_kb", 0)
    for index, (writes, want) in enumerate(case["steps"]):
        seen = snapshot(memory, index)
        where = f"step {index} ({writes})"
        for address, (kb, bank) in want["prg"].items():
            assert seen["prg"][address] == piece_of(kb, bank, prg_kb), f"{where}: PRG at ${address:04X}"
        for address, (kb, bank) in want["chr"].items():
            piece = piece_of(kb, bank, chr_kb) + (address % (kb * 1024)) // 1024
            assert seen["chr"][address] == (piece & 0xFF, 0x80 | piece >> 8), f"{where}: CHR at ${address:04X}"
        for address, value in want["chr_bytes"].items():
            assert seen["chr"][address & ~0x3FF][address & 0x3FF] == value, f"{where}: CHR byte at ${address:04X}"
        if want["nt"] is not None:
            assert seen["nt"] == expected_nametables(want["nt"]), f"{where}: nametables"
        if want["ram"] is not None:
            assert seen["prg"][0x6000] & 0xFF == want["ram"], f"{where}: $6000"


@pytest.mark.parametrize("name, after_reset, rerun", [
    # Reset clears the latch: the first banks (the menu) before the program runs again.
    ("k1029", {0x8000: (16, 0), 0xC000: (16, 1)}, {0x8000: (16, 4), 0xC000: (16, 5)}),
    ("caltron", {0x8000: (32, 0)}, {0x8000: (32, 4)}),
    ("multicart64", {0x8000: (32, 0)}, {0x8000: (16, 5), 0xC000: (16, 5)}),
    ("multicart76", {0x8000: (32, 0)}, {0x8000: (16, 5), 0xC000: (16, 5)}),
    # Reset turns over the 512 KB half: the program's writes reach the other half's banks.
    ("multicart42", {0x8000: (32, 16)}, {0x8000: (16, 37), 0xC000: (16, 37)}),
    # No reset logic: the last banks stay.
    ("nrom-multicart", {0x8000: (32, 1)}, {0x8000: (16, 5), 0xC000: (16, 5)}),
])
def test_the_reset_button_brings_the_banks_the_board_has_after_it(name, after_reset, rerun, tmp_path):
    case = dict(BOARD_CASES[name])
    path = tmp_path / f"{name}.nes"
    path.write_bytes(image(case))
    case["path"] = str(path)
    nes = run_case(case)
    memory = nes.cpuMem()
    memory[DONE] = 0
    _native.press_reset(nes)
    for address, (kb, bank) in after_reset.items():
        assert int(memory[address]) | int(memory[address + 1]) << 8 == piece_of(kb, bank, case["prg_kb"]), f"${address:04X}"
    for _ in range(10):
        nes.runFrame()
        if memory[DONE] == 0x5A:
            break
    assert memory[DONE] == 0x5A, "the program ran again from the reset vector"
    seen = snapshot(memory, 0)
    for address, (kb, bank) in rerun.items():
        assert seen["prg"][address] == piece_of(kb, bank, case["prg_kb"]), f"first step again: ${address:04X}"


def test_the_readmes_board_table_lists_every_board():
    import re
    from pathlib import Path
    text = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    table = text[text.index("| Mapper | Board | Notes |"):]
    table = table[:table.index("\n\n")]
    listed = {int(n) for row in table.splitlines()[2:] for n in re.findall(r"\d+", row.split("|")[1])}
    assert listed >= set(_native.boards()), set(_native.boards()) - listed


def test_every_board_in_the_registry_has_a_case():
    covered = {case["mapper"] for case in BOARD_CASES.values()} | {0, 1, 2, 3, 4, 40}
    assert covered >= set(_native.boards()), set(_native.boards()) - covered


def latch_image(mapper):
    """An MMC2/MMC4 cartridge whose first nametable row is FE 01 01 01 FD 01
    01 01 FE 01 ...: tile $01 is solid colour 1 in the 4 KB CHR bank for
    latch $FD and solid colour 2 in the one for $FE; $FD and $FE are blank."""
    from asm import Asm
    a = Asm(0xE000)
    a.label("reset")
    for text in ("SEI", "CLD"):
        a.op(text)
    for n in range(2):
        a.label(f"vblank{n}")
        a.op("BIT a", 0x2002)
        a.op("BPL", f"vblank{n}")
    for address, value in ((0xD000, 1), (0xE000, 2), (0xB000, 0), (0xC000, 0)):
        a.op("LDA #", value)
        a.op("STA a", address)
    row = [0xFE, 1, 1, 1, 0xFD, 1, 1, 1, 0xFE] + [1] * 23
    for address, values in ((0x3F00, (0x0F, 0x16, 0x2A)), (0x2000, row)):
        a.op("LDA #", address >> 8)
        a.op("STA a", 0x2006)
        a.op("LDA #", address & 0xFF)
        a.op("STA a", 0x2006)
        for value in values:
            a.op("LDA #", value)
            a.op("STA a", 0x2007)
    for address, value in ((0x2005, 0), (0x2005, 0), (0x2000, 0x10), (0x2001, 0x0A)):
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("spin")
    a.op("JMP a", "spin")
    code = a.assemble()
    prg = bytearray(32768)
    prg[0x6000:0x6000 + len(code)] = code
    prg[0x7FFA:0x8000] = bytes([0x00, 0xE0, 0x00, 0xE0, 0x00, 0xE0])
    chr_rom = bytearray(32768)
    for bank, planes in ((1, (0xFF, 0x00)), (2, (0x00, 0xFF))):  # tile $01: colour 1, colour 2
        tile = bank * 4096 + 16
        chr_rom[tile:tile + 8] = bytes([planes[0]] * 8)
        chr_rom[tile + 8:tile + 16] = bytes([planes[1]] * 8)
    head = bytes([0x4E, 0x45, 0x53, 0x1A, 2, 4, (mapper & 0x0F) << 4, mapper & 0xF0]) + bytes(8)
    return head + bytes(prg) + bytes(chr_rom)


@pytest.mark.parametrize("mapper", [9, 10])
def test_the_fetch_of_tile_fd_or_fe_switches_the_pattern_bank_for_the_tiles_after_it(tmp_path, mapper):
    path = tmp_path / "latch.nes"
    path.write_bytes(latch_image(mapper))
    nes = vintara.NES(str(path))
    for _ in range(3):
        nes.runFrame()
    palette = nes.colorLookup()
    black, red, green = (tuple(int(c) for c in palette[value]) for value in (0x0F, 0x16, 0x2A))
    picture = nes.getImg()
    for line in (0, 3, 7):
        tiles = [tuple(int(c) for c in picture[line, 8 * column + 4]) for column in range(12)]
        assert tiles == [black, green, green, green, black, red, red, red, black, green, green, green], line
    assert tuple(int(c) for c in picture[12, 100]) == black
