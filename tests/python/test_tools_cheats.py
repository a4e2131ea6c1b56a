"""Cheats: Game Genie and raw codes, .cht files, and how a console applies them."""
import os

import pytest

from asm import Asm
from images import ines
from vintara_tools import Cartridge, Console
from vintara_tools.cheats import Cheat, decode_game_genie, encode_game_genie, parse, read_cht
from vintara_tools.cli import main


@pytest.mark.parametrize("code, address, value, compare", [
    ("SXIOPO", 0x91D9, 0xAD, None),         # Super Mario Bros.: infinite lives, the format document's example
    ("sxiopo", 0x91D9, 0xAD, None),
    ("SLXPLOVS", 0x9123, 0xBD, 0xDE),       # an 8-letter code with its documented decoding
    ("SLX-PLO-VS", 0x9123, 0xBD, 0xDE),
    ("AAAAAA", 0x8000, 0x00, None),
    ("NNNNNN", 0xFFFF, 0xFF, None),
    ("AAAAAAAA", 0x8000, 0x00, 0x00),
    ("NNNNNNNN", 0xFFFF, 0xFF, 0xFF),
    ("0075:09", 0x0075, 0x09, None),
    ("8100:77:02", 0x8100, 0x77, 0x02),
    ("6000:ff", 0x6000, 0xFF, None),
])
def test_codes_decode(code, address, value, compare):
    assert parse(code) == Cheat(address, value, compare)


def test_game_genie_encoding_inverts_decoding():
    for address in range(0x8000, 0x10000, 0x0F1):
        for value, compare in ((address & 0xFF, None), (~address & 0xFF, address >> 8 & 0xFF)):
            cheat = Cheat(address, value, compare)
            code = encode_game_genie(cheat)
            assert len(code) == (6 if compare is None else 8) and decode_game_genie(code) == cheat
    assert encode_game_genie(parse("SXIOPO")) == "SXIOPO" and encode_game_genie(parse("SLXPLOVS")) == "SLXPLOVS"


@pytest.mark.parametrize("code, message", [
    ("SXIOP", "6 or 8 letters"), ("SXIOPOO", "6 or 8 letters"), ("SXIOPB", "'B'"), ("", "6 or 8 letters"),
    ("12345:00", "raw cheat code"), ("0075:100", "raw cheat code"), ("0075", "6 or 8 letters"),
    ("00G5:01", "raw cheat code"), ("0075:01:02:03", "raw cheat code"),
])
def test_bad_codes_say_what_is_wrong(code, message):
    with pytest.raises(ValueError, match=message):
        parse(code)


def test_cht_files(tmp_path):
    path = tmp_path / "game.cht"
    path.write_text("S:0075:09:Lives\n"
                    "SC:8100:77:02:Bank two: patched\n"
                    "\n"
                    "# a comment\n"
                    ":S:0010:01:switched off\n"
                    "C:8200:01:00:compare only\n")
    assert read_cht(path) == [Cheat(0x0075, 0x09, None, "Lives"), Cheat(0x8100, 0x77, 0x02, "Bank two: patched"),
                              Cheat(0x8200, 0x01, 0x00, "compare only")]
    for text, message in [("X:0075:09:x\n", "line 1.*begin with"), ("S:0075\n", "line 1.*S:AAAA:VV:name"),
                          ("S:0075:09:ok\nSC:8000:01:x\n", "line 2"), ("S:zz:09:x\n", "hexadecimal"),
                          ("S:10000:09:x\n", "0000-FFFF")]:
        path.write_text(text)
        with pytest.raises(ValueError, match=message):
            read_cht(path)
    if hasattr(os, "mkfifo"):
        os.mkfifo(tmp_path / "fifo.cht")
        with pytest.raises(ValueError, match="not a regular file"):
            read_cht(tmp_path / "fifo.cht")  # reading it would wait for a writer


def bank_reader():
    """UxROM: from the fixed bank, selects banks 0-3 at $8000 in turn and
    stores the bank's number byte ($8100) of each at $0300-$0303, then the
    byte at $C100 (the fixed bank's) at $0304; copies $20 to $21 forever."""
    a = Asm(0xC000)
    a.op("JMP a", 0xC003)  # every bank starts with this program: go on in the fixed one
    a.op("LDX #", 0)
    a.label("banks")
    a.op("LDA a,x", "numbers")
    a.op("STA a,x", "numbers")  # the bank register, with no bus conflict (the byte is the same)
    a.op("LDA a", 0x8100)
    a.op("STA a,x", 0x0300)
    a.op("INX")
    a.op("CPX #", 4)
    a.op("BNE", "banks")
    a.op("LDA a", 0xC100)
    a.op("STA a", 0x0304)
    a.label("copy")
    a.op("LDA zp", 0x20)
    a.op("STA zp", 0x21)
    a.op("JMP a", "copy")
    a.label("numbers")
    a.byte(0, 1, 2, 3)
    return ines(prg_units=4, mapper=2, program=a.assemble())


