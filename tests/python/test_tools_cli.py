"""The vintara command: run, info and bench."""
import os
import re
import sys
import wave
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import vintara
from images import ines
from tools_helpers import child_env, require_sound, run_tool
from vintara_tools import _native, cli
from vintara_tools.cartridge import SUPPORTED_BOARDS

SUMMARY = re.compile(r"(\d+) frames, ([\d.]+) s emulated, ([\d.]+) s wall, ([\d.]+) frames/s, ([\d.]+)x real time")


def parse_summary(stdout):
    lines = stdout.strip().splitlines()
    assert len(lines) == 1, stdout
    match = SUMMARY.fullmatch(lines[0])
    assert match, lines[0]
    frames, emulated, wall, fps, real_time = match.groups()
    return int(frames), float(emulated), float(wall), float(fps), float(real_time)


def walker_left_edge(picture):
    """The demo walker's x position, found in its rows (160-175): its orange body starts one column in."""
    orange = tuple(vintara.NES().colorLookup()[0x27])
    columns = np.nonzero((picture[160:176] == orange).all(axis=2).any(axis=0))[0]
    return int(columns.min()) - 1


def test_run_on_the_demo_writes_a_png_and_prints_the_summary(tmp_path):
    result = run_tool("run", "--png", "last.png", "--gif", "run.gif", "--gif-every", "30", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""  # no start-up lines, no warnings, no progress bar off a terminal
    frames, emulated, wall, fps, real_time = parse_summary(result.stdout)
    assert frames == 600 and abs(emulated - 600 / 60.0988) < 0.02
    # The wall time is printed to a hundredth of a second: frames/s times it
    # gives the frames to within that rounding.
    assert wall > 0 and abs(fps * wall - 600) <= fps * 0.005 + 0.01 * 600
    assert abs(real_time - fps / 60.0988) < 0.2
    picture = Image.open(tmp_path / "last.png")
    assert picture.size == (256, 240) and picture.mode == "RGB"
    assert walker_left_edge(np.asarray(picture)) == 40  # the walker stands where it starts
    gif = Image.open(tmp_path / "run.gif")
    assert gif.n_frames == 20 and gif.size == (256, 240)


def test_scripted_presses_reach_the_game(tmp_path):
    script = tmp_path / "buttons.txt"
    script.write_text("# hold Right, B on top from frame 10\n0:Right\n10:Right+B\n")
    result = run_tool("run", "--frames", "40", "--input", script, "--press", "30:-", "--png", "pressed.png",
                      cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    picture = np.asarray(Image.open(tmp_path / "pressed.png"))
    # About 10 frames at 1 pixel and 20 at 2 pixels to the right of x = 40.
    assert 80 <= walker_left_edge(picture) <= 95


def test_run_refuses_bad_scripts_and_files(tmp_path):
    result = run_tool("run", "--press", "10:Jump", cwd=tmp_path)
    assert result.returncode == 2 and result.stderr.strip().endswith("unknown button 'Jump': the buttons are "
                                                                      "A, B, Select, Start, Up, Down, Left, Right")
    result = run_tool("run", tmp_path / "missing.nes", cwd=tmp_path)
    assert result.returncode == 2 and result.stderr.count("\n") == 1 and "missing.nes" in result.stderr


def test_run_says_when_the_board_is_not_emulated(tmp_path):
    (tmp_path / "datach.nes").write_bytes(ines(mapper=157))
    result = run_tool("run", "datach.nes", "--frames", "2", cwd=tmp_path)
    assert result.returncode == 0
    assert "mapper 157 (Bandai Datach)" in result.stderr and "inert board" in result.stderr


def test_wav_of_the_demo(tmp_path):
    result = run_tool("run", "--frames", "120", "--wav", "sound.wav", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    frames, emulated, *_ = parse_summary(result.stdout)
    if "no sound yet" in result.stderr:
        assert not (tmp_path / "sound.wav").exists()
        require_sound()  # skips while getAudio is not implemented
    with wave.open(str(tmp_path / "sound.wav")) as sound:
        assert (sound.getframerate(), sound.getnchannels(), sound.getsampwidth()) == (44100, 1, 2)
        assert abs(sound.getnframes() / 44100 - emulated) <= 2 * 1024 / 44100
        samples = np.frombuffer(sound.readframes(sound.getnframes()), "<i2")
    assert samples.std() > 100 and len(np.unique(samples)) > 10  # not silent: the tune plays


def info(capsys, *paths):
    status = cli.main(["info", *map(str, paths)])
    out, err = capsys.readouterr()
    return status, out, err


@pytest.mark.parametrize("mapper,prg,chr_units,board", [
    (0, 1, 1, "NROM"), (1, 8, 2, "MMC1"), (2, 8, 0, "UxROM"), (3, 2, 4, "CNROM"), (4, 16, 16, "MMC3"),
    (40, 4, 1, "NTDEC 2722"), (15, 16, 0, "K-1029 (100-in-1)"), (111, 32, 0, "GTROM (Cheapocabra)"),
    (218, 2, 0, "Magic Floor (CIRAM as CHR)"), (233, 64, 0, "42-in-1 (Reset-switched halves)"),
    (245, 32, 0, "Waixing F003 (MMC3)"),
])
def test_info_on_each_board(rom_file, capsys, mapper, prg, chr_units, board):
    path = rom_file(f"{board}.nes", prg_units=prg, chr_units=chr_units, mapper=mapper, flags6=0x01)
    status, out, err = info(capsys, path)
    assert status == 0 and err == ""
    assert f"mapper:     {mapper} ({board}), runs in this version" in out
    assert f"PRG-ROM:    {prg * 16} KiB ({prg * 16384} bytes)" in out
    chr_line = f"{chr_units * 8} KiB ({chr_units * 8192} bytes)" if chr_units else "none (8 KiB of CHR-RAM)"
    assert f"CHR-ROM:    {chr_line}" in out
    assert "mirroring:  vertical" in out and "header:     iNES" in out


def test_info_on_header_flags_and_unsupported_boards(rom_file, capsys):
    image = bytearray(ines(prg_units=2, mapper=157))
    image[6] |= 0x0E  # battery, trainer, four-screen
    image[7] |= 0x08  # NES 2.0
    image[16:16] = bytes(512)
    status, out, err = info(capsys, rom_file("flags.nes", image=bytes(image)))
    assert status == 0
    for line in ("header:     NES 2.0", "mapper:     157 (Bandai Datach), NOT emulated by this version", "mirroring:  four-screen",
                 "battery:    yes", "trainer:    yes (512 bytes)"):
        assert line in out


def test_info_without_a_cartridge_lists_the_boards_this_version_runs(capsys):
    status, out, err = info(capsys)
    assert status == 0 and err == ""
    lines = out.splitlines()
    assert lines[0] == f"boards this version runs ({len(SUPPORTED_BOARDS)}), by iNES mapper number:"
    assert [line.split(None, 1) for line in lines[1:]] == [[str(m), name] for m, name in SUPPORTED_BOARDS.items()]
    assert set(SUPPORTED_BOARDS) == set(_native.boards()) and {"    7  AxROM", "   69  Sunsoft FME-7"} <= set(lines)


def test_info_reads_the_nes2_mapper_number_past_255(rom_file, capsys):
    image = bytearray(ines(prg_units=2, mapper=4))
    image[7] |= 0x08  # NES 2.0
    image[8] = 0x01   # mapper 4 + 256
    status, out, _ = info(capsys, rom_file("big.nes", image=bytes(image)))
    assert status == 0 and "mapper:     260 (unknown board), NOT emulated by this version" in out


@pytest.mark.parametrize("image,message", [
    (None, "no such file"),
    ("folder", "is a folder"),
    pytest.param("fifo", "not a regular file", marks=pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")),
    (b"", "not an iNES cartridge image"),
    (b"GIF89a" + bytes(100), "not an iNES cartridge image"),
    (b"NES\x1a\x01", "shorter than the 16-byte iNES header"),
    (ines()[:5000], "truncated: the header declares 16384 bytes of PRG-ROM but only 4984 follow"),
    (ines(chr_units=1)[:20000], "truncated: the header declares 8192 bytes of CHR-ROM"),
    (ines(prg_units=0), "has no PRG-ROM"),
])
def test_info_on_bad_files_gives_one_line_and_status_2(tmp_path, capsys, image, message):
    path = tmp_path / "bad.nes"
    if image == "folder":
        path.mkdir()
    elif image == "fifo":
        os.mkfifo(path)
    elif image is not None:
        path.write_bytes(image)
    status, out, err = info(capsys, path)
    assert status == 2 and out == ""
    assert err.count("\n") == 1 and err.startswith("vintara: error: ") and message in err


def test_supported_boards_are_the_ones_the_console_has(rom_file, capfd):
    for mapper in range(256):
        vintara.NES(str(rom_file("board.nes", prg_units=2, chr_units=1, mapper=mapper)))
        unknown = "UNRECOGNIZED MAPPER!" in capfd.readouterr().out
        assert unknown == (mapper not in SUPPORTED_BOARDS), mapper


def test_bench_prints_a_figure(capsys):
    assert cli.main(["bench", "--frames", "5", "--runs", "2"]) == 0
    out = capsys.readouterr().out
    assert re.fullmatch(r"vintara_demo\.nes: [\d.]+ frames/s \([\d.]+x real time\), median of 2 runs of 5 frames\n",
                        out), out


def test_installed_command_runs(tmp_path):
    command = Path(sys.executable).with_name("vintara")
    assert command.is_file()
    import subprocess
    result = subprocess.run([str(command), "run", "--frames", "3"], capture_output=True, text=True, cwd=tmp_path,
                            env=child_env(), timeout=120)
    assert result.returncode == 0 and parse_summary(result.stdout)[0] == 3


CLOSED_PIPE_COMMANDS = {
    "run": ["run", "--frames", "2"],
    "info": ["info", "{rom}"],
    "info boards": ["info"],
    "bench": ["bench", "--frames", "2", "--runs", "1"],
    "batch": ["batch", "{rom}", "--frames", "2", "--workers", "1", "--out", "{tmp}/out"],
    "play keys": ["play", "--show-keys"],
    "help": ["--help"],
    "version": ["--version"],
}


# Windows reports a write to a closed pipe as EINVAL, an error that can mean other faults too.
posix_pipes = pytest.mark.skipif(sys.platform == "win32", reason="a closed pipe is EPIPE only on POSIX systems")


def _quiet_end(result, statuses=(cli.CLOSED_PIPE,)):
    assert result.returncode in statuses, result.stderr
    assert "Traceback" not in result.stderr and "Broken" not in result.stderr and "ignored" not in result.stderr, \
        result.stderr


@posix_pipes
@pytest.mark.parametrize("command", CLOSED_PIPE_COMMANDS.values(), ids=CLOSED_PIPE_COMMANDS)
def test_every_command_ends_quietly_when_its_output_is_closed(command, rom_file, tmp_path):
    import subprocess
    rom = rom_file()
    args = [part.format(rom=rom, tmp=tmp_path) for part in command]
    reader, writer = os.pipe()
    os.close(reader)  # closed before the command writes anything
    try:
        result = subprocess.run([sys.executable, "-m", "vintara_tools", *args], stdout=writer,
                                stderr=subprocess.PIPE, text=True, cwd=tmp_path, env=child_env(), timeout=300)
    finally:
        os.close(writer)
    # argparse itself prints help and version, ignoring a failed write.
    _quiet_end(result, (0, cli.CLOSED_PIPE) if command[0].startswith("--") else (cli.CLOSED_PIPE,))


@posix_pipes
def test_a_reader_that_stops_after_one_line_ends_the_command_quietly(rom_file, tmp_path):
    import subprocess
    rom = rom_file()
    # More lines than a pipe holds, so the command is still writing when the reader goes.
    command = [sys.executable, "-m", "vintara_tools", "info", *[str(rom)] * 3000]
    with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path,
                          env=child_env()) as process:
        first = process.stdout.readline()
        process.stdout.close()
        error = process.stderr.read()
        process.wait(timeout=300)
    assert first == f"file:       {rom}\n", first
    _quiet_end(subprocess.CompletedProcess(command, process.returncode, "", error))

def nes2_header(image, *, b7=0x08, b10=0, b11=0, b12=0, b13=0, b14=0):
    head = bytearray(image[:16])
    head[7] = (head[7] & 0xF0) | b7
    head[10:15] = bytes([b10, b11, b12, b13, b14])
    return bytes(head) + image[16:]


@pytest.mark.parametrize("name,image,lines", [
    ("iNES with a battery", ines(flags6=0x02), [
        "PRG-RAM:    8 KiB (8192 bytes), all kept by the battery", "CHR-ROM:    none (8 KiB of CHR-RAM)",
        "CHR-RAM:    8 KiB (8192 bytes)", "console:    NES / Famicom", "timing:     NTSC"]),
    ("MMC3, 32 KB of CHR-RAM, no PRG-RAM", nes2_header(ines(prg_units=2, mapper=4), b11=0x09), [
        "header:     NES 2.0", "submapper:  0", "CHR-ROM:    none (32 KiB of CHR-RAM)",
        "CHR-RAM:    32 KiB (32768 bytes)", "PRG-RAM:    none ($6000-$7FFF reads the open bus)", "misc ROMs:  0"]),
    ("RAM beside NVRAM, CHR-ROM", nes2_header(ines(chr_units=1, flags6=0x02), b10=0x77, b14=2), [
        "PRG-RAM:    16 KiB (16384 bytes), 8 KiB (8192 bytes) kept by the battery",
        "CHR-RAM:    none (the patterns are ROM)", "misc ROMs:  2"]),
    ("PAL", nes2_header(ines(), b10=0x07, b12=0x01), [
        "timing:     PAL (runs as NTSC here)",
        "warning:    the cartridge is made for PAL consoles; vintara emulates the NTSC NES and runs it as NTSC, "
        "so its speed, sound pitch, raster timing or hardware may be wrong"]),
    ("Dendy", nes2_header(ines(), b12=0x03), ["timing:     Dendy (runs as NTSC here)"]),
    ("multiple-region", nes2_header(ines(), b12=0x02), ["timing:     multiple-region"]),
    ("Vs. System", nes2_header(ines(), b7=0x09), ["console:    Vs. System", "timing:     NTSC (runs as NTSC here)"]),
    ("extended console", nes2_header(ines(), b7=0x0B, b13=0x03), ["console:    Famiclone with decimal mode"]),
])
def test_info_gives_the_ram_console_and_timing(rom_file, capsys, name, image, lines):
    status, out, err = info(capsys, rom_file("cart.nes", image=image))
    assert status == 0 and err == ""
    for line in lines:
        assert line in out.splitlines(), (line, out)
    assert ("warning:" in out) == ("runs as NTSC here" in out)


def test_a_cartridge_made_for_another_console_runs_with_a_timing_warning(rom_file):
    from vintara_tools import Console, TimingWarning
    with pytest.warns(TimingWarning, match="made for PAL consoles.*runs it as NTSC"):
        Console(rom_file("pal.nes", image=nes2_header(ines(), b12=0x01))).close()
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Console(rom_file("ntsc.nes", image=nes2_header(ines(), b10=0x07))).close()
