"""Consoles in notebooks: the picture as PNG, Console.video as an animated GIF."""
import base64
import io
import re

import numpy as np
import pytest
from PIL import Image, ImageSequence

from vintara_tools import FRAME_RATE, Console
from vintara_tools.animation import gif_delays


def test_a_console_shows_its_picture_as_png():
    console = Console()
    console.step(30, "Right")
    data = console._repr_png_()
    assert data.startswith(b"\x89PNG\r\n\x1a\n")
    assert np.array_equal(np.asarray(Image.open(io.BytesIO(data)).convert("RGB")), console.picture)
    console.close()
    assert console._repr_png_() is None  # a closed console shows as its text form


def test_video_is_a_gif_of_the_frames_run_that_a_notebook_shows():
    console, twin = Console(), Console()
    animation = console.video(30, every=3, scale=2, buttons="Right")
    expected = [twin.step(3, "Right") for _ in range(10)]
    assert console.frame_count == 30 and animation.frames == 10 and animation.size == (512, 480)
    gif = Image.open(io.BytesIO(animation.data))
    frames = [np.asarray(frame.convert("RGB")) for frame in ImageSequence.Iterator(gif)]
    assert len(frames) == 10
    for picture, shown in zip(expected, frames):
        assert np.array_equal(shown[::2, ::2], picture) and np.array_equal(shown[1::2, 1::2], picture)
    assert not np.array_equal(frames[0], frames[-1])  # the walker walked
    html = animation._repr_html_()
    encoded = re.fullmatch(r'<img src="data:image/gif;base64,([A-Za-z0-9+/=]+)" width="512" height="480" '
                           r'alt="vintara animation"/>', html).group(1)
    assert base64.b64decode(encoded) == animation.data


def test_the_last_frame_is_kept_and_save_writes_the_gif(tmp_path):
    animation = Console().video(7, every=3)
    assert animation.frames == 3  # frames 3, 6 and the last, 7
    animation.save(tmp_path / "walk.gif")
    assert (tmp_path / "walk.gif").read_bytes() == animation.data


@pytest.mark.parametrize("every", [1, 2, 3, 7])
def test_gif_delays_keep_the_consoles_time_in_whole_centiseconds(every):
    delays = gif_delays(120, every)
    assert all(delay % 10 == 0 and delay >= 20 for delay in delays)
    wanted = 120 * max(every / FRAME_RATE, 0.02) * 1000
    assert abs(sum(delays) - wanted) <= 10


@pytest.mark.parametrize("kwargs", [dict(frames=0), dict(frames=5, every=0), dict(frames=5, scale=9),
                                    dict(frames=2.5), dict(frames=True)])
def test_bad_video_arguments_raise_value_error_before_running(kwargs):
    console = Console()
    with pytest.raises(ValueError):
        console.video(**kwargs)
    assert console.frame_count == 0