def run_banks(*codes):
    with Console(Cartridge(bank_reader(), "banks.nes")) as console:
        for code in codes:
            console.add_cheat(code)
        console.advance(2)
        return [console.read(a) for a in range(0x0300, 0x0305)], console.read(0x21)


def test_rom_cheats_patch_reads_through_the_mapped_bank():
    assert run_banks() == ([0, 1, 2, 3, 3], 0)
    assert run_banks("8100:77:02") == ([0, 1, 0x77, 3, 3], 0)          # only while bank 2 is mapped
    assert run_banks(encode_game_genie(Cheat(0x8100, 0x77, 0x02))) == ([0, 1, 0x77, 3, 3], 0)
    assert run_banks("8100:77") == ([0x77] * 4 + [3], 0)               # whatever bank is mapped
    assert run_banks("C100:55") == ([0, 1, 2, 3, 0x55], 0)
    assert run_banks("8100:77:09") == ([0, 1, 2, 3, 3], 0)             # no bank holds 9 there


def test_ram_cheats_are_written_every_frame():
    assert run_banks("0020:5A")[1] == 0x5A
    assert run_banks("0020:5A:07")[1] == 0                             # $20 is 0, not 7
    with Console(Cartridge(bank_reader(), "banks.nes")) as console:
        console.add_cheat("0020:5A:07")
        console.advance(1)
        console.ram[0x20] = 7
        console.advance(2)
        assert console.read(0x21) == 0x5A


def test_removing_and_refusing_cheats():
    with Console(Cartridge(bank_reader(), "banks.nes")) as console:
        assert console.add_cheat("8100:77") == Cheat(0x8100, 0x77)
        console.add_cheat("8100:77")
        assert console.cheats == (Cheat(0x8100, 0x77),)
        console.remove_cheat("8100:77")
        assert console.cheats == ()
        with pytest.raises(ValueError, match="not among"):
            console.remove_cheat("8100:77")
        with pytest.raises(ValueError, match="registers"):
            console.add_cheat("2002:80")
        with pytest.raises(ValueError, match="6 or 8 letters"):
            console.add_cheat("SXIOP")
        assert console.cheats == ()
        console.advance(2)
        assert [console.read(a) for a in range(0x0300, 0x0304)] == [0, 1, 2, 3]


def test_cheats_are_no_part_of_states_nor_of_other_consoles(tmp_path):
    image = bank_reader()
    with Console(Cartridge(image, "a.nes")) as cheated, Console(Cartridge(image, "b.nes")) as plain:
        cheated.add_cheat("8100:77:02")
        assert cheated.snapshot() == plain.snapshot()
        plain.advance(2)
        cheated.advance(2)
        assert plain.read(0x0302) == 2 and cheated.read(0x0302) == 0x77
        cheated.restore(plain.snapshot())
        assert cheated.snapshot() == plain.snapshot() and cheated.cheats == (Cheat(0x8100, 0x77, 0x02),)
        cheated.reset()  # a hard reset keeps the cheats
        cheated.advance(2)
        assert cheated.read(0x0302) == 0x77


def test_load_cheats_and_the_command_line(tmp_path, capsys):
    rom = tmp_path / "banks.nes"
    rom.write_bytes(bank_reader())
    cht = tmp_path / "banks.cht"
    cht.write_text("SC:8100:77:02:two\nS:0020:5A:copy\n")
    with Console(rom) as console:
        assert console.load_cheats(cht) == [Cheat(0x8100, 0x77, 0x02, "two"), Cheat(0x0020, 0x5A, None, "copy")]
        console.advance(2)
        assert console.read(0x0302) == 0x77 and console.read(0x21) == 0x5A
    png = tmp_path / "out.png"
    assert main(["run", str(rom), "--frames", "2", "--cheat", "8100:77", "--cheat", "SXIOPO",
                 "--cheats", str(cht), "--png", str(png)]) == 0
    assert png.is_file()
    assert main(["run", str(rom), "--frames", "2", "--cheat", "SXIOP"]) == 2
    assert "cheat: 'SXIOP' is not a Game Genie code" in capsys.readouterr().err
    assert main(["run", str(rom), "--frames", "2", "--cheats", str(tmp_path / "none.cht")]) == 2
