"""Pictures and animations of a console for notebooks and files: PNG bytes of
a picture, and ``Animation``, an animated GIF (made with Pillow) that Jupyter
and other notebooks play inline."""
from __future__ import annotations

import base64
import io
from typing import TYPE_CHECKING, BinaryIO, List, Optional, Sequence

import numpy as np

from .buttons import Buttons
from .console import FRAME_RATE
from .files import PathArg, write_atomically

if TYPE_CHECKING:  # pragma: no cover
    from PIL import Image as PILImage

    from .console import Console

#: Browsers play GIF delays under 20 ms (2 centiseconds) slowly, at 100 ms.
_SHORTEST_DELAY_CS = 2


def png_bytes(picture: np.ndarray) -> bytes:
    """A (height, width, 3) uint8 picture as the bytes of a PNG file."""
    from PIL import Image
    buffer = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(picture)).save(buffer, format="PNG")
    return buffer.getvalue()


def gif_image(picture: np.ndarray, scale: int = 1) -> "PILImage.Image":
    """One frame of a GIF: a picture holds at most the colours of the console's
    palette, so an adaptive palette keeps every colour exactly."""
    from PIL import Image
    if scale > 1:
        picture = picture.repeat(scale, axis=0).repeat(scale, axis=1)
    return Image.fromarray(np.ascontiguousarray(picture)).convert("P", palette=Image.Palette.ADAPTIVE)


def gif_delays(count: int, every: int) -> List[int]:
    """Milliseconds each of ``count`` GIF frames shows, each ``every`` console
    frames long: whole centiseconds (what a GIF holds) that add up to the
    console's time, none under 20 ms."""
    step = max(every / FRAME_RATE * 100, _SHORTEST_DELAY_CS)
    delays, shown = [], 0
    for index in range(1, count + 1):
        delay = max(round(index * step) - shown, _SHORTEST_DELAY_CS)
        delays.append(delay * 10)
        shown += delay
    return delays


def gif_bytes(images: Sequence["PILImage.Image"], every: int) -> bytes:
    """The bytes of an animated GIF of ``images`` (from ``gif_image``), looping,
    each ``every`` console frames long."""
    if not images:
        raise ValueError("no pictures to write")
    first, *rest = images
    buffer = io.BytesIO()
    first.save(buffer, format="GIF", save_all=True, append_images=rest, loop=0,
               duration=gif_delays(len(images), every) if rest else gif_delays(1, every)[0])
    return buffer.getvalue()


class Animation:
    """An animated GIF of a console's pictures (from ``Console.video``). A
    notebook plays it inline (``_repr_html_``); ``data`` holds the GIF's bytes
    and ``save(path)`` writes them."""

    def __init__(self, data: bytes, frames: int, size: Sequence[int]):
        self.data = data
        #: Pictures in the animation.
        self.frames = frames
        #: Width and height in pixels.
        self.size = (int(size[0]), int(size[1]))

    @classmethod
    def record(cls, console: "Console", frames: int, every: int = 2, scale: int = 1,
               buttons: Optional[Buttons] = None, buttons2: Optional[Buttons] = None) -> "Animation":
        """Runs ``console`` for ``frames`` frames and keeps every ``every``-th picture
        (the last one always), ``scale`` times larger."""
        for name, value in (("frames", frames), ("every", every), ("scale", scale)):
            if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
                raise ValueError(f"{name} must be a whole number of 1 or more, not {value!r}")
        if scale > 8:
            raise ValueError(f"scale must be 8 or less, not {scale}")
        if buttons is not None:
            console.press(buttons, 0)
        if buttons2 is not None:
            console.press(buttons2, 1)
        images = []
        for index in range(1, frames + 1):
            console.advance(1)
            if index % every == 0 or index == frames:
                images.append(gif_image(console.picture, scale))
        return cls(gif_bytes(images, every), len(images), images[0].size)

    def _repr_html_(self) -> str:
        encoded = base64.b64encode(self.data).decode("ascii")
        width, height = self.size
        return f'<img src="data:image/gif;base64,{encoded}" width="{width}" height="{height}" alt="vintara animation"/>'

    def save(self, path: PathArg) -> None:
        """Writes the GIF to ``path`` (replaced only once it is complete)."""
        def write(file: BinaryIO) -> None:
            file.write(self.data)
        write_atomically(path, write)

    def __repr__(self) -> str:
        return f"<Animation: {self.frames} pictures, {self.size[0]}x{self.size[1]}, {len(self.data)} bytes of GIF>"
