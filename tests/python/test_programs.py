"""Real programs from the public test ROMs (VINTARA_TEST_ROMS)."""
import numpy as np
import pytest

import vintara
from images import STATE_SIZE

START = [0, 0, 0, 1, 0, 0, 0, 0]


def test_nes15_draws_its_title_and_survives_a_state_round_trip(test_rom):
    nes = vintara.NES(str(test_rom("programs/nes15-NTSC.nes")))
    for _ in range(60):
        nes.runFrame()
    picture = nes.getImg()
    assert len(np.unique(picture.reshape(-1, 3), axis=0)) > 1  # more than a backdrop
    pad = vintara.Controller()
    nes.setController(pad, 0)
    pad.updateInputs(START)
    for _ in range(10):
        nes.runFrame()
    nes.saveState(0)
    frames = nes.frameCount()
    for _ in range(10):
        nes.runFrame()
    assert nes.loadState(0) is True
    assert nes.frameCount() == frames
    nes.saveState(1)
    folder = nes.getSaveDir()
    assert open(f"{folder}/0", "rb").read() == open(f"{folder}/1", "rb").read()


def test_mmc3_demo_runs_and_saves(test_rom):
    nes = vintara.NES(str(test_rom("programs/smwstomp.nes")))
    for _ in range(30):
        nes.runFrame()
    assert nes.frameCount() == 30
    nes.saveState(2)
    assert open(f"{nes.getSaveDir()}/2", "rb").read()[STATE_SIZE:STATE_SIZE + 4] == b"VNST"


APU_TESTS = ["1-len_ctr", "2-len_table", "3-irq_flag", "4-jitter", "5-len_timing", "6-irq_flag_timing",
             "7-dmc_basics", "8-dmc_rates"]
INTERRUPT_TESTS = ["1-cli_latency", "2-nmi_and_brk", "3-nmi_and_irq", "4-irq_and_dma", "5-branch_delays_irq"]
VBL_NMI_TESTS = ["01-vbl_basics", "02-vbl_set_time", "03-vbl_clear_time", "04-nmi_control", "05-nmi_timing",
                 "06-suppression", "07-nmi_on_timing", "08-nmi_off_timing", "09-even_odd_frames",
                 "10-even_odd_timing"]
MMC3_TESTS = ["1-clocking", "2-details", "3-A12_clocking", "4-scanline_timing", "5-MMC3"]
BUS_TESTS = ["instr_misc/03-dummy_reads", "instr_misc/04-dummy_reads_apu", "cpu_dummy_writes/cpu_dummy_writes_oam",
             "cpu_dummy_writes/cpu_dummy_writes_ppumem", "ppu_open_bus/ppu_open_bus",
             "sprdma_and_dmc_dma/sprdma_and_dmc_dma", "cpu_exec_space/test_cpu_exec_space_ppuio",
             "apu_reset/4017_timing", "ppu_read_buffer/test_ppu_read_buffer"]


def reported_result(nes, frames):
    """The status and text of a test cartridge's $6000 result protocol once
    it reports, within `frames` frames. When it asks for the Reset button
    ($81) for 6 frames, the button is pressed; after a press it shows $81
    until its reset code has run."""
    from vintara_tools import _native
    memory = nes.cpuMem()
    asking, pressed = 0, False
    for _ in range(frames):
        nes.runFrame()
        if bytes(memory[0x6001:0x6004]) != b"\xde\xb0\x61":
            continue
        needs_reset = memory[0x6000] == 0x81
        if memory[0x6000] != 0x80 and not needs_reset:
            break
        pressed = pressed and needs_reset
        asking = asking + 1 if needs_reset and not pressed else 0
        if asking >= 6:
            _native.press_reset(nes)
            asking, pressed = 0, True
    text = bytes(memory[0x6004:0x7000]).split(b"\0", 1)[0].decode("ascii", "replace")
    return int(memory[0x6000]), text


@pytest.mark.parametrize("path", [f"accuracy/apu_test/{name}.nes" for name in APU_TESTS] +
                         [f"accuracy/cpu_interrupts_v2/{name}.nes" for name in INTERRUPT_TESTS] +
                         [f"accuracy/ppu_vbl_nmi/{name}.nes" for name in VBL_NMI_TESTS] +
                         [f"accuracy/{name}.nes" for name in BUS_TESTS] +
                         [f"accuracy/mmc3_test_2/{name}.nes" for name in MMC3_TESTS] +
                         [pytest.param("accuracy/mmc3_test_2/6-MMC3_alt.nes", marks=pytest.mark.xfail(
                             strict=True, reason="checks the MMC3 revision A counter; an iNES MMC3 has revision B's"))])
