"""Movies: FM2 and BK2 files, Console.record and Console.play, vintara run --movie."""
import hashlib
import io
import os
import zipfile

import numpy as np
import pytest
from PIL import Image

from tools_helpers import DEMO_WALKER_START, DEMO_WALKER_X, DEMO_WALKER_Y
from vintara_tools import Console, cli
from vintara_tools.movie import Frame, Movie, MovieError, MovieWarning, load

# (frames, buttons, buttons2, then "reset" / "power" / None): both ports, diagonals, Reset and Power.
SESSION = [(20, "Right", "-", None), (15, "Up+Right+A", "B", None), (5, "-", "Start", "reset"),
           (25, "Down+Left", "A+Select", None), (3, "-", "-", "power"), (30, "Start", "Right", None),
           (12, "Left+B", "-", None)]


def digest(console):
    return hashlib.sha1(console.picture.tobytes() + console.ram.tobytes()).hexdigest()


def play_session(console):
    """Runs SESSION frame by frame; the digest after each frame."""
    digests = []
    for frames, buttons, buttons2, press in SESSION:
        if press == "reset":
            console.reset(soft=True)
        elif press == "power":
            console.reset()
        console.press(buttons, 0)
        console.press(buttons2, 1)
        for _ in range(frames):
            console.advance(1)
            digests.append(digest(console))
    return digests


def replay(movie):
    console = Console()
    console.advance(9)  # somewhere else: play goes to the movie's start
    console.play(movie)
    digests = []
    for _ in range(len(movie)):
        console.advance(1)
        digests.append(digest(console))
    return console, digests


@pytest.mark.parametrize("suffix", [".fm2", ".bk2"])
@pytest.mark.parametrize("start", ["power-on", "state"])
def test_a_movie_written_and_read_back_replays_every_frame_identically(tmp_path, suffix, start):
    console = Console()
    if start == "state":
        console.step(50, "Right")  # the movie starts from here and carries the state
    recorder = console.record()
    recorded = play_session(console)
    movie = recorder.stop()
    assert len(movie) == len(recorded) == sum(step[0] for step in SESSION)
    assert (movie.state is None) == (start == "power-on")
    path = tmp_path / f"run{suffix}"
    movie.save(path)
    loaded = load(path)
    assert loaded.frames == movie.frames and loaded.state == movie.state
    assert loaded.frames[35] == Frame(0, 0x08, reset=True)   # Reset at the start of its frame
    assert loaded.frames[65] == Frame(0, 0, power=True)
    assert loaded.frames[20] == Frame(0x91, 0x02)
    replayed, digests = replay(loaded)
    assert digests == recorded
    assert replayed.buttons == (0, 0)  # released once the movie ended
    walker = (int(replayed.ram[DEMO_WALKER_X]), int(replayed.ram[DEMO_WALKER_Y]))
    assert walker != DEMO_WALKER_START  # the buttons did something to replay


def test_recording_while_a_movie_plays_records_what_it_pressed_and_the_rest():
    source = Console()
    recorder = source.record()
    play_session(source)
    movie = recorder.stop()
    console = Console()
    playback = console.play(movie)
    copy = console.record()
    console.advance(len(movie) - 10)
    assert playback.remaining == 10 and not playback.done
    console.advance(10)
    assert playback.done and console.buttons == (0, 0)
    console.step(5, "A")
    again = copy.stop()
    assert again.frames[:len(movie)] == movie.frames
    assert again.frames[len(movie):] == [Frame(0x01, 0)] * 5
    assert copy.stop() is again and len(again) == len(movie) + 5  # stopping again changes nothing


def test_play_without_start_presses_the_buttons_from_where_the_console_is():
    console = Console()
    console.advance(30)
    frames_before = console.frame_count
    console.play(Movie([Frame(0x80)] * 20), start=False)
    console.advance(20)
    assert console.frame_count == frames_before + 20
    assert console.ram[DEMO_WALKER_X] > DEMO_WALKER_START[0]


def test_a_movie_of_another_cartridge_warns_and_a_state_of_another_console_is_refused(rom_file):
    movie = Movie.for_cartridge(Console().cartridge)
    other = Console(rom_file("other.nes"))
    with pytest.warns(MovieWarning, match="another cartridge"):
        other.play(movie)
    with pytest.raises(MovieError, match="start state does not fit"):
        other.play(Movie(state=Console().snapshot(compact=True)))


