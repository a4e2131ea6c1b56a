"""The Famicom Disk System through vintara_tools: disk images with the BIOS
the user supplies, the drive read and written by stand-in BIOS programs,
the disk's writes kept in the save folder, exact states mid-transfer, the
sound channel and the side changes."""
import os

import numpy as np
import pytest

import fds_programs as fp
from vintara_tools import Console, _native
from vintara_tools.cartridge import CartridgeError
from vintara_tools.disk import BIOS_VARIABLE, DISK_WRITES_FILE, BiosMissingError, DiskWritesWarning

FILES = [bytes((i * 7 + 3) & 0xFF for i in range(200)), bytes(range(40))]
SIDE_A = fp.side(FILES, side_number=0)
SIDE_B = fp.side([b"side B file"], side_number=1)


@pytest.fixture
def files(tmp_path):
    def write(bios, image=None, name="game.fds"):
        disk_path = tmp_path / name
        disk_path.write_bytes(fp.disk(SIDE_A, SIDE_B) if image is None else image)
        bios_path = tmp_path / "bios.rom"
        bios_path.write_bytes(bios)
        return disk_path, bios_path
    return write


def run_until_done(console, limit=120):
    for _ in range(limit):
        console.advance(1)
        if console.nes.cpuMem()[fp.DONE]:
            return
    raise AssertionError("the stand-in BIOS did not finish")


def read_blocks(console, lengths):
    memory = console.nes.cpuMem()
    return bytes(memory[fp.DEST:fp.DEST + sum(lengths)])


@pytest.mark.parametrize("use_irq", [False, True], ids=["polling", "irq"])
@pytest.mark.parametrize("header", [True, False], ids=["header", "headerless"])
def test_a_stand_in_bios_reads_every_block_of_the_side_with_good_crcs(files, use_irq, header):
    lengths = fp.block_lengths(FILES)
    disk_path, bios_path = files(fp.reading_bios(lengths, use_irq), fp.disk(SIDE_A, SIDE_B, header=header))
    with Console(disk_path, bios=bios_path) as console:
        assert console.is_disk_system and console.disk_sides == 2 and console.disk_side == 0
        run_until_done(console)
        assert read_blocks(console, lengths) == SIDE_A[:sum(lengths)]
        assert console.nes.cpuMem()[fp.ERRORS] == 0


def test_the_bios_comes_from_the_environment_variable(files, monkeypatch):
    lengths = fp.block_lengths(FILES)[:1]
    disk_path, bios_path = files(fp.reading_bios(lengths))
    monkeypatch.setenv(BIOS_VARIABLE, str(bios_path))
    with Console(disk_path) as console:
        run_until_done(console)
        assert read_blocks(console, lengths) == SIDE_A[:56]


def test_without_a_bios_the_error_names_both_settings(files, monkeypatch):
    monkeypatch.delenv(BIOS_VARIABLE, raising=False)
    disk_path, _ = files(bytes(8192))
    with pytest.raises(BiosMissingError, match=f"needs the FDS BIOS: set {BIOS_VARIABLE} or pass bios="):
        Console(disk_path)
    assert issubclass(BiosMissingError, CartridgeError)


@pytest.mark.parametrize("image, says", [
    (fp.disk(SIDE_A)[:-1], "whole number of 65500-byte sides"),
    (fp.disk(SIDE_A, b"\0" * fp.SIDE_SIZE), "side 2 does not start with a disk information block"),
], ids=["cut-short", "second-side-not-a-side"])
def test_broken_disk_images_are_refused(files, image, says):
    disk_path, bios_path = files(bytes(8192), image)
    with pytest.raises(CartridgeError, match=says):
        Console(disk_path, bios=bios_path)


def test_a_bios_of_the_wrong_size_is_refused(files):
    disk_path, bios_path = files(bytes(4096))
    with pytest.raises(CartridgeError, match="has 4096 bytes, not 8192"):
        Console(disk_path, bios=bios_path)


def test_states_mid_transfer_run_on_exactly(files):
    lengths = fp.block_lengths(FILES)
    disk_path, bios_path = files(fp.reading_bios(lengths, use_irq=True))
    with Console(disk_path, bios=bios_path) as console:
        console.advance(19)  # past the lead gap: the first blocks are coming in
        memory = console.nes.cpuMem()
        assert not memory[fp.DONE] and memory[fp.DEST] == 1
        for compact in (False, True):
            snapshot = console.snapshot(compact=compact)
            console.advance(30)
            after = (bytes(memory), console.cycle_count)
            console.restore(snapshot)
            console.advance(30)
            assert (bytes(memory), console.cycle_count) == after
        assert memory[fp.DONE] and read_blocks(console, lengths) == SIDE_A[:sum(lengths)]