def test_accuracy_tests_with_the_result_protocol_pass(test_rom, path):
    status, text = reported_result(vintara.NES(str(test_rom(path))), 40 * 60)
    assert status == 0, text


def nes2_copy(image, submapper):
    """An iNES image with its header rewritten as NES 2.0 naming `submapper`
    (8 KB of RAM, for the result text)."""
    header = bytearray(image[:16])
    header[7] = (header[7] & 0xF0) | 0x08
    header[8:16] = bytes([submapper << 4, 0, 0x07, 0, 0, 0, 0, 0])
    return bytes(header) + image[16:]


@pytest.mark.parametrize("name, submapper, passes", [
    ("6-MMC3_alt", 4, True), ("6-MMC3_alt", 0, False), ("5-MMC3", 0, True), ("5-MMC3", 4, False)])
def test_mmc3_revision_tests_pass_on_the_revision_a_nes2_header_names(test_rom, tmp_path, name, submapper, passes):
    path = tmp_path / f"{name}.nes"
    path.write_bytes(nes2_copy(test_rom(f"accuracy/mmc3_test_2/{name}.nes").read_bytes(), submapper))
    status, text = reported_result(vintara.NES(str(path)), 40 * 60)
    assert (status == 0) == passes, text


def nametable_text(nes):
    """The first nametable's tiles as text, one line per row."""
    tiles = nes.ppuMem()[0x2000:0x23C0].reshape(30, 32)
    return "\n".join("".join(chr(t) if 0x20 <= t < 0x7F else " " for t in row) for row in tiles)


def test_dummy_reads_test_shows_passed(test_rom):
    nes = vintara.NES(str(test_rom("accuracy/cpu_dummy_reads/cpu_dummy_reads.nes")))
    for _ in range(20 * 60):
        nes.runFrame()
    text = nametable_text(nes)
    assert "Passed" in text, text


@pytest.mark.parametrize("name", ["1.Basics", "2.Details", "3.Timing", "4.Obscure", "5.Emulator"])
def test_sprite_overflow_tests_pass(test_rom, name):
    nes = vintara.NES(str(test_rom(f"accuracy/sprite_overflow_tests/{name}.nes")))
    for _ in range(20 * 60):
        nes.runFrame()
    assert nes.cpuMem()[0xF8] == 1, nametable_text(nes)


@pytest.mark.parametrize("name", ["09.reset_timing", "10.len_halt_timing"])
def test_blargg_2005_apu_timing_tests_pass(test_rom, name):
    nes = vintara.NES(str(test_rom(f"accuracy/blargg_apu_2005/{name}.nes")))
    for _ in range(10 * 60):
        nes.runFrame()
    assert nes.cpuMem()[0xF0] == 1, nametable_text(nes)


@pytest.mark.parametrize("name, verdict", [
    # The CRC of the values read, one per CPU-PPU alignment at power.
    ("dma_2007_read", ("159A7A8F", "5E3DF9C4")),
    ("dma_4016_read", ("Passed",)),
])
def test_dmc_dma_during_read_tests_pass(test_rom, name, verdict):
    nes = vintara.NES(str(test_rom(f"accuracy/dmc_dma_during_read4/{name}.nes")))
    for _ in range(10 * 60):
        nes.runFrame()
    text = nametable_text(nes)
    assert any(v in text for v in verdict), text

# Holy Mapperel, a board-test program: it tells the board from its behaviour
# and prints what it found. Its font has the letters at tiles 1-26.
MAPPEREL = "programs/mapperel-M1_P128K_CR8K.nes"


def mapperel_lines(nes):
    tiles = nes.ppuMem()[0x2000:0x23C0].reshape(30, 32)
    def char(t):
        return chr(0x40 + t) if 1 <= t <= 26 else chr(t) if 0x20 <= t < 0x7F else " "
    return ["".join(char(t) for t in row).strip() for row in tiles]


def mapperel_result(image_path, most_frames=1200):
    """The lines of the result screen, once its detailed result is printed."""
    nes = vintara.NES(str(image_path))
    for _ in range(most_frames):
        nes.runFrame()
        lines = mapperel_lines(nes)
        if any(line.startswith("DETAILED TEST RESULT: ") and len(line) == 26 for line in lines):
            return lines
    return lines


