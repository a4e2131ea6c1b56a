"""`vintara play` in a window under SDL's dummy video and audio drivers,
driven by synthetic events; each test plays a few seconds at most."""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest
from PIL import Image

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
pygame = pytest.importorskip("pygame")

import vintara  # noqa: E402
import vintara_tools.movie  # noqa: E402
from vintara_tools import _native  # noqa: E402
import vintara_tools.play.window as window  # noqa: E402
from images import CONTROLLER_READER, expected_reads, ines, port_reads, quillsim  # noqa: E402
from tools_helpers import (DEMO_WALKER_START, DEMO_WALKER_X, DEMO_WALKER_Y, child_env,  # noqa: E402
                           require_sound)
from vintara_tools import cli  # noqa: E402
from vintara_tools.play import KeyMap, play  # noqa: E402
from vintara_tools.play.screen import picture_rect  # noqa: E402
from vintara_tools.play.window import PlayError  # noqa: E402

# Stores $42 at $6000 and $17 at $7FFF (battery RAM), then waits.
BATTERY_WRITER = bytes([0xA9, 0x42, 0x8D, 0x00, 0x60, 0xA9, 0x17, 0x8D, 0xFF, 0x7F, 0x4C, 0x0A, 0x80])


@pytest.fixture(autouse=True)
def dummy_drivers(monkeypatch):
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    monkeypatch.setenv("SDL_AUDIODRIVER", "dummy")


class Script:
    """The window loop's hook: runs each (when, action) step in turn once the
    console has completed `when` frames (or once `when(player)` is true), then
    posts a quit event. Steps wait for the console's frames, not for the wall
    clock, so a busy machine only slows the test down."""

    def __init__(self, *steps, quit=True):
        self.steps = list(steps)
        self.quit = quit

    def __call__(self, player):
        while self.steps:
            when, action = self.steps[0]
            if not (when(player) if callable(when) else player.nes.frameCount() >= when):
                break
            self.steps.pop(0)
            action(player)
        if not self.steps and self.quit:
            pygame.event.post(pygame.event.Event(pygame.QUIT))


def play_script(script, rom=None, **options):
    """Plays until the script has run (or 30 s have passed, so a fault cannot hang the tests)."""
    play(rom, on_tick=script, quit_after=30, **options)
    assert not script.steps, "the script did not finish"


def key(kind, code):
    return lambda player: pygame.event.post(pygame.event.Event(kind, key=code, mod=0, scancode=0, unicode=""))


def down(code):
    return key(pygame.KEYDOWN, code)


def up(code):
    return key(pygame.KEYUP, code)


def battery_rom(rom_file):
    return rom_file("saver.nes", ines(flags6=0x02, program=BATTERY_WRITER))


def assert_battery_kept(home):
    ram = quillsim(home) / "saver" / "ram"
    data = ram.read_bytes()
    assert len(data) == 8192 and data[0] == 0x42 and data[-1] == 0x17


def raise_error(player):
    raise RuntimeError("a fault in the loop")


@pytest.mark.parametrize("how", ["quit event", "escape", "exception", "time limit"])
def test_every_way_out_stops_the_console_and_keeps_the_battery(how, rom_file, home):
    rom = battery_rom(rom_file)
    ram = quillsim(home) / "saver" / "ram"
    stopped = []
    real_stop = vintara.NES.stop

    def on_tick(player):
        if not stopped:  # remember the console to look at it after the window is gone
            stopped.append(player.nes)
        script(player)

    steps = {"quit event": [(20, lambda p: None)],
             "escape": [(20, down(pygame.K_ESCAPE))],
             "exception": [(20, raise_error)],
             "time limit": []}[how]
    script = Script(*steps, quit=how == "quit event")
    quit_after = 1.0 if how == "time limit" else 30
    if how == "exception":
        with pytest.raises(RuntimeError, match="a fault in the loop"):
            play(rom, on_tick=on_tick, quit_after=quit_after)
    else:
        play(rom, on_tick=on_tick, quit_after=quit_after)
    nes = stopped[0]
    assert nes.frameCount() >= (20 if steps else 30)
    if how != "time limit":
        assert nes.frameCount() < 600  # ended by its own way, long before the 30 s limit
    assert_battery_kept(home)
    frames = nes.frameCount()
    time.sleep(0.1)
    assert nes.frameCount() == frames  # the run thread is gone
    with pytest.raises(RuntimeError):
        real_stop(nes)                  # no thread left to stop
    assert ram.exists()


