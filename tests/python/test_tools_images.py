"""Consoles built from cartridge images in memory (vintara_tools._native.console),
the way every tool builds its consoles, and the header facts read by the console."""
import collections.abc
import os
import tempfile
import threading

import numpy as np
import pytest

import vintara
from images import busy_image, ines, quillsim
from vintara_tools import Cartridge, CartridgeError, Console, _native, board_name, read_info
from vintara_tools.console import nes_from_image
from vintara_tools.parallel.jobs import Job, _job_console

BATTERY = 0x02


def run_with_buttons(nes, frames=40):
    """Runs `frames` frames with the buttons changing, and returns the state."""
    pad = vintara.Controller()
    nes.setController(pad, 0)
    for frame in range(frames):
        pad.updateInputs([bool((frame >> bit) & 1) for bit in range(8)])
        nes.runFrame()
    return _native.state(nes)


@pytest.mark.parametrize("mapper", [0, 1, 4, 40])
def test_a_console_built_from_bytes_is_the_console_built_from_the_file(rom_file, mapper):
    image = busy_image(mapper)
    path = rom_file("busy game.nes", image=image)
    from_file = vintara.NES(str(path))
    from_bytes = _native.console(image, "busy game.nes")
    assert from_bytes.getSaveDir() == from_file.getSaveDir()
    assert run_with_buttons(from_bytes) == run_with_buttons(from_file)
    assert np.array_equal(from_bytes.getImg(), from_file.getImg())
    assert from_bytes.frameCount() == from_file.frameCount() == 40


def start_up_lines(capfd):
    """What the consoles printed, without the line that shows memory addresses."""
    return [line for line in capfd.readouterr().out.splitlines() if not line.startswith("reset loc:")]


def test_the_start_up_lines_are_the_ones_of_the_file(rom_file, capfd):
    image = ines(flags6=BATTERY)
    _native.console(image, "lines.nes")
    first = start_up_lines(capfd)
    vintara.NES(str(rom_file("lines.nes", image=image)))
    from_file = start_up_lines(capfd)  # the game's folder is there now
    _native.console(image, "lines.nes")
    assert start_up_lines(capfd) == from_file and "RAM file exists: 0" in from_file
    assert first == [line for line in from_file if line != "Folder already exists. Checking for save..."]
    _native.console(image, "lines.nes", quiet=True)
    assert capfd.readouterr().out == ""


def battery_image():
    return ines(flags6=BATTERY, program=bytes([0x4C, 0x00, 0x80]))  # $8000 JMP $8000


def put_battery_file(home, game, fill):
    folder = quillsim(home) / game
    folder.mkdir(parents=True)
    (folder / "ram").write_bytes(bytes([fill]) * 8192)


def test_a_given_home_holds_the_save_folder_and_the_battery_file(tmp_path, home):
    other = tmp_path / "other"
    put_battery_file(home, "saver", 0x11)
    put_battery_file(other, "saver", 0x22)
    with Console(Cartridge(battery_image(), "saver.nes"), home=str(other)) as console:
        nes = console.nes
        assert nes.getSaveDir() == str(quillsim(other) / "saver")
        assert bytes(nes.cpuMem()[0x6000:0x8000]) == bytes([0x22]) * 8192
        nes.cpuMem()[0x6000] = 0x33
        nes.start()
        nes.stop()  # writes the battery file
    assert (quillsim(other) / "saver" / "ram").read_bytes()[:2] == b"\x33\x22"
    assert (quillsim(home) / "saver" / "ram").read_bytes() == bytes([0x11]) * 8192


def test_consoles_built_at_once_on_threads_keep_their_own_folders_and_lines(tmp_path, capfd):
    homes = [tmp_path / f"home{i}" for i in range(4)]
    for i, home in enumerate(homes):
        put_battery_file(home, "saver", 0x40 + i)
    image = battery_image()
    rounds = 25
    start = threading.Barrier(len(homes))
    wrong = []

    def build(i):
        start.wait()
        for round in range(rounds):
            # Odd threads print their start-up lines, even ones build quietly.
            nes = _native.console(image, "saver.nes", home=str(homes[i]), quiet=i % 2 == 0)
            ram = bytes(nes.cpuMem()[0x6000:0x8000])
            if ram != bytes([0x40 + i]) * 8192 or nes.getSaveDir() != str(quillsim(homes[i]) / "saver"):
                wrong.append((i, round))

    threads = [threading.Thread(target=build, args=(i,)) for i in range(len(homes))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert wrong == []
    lines = capfd.readouterr().out.splitlines()
    loud = [home for i, home in enumerate(homes) if i % 2]
    assert lines.count("Battery") == len(loud) * rounds
    for home in homes:
        assert lines.count(str(quillsim(home) / "saver")) == (rounds if home in loud else 0)


class WatchedEnviron(collections.abc.MutableMapping):
    """os.environ as it is, with every change recorded."""

    def __init__(self, real):
        self.real = real
        self.changes = []

    def __getitem__(self, key):
        return self.real[key]

    def __setitem__(self, key, value):
        self.changes.append(key)
        self.real[key] = value

    def __delitem__(self, key):
        self.changes.append(key)
        del self.real[key]

    def __iter__(self):
        return iter(self.real)

    def __len__(self):
        return len(self.real)


def test_no_tool_touches_the_environment_or_writes_a_temporary_file(tmp_path, home, monkeypatch):
    environ = WatchedEnviron(os.environ)
    before = dict(os.environ)
    monkeypatch.setattr(os, "environ", environ)
    for name in ("putenv", "unsetenv"):
        monkeypatch.setattr(os, name, lambda *args, name=name: environ.changes.append(name))
    other = tmp_path / "other"
    image = battery_image()
    path = tmp_path / "saver.nes"
    path.write_bytes(image)
    with _job_console(Job(rom=str(path), frames=2), image) as console:  # its private home is a temporary folder
        console.step(2)
        assert not console.nes.getSaveDir().startswith(str(home))

    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "no temporary folder"))
    Console(Cartridge(image, "saver.nes"), home=str(other)).step(2)
    Console(path).step(2)
    nes_from_image(Cartridge(image, "plain.nes")).runFrame()
    nes_from_image(Cartridge(image, "saver.nes"), home=os.fsencode(other)).runFrame()
    assert environ.changes == [] and dict(os.environ) == before
    assert sorted(p.name for p in quillsim(home).iterdir()) == ["plain", "saver"]
    assert sorted(p.name for p in quillsim(other).iterdir()) == ["saver"]