def mapperel_chr_rom(source, chr_kb):
    """CHR-ROM for the program: the 8 KB it leaves in CHR-RAM (its font) in
    every 8 KB, with each 1 KB's number at $1FC, as its build tags CHR-ROM."""
    nes = vintara.NES(str(source))
    for _ in range(200):
        nes.runFrame()
    chr_rom = bytearray(nes.ppuMem()[0:0x2000].tobytes()) * (chr_kb // 8)
    for at in range(0x1FC, len(chr_rom), 1024):
        chr_rom[at] = (at // 1024) & 0xFF
    return bytes(chr_rom)


def mapperel_variant(source, prg_ram_sizes, prg_kb=128, chr_kb=0):
    """The program's image with another NES 2.0 PRG-RAM size byte (its build
    gives every PRG-RAM size the same PRG-ROM); with `chr_kb`, CHR-ROM in
    place of CHR-RAM; for 512 KB, a PRG-ROM laid out as the build lays out
    its SUROM/SXROM images: each 256 KB half holds the 128 KB image's last
    32 KB at its end, the reset stub of the 128 KB image in every 16 KB bank,
    and every 4 KB bank its number at $FF8."""
    image = bytearray(source.read_bytes())
    prg, chr_ram = image[16:16 + 131072], image[16 + 131072:]
    if chr_kb:
        chr_ram = mapperel_chr_rom(source, chr_kb)
        image[5], image[11] = chr_kb // 8, 0
    if prg_kb == 512:
        half = bytearray(prg[:16384]) + bytearray(b"\xFF") * (262144 - 32768 - 16384) + prg[-32768:]
        for bank in range(1, 14):
            half[bank * 16384:(bank + 1) * 16384] = prg[16384:32768]  # a filler bank with its stubs
        prg = half * 2
        for at in range(4096 - 8, len(prg), 4096):
            prg[at:at + 2] = bytes([(at // 4096) & 0xFF, 0])
        prg[-7] = 1
        image[4] = len(prg) // 16384
    image[10] = prg_ram_sizes
    if prg_ram_sizes & 0xF0:
        image[6] |= 0x02
    return bytes(image[:16]) + bytes(prg) + bytes(chr_ram)


def test_mmc1_board_test_program_shows_its_result_screen(test_rom):
    lines = mapperel_result(test_rom(MAPPEREL))
    for expected in ("001 SGROM (MMC1)", "128K PRG ROM", "PRG RAM MISSING", "8K CHR RAM OK",
                     "DETAILED TEST RESULT: 0000"):
        assert expected in lines, "\n".join(lines)


@pytest.mark.parametrize("prg_kb, chr_kb, prg_ram_sizes, expected", [
    (128, 0, 0x07, ("001 SNROM (MMC1)", "8K PRG RAM OK", "8K CHR RAM OK")),  # $A000 bit 4 disables the RAM
    (128, 0, 0x70, ("001 SNROM (MMC1)", "8K PRG RAM OK", "8K CHR RAM OK")),  # the same RAM battery-backed
    (512, 0, 0x70, ("001 SUROM (MMC1)", "512K PRG ROM", "8K PRG RAM OK", "8K CHR RAM OK")),
    (512, 0, 0x90, ("001 SXROM (MMC1)", "512K PRG ROM", "32K PRG RAM OK", "8K CHR RAM OK")),
    (512, 0, 0x00, ("512K PRG ROM", "PRG RAM MISSING", "8K CHR RAM OK")),
    (128, 128, 0x70, ("001 SKROM (MMC1)", "8K PRG RAM OK", "128K CHR ROM OK")),  # $A000 bit 4 is a CHR line
    (128, 128, 0x00, ("001 SLROM (MMC1)", "PRG RAM MISSING", "128K CHR ROM OK")),
    (128, 32, 0x00, ("001 SFROM (MMC1)", "PRG RAM MISSING", "32K CHR ROM OK")),
])
def test_mmc1_board_test_program_on_other_sxrom_boards(test_rom, tmp_path, prg_kb, chr_kb, prg_ram_sizes, expected):
    path = tmp_path / f"mapperel_{prg_kb}_{chr_kb}_{prg_ram_sizes:02x}.nes"
    path.write_bytes(mapperel_variant(test_rom(MAPPEREL), prg_ram_sizes, prg_kb, chr_kb))
    lines = mapperel_result(path)
    for text in expected + ("DETAILED TEST RESULT: 0000",):
        assert text in lines, "\n".join(lines)
