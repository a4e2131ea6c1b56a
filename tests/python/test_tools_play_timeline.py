"""The player's timeline without a window: keys to buttons between frames, the
movie it records or plays, the rewind buffer, the transport keys and the overlay."""
import hashlib

import pytest

import vintara
from tools_helpers import DEMO_WALKER_START, DEMO_WALKER_X
from vintara_tools import Console, _native, demo_path
from vintara_tools.movie import Frame, Movie
from vintara_tools.play import KeyMap
from vintara_tools.play.keys import Inputs
from vintara_tools.play.timeline import Overlay, RewindBuffer, Timeline, Transport


class Keys:
    """The player's input path: key names through the key map into Inputs, as the window's events do."""

    def __init__(self, timeline):
        self.table = KeyMap().key_table(lambda name: name)  # key codes are the names here
        self.inputs = Inputs()
        self.timeline = timeline

    def down(self, name):
        self.inputs.press(("key", name), self.table[name])
        self.timeline.wanted = self.inputs.masks()

    def up(self, name):
        self.inputs.release(("key", name))
        self.timeline.wanted = self.inputs.masks()


def make_timeline(movie=None, recording=None, rewind=None):
    nes = vintara.NES(demo_path())
    pads = (vintara.Controller(), vintara.Controller())
    for port, pad in enumerate(pads):
        nes.setController(pad, port)
    power_on = _native.state(nes, picture=False)
    if movie is not None and movie.state is not None:
        _native.load_state(nes, movie.state)  # as the window does before it starts
    timeline = Timeline(nes, pads, state=lambda unit: _native.state(unit, picture=False), load=_native.load_state,
                        press_reset=_native.press_reset, movie=movie, recording=recording, rewind=rewind,
                        power_on=power_on)
    nes.perFrame(timeline.frame_done)  # runFrame calls it as the run thread would
    timeline.begin()
    return timeline


def digest(nes):
    return hashlib.sha1(bytes(nes.getImg()) + bytes(nes.cpuMem()[:0x800])).hexdigest()


def run(timeline, frames):
    digests = []
    for _ in range(frames):
        timeline.nes.runFrame()
        digests.append(digest(timeline.nes))
    return digests


def replay_digests(movie):
    console = Console()
    console.play(movie)
    digests = []
    for _ in range(len(movie)):
        console.advance(1)
        digests.append(digest(console.nes))
    return digests


# (frames, key going down or up): both players, a diagonal, keys let go in another order.
SESSION = [(10, "down right"), (12, "down x"), (8, "down w"), (15, "up right"), (5, "down left"),
           (20, "up x"), (6, "up w"), (10, "up left"), (7, "down h")]


def press_session(timeline, keys):
    digests = []
    for frames, action in SESSION:
        kind, name = action.split()
        (keys.down if kind == "down" else keys.up)(name)
        digests += run(timeline, frames)
    return digests


def test_keys_recorded_by_the_timeline_replay_exactly_on_a_console():
    timeline = make_timeline(recording=Movie.for_cartridge(Console().cartridge))
    digests = press_session(timeline, Keys(timeline))
    movie = timeline.recording
    assert len(movie) == len(digests)
    # A key pressed between two frames holds from the next boundary on.
    assert movie.frames[:2] == [Frame(0), Frame(0x80)] and movie.frames[25] == Frame(0x81, 0x10)  # W: P2 Up
    assert replay_digests(movie) == digests
    assert timeline.nes.cpuMem()[DEMO_WALKER_X] != DEMO_WALKER_START[0]


def test_rewinding_while_recording_re_records_from_the_state_gone_back_to(tmp_path):
    timeline = make_timeline(recording=Movie.for_cartridge(Console().cartridge), rewind=RewindBuffer(interval=4))
    keys = Keys(timeline)
    keys.down("right")
    run(timeline, 60)
    for _ in range(5):  # as holding Backspace does: back a few frames, then the frame that shows the picture
        assert timeline.step_back()
        timeline.nes.runFrame()
    frames = timeline.nes.frameCount()
    assert frames < 45 and len(timeline.recording) == frames and timeline.recording.rerecords == 5
    keys.up("right")
    keys.down("left")
    digests = run(timeline, 30)
    movie = timeline.recording
    movie.save(tmp_path / "rerecorded.fm2")
    assert replay_digests(movie)[-30:] == digests
    assert movie.frames[frames - 1:frames + 2] == [Frame(0x80), Frame(0x80), Frame(0x40)]