def test_vintara_run_replays_a_movie_to_the_same_picture(tmp_path, capsys):
    console = Console()
    recorder = console.record()
    play_session(console)
    path = tmp_path / "session.bk2"
    movie = recorder.stop()
    movie.save(path)
    png = tmp_path / "last.png"
    assert cli.main(["run", "--movie", str(path), "--png", str(png)]) == 0
    assert capsys.readouterr().out.startswith(f"{len(movie)} frames,")  # the movie's length by default
    assert np.array_equal(np.asarray(Image.open(png)), console.picture)


@pytest.mark.parametrize("args,message", [
    (["--movie", "missing.fm2"], "missing.fm2: no such file or directory"),
    (["--movie", "movie.txt"], "movie.txt: a movie file ends in .fm2 (FCEUX) or .bk2 (BizHawk), not .txt"),
    (["--movie", "broken.fm2"], "broken.fm2: line 2: an input line is |commands|port|port|port2|"),
    (["--movie", "good.fm2", "--press", "10:A"], "--movie presses the buttons itself"),
])
def test_run_refuses_unusable_movies_with_one_line_and_status_2(tmp_path, monkeypatch, capsys, args, message):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "movie.txt").write_text("version 3\n")
    (tmp_path / "broken.fm2").write_text("version 3\n|0|........|\n")
    Movie([Frame()]).save(tmp_path / "good.fm2")
    assert cli.main(["run", *args]) == 2
    err = capsys.readouterr().err
    assert err.startswith(f"vintara: error: {message}") and err.count("\n") == 1, err


# An FM2 as FCEUX writes one: CRLF lines, comments, spaces for buttons let go, a length.
FOREIGN_FM2 = (b"version 3\r\nemuVersion 22020\r\nrerecordCount 7\r\npalFlag 0\r\nromFilename game\r\n"
               b"romChecksum base64:AAAAAAAAAAAAAAAAAAAAAA==\r\nguid 452DE2C3-EF43-2FA9-77AC-0677FC51543B\r\n"
               b"fourscore 0\r\nport0 1\r\nport1 0\r\nport2 0\r\ncomment author someone\r\nlength 3\r\n"
               b"|0|R      A|||\r\n|1|   U    |||\r\n|2|  D     |||\r\n|0|R.......|||\r\n")


def test_fm2_of_another_writer_reads_by_its_keys(tmp_path):
    movie = load_bytes(tmp_path, FOREIGN_FM2, ".fm2")
    assert movie.frames == [Frame(0x81), Frame(0x10, reset=True), Frame(0x20, power=True)]  # length 3
    assert movie.rerecords == 7 and movie.rom_name == "game" and movie.md5 == "00" * 16
    assert movie.header["comment"] == "author someone"


def test_bk2_columns_follow_its_log_key(tmp_path):
    log = ("[Input]\nLogKey:#P1 A|P1 B|P1 Right|#Power|\n|A.R|.|\n|.B.|P|\n[/Input]\n")
    movie = load_bytes(tmp_path, bk2({"Header.txt": "Platform NES\nrerecordCount 3\n", "Input Log.txt": log}), ".bk2")
    assert movie.frames == [Frame(0x81), Frame(0x02, power=True)] and movie.rerecords == 3


def load_bytes(folder, data, suffix):
    path = folder / f"movie{suffix}"
    path.write_bytes(data)
    return load(path)


