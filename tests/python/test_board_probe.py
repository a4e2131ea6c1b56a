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