@pytest.mark.parametrize("start", ["power-on", "state"])
def test_a_movie_with_reset_and_power_plays_in_the_timeline_as_on_a_console(start):
    source = Console()
    if start == "state":
        source.step(33, "Left")
    recorder = source.record()
    source.step(30, "Right")
    source.reset(soft=True)
    source.step(20, "Up")
    source.reset()  # Power
    source.step(25, "Start", "A")
    movie = recorder.stop()
    timeline = make_timeline(movie=movie)
    digests = run(timeline, len(movie) - 1)
    assert timeline.movie_status == f"movie {len(movie)}/{len(movie)}"  # the last frame's buttons are on
    digests += run(timeline, 1)
    replayed = replay_digests(movie)
    # Power comes between two frames, inside the runFrame of the frame before it
    # (in its per-frame function): that frame is seen already powered on again.
    before_power = [index - 1 for index, frame in enumerate(movie.frames) if frame.power]
    assert before_power == [49]
    assert [d for i, d in enumerate(digests) if i not in before_power] == \
           [d for i, d in enumerate(replayed) if i not in before_power]
    # Then the keys take over, until rewinding goes back into the movie.
    assert timeline.movie_status is None and timeline.messages == ["The movie ended: the keys play on"]
    assert timeline.masks == [0, 0]
    assert timeline.step_back()
    assert timeline.movie_status == f"movie {timeline.position}/{len(movie)}" and timeline.position < len(movie)
    timeline.nes.runFrame()
    assert timeline.masks == [0x08, 0x01]  # the movie's Start and A again


def test_the_rewind_buffer_keeps_states_apart_and_bounded():
    buffer = RewindBuffer(interval=4, seconds=1.0)
    assert buffer.capacity == 15  # 60 frames a second, one state in 4
    assert [frame for frame in range(10) if buffer.due(frame)] == [0, 4, 8]
    for frame in range(0, 200, 4):
        buffer.push(frame, bytes([frame % 256]) * 1000, (frame, 0))
    assert len(buffer) == 15 and not buffer.due(196)
    assert buffer.back(198)[0] == 196     # the newest from before the frame before 198, used up
    assert buffer.back(185)[0] == 180     # 192, 188 and 184 are skipped and dropped
    frame, state, marks = buffer.back(181)
    assert (frame, state, marks) == (176, bytes([176]) * 1000, (176, 0)) and len(buffer) == 9
    while len(buffer) > 1:
        buffer.back(1000)
    assert buffer.back(1000)[0] == buffer.back(1000)[0] == 140  # the oldest stays
    small = RewindBuffer(interval=1, limit_bytes=3000)
    for frame in range(10):
        small.push(frame, bytes(range(256)) * 40)  # about 300 bytes compressed each
    assert small.nbytes <= 3000 and len(small) < 10
    assert RewindBuffer().back(0) is None


@pytest.mark.parametrize("keys,mode,advances", [
    ([], "run", 0),
    ([("pause", True)], "paused", 0),
    ([("pause", True), ("pause", False), ("pause", True)], "run", 0),
    ([("rewind", True)], "rewind", 0),
    ([("rewind", True), ("rewind", False)], "run", 0),
    ([("fast-forward", True)], "fast", 0),
    ([("pause", True), ("fast-forward", True)], "paused", 0),        # no fast-forward while paused
    ([("pause", True), ("rewind", True)], "rewind", 0),              # rewinding works paused too
    ([("frame advance", True)], "paused", 0),                        # the first press pauses
    ([("pause", True)] + [("frame advance", True), ("frame advance", False)] * 3, "paused", 3),
    ([("pause", True), ("frame advance", True), ("pause", True)], "run", 0),
])
def test_transport_keys(keys, mode, advances):
    transport = Transport()
    for command, down in keys:
        transport.key(command, down)
    assert (transport.mode, transport.advances) == (mode, advances)


def test_losing_the_keyboard_lets_go_of_rewind_and_fast_forward():
    transport = Transport()
    transport.key("rewind", True)
    transport.key("fast-forward", True)
    transport.release()
    assert transport.mode == "run"


def test_the_overlay_shows_the_frame_counter_and_the_input_when_toggled():
    overlay = Overlay()
    assert overlay.lines(120, (0x81, 0)) == ()
    overlay.toggle("frame counter")
    assert overlay.lines(120, (0x81, 0), "recording 40") == ("frame 120  recording 40",)
    overlay.toggle("input display")
    assert overlay.lines(7, (0x81, 0x10)) == ("frame 7", "1: A+Right  2: Up")
    overlay.toggle("frame counter")
    assert overlay.lines(7, (0, 0)) == ("1: -  2: -",)