BAD_IMAGES = {
    "empty": b"",
    "not an image": b"GIF89a" + bytes(100),
    "short header": b"NES\x1a\x01",
    "short PRG-ROM": ines()[:5000],
    "short CHR-ROM": ines(chr_units=1)[:20000],
    "short trainer": ines()[:6] + bytes([0x04]) + ines()[7:16] + bytes(300),
    "no PRG-ROM": ines(prg_units=0),
    "PRG-ROM past 32 bits": b"NES\x1a" + bytes([31 << 2, 0, 0, 0x08, 0, 0x0F]) + bytes(6),
    "PRG-ROM not in KiB": b"NES\x1a" + bytes([0x01, 0, 0, 0x08, 0, 0x0F]) + bytes(6 + 16),
}


@pytest.mark.parametrize("name", sorted(BAD_IMAGES))
def test_bad_bytes_raise_what_a_bad_file_raises(rom_file, home, name):
    image = BAD_IMAGES[name]
    path = rom_file("bad.nes", image=image)
    with pytest.raises(ValueError) as from_file:
        vintara.NES(str(path))
    with pytest.raises(ValueError) as from_bytes:
        _native.console(image, "bad.nes")
    assert type(from_bytes.value) is type(from_file.value) and str(from_bytes.value) == str(from_file.value)
    with pytest.raises(CartridgeError) as tool_file:
        Console(path)
    with pytest.raises(CartridgeError) as tool_bytes:
        Console(Cartridge(image, str(path)))
    assert str(tool_bytes.value) == str(tool_file.value) and str(tool_file.value).startswith(f"{path} ")
    assert not (home / ".config").exists()  # nothing was made for an image that cannot be used


@pytest.mark.parametrize("name,image", [("bytearray", bytearray(ines())), ("memoryview", memoryview(ines()))])
def test_any_bytes_like_image_builds(name, image):
    nes = _native.console(image, f"{name}.nes")
    nes.runFrame()
    assert nes.getSaveDir().endswith(f"/Quillsim/{name}")


@pytest.mark.parametrize("arguments,error", [
    ((ines(), "a\0b.nes"), ValueError),
    ((ines(), "game.nes", "home\0"), ValueError),
    (("text", "game.nes"), TypeError),
    ((np.zeros((2, 16), np.uint8), "game.nes"), TypeError),
])
def test_builder_arguments_it_cannot_use_are_refused(home, arguments, error):
    with pytest.raises(error):
        _native.console(*arguments)
    assert not (home / ".config").exists()


def test_header_facts_need_only_the_header_and_the_image_size(rom_file):
    image = bytearray(ines(prg_units=2, chr_units=1, mapper=4, flags6=BATTERY | 0x01))
    image[7] |= 0x08  # NES 2.0: submapper 1, 8 KB of NVRAM, PAL
    image[8], image[10], image[12] = 0x10, 0x70, 0x01
    facts = _native.header(bytes(image[:16]), len(image))
    assert facts == _native.header(bytes(image)) and facts.pop("problem") is None
    assert facts == dict(header_form="NES 2.0", mapper=4, prg_size=32768, chr_size=8192, mirroring="vertical",
                         battery=True, trainer=False, submapper=1, prg_ram_size=0, prg_nvram_size=8192,
                         chr_ram_size=0, chr_nvram_size=0, timing="PAL", console_type="NES / Famicom", misc_roms=0)
    info = read_info(rom_file("mmc3.nes", image=bytes(image)))
    assert info == Cartridge(bytes(image), "mmc3.nes").info and info.board == "MMC3" and info.supported
    short = _native.header(bytes(image[:16]), len(image) - 1)
    assert (short["problem"], short["section"], short["declared"], short["available"]) == \
        ("truncated", "CHR-ROM", 8192, 8191)


def test_board_names_come_from_the_consoles_registry():
    for number, (name, _) in _native.boards().items():
        assert board_name(number) == name
    assert board_name(157) == "Bandai Datach"  # named, not run
    assert 157 not in _native.boards() and board_name(300) == "unknown board"