def test_writes_land_on_the_disk_are_kept_in_the_save_folder_and_come_back(files, home):
    # Block 2 (the file count) written again: 5 files.
    block = bytes([2, 5])
    disk_path, bios_path = files(fp.writing_bios(block))
    image_before = disk_path.read_bytes()
    with Console(disk_path, bios=bios_path) as console:
        run_until_done(console)
        writes = _native.disk_writes(console.nes)
        folder = console.nes.getSaveDir()
    assert disk_path.read_bytes() == image_before
    saved = os.path.join(folder, DISK_WRITES_FILE)
    assert open(saved, "rb").read() == writes
    # The written block on side 0's track: its mark, bytes and a good CRC.
    track = writes[11 + 5:]
    at = track.index(bytes([0x80]) + block)
    assert _crc(track[at:at + 1 + len(block) + 2]) == 0
    # A reading BIOS then finds the new block where block 2 was.
    disk_path.with_name("bios.rom").write_bytes(fp.reading_bios([56, 2]))
    with Console(disk_path, bios=bios_path) as console:
        assert _native.disk_writes(console.nes) == writes
        run_until_done(console)
        assert read_blocks(console, [56, 2]) == SIDE_A[:56] + block
        assert console.nes.cpuMem()[fp.ERRORS] == 0


def test_writes_of_another_disk_are_left_alone(files):
    disk_path, bios_path = files(fp.writing_bios(bytes([2, 5])))
    with Console(disk_path, bios=bios_path) as console:
        run_until_done(console)
    other = fp.disk(fp.side([b"other"]), SIDE_B)
    disk_path.write_bytes(other)
    with pytest.warns(DiskWritesWarning, match="another disk image"):
        console = Console(disk_path, bios=bios_path)
    assert _native.disk_writes(console.nes) == b""


def _crc(data):
    crc = 0
    for byte in data:
        for bit in range(8):
            carry = (crc ^ (byte >> bit)) & 1
            crc >>= 1
            if carry:
                crc ^= 0x8408
    return crc


def test_sides_go_in_and_out(files):
    lengths = [56]
    disk_path, bios_path = files(fp.reading_bios(lengths))
    with Console(disk_path, bios=bios_path) as console:
        console.eject_disk()
        assert console.disk_side is None
        console.advance(40)  # no disk: nothing is read
        assert not console.nes.cpuMem()[fp.DONE]
        console.insert_disk(1)
        assert console.disk_side == 1
        console.reset(soft=True)
        run_until_done(console)
        assert read_blocks(console, lengths) == SIDE_B[:56]
        with pytest.raises(IndexError, match="sides 0 to 1, not 2"):
            console.insert_disk(2)


def test_a_cartridge_has_no_drive(rom_file):
    with Console(rom_file()) as console:
        assert not console.is_disk_system and console.disk_sides == 0
        with pytest.raises(ValueError, match="not a Famicom Disk System"):
            console.eject_disk()