def test_demo_walks_with_the_arrow_keys_and_pauses(home):
    seen = {}

    def record(name):
        return lambda player: seen.__setitem__(name, (player.nes.cpuMem()[:16].copy(), player.nes.frameCount()))

    def pause_check(player):
        frames = player.nes.frameCount()
        time.sleep(0.2)
        seen["paused frames"] = player.nes.frameCount() - frames
        seen["paused notes"] = player.notes.lines(time.monotonic())

    script = Script(
        (5, down(pygame.K_RIGHT)), (25, up(pygame.K_RIGHT)),
        (30, down(pygame.K_UP)), (40, up(pygame.K_UP)),
        (45, record("walked")),
        (46, down(pygame.K_p)), (lambda player: player.paused, pause_check), (0, down(pygame.K_p)),
        (lambda player: not player.paused, record("resumed")), (lambda player: player.nes.frameCount() >=
                                                                seen["resumed"][1] + 5, record("later")))
    play_script(script, sound=False)
    ram, _ = seen["walked"]
    assert DEMO_WALKER_START[0] + 10 <= ram[DEMO_WALKER_X] <= DEMO_WALKER_START[0] + 60
    assert DEMO_WALKER_START[1] - 40 <= ram[DEMO_WALKER_Y] <= DEMO_WALKER_START[1] - 5
    assert seen["paused frames"] <= 1                      # P froze the console ...
    assert seen["paused notes"] == ("Paused (P resumes)",)
    assert seen["later"][1] >= seen["resumed"][1] + 5      # ... and P again let it go on


def test_both_players_keys_reach_their_ports_and_a_key_file_changes_them(rom_file):
    rom = rom_file("reader.nes", ines(program=CONTROLLER_READER))
    keymap = KeyMap.from_text("[player2]\nA = k\nStart = return\n")
    seen = {}

    def record(player):
        seen["reads"] = (port_reads(player.nes, 0), port_reads(player.nes, 1))

    held = [pygame.K_x, pygame.K_RSHIFT, pygame.K_LEFT, pygame.K_k, pygame.K_s, pygame.K_RETURN]
    script = Script(*[(3, down(code)) for code in held], (10, record))
    play_script(script, rom, keymap=keymap, sound=False)
    first, second = seen["reads"]
    #               A      B      Select Start  Up     Down   Left   Right
    assert first == expected_reads([1, 0, 1, 1, 0, 0, 1, 0])
    assert second == expected_reads([1, 0, 0, 1, 0, 1, 0, 0])


def test_f5_saves_slot_1_and_f9_loads_it(home):
    seen = {}
    slot = quillsim(home) / "vintara_demo" / "1"

    def walker(name):
        return lambda player: seen.__setitem__(name, int(player.nes.cpuMem()[DEMO_WALKER_X]))

    def notes(name):
        return lambda player: seen.__setitem__(name, player.notes.lines(time.monotonic()))

    script = Script(
        (3, down(pygame.K_F9)), (6, notes("empty")),               # nothing saved yet
        (8, down(pygame.K_RIGHT)), (20, up(pygame.K_RIGHT)),
        (25, walker("saved")), (25, down(pygame.K_F5)), (28, notes("after save")),
        (30, lambda player: seen.__setitem__("slot", slot.read_bytes())),
        (30, down(pygame.K_RIGHT)), (50, up(pygame.K_RIGHT)),
        (55, walker("moved")), (55, down(pygame.K_F9)), (60, walker("loaded")), (60, notes("after load")))
    play_script(script, sound=False)
    assert "Slot 1 is empty: F5 saves" in seen["empty"]
    assert "Saved to slot 1" in seen["after save"] and "Loaded slot 1" in seen["after load"]
    assert len(seen["slot"]) > 82189 and b"VNST" in seen["slot"][82189:]
    assert seen["moved"] >= seen["saved"] + 10
    assert seen["loaded"] == seen["saved"] > DEMO_WALKER_START[0]


