"""vintara_tools.Console: the class for scripts."""
import os
import subprocess
import sys
import tempfile
import textwrap
from pathlib import Path

import numpy as np
import pytest

import vintara
from images import CONTROLLER_READER, expected_reads, ines, port_reads
from tools_helpers import require_sound
from vintara_tools import (Button, Cartridge, CartridgeError, Console, SoundUnavailableError, UnsupportedBoardWarning,
                           demo_image, demo_path)


@pytest.fixture
def demo_file(tmp_path):
    path = tmp_path / "demo game.nes"
    path.write_bytes(demo_image())
    return path


@pytest.mark.parametrize("convert", [str, os.fsencode, Path], ids=["str", "bytes", "PathLike"])
def test_path_forms(demo_file, convert):
    with Console(convert(demo_file)) as console:
        picture = console.step(3)
        assert picture.shape == (240, 256, 3) and picture.dtype == np.uint8
        assert console.frame_count == 3 and console.info.mapper == 0


def test_step_returns_a_copy_of_the_last_picture():
    with Console() as console:
        picture = console.step(20)
        assert np.array_equal(picture, console.picture)
        picture[:] = 0
        assert console.picture.any()
        assert console.step(0) is not console.picture and console.frame_count == 20


@pytest.mark.parametrize("buttons", ["A+Right", 0x81, Button.A | Button.RIGHT, ["right", "a"],
                                     [1, 0, 0, 0, 0, 0, 0, 1]], ids=["names", "mask", "flags", "list", "truth"])
def test_buttons_reach_the_game_in_every_form(rom_file, buttons):
    with Console(rom_file("reader.nes", program=CONTROLLER_READER)) as console:
        console.step(1, buttons, buttons2="B")
        assert port_reads(console.nes, 0) == expected_reads([1, 0, 0, 0, 0, 0, 0, 1])
        assert port_reads(console.nes, 1) == expected_reads([0, 1, 0, 0, 0, 0, 0, 0])
        assert console.buttons == (0x81, 0x02)
        console.step(1)  # None keeps them held
        assert port_reads(console.nes, 0) == expected_reads([1, 0, 0, 0, 0, 0, 0, 1])
        console.step(1, "-")
        assert port_reads(console.nes, 0) == expected_reads([0] * 8)


def test_bad_arguments_change_nothing():
    with Console() as console:
        for call in (lambda: console.step(-1), lambda: console.step(1.5), lambda: console.step(1, "Jump"),
                     lambda: console.press("A", 2)):
            with pytest.raises(ValueError):
                call()
        assert console.frame_count == 0 and console.buttons == (0, 0)


def test_ram_and_read_follow_the_cpu_address_map(rom_file):
    program = bytes([0xAA, 0xBB])
    with Console(rom_file("small.nes", program=program)) as small, \
            Console(rom_file("large.nes", prg_units=2, program=program)) as large:
        ram = small.ram
        assert ram.shape == (2048,)
        ram[5] = 0x42
        assert [small.read(a) for a in (0x0005, 0x0805, 0x1005, 0x1805)] == [0x42] * 4
        small.nes.cpuMem()[0x2002] = 0x99
        assert small.read(0x2002) == small.read(0x3FFA) == 0x99
        # 16 KB of program ROM: $C000-$FFFF is $8000-$BFFF again, though cpuMem holds zeros there.
        assert small.read(0xC000) == 0xAA and small.read(0xC001) == 0xBB and small.nes.cpuMem()[0xC000] == 0
        assert small.read(0xFFFD) == small.read(0xBFFD) == 0x80
        assert large.read(0xC100) == 1 and large.read(0x8100) == 0  # 32 KB: no fold
        for bad in (-1, 0x10000, 1.0, True, "1"):
            with pytest.raises(ValueError):
                small.read(bad)


def demo_run(console, frames=6):
    """Pictures, memories and cycle counts after each frame of a fixed input sequence."""
    pictures, memories, cycles = [], [], []
    for frame in range(frames):
        console.step(1, "A" if frame % 2 else "Right+B")
        pictures.append(console.picture.copy())
        memories.append(tuple(bytes(view) for view in (console.nes.cpuMem(), console.nes.ppuMem(), console.nes.OAM())))
        cycles.append(console.cycle_count)
    return {"pictures": pictures, "memories": memories, "cycle counts": cycles}