def _tone(files, **settings):
    wave = [63] * 32 + [0] * 32
    disk_path, bios_path = files(fp.sound_bios(wave, **settings))
    with Console(disk_path, bios=bios_path, record_audio=True) as console:
        console.advance(60)
        samples = np.frombuffer(console.take_audio(), dtype="<i2").astype(float)
    return samples[len(samples) // 2:]  # past the start


def test_the_sound_channel_plays_its_wavetable_at_its_pitch_and_volumes(files):
    pitch = 0x400
    full = _tone(files, pitch=pitch)
    expected = 1789773 * pitch / (1 << 22)  # 437 Hz
    spectrum = np.abs(np.fft.rfft(full - full.mean()))
    peak = np.argmax(spectrum) * 44100 / len(full)
    assert abs(peak - expected) < 2 * 44100 / len(full)
    # The master volume scales it by 2/5, the gain by 16/32.
    quiet = _tone(files, pitch=pitch, master=3)
    half = _tone(files, pitch=pitch, gain=16)
    assert full.std() > 1000
    assert quiet.std() / full.std() == pytest.approx(0.4, rel=0.02)
    assert half.std() / full.std() == pytest.approx(0.5, rel=0.02)
    silent = _tone(files, pitch=pitch, gain=0)
    assert silent.std() < 1


@pytest.mark.parametrize("auto_sides", [False, True])
def test_automatic_side_changes_follow_a_side_left_after_its_information_block(files, auto_sides):
    lengths = [56]  # the disk information block only, then the drive stops
    disk_path, bios_path = files(fp.reading_bios(lengths))
    with Console(disk_path, bios=bios_path, auto_sides=auto_sides) as console:
        run_until_done(console)
        assert console.disk_side == (None if auto_sides else 0)
        console.advance(62)  # a second: the next side goes in
        assert console.disk_side == (1 if auto_sides else 0)
        console.reset(soft=True)
        console.nes.cpuMem()[fp.DONE] = 0
        run_until_done(console)
        assert read_blocks(console, lengths) == (SIDE_B if auto_sides else SIDE_A)[:56]


def test_a_side_read_on_past_its_information_block_stays_in(files):
    lengths = fp.block_lengths(FILES)
    disk_path, bios_path = files(fp.reading_bios(lengths))
    with Console(disk_path, bios=bios_path, auto_sides=True) as console:
        run_until_done(console)
        console.advance(70)
        assert console.disk_side == 0


@pytest.mark.parametrize("inserted, last, sides, side, note", [
    (0, 0, 2, None, "Disk ejected (disk 1 side A): the disk key inserts disk 1 side B"),
    (None, 0, 2, 1, "Inserted disk 1 side B"),
    (None, 1, 2, 0, "Inserted disk 1 side A"),
    (None, 3, 4, 0, "Inserted disk 1 side A"),
    (2, 0, 4, None, "Disk ejected (disk 2 side A): the disk key inserts disk 2 side B"),
    (None, 0, 1, 0, "Inserted disk 1 side A"),
])
def test_the_player_disk_key_ejects_then_inserts_the_next_side(inserted, last, sides, side, note):
    from vintara_tools.disk import next_side_action
    assert next_side_action(inserted, last, sides) == (side, note)


def test_the_environment_runs_a_disk(files):
    from vintara_tools.env import NESEnv
    lengths = [56]
    disk_path, bios_path = files(fp.reading_bios(lengths))
    env = NESEnv(disk_path, bios=bios_path, obs_type="ram")
    try:
        env.reset(seed=1)
        for _ in range(40):
            env.step(0)
        assert read_blocks(env.console, lengths) == SIDE_A[:56]
    finally:
        env.close()


@pytest.mark.parametrize("command", ["run", "play"])
def test_the_command_line_names_the_bios_setting(files, monkeypatch, command):
    from tools_helpers import child_env, run_tool
    disk_path, bios_path = files(fp.reading_bios([56]))
    env = child_env()
    env.pop(BIOS_VARIABLE, None)
    env["SDL_VIDEODRIVER"] = "dummy"
    done = run_tool(command, disk_path, env=env)
    assert done.returncode != 0
    assert f"needs the FDS BIOS: set {BIOS_VARIABLE} or pass --fds-bios FILE" in done.stderr


def test_the_command_line_runs_a_disk_with_its_bios(files, tmp_path):
    from tools_helpers import run_tool
    disk_path, bios_path = files(fp.reading_bios([56]))
    picture = tmp_path / "last.png"
    done = run_tool("run", disk_path, "--fds-bios", bios_path, "--frames", "30", "--png", picture)
    assert done.returncode == 0, done.stderr
    assert picture.is_file()
    info = run_tool("info", disk_path)
    assert info.returncode == 0, info.stderr
    assert "Famicom Disk System" in info.stdout and "2 sides" in info.stdout


def test_the_player_changes_sides_with_its_disk_key_and_keeps_the_writes(files, monkeypatch, home):
    pygame = pytest.importorskip("pygame")
    from test_tools_play_window import Script, down, play_script
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    monkeypatch.setenv("SDL_AUDIODRIVER", "dummy")
    disk_path, bios_path = files(fp.writing_bios(bytes([2, 5])))
    seen = []

    def look(player):
        seen.append(_native.disk_side(player.nes))

    done = (lambda player: player.nes.cpuMem()[fp.DONE] == 1)
    script = Script((done, look), (done, down(pygame.K_F6)), (lambda p: p.nes.frameCount() > 40, look),
                    (lambda p: True, down(pygame.K_F6)), (lambda p: p.nes.frameCount() > 50, look))
    play_script(script, disk_path, bios=bios_path, sound=False)
    assert seen == [0, None, 1]
    saved = list(home.rglob("disk_writes"))
    assert len(saved) == 1 and saved[0].parent.name == "game"


@pytest.mark.parametrize("backend", ["sync", "threads"])
def test_vector_environments_run_disks_with_the_bios_read_once(files, backend):
    from vintara_tools.vector import make_vector
    disk_path, bios_path = files(fp.reading_bios([56]))
    envs = make_vector(2, backend, rom=disk_path, bios=bios_path, obs_type="ram")
    try:
        observations, _ = envs.reset(seed=3)
        for _ in range(30):
            observations, *_ = envs.step(np.zeros(2, dtype=np.int64))
        assert (observations[:, fp.DONE] == 1).all()
    finally:
        envs.close()


def test_a_bios_given_as_its_bytes(files):
    disk_path, bios_path = files(fp.reading_bios([56]))
    with Console(disk_path, bios=bios_path.read_bytes()) as console:
        run_until_done(console)
    with pytest.raises(CartridgeError, match="has 10 bytes"):
        Console(disk_path, bios=bytearray(10))


def test_a_quiet_disk_console_prints_nothing(files, tmp_path):
    import subprocess
    import sys
    disk_path, bios_path = files(fp.reading_bios([56]))
    code = (f"from vintara_tools import Console\n"
            f"Console({str(disk_path)!r}, bios={str(bios_path)!r}).advance(2)\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, HOME=str(tmp_path)))
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