def test_f12_writes_the_picture_as_a_png(tmp_path):
    shots = tmp_path / "shots"
    script = Script((30, down(pygame.K_F12)), (31, down(pygame.K_F12)), (35, lambda player: None))
    play_script(script, sound=False, screenshots=str(shots))
    files = sorted(shots.iterdir())
    assert len(files) == 2 and all(f.name.startswith("vintara_demo-") for f in files)
    picture = np.asarray(Image.open(files[0]))
    assert picture.shape == (240, 256, 3)
    sky = tuple(int(c) for c in vintara.NES().colorLookup()[0x21])
    assert (picture[0:8] == sky).all()


def test_window_resizes_and_keeps_the_picture_in_shape():
    seen = {}

    def resize(player):
        pygame.display.set_mode((1000, 600), pygame.RESIZABLE)
        pygame.event.post(pygame.event.Event(pygame.WINDOWSIZECHANGED, x=1000, y=600))

    def look(player):
        surface = pygame.display.get_surface()
        seen["size"] = surface.get_size()
        seen["left bar"] = tuple(surface.get_at((10, 300)))[:3]
        seen["sky"] = tuple(surface.get_at((500, 5)))[:3]

    play_script(Script((5, resize), (10, look)), sound=False, aspect="4:3")
    assert seen["size"] == (1000, 600)
    assert seen["left bar"] == (0, 0, 0)      # 800 x 600 picture with bars of 100 pixels
    assert seen["sky"] == tuple(int(c) for c in vintara.NES().colorLookup()[0x21])


class SoundingNES:
    """A real console whose getAudio follows the module's contract (the newest
    block, each once, the first all zeros); block k holds the value k."""

    def __init__(self, nes):
        self._nes = nes
        self._taken = 0

    def __getattr__(self, name):
        return getattr(self._nes, name)

    def getAudio(self):
        frames = self._nes.frameCount()
        published = 1 + frames * 735 // 1024 if frames else 0
        if published == self._taken:
            return b""
        self._taken = published
        return np.full(1024, published - 1, np.int16).tobytes()


def test_sound_blocks_go_through_the_queue_to_the_audio_device(monkeypatch, tmp_path):
    build = _native.console  # where every console of the tools is built
    monkeypatch.setattr(_native, "console", lambda *args: SoundingNES(build(*args)))
    output = tmp_path / "sound.raw"
    monkeypatch.setenv("SDL_AUDIODRIVER", "disk")
    monkeypatch.setenv("SDL_DISKAUDIOFILE", str(output))
    seen = {}

    def look(player):
        seen["queue"] = player.audio
    play_script(Script((90, look)))
    queue = seen["queue"]
    assert queue is not None
    played = np.frombuffer(output.read_bytes(), np.int16)
    values = played[played != 0]
    assert len(values) > 30 * 1024                  # about a second and a half of blocks got played
    assert (np.diff(values.astype(int)) >= 0).all()  # in order, none twice
    assert queue.delay <= 0.1


def test_real_sound_of_the_demo_reaches_the_device(monkeypatch, tmp_path):
    require_sound()
    output = tmp_path / "sound.raw"
    monkeypatch.setenv("SDL_AUDIODRIVER", "disk")
    monkeypatch.setenv("SDL_DISKAUDIOFILE", str(output))
    play_script(Script((120, lambda player: None)))
    played = np.frombuffer(output.read_bytes(), np.int16)
    assert len(played) > 44100                       # the device played about two seconds
    assert played.std() > 500                        # the demo's tune, not silence


def test_no_audio_device_plays_silently_with_one_warning(monkeypatch, capsys):
    monkeypatch.setenv("SDL_AUDIODRIVER", "no-such-driver")
    seen = {}
    play_script(Script((10, lambda player: seen.__setitem__("audio", player.audio))))
    err = capsys.readouterr().err
    assert seen["audio"] is None
    assert err.count("vintara: warning:") == 1
    assert "playing silently" in err and len(err.strip().splitlines()) == 1