@pytest.mark.parametrize("aspect", ["pictures", "memories", "cycle counts"])
def test_restore_repeats_the_run_after_a_snapshot(aspect):
    with Console() as console:
        console.step(30, "Right")
        state = console.snapshot()
        assert isinstance(state, bytes) and len(state) > 0
        first = demo_run(console)
        console.restore(state)
        second = demo_run(console)
        assert first[aspect] == second[aspect] if aspect != "pictures" else \
            all(np.array_equal(a, b) for a, b in zip(first[aspect], second[aspect]))


def test_restore_refuses_what_is_not_a_state():
    with Console() as console:
        console.step(5)
        state = console.snapshot()
        console.step(5)
        memory = bytes(console.nes.cpuMem())
        for bad, error in ((b"", ValueError), (state[:-1], ValueError), (state + b"\0", ValueError),
                           ("text", TypeError)):
            with pytest.raises(error):
                console.restore(bad)
            assert bytes(console.nes.cpuMem()) == memory


def test_restore_brings_back_the_held_buttons_so_the_run_repeats(rom_file):
    with Console(rom_file("reader.nes", program=CONTROLLER_READER)) as console:
        console.step(2, "A+Right", buttons2="B")
        state = console.snapshot()
        assert state.buttons == (0x81, 0x02)
        console.step(2, "Up", buttons2="-")
        console.restore(state)
        assert console.buttons == (0x81, 0x02)
        console.step(1)
        assert port_reads(console.nes, 0) == expected_reads([1, 0, 0, 0, 0, 0, 0, 1])
        assert port_reads(console.nes, 1) == expected_reads([0, 1, 0, 0, 0, 0, 0, 0])
        console.press("Up")
        console.restore(bytes(state))  # plain bytes carry no buttons: the held ones stay
        assert console.buttons == (0x10, 0x02)


def test_a_snapshot_is_a_slot_file_and_pickles_with_its_buttons(tmp_path):
    import pickle
    with Console() as console:
        console.step(10, "Right")
        state = console.snapshot()
        console.nes.setSaveDir(str(tmp_path))
        console.nes.saveState(7)
        assert bytes(state) == (tmp_path / "7").read_bytes()
        copy = pickle.loads(pickle.dumps(state))
        assert copy == state and copy.buttons == state.buttons == (0x80, 0)


def test_soft_reset_presses_the_reset_button_and_keeps_the_rest():
    with Console() as console:
        console.step(30, "Right")
        console.ram[0x300] = 0x77
        nes, cycles = console.nes, console.cycle_count
        console.reset(soft=True)
        assert console.nes is nes and console.buttons == (0x80, 0)
        assert console.cycle_count == cycles + 7 and console.ram[0x300] == 0x77
        assert console.nes.cpuMem()[0x2001] == 0  # the picture is off until the program turns it on again
        console.step(3)


def test_reset_equals_a_fresh_console():
    with Console() as used, Console() as fresh:
        used.step(40, "Right+A")
        used.ram[0x20] = 0x55
        used.reset()
        assert used.frame_count == 0 and used.buttons == (0, 0)
        assert np.array_equal(used.step(20), fresh.step(20))
        assert bytes(used.nes.cpuMem()) == bytes(fresh.nes.cpuMem())
        assert bytes(used.nes.ppuMem()) == bytes(fresh.nes.ppuMem())
        assert used.cycle_count == fresh.cycle_count


def test_close_ends_the_console_and_leaves_no_temporary_folder():
    before = set(os.listdir(tempfile.gettempdir()))
    console = Console()
    console.step(2)
    console.snapshot()
    console.close()
    console.close()
    assert {name for name in set(os.listdir(tempfile.gettempdir())) - before if name.startswith("vintara")} == set()
    assert console.closed and "closed" in repr(console)
    for call in (lambda: console.step(), lambda: console.snapshot(), lambda: console.ram, lambda: console.read(0),
                 lambda: console.reset(soft=True)):
        with pytest.raises(ValueError, match="closed"):
            call()