def bk2(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return buffer.getvalue()


ROW = "|0|........|........||\n"
GOOD_LOG = "[Input]\nLogKey:#Reset|Power|#P1 Up|P1 Down|P1 Left|P1 Right|P1 Start|P1 Select|P1 B|P1 A|\n"


@pytest.mark.parametrize("suffix,data,message", [
    (".fm2", b"", "not an FM2 movie (no 'version 3' line)"),
    (".fm2", b"emuVersion 1\nversion 3\n", "line 1: not an FM2 movie (its first line is not 'version 3')"),
    (".fm2", b"version 2\n" + ROW.encode(), "FM2 version 2: vintara reads version 3"),
    (".fm2", b"version x\n", "version is 'x', not a whole number"),
    (".fm2", b"version 3\nbinary 1\n", "binary form"),
    (".fm2", b"version 3\nport0 2\n", "port0 holds a Zapper"),
    (".fm2", b"version 3\n|0|.......|........||\n", "line 2: a gamepad field has 8 columns"),
    (".fm2", b"version 3\n|x|........|........||\n", "line 2: the commands field is 'x'"),
    (".fm2", b"version 3\n|4|........|........||\n", "line 2: command FDS disk insert"),
    (".fm2", b"version 3\n" + ROW.encode() + b"comment late\n", "line 3: a header line after the input log"),
    (".fm2", b"version 3\ncomment \xff\n", "not text: byte 18 is not UTF-8"),
    (".fm2", b"version 3\nfourscore 1\n|0|........|........|.......A|........||\n", "players 3 and 4"),
    (".fm2", b"version 3\nsavestate 0x4643535801\n", "starts from a savestate of FCEUX"),
    (".fm2", b"version 3\nsavestate base64:@@\n", "savestate: not a blob"),
    (".bk2", b"version 3\n", "not a BK2 movie (not a zip archive)"),
    (".bk2", bk2({"Header.txt": "Platform NES\n"}), "no 'Input Log.txt'"),
    (".bk2", bk2({"Input Log.txt": GOOD_LOG + "|..|........|........|\n"}), "line 3: 18 button columns where"),
    (".bk2", bk2({"Input Log.txt": "LogKey:#P1 Mic|\n|M|\n"}), "'P1 Mic' is pressed, which vintara's NES has not"),
    (".bk2", bk2({"Header.txt": "StartsFromSavestate True\n", "Input Log.txt": GOOD_LOG}), "savestate of BizHawk"),
    (".bk2", bk2({"Core.bin": b"\0", "Input Log.txt": GOOD_LOG}), "savestate of BizHawk"),
    (".bk2", bk2({"Header.txt": "Platform SNES\n", "Input Log.txt": GOOD_LOG}), "for the SNES platform"),
    (".bk2", bk2({"Header.txt": "rerecordCount many\n", "Input Log.txt": GOOD_LOG}), "rerecordCount is 'many'"),
    (".bk2", bk2({"Header.txt": "Platform NES\n", "Input Log.txt": b"\xfe\xff\x00"}), "Input Log.txt is not text"),
])
def test_malformed_movies_raise_clear_errors(tmp_path, suffix, data, message):
    with pytest.raises(MovieError) as caught:
        load_bytes(tmp_path, data, suffix)
    assert message in str(caught.value) and str(caught.value).startswith("/")  # names the file
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("frame", [Frame(256), Frame(0, -1), Frame("A")])
def test_saving_a_frame_that_is_no_button_set_raises_and_writes_nothing(tmp_path, frame):
    with pytest.raises(ValueError, match="frame 1: button masks are 0-255"):
        Movie([Frame(), frame]).save(tmp_path / "bad.fm2")
    assert not (tmp_path / "bad.fm2").exists() and not list(tmp_path.glob(".bad*"))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs on this system")
def test_a_fifo_is_refused_without_blocking(tmp_path):
    fifo = tmp_path / "pipe.fm2"
    os.mkfifo(fifo)
    with pytest.raises(MovieError, match="not a regular file"):
        load(fifo)


def test_a_pal_movie_loads_with_a_warning(tmp_path):
    with pytest.warns(MovieWarning, match="PAL"):
        movie = load_bytes(tmp_path, b"version 3\npalFlag 1\n" + ROW.encode(), ".fm2")
    assert movie.frames == [Frame()]


@pytest.mark.parametrize("suffix", [".fm2", ".bk2"])
def test_damaged_movie_files_load_or_raise_movie_error_and_nothing_else(tmp_path, suffix):
    console = Console()
    console.advance(3)
    recorder = console.record()
    console.step(20, "A+Right", "B")
    path = tmp_path / f"good{suffix}"
    recorder.stop().save(path)
    good = path.read_bytes()
    random = np.random.default_rng(7)
    outcomes = set()
    for case in range(300):
        data = bytearray(good)
        for _ in range(random.integers(1, 6)):
            place = int(random.integers(len(data)))
            data[place] = int(random.integers(256))
        if case % 3 == 0:
            data = data[:int(random.integers(len(data)))]  # cut short
        damaged = tmp_path / f"damaged{suffix}"
        damaged.write_bytes(bytes(data))
        try:
            movie = load(damaged)
        except MovieError:
            outcomes.add("error")
            continue
        outcomes.add("loaded")
        try:
            Console().play(movie)
        except MovieError:
            pass  # a damaged start state is refused
    assert "error" in outcomes