def test_no_display_is_a_one_line_error_with_status_2(monkeypatch, capsys):
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        monkeypatch.delenv(name, raising=False)
    assert cli.main(["play"]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == "vintara: error: no display to open a window on " \
                           "(DISPLAY and WAYLAND_DISPLAY are not set)\n"
    with pytest.raises(PlayError):
        play()


@pytest.mark.parametrize("args,message", [
    (["missing.nes"], "missing.nes: no such file or directory"),
    (["--keys", "keys.ini"], "keys.ini: [player1] Jump: unknown button"),
    (["--keys", "nokeys.ini"], "nokeys.ini: no such file or directory"),
    (["--keys", "badname.ini"], "key mapping: [player2] B: unknown key 'lefty'"),
])
def test_unusable_files_are_one_line_errors_with_status_2(args, message, tmp_path, monkeypatch, capsys):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "keys.ini").write_text("[player1]\nJump = x\n")
    (tmp_path / "badname.ini").write_text("[player2]\nB = lefty\n")
    assert cli.main(["play", *args]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"vintara: error: {message}") and err.count("\n") == 1, err


def test_show_keys_prints_the_mapping_with_the_users_file(tmp_path, monkeypatch, capsys):
    config = tmp_path / "config"
    (config / "vintara").mkdir(parents=True)
    (config / "vintara" / "play.ini").write_text("[player1]\nA = k\n")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(config))
    assert cli.main(["play", "--show-keys"]) == 0
    text = capsys.readouterr().out
    assert "[player1]\nA = k\nB = z\n" in text and "[gamepad]" in text
    assert KeyMap.from_text(text) == KeyMap.from_text("[player1]\nA = k\n")


