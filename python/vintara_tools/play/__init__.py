"""``vintara play``: a window that plays a cartridge at the console's speed with
sound, keyboard and gamepads (needs the ``play`` extra: pygame-ce).

The logic lives in plain modules tested without a window: ``keys`` (key and
gamepad mapping, the mapping file), ``sound`` (the audio queue), ``screen``
(pictures, notes, window geometry, screenshot names) and ``timeline`` (the
buttons of each frame, movies, rewind, the transport keys, the overlay);
``window`` is the pygame layer and is imported only when playing.
"""
from .keys import DEFAULT_KEYS, Inputs, KeyFileError, KeyMap, default_config_path
from .screen import FrameFeed, Notes, display_problem, picture_rect, screenshot_path, window_size
from .sound import AudioQueue


def play(*args, **kwargs):
    """Plays a cartridge in a window; see ``vintara_tools.play.window.play``."""
    from .window import play as play_in_window
    return play_in_window(*args, **kwargs)


__all__ = ["AudioQueue", "DEFAULT_KEYS", "FrameFeed", "Inputs", "KeyFileError", "KeyMap", "Notes",
           "default_config_path", "display_problem", "picture_rect", "play", "screenshot_path", "window_size"]
