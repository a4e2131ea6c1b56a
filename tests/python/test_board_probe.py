"""Our own board-test cartridge (board_probe.py) on every board of the
registry: what it finds by behaviour (CHR-ROM or CHR-RAM, PRG-RAM present
or missing and its enable bits, bank counts) against what the header and the
board's documentation give."""
import pytest

import vintara
from board_probe import DONE_MARK, REPORT, ROWS, image
from vintara_tools import _native

FIELDS = ("pattern memory", "PRG-RAM", "enable bits", "PRG banks", "CHR banks", "done")


def cases():
    params = []
    for row in ROWS:
        marks = [pytest.mark.skip(reason=row.skip)] if row.skip else []
        variants = (True,) if row.submapper is None or row.ram_in_chip else (True, False)
        for prg_ram in variants:
            params.append(pytest.param(row, prg_ram, marks=marks,
                                       id=f"{row.name} {'with' if prg_ram else 'without'} PRG-RAM"))
    return params


def run(path):
    nes = vintara.NES(str(path))
    for _ in range(20):
        nes.runFrame()
        if nes.cpuMem()[REPORT + 5] == DONE_MARK:
            return nes.cpuMem()
    raise AssertionError("the board-test program did not finish")


@pytest.mark.parametrize("row, prg_ram", cases())
def test_the_board_test_cartridge_finds_what_the_header_gives(row, prg_ram, tmp_path):
    path = tmp_path / "probe.nes"
    path.write_bytes(image(row, prg_ram))
    memory = run(path)
    found = [int(b) for b in memory[REPORT:REPORT + 6]]
    expected = row.expected(prg_ram)
    assert dict(zip(FIELDS, found)) == dict(zip(FIELDS, expected))
    if expected[1]:
        # The copy in the cartridge RAM, where board-test programs report.
        assert [int(b) for b in memory[row.report_at:row.report_at + 6]] == expected


def test_every_board_in_the_registry_has_a_row():
    assert {row.mapper for row in ROWS} >= set(_native.boards())


def switch_off_program():
    """An MMC3 program that stores $42 at $6000, switches the RAM off, notes
    what $6000 reads in zero page $10, and waits with the RAM off."""
    from asm import Asm
    from board_carts import CODE_ORIGIN
    a = Asm(CODE_ORIGIN)
    a.label("reset")
    for text, operand in (("SEI", None), ("LDA #", 0x80), ("STA a", 0xA001), ("LDA #", 0x42), ("STA a", 0x6000),
                          ("LDA #", 0x00), ("STA a", 0xA001), ("LDA a", 0x6000), ("STA zp", 0x10),
                          ("LDA #", DONE_MARK), ("STA zp", REPORT + 5)):
        a.op(text, operand)
    a.label("done")
    a.op("JMP a", "done")
    a.label("nmi")
    a.op("RTI")
    return a


def test_ram_switched_off_keeps_its_bytes_for_cpumem_and_states(tmp_path):
    from board_carts import CODE_OFFSET
    a = switch_off_program()
    code = a.assemble()
    prg = bytearray(32 * 1024)
    for bank in range(0, len(prg), 8192):
        prg[bank + 0x1500:bank + 0x1500 + len(code)] = code
        for offset, name in ((0x1FFA, "nmi"), (0x1FFC, "reset"), (0x1FFE, "nmi")):
            prg[bank + offset:bank + offset + 2] = a.labels[name].to_bytes(2, "little")
    assert CODE_OFFSET < 0x1500
    row = next(row for row in ROWS if row.name == "MMC3")
    head = bytearray(row.header(True))
    head[4], head[5] = 2, 0  # 32 KB PRG, CHR-RAM
    path = tmp_path / "off.nes"
    path.write_bytes(bytes(head) + bytes(prg))
    nes = vintara.NES(str(path))
    nes.runFrame()
    memory = nes.cpuMem()
    assert memory[REPORT + 5] == DONE_MARK
    assert memory[0x10] == 0x60, "the program reads the open bus"
    assert memory[0x6000] == 0x42, "cpuMem shows the RAM's byte"
    nes.saveState(1)
    nes.runFrame()
    assert nes.loadState(1) is True
    assert nes.cpuMem()[0x6000] == 0x42