def test_ctrl_c_in_the_terminal_stops_the_console(rom_file, home):
    rom = battery_rom(rom_file)
    env = child_env(HOME=str(home), SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", PYTHONUNBUFFERED="1")
    process = subprocess.Popen([sys.executable, "-m", "vintara_tools", "play", str(rom), "--quit-after", "60"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()  # the window is open and the console runs
        assert line.startswith("vintara: playing saver"), process.stderr.read()
        time.sleep(0.5)
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=30) == 130
    finally:
        process.kill()
        process.communicate()
    assert_battery_kept(home)


CLOSE_WHILE_BUSY = """
import os, time
os.environ["SDL_AUDIODRIVER"] = "dummy"
import pygame
from pygame._sdl2 import audio, sdl2
from vintara_tools.play.window import _close_audio_device
sdl2.init_subsystem(sdl2.INIT_AUDIO)
for attempt in range(40):
    device = audio.AudioDevice(devicename=None, iscapture=False, frequency=44100, audioformat=audio.AUDIO_S16LSB,
                               numchannels=1, chunksize=512, allowed_changes=0,
                               callback=lambda device, buffer: buffer.__setitem__(slice(None), bytes(len(buffer))))
    device.pause(0)
    end = time.monotonic() + 0.02 + attempt * 0.0007
    while time.monotonic() < end:  # the interpreter lock busy, as in the window loop
        pass
    _close_audio_device(device)
print("closed")
"""


def test_audio_device_closes_while_its_callback_waits_for_the_interpreter():
    """pygame's close alone deadlocks about every other time here: SDL holds
    the device's lock while the callback waits for the interpreter lock."""
    env = child_env(PYGAME_HIDE_SUPPORT_PROMPT="1")
    result = subprocess.run([sys.executable, "-c", CLOSE_WHILE_BUSY], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0 and result.stdout == "closed\n", result.stderr


def test_gamepad_events_steer_the_player_the_pad_belongs_to(rom_file):
    rom = rom_file("reader.nes", ines(program=CONTROLLER_READER))
    seen = {}

    def attach(player):  # as if a pad (instance 99) had been plugged in for player 2
        player._joysticks[99] = (None, 1)
        for kind, fields in [(pygame.JOYBUTTONDOWN, dict(button=1)), (pygame.JOYBUTTONDOWN, dict(button=6)),
                             (pygame.JOYHATMOTION, dict(hat=0, value=(1, 0))),
                             (pygame.JOYAXISMOTION, dict(axis=1, value=-0.9)),
                             (pygame.JOYBUTTONDOWN, dict(button=12))]:  # a button without a meaning
            pygame.event.post(pygame.event.Event(kind, instance_id=99, **fields))

    def record(name):
        return lambda player: seen.__setitem__(name, port_reads(player.nes, 1))

    def change(player):
        for kind, fields in [(pygame.JOYBUTTONUP, dict(button=6)), (pygame.JOYHATMOTION, dict(hat=0, value=(0, -1))),
                             (pygame.JOYAXISMOTION, dict(axis=1, value=0.1))]:
            pygame.event.post(pygame.event.Event(kind, instance_id=99, **fields))

    def unplug(player):
        pygame.event.post(pygame.event.Event(pygame.JOYDEVICEREMOVED, instance_id=99))

    play_script(Script((2, attach), (8, record("held")), (9, change), (15, record("changed")), (16, unplug),
                       (22, record("unplugged"))), rom, sound=False)
    #                                         A  B  Sel St Up Dn Lt Rt
    assert seen["held"] == expected_reads([1, 0, 1, 0, 1, 0, 0, 1])
    assert seen["changed"] == expected_reads([1, 0, 0, 0, 0, 1, 0, 0])
    assert seen["unplugged"] == expected_reads([0] * 8)


def tap(code):
    def press(player):
        down(code)(player)
        up(code)(player)
    return press


def passes(count):
    """A step's condition: true on the count-th pass of the window loop that looks at it."""
    seen = [0]

    def done(player):
        seen[0] += 1
        return seen[0] >= count
    return done


def test_a_movie_recorded_while_playing_with_rewind_pause_and_fast_forward_replays_in_run(tmp_path, capsys):
    path = tmp_path / "played.fm2"
    seen = {"passes": []}

    def remember(name):
        return lambda player: seen.__setitem__(name, player.nes.frameCount())

    def count_fast(player):
        seen["passes"].append(player.nes.frameCount())
        return player.nes.frameCount() >= 400

    script = Script(
        (5, down(pygame.K_RIGHT)), (60, remember("rewind from")), (60, down(pygame.K_BACKSPACE)),
        (lambda player: player.nes.frameCount() <= 30, up(pygame.K_BACKSPACE)), (0, remember("rewound to")),
        (0, up(pygame.K_RIGHT)), (0, down(pygame.K_UP)),
        (70, tap(pygame.K_p)), (lambda player: player.paused, remember("paused at")),
        (0, tap(pygame.K_n)), (0, tap(pygame.K_n)), (0, tap(pygame.K_n)),
        (lambda player: player.nes.frameCount() >= seen["paused at"] + 3, remember("advanced to")),
        (passes(10), remember("still at")),
        (0, tap(pygame.K_p)), (0, up(pygame.K_UP)), (0, down(pygame.K_LEFT)),
        (lambda player: not player.paused, down(pygame.K_TAB)), (count_fast, up(pygame.K_TAB)),
        (420, lambda player: seen.__setitem__("player", player)))
    play_script(script, sound=False, record=str(path))
    player = seen["player"]
    assert seen["rewound to"] <= 30 < seen["rewind from"]
    assert seen["advanced to"] == seen["still at"] == seen["paused at"] + 3  # N ran one frame each
    fast = np.diff(seen["passes"])
    assert fast.max() > 1  # fast-forward ran several frames between two looks at the keys
    out = capsys.readouterr().out
    movie = vintara_tools.movie.load(path)
    assert f"vintara: recorded {len(movie)} frames to {path}" in out
    assert movie.rerecords >= 1 and movie.state is None
    assert {0x80, 0x10, 0x40} <= {frame.buttons for frame in movie.frames}
    last = np.empty((240, 256, 3), np.uint8)
    player.feed.take(last)
    png = tmp_path / "replayed.png"
    assert cli.main(["run", "--movie", str(path), "--png", str(png)]) == 0
    assert np.array_equal(np.asarray(Image.open(png)), last)


def test_a_movie_plays_in_the_window_then_the_keys_take_over(tmp_path):
    console = vintara_tools.Console()
    recorder = console.record()
    console.step(40, "Right")
    movie = recorder.stop()
    seen = {}

    def look(name):
        return lambda player: seen.__setitem__(name, (int(player.nes.cpuMem()[DEMO_WALKER_X]),
                                                      player.notes.lines(time.monotonic())))

    script = Script((5, down(pygame.K_LEFT)), (39, look("moved")), (45, look("ended")), (60, look("keys")))
    play_script(script, sound=False, movie=movie)
    assert seen["moved"][0] > DEMO_WALKER_START[0] + 10  # the movie walks right though Left is held
    assert "The movie ended: the keys play on" in seen["ended"][1]
    assert seen["keys"][0] < seen["ended"][0]             # then Left walks back


def test_f2_and_f3_show_the_frame_counter_and_the_buttons_held():
    seen = {}

    def look(name):
        def compare(player):
            player._dirty = True
            player._draw(time.monotonic())  # the window now shows player._frame
            surface = pygame.display.get_surface()
            rect = picture_rect(surface.get_size(), "1:1")
            shown = pygame.surfarray.array3d(surface).transpose(1, 0, 2)[rect.y:rect.y + rect.height,
                                                                           rect.x:rect.x + rect.width]
            scale = rect.height // 240
            picture = player._frame.repeat(scale, axis=0).repeat(scale, axis=1)
            bottom = slice(rect.height - rect.height // 6, None)
            seen[name] = (player.overlay.lines(player.nes.frameCount(), player.masks),
                          np.array_equal(shown[bottom], picture[bottom]),
                          np.array_equal(shown[:rect.height // 2], picture[:rect.height // 2]))
        return compare

    play_script(Script((10, look("plain")), (11, tap(pygame.K_F2)), (11, tap(pygame.K_F3)),
                       (12, down(pygame.K_RIGHT)), (20, look("shown"))), sound=False)
    assert seen["plain"] == ((), True, True)
    lines, bottom_same, top_same = seen["shown"]
    assert lines[0].startswith("frame ") and lines[1] == "1: Right  2: -"
    assert not bottom_same and top_same  # the two lines cover the picture's bottom only


def test_f9_is_refused_while_a_movie_is_recorded(tmp_path):
    seen = {}
    play_script(Script((10, down(pygame.K_F9)),
                       (12, lambda player: seen.__setitem__("notes", player.notes.lines(time.monotonic())))),
                sound=False, record=str(tmp_path / "m.bk2"))
    assert "F9 is off while a movie plays or is recorded (Backspace rewinds)" in seen["notes"]
    assert vintara_tools.movie.load(tmp_path / "m.bk2").frames


@pytest.mark.parametrize("args,message", [
    (["--record", "movie.txt"], "movie.txt: a movie file ends in .fm2 (FCEUX) or .bk2 (BizHawk), not .txt"),
    (["--movie", "bad.bk2"], "bad.bk2: not a BK2 movie (not a zip archive)"),
    (["--record", ""], "--record needs a file name"),
])
def test_play_refuses_unusable_movie_files(tmp_path, monkeypatch, capsys, args, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "bad.bk2").write_text("nothing")
    assert cli.main(["play", *args]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"vintara: error: {message}") and err.count("\n") == 1, err


def test_cheats_apply_on_the_run_thread(rom_file):
    # $8000 LDA $8100 (the bank's number, 0); STA $0300; LDA $20; STA $21; JMP $8000
    program = bytes([0xAD, 0x00, 0x81, 0x8D, 0x00, 0x03, 0xA5, 0x20, 0x85, 0x21, 0x4C, 0x00, 0x80])
    rom = rom_file("cheat.nes", ines(program=program))
    seen = {}

    def record(player):
        memory = player.nes.cpuMem()
        seen["bytes"] = (int(memory[0x0300]), int(memory[0x21]))

    play_script(Script((10, record)), rom, sound=False, cheats=["8100:77", "0020:5A"])
    assert seen["bytes"] == (0x77, 0x5A)
    assert cli.main(["play", str(rom), "--cheat", "SXIOP"]) == 2