def test_a_cartridge_in_memory_runs_under_its_name(home):
    with Console(Cartridge(demo_image(), "Some Game.nes")) as console:
        assert console.path == "Some Game.nes" and console.info.mapper == 0
        assert console.nes.getSaveDir().endswith("/Quillsim/Some_Game")
        console.step(2)


def test_demo_path_opens_the_demo_with_the_consoles_save_folder():
    nes = vintara.NES(demo_path())
    with Console() as console:
        assert nes.getSaveDir() == console.nes.getSaveDir()
    assert Path(demo_path()).read_bytes() == demo_image()


def test_repr_names_cartridge_board_frame_and_buttons(demo_file):
    with Console(demo_file) as console:
        console.step(2, "Start")
        assert repr(console) == "<Console 'demo game.nes': mapper 0 (NROM), frame 2, buttons 0x08/0x00>"


def test_unsupported_board_warns_and_runs(rom_file):
    with pytest.warns(UnsupportedBoardWarning, match=r"mapper 157 \(Bandai Datach\).*inert board"):
        console = Console(rom_file("datach.nes", mapper=157))
    with console:
        console.step(2)


def test_bad_files_raise_errors_that_say_what_is_wrong(tmp_path, rom_file):
    with pytest.raises(FileNotFoundError):
        Console(tmp_path / "missing.nes")
    with pytest.raises(IsADirectoryError):
        Console(tmp_path)
    with pytest.raises(CartridgeError, match="not an iNES cartridge image"):
        Console(rom_file("text.nes", image=b"hello, world"))
    with pytest.raises(CartridgeError, match="truncated"):
        Console(rom_file("short.nes", image=ines()[:1000]))
    if hasattr(os, "mkfifo"):  # not on Windows
        fifo = tmp_path / "fifo.nes"
        os.mkfifo(fifo)
        with pytest.raises(CartridgeError, match="not a regular file"):
            Console(fifo)


QUIET_SCRIPT = textwrap.dedent("""
    import sys
    from vintara_tools import Console
    console = Console(quiet={quiet})
    console.step(2)
    console.reset()
    console.close()
    print("done")
""")


@pytest.mark.parametrize("quiet", [True, False])
def test_quiet_keeps_the_start_up_lines_off_the_terminal(quiet):
    result = subprocess.run([sys.executable, "-c", QUIET_SCRIPT.format(quiet=quiet)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    if quiet:
        assert result.stdout == "done\n" and result.stderr == ""
    else:
        assert result.stdout.count("No Battery") == 2 and result.stdout.endswith("done\n")


QUIET_MODULE_SCRIPT = textwrap.dedent("""
    import vintara
    from vintara_tools import demo_path
    vintara.NES()
    vintara.NES(demo_path())
    print("done")
""")


@pytest.mark.parametrize("value, silent", [("1", True), ("yes", True), ("0", False), ("", False), (None, False)])
def test_vintara_quiet_silences_every_console_of_the_process(value, silent):
    env = {name: text for name, text in os.environ.items() if name != "VINTARA_QUIET"}
    if value is not None:
        env["VINTARA_QUIET"] = value
    result = subprocess.run([sys.executable, "-c", QUIET_MODULE_SCRIPT], capture_output=True, text=True,
                            timeout=120, env=env)
    assert result.returncode == 0, result.stderr
    if silent:
        assert result.stdout == "done\n"
    else:
        lines = result.stdout.splitlines()
        assert lines[:2] == ["No rom specified.", "No Battery"] and "rom created." in lines
        assert any(line.startswith("LINUX, ") for line in lines) and lines[-1] == "done"


def test_audio_without_sound_says_so():
    with Console(record_audio=True) as console:
        console.step(2)
        if console.sound_available:
            assert isinstance(console.take_audio(), bytes)
        else:
            with pytest.raises(SoundUnavailableError, match="getAudio"):
                console.take_audio()


def test_recorded_sound_is_continuous_blocks():
    require_sound()
    with Console(record_audio=True) as console:
        console.step(60)
        audio = console.take_audio()
        assert len(audio) % 2048 == 0
        seconds = console.cycle_count / 1789773
        assert abs(len(audio) / 2 / 44100 - seconds) <= 2 * 1024 / 44100
        assert np.frombuffer(audio, "<i2").std() > 100  # the tune is playing
        assert console.take_audio() == b""

