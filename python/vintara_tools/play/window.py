"""The player window: pygame (SDL2) around a console on its run thread.

The work is done by the plain classes of ``keys``, ``sound`` and ``screen``;
this module only moves pygame's events, pictures and sound buffers to and
from them.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import datetime
import functools
import os
import re
import sys
import time
import warnings
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

import numpy as np

from vintara import NES, Controller

from .. import _native
from ..cartridge import PathArg
from .. import _native, disk
from ..console import Cartridge, _write_copy, disk_system_console, nes_from_image, silenced_descriptor
from ..files import write_atomically
from ..movie import Movie, MovieError, movie_format
from .keys import COMMAND_KEYS, Inputs, KeyMap, hat_buttons, stick_button
from .screen import HEIGHT, WIDTH, FrameFeed, Notes, picture_rect, screenshot_path, window_size, display_problem
from .sound import SAMPLE_RATE, AudioQueue
from .timeline import Overlay, Timeline, Transport

#: The state slot of F5 and F9.
SLOT = 1
#: Samples the audio device asks for at a time (about 12 ms).
DEVICE_CHUNK = 512
#: Longest wait for a new picture before input is looked at again.
IDLE_WAIT = 1 / 60
#: Wall-clock seconds of frames fast-forward runs between two looks at the keys.
FAST_SLICE = 1 / 60
#: Notes that stand while a transport mode lasts.
_MODE_NOTES = {"rewind": "Rewinding (Backspace)", "fast": "Fast-forward (Tab)", "paused": "Paused (P resumes)"}

_BLACK = (0, 0, 0)
_NOTE_COLOUR = (255, 255, 255)
_NOTE_BACKGROUND = (0, 0, 0, 170)


class PlayError(Exception):
    """Playing cannot start; the message is one line for the terminal."""

    def __init__(self, message: str, status: int = 2):
        super().__init__(message)
        self.status = status


def _warn(message: str) -> None:
    print(f"vintara: warning: {message}", file=sys.stderr, flush=True)


def _import_pygame():
    os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
    try:
        import pygame
    except ImportError:
        raise PlayError("vintara play needs pygame-ce: pip install \"vintara[play]\"") from None
    return pygame


# File names of SDL 2 as pygame-ce's wheels and the systems ship it.
_SDL2_FILE = re.compile(r"(?:^|/)(?:libSDL2-2[.-][^/]*|SDL2\.framework/(?:Versions/[^/]+/)?SDL2)$")


def _loaded_libraries() -> List[str]:
    """Paths of the shared libraries loaded in this process, as far as the
    system tells them (Linux, macOS); empty elsewhere."""
    try:
        if sys.platform.startswith("linux"):
            with open("/proc/self/maps") as maps:
                return [fields[5].strip() for fields in (line.split(None, 5) for line in maps) if len(fields) == 6]
        if sys.platform == "darwin":
            dyld = ctypes.CDLL(None)
            dyld._dyld_image_count.restype = ctypes.c_uint32
            dyld._dyld_get_image_name.restype = ctypes.c_char_p
            dyld._dyld_get_image_name.argtypes = [ctypes.c_uint32]
            return [os.fsdecode(dyld._dyld_get_image_name(i) or b"") for i in range(dyld._dyld_image_count())]
    except (OSError, AttributeError):
        pass
    return []


@functools.lru_cache(maxsize=None)
def _sdl_library() -> Optional[ctypes.CDLL]:
    """The SDL2 library pygame runs on (the copy loaded in this process), or None."""
    try:
        if sys.platform == "win32":
            kernel32 = ctypes.WinDLL("kernel32")
            kernel32.GetModuleHandleW.restype = ctypes.c_void_p
            kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
            handle = kernel32.GetModuleHandleW("SDL2.dll")
            if handle:
                return ctypes.CDLL("SDL2.dll", handle=handle)
        path = next((name for name in _loaded_libraries() if _SDL2_FILE.search(name)), None)
        path = path or ctypes.util.find_library("SDL2")
        return ctypes.CDLL(path) if path else None
    except (OSError, AttributeError):
        return None


def _close_audio_device(device) -> None:
    """Closes a pygame audio device without a deadlock. SDL runs the device's
    callback holding the device's lock, and pygame's callback then waits for
    the interpreter lock; pygame's own ``pause`` and ``close`` wait for the
    device's lock while holding the interpreter lock. So the device is paused
    through ctypes first, which lets go of the interpreter lock during the call;
    a paused device calls no callback, and ``close`` is then safe."""
    sdl = _sdl_library()
    if sdl is not None:
        sdl.SDL_PauseAudioDevice(ctypes.c_uint32(device.deviceid), ctypes.c_int(1))
    device.close()


def _bits(mask: int):
    return [1 << index for index in range(8) if mask >> index & 1]


class Player:
    """One console in one window; ``run`` plays until the window is closed."""

    def __init__(self, nes: NES, game: str, pygame, *, keymap: KeyMap, scale: int, aspect: str,
                 sound: bool, screenshots: str, on_tick: Optional[Callable[["Player"], None]] = None,
                 movie: Optional[Movie] = None, recording: Optional[Movie] = None,
                 record_path: Optional[str] = None, power_on: Optional[bytes] = None,
                 disk_sides: int = 0):
        self.nes = nes
        self.game = game
        # A Famicom Disk System's sides (0 for a cartridge) and the side in
        # the drive before the last eject.
        self.disk_sides = disk_sides
        self._last_side = 0
        self.aspect = aspect
        self.screenshots = screenshots
        self.on_tick = on_tick
        self.notes = Notes()
        self.inputs = Inputs()
        self.pads = (Controller(), Controller())
        self.transport = Transport()
        self.overlay = Overlay()
        self.timeline = Timeline(nes, self.pads, state=lambda unit: _native.state(unit, picture=False),
                                 load=_native.load_state, press_reset=_native.press_reset, movie=movie,
                                 recording=recording, power_on=power_on)
        self.record_path = record_path
        self.audio: Optional[AudioQueue] = None
        self._pygame = pygame
        self._device = None
        self._running = False  # the console's run thread plays it in real time
        self._started = False
        self._joysticks: Dict[int, Tuple[object, int]] = {}
        for port, pad in enumerate(self.pads):
            nes.setController(pad, port)

        pygame.display.init()
        driver = pygame.display.get_driver()
        if driver in ("offscreen", "dummy") and os.environ.get("SDL_VIDEODRIVER", "").lower() != driver:
            raise PlayError(f"no display to open a window on (SDL found only its {driver} driver)")
        try:
            self.key_table = keymap.key_table(self._key_code)
        except ValueError as error:
            raise PlayError(f"key mapping: {error}") from None
        self.gamepad_table = keymap.gamepad_table()
        self._commands = {self._key_code(name): command for name, command in COMMAND_KEYS.items()}
        desktop = pygame.display.get_desktop_sizes()
        try:
            self.window = pygame.display.set_mode(window_size(scale, aspect, desktop[0] if desktop else None),
                                                  pygame.RESIZABLE)
        except pygame.error as error:
            raise PlayError(f"cannot open a window: {error}") from None
        pygame.display.set_caption(f"vintara - {game}")
        pygame.font.init()
        pygame.joystick.init()
        self._frame = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
        self._frame_rgb = pygame.image.frombuffer(self._frame, (WIDTH, HEIGHT), "RGB")
        self._frame_surface = pygame.Surface((WIDTH, HEIGHT)).convert()
        self._fonts: Dict[int, object] = {}
        self._shown: Tuple[int, Tuple[str, ...], Tuple[int, int]] = (-1, (), (0, 0))
        self._dirty = True

        if sound:
            self.audio = self._open_audio()
        self.feed = FrameFeed(nes.getImg(), nes.getAudio if self.audio is not None else None, self.audio)

    @property
    def paused(self) -> bool:
        return self.transport.paused

    @property
    def masks(self) -> Tuple[int, int]:
        """The buttons on the two controllers now."""
        return self.timeline.masks[0], self.timeline.masks[1]

    # --- setting up ------------------------------------------------------

    def _key_code(self, name: str) -> int:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "pygame.init() has not been called": names need no init
            return self._pygame.key.key_code(name)

    def _open_audio(self) -> Optional[AudioQueue]:
        try:
            self.nes.getAudio()  # nothing has run yet, so no block is taken
        except NotImplementedError:
            _warn("this build of vintara has no sound yet: playing silently")
            return None
        queue = AudioQueue()
        try:
            from pygame._sdl2 import audio as sdl_audio, sdl2
            fmt = sdl_audio.AUDIO_S16LSB if sys.byteorder == "little" else sdl_audio.AUDIO_S16MSB
            # SDL and the sound libraries under it print their own complaints on
            # failure; the one warning below says what matters.
            with silenced_descriptor(2):
                sdl2.init_subsystem(sdl2.INIT_AUDIO)
                self._device = sdl_audio.AudioDevice(
                    devicename=None, iscapture=False, frequency=SAMPLE_RATE, audioformat=fmt, numchannels=1,
                    chunksize=DEVICE_CHUNK, allowed_changes=0,
                    callback=lambda device, buffer: queue.pull_into(buffer))
        except Exception as error:  # pygame's SDL errors, or a pygame built without the audio module
            _warn(f"no audio device ({' '.join(str(error).split()) or type(error).__name__}): playing silently")
            return None
        self._device.pause(0)
        return queue

    # --- running ---------------------------------------------------------

    def run(self, quit_after: Optional[float] = None) -> None:
        """Plays until Esc, the window's close button, ``quit_after`` seconds or an
        exception; the console is stopped on every way out (its battery file kept)."""
        pygame = self._pygame
        try:
            self.nes.perFrame(self._on_frame)
            self.timeline.begin()
            self._started = True
            self._set_running(True)
            started = time.monotonic()
            while True:
                if self._running:
                    self.feed.wait(IDLE_WAIT)
                elif self.transport.mode != "fast":
                    time.sleep(IDLE_WAIT)
                now = time.monotonic()
                if not self._handle(pygame.event.get(), now):
                    break
                if quit_after is not None and now - started >= quit_after:
                    break
                self._drive(now)
                while self.timeline.messages:
                    self.notes.show(self.timeline.messages.pop(0), now)
                if self.on_tick is not None:
                    self.on_tick(self)
                self._draw(now)
        finally:
            self.close()

    def _on_frame(self) -> None:
        """The console's per-frame function (on the thread that ran the frame)."""
        self.timeline.frame_done()
        self.feed()

    def _set_running(self, running: bool) -> None:
        """Starts or stops the run thread; the console stands still between its
        frames while the window runs them itself (rewind, fast-forward, pause)."""
        if running == self._running:
            return
        if self.audio is not None:
            self.audio.clear()
        self.feed.sound = running
        if running:
            self.nes.start()
            self._running = True
        else:
            self._running = False
            self.nes.stop()  # writes the battery file, as quitting does

    def _drive(self, now: float) -> None:
        """Runs what the transport keys ask for."""
        mode = self.transport.mode
        self.notes.stand("mode", _MODE_NOTES.get(mode))
        try:
            self._set_running(mode == "run")
        except OSError as error:
            self._problem(f"Could not write the battery file: {error.strerror or error}", now)
        if mode == "rewind":
            if self.timeline.step_back():
                self.nes.runFrame()  # the picture of the state gone back to
        elif mode == "fast":
            end = time.monotonic() + FAST_SLICE
            while time.monotonic() < end:
                self.nes.runFrame()
        elif mode == "paused":
            while self.transport.advances:
                self.transport.advances -= 1
                self.nes.runFrame()

    def close(self) -> None:
        """Stops the sound, the console (writing its battery file) and the
        window, and writes the movie being recorded; again does nothing."""
        pygame = self._pygame
        try:
            if self._device is not None:
                device, self._device = self._device, None
                _close_audio_device(device)
        finally:
            try:
                self.nes.perFrame(None)
                if self._started:
                    self._started = False
                    running, self._running = self._running, False
                    try:
                        self.nes.stop()
                    except RuntimeError:
                        # No run thread (paused, fast-forward...): stop still
                        # writes the battery file of the frames run since.
                        if running:
                            raise
            finally:
                try:
                    self.save_disk()
                    self._save_recording()
                finally:
                    pygame.quit()

    def _save_recording(self) -> None:
        recording, self.timeline.recording = self.timeline.recording, None
        if recording is None or self.record_path is None:
            return
        try:
            recording.save(self.record_path)
        except OSError as error:
            _warn(f"cannot write the movie {self.record_path}: {error.strerror or error}")
            return
        print(f"vintara: recorded {len(recording)} frames to {self.record_path}", flush=True)

    def _handle(self, events, now: float) -> bool:
        """Acts on the window's events; False when playing should end."""
        pygame = self._pygame
        for event in events:
            kind = event.type
            if kind == pygame.QUIT:
                return False
            if kind == pygame.KEYDOWN:
                command = self._commands.get(event.key)
                if command == "quit":
                    return False
                if command is not None:
                    self._command(command, now)
                else:
                    self.inputs.press(("key", event.key), self.key_table.get(event.key, ()))
            elif kind == pygame.KEYUP:
                command = self._commands.get(event.key)
                if command is not None:
                    self.transport.key(command, False)
                self.inputs.release(("key", event.key))
            elif kind == pygame.WINDOWFOCUSLOST:
                # Keys let go in another window send no release here.
                self.inputs.release_where(lambda source: source[0] == "key")
                self.transport.release()
            elif kind in (pygame.WINDOWSIZECHANGED, pygame.WINDOWEXPOSED):
                self._dirty = True
            elif kind == pygame.JOYDEVICEADDED:
                self._add_gamepad(event.device_index, now)
            elif kind == pygame.JOYDEVICEREMOVED:
                self._remove_gamepad(event.instance_id, now)
            elif kind in (pygame.JOYBUTTONDOWN, pygame.JOYBUTTONUP, pygame.JOYHATMOTION, pygame.JOYAXISMOTION):
                self._gamepad_event(event)
        # The controllers take them between two frames (Timeline.frame_done).
        self.timeline.wanted = self.inputs.masks()
        return True

    def _command(self, command: str, now: float) -> None:
        nes = self.nes
        if command in ("pause", "rewind", "fast-forward", "frame advance"):
            self.transport.key(command, True)
        elif command in ("frame counter", "input display"):
            self.overlay.toggle(command)
        elif command == "load" and self.timeline.movie_status is not None:
            self.notes.show("F9 is off while a movie plays or is recorded (Backspace rewinds)", now)
        elif command == "save":
            try:
                nes.saveState(SLOT)
                self.notes.show(f"Saved to slot {SLOT}", now)
            except OSError as error:
                self._problem(f"Could not save slot {SLOT}: {error.strerror or error}", now)
        elif command == "load":
            try:
                loaded = nes.loadState(SLOT)
            except (OSError, ValueError, RuntimeError) as error:
                self._problem(f"Could not load slot {SLOT}: {getattr(error, 'strerror', None) or error}", now)
                return
            if loaded:
                if self.audio is not None:
                    self.audio.clear()  # the queued sound belongs to the moment before the load
                if not self._running:
                    self.feed()  # the slot's picture, shown while paused
                self.notes.show(f"Loaded slot {SLOT}", now)
            else:
                self.notes.show(f"Slot {SLOT} is empty: F5 saves", now)
        elif command == "screenshot":
            self._screenshot(now)
        elif command == "disk":
            self._change_disk(now)

    def _change_disk(self, now: float) -> None:
        """The disk key: the disk comes out of the drive, or the next side goes in."""
        if not self.disk_sides:
            self.notes.show("No disk drive: the disk key changes a Famicom Disk System's sides", now)
            return
        inserted = _native.disk_side(self.nes)
        side, note = disk.next_side_action(inserted, self._last_side, self.disk_sides)
        if side is None:
            self._last_side = inserted
            _native.eject_disk(self.nes)
        else:
            self._last_side = side
            _native.insert_disk(self.nes, side)
        self.notes.show(note, now)

    def save_disk(self) -> None:
        """Keeps what the game wrote to the disk in the game's save folder."""
        if not self.disk_sides:
            return
        data = _native.disk_writes(self.nes)
        path = disk.writes_path(self.nes)
        if data and path is not None:
            try:
                _write_copy(path, data)
            except OSError as error:
                _warn(f"cannot keep the disk's writes in {path}: {error.strerror or error}")

    def _problem(self, text: str, now: float) -> None:
        self.notes.show(text, now)
        _warn(text)

    def _screenshot(self, now: float) -> None:
        from PIL import Image
        try:
            os.makedirs(self.screenshots, exist_ok=True)
            path = screenshot_path(self.screenshots, self.game, datetime.datetime.now())
            image = Image.fromarray(self._frame)
            write_atomically(path, lambda file: image.save(file, format="PNG"), replace=False)
        except OSError as error:
            self._problem(f"Could not write a screenshot: {error}", now)
            return
        self.notes.show(f"Screenshot {os.path.basename(path)}", now)

    # --- gamepads --------------------------------------------------------

    def _add_gamepad(self, device_index: int, now: float) -> None:
        used = {port for _, port in self._joysticks.values()}
        free = [port for port in (0, 1) if port not in used]
        if not free:
            return
        joystick = self._pygame.joystick.Joystick(device_index)
        self._joysticks[joystick.get_instance_id()] = (joystick, free[0])
        self.notes.show(f"Gamepad for player {free[0] + 1}: {joystick.get_name()}", now)

    def _remove_gamepad(self, instance_id: int, now: float) -> None:
        entry = self._joysticks.pop(instance_id, None)
        if entry is not None:
            self.inputs.release_where(lambda source: source[0] == "pad" and source[1] == instance_id)
            self.notes.show(f"Gamepad of player {entry[1] + 1} unplugged", now)

    def _gamepad_event(self, event) -> None:
        pygame = self._pygame
        entry = self._joysticks.get(event.instance_id)
        if entry is None:
            return
        port = entry[1]
        if event.type in (pygame.JOYBUTTONDOWN, pygame.JOYBUTTONUP):
            source = ("pad", event.instance_id, "button", event.button)
            if event.type == pygame.JOYBUTTONUP:
                self.inputs.release(source)
            else:
                bits = self.gamepad_table.get(event.button, 0)
                self.inputs.press(source, [(port, bit) for bit in _bits(bits)])
        elif event.type == pygame.JOYHATMOTION:
            if event.hat == 0:
                source = ("pad", event.instance_id, "hat")
                self.inputs.release(source)
                self.inputs.press(source, [(port, bit) for bit in _bits(hat_buttons(*event.value))])
        else:
            held = stick_button(event.axis, event.value)
            for direction in (-1.0, 1.0):
                bit = stick_button(event.axis, direction)
                if bit is None:
                    continue
                source = ("pad", event.instance_id, "axis", event.axis, direction)
                if bit == held:
                    self.inputs.press(source, [(port, bit)])
                else:
                    self.inputs.release(source)

    # --- drawing ---------------------------------------------------------

    def _font(self, size: int):
        font = self._fonts.get(size)
        if font is None:
            font = self._fonts[size] = self._pygame.font.Font(None, size)
        return font

    def _draw(self, now: float) -> None:
        pygame = self._pygame
        window = pygame.display.get_surface()
        size = window.get_size()
        frame = self.feed.frames
        lines = self.notes.lines(now)
        bottom = self.overlay.lines(self.nes.frameCount(), self.masks, self.timeline.movie_status)
        if (frame, lines + bottom, size) == self._shown and not self._dirty:
            return
        self.feed.take(self._frame)
        if size != self._shown[2] or self._dirty:
            window.fill(_BLACK)
        self._shown, self._dirty = (frame, lines + bottom, size), False
        rect = picture_rect(size, self.aspect)
        area = pygame.Rect(rect.x, rect.y, rect.width, rect.height)
        self._frame_surface.blit(self._frame_rgb, (0, 0))
        pygame.transform.scale(self._frame_surface, area.size, window.subsurface(area))
        if lines or bottom:
            font = self._font(max(12, rect.height // 24))
            boxes = [self._text_box(line, font) for line in lines]
            y = rect.y + font.get_height() // 3
            for box in boxes:
                window.blit(box, (rect.x + 8, y))
                y += box.get_height() + 2
            y = rect.y + rect.height - font.get_height() // 3
            for box in reversed([self._text_box(line, font) for line in bottom]):
                y -= box.get_height() + 2
                window.blit(box, (rect.x + 8, y))
        pygame.display.flip()

    def _text_box(self, line: str, font):
        pygame = self._pygame
        text = font.render(line, True, _NOTE_COLOUR)
        box = pygame.Surface((text.get_width() + 12, text.get_height() + 4), pygame.SRCALPHA)
        box.fill(_NOTE_BACKGROUND)
        box.blit(text, (6, 2))
        return box


def _build_console(rom: Optional[PathArg], verbose: bool, bios: Optional[PathArg] = None, auto_sides: bool = False):
    """The console and the game's name; a file that cannot be used raises
    ``OSError`` or ``CartridgeError`` (``BiosMissingError`` for a disk image
    without a BIOS). The demo runs under ``DEMO_NAME``, so its save folder is
    the one ``Console`` uses."""
    cartridge = Cartridge.read(rom)
    info = cartridge.info if rom is not None else None
    if cartridge.is_disk:
        nes = disk_system_console(cartridge, disk.read_bios(bios, option="--fds-bios FILE"), quiet=not verbose,
                                  auto_sides=auto_sides)
    else:
        nes = nes_from_image(cartridge, quiet=not verbose)
    return nes, os.path.splitext(cartridge.name)[0], info, cartridge


def _start_movie(nes: NES, cartridge: Cartridge, movie: Movie) -> None:
    """Puts the console at the movie's start (its state; a new console is at power-on)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        movie.check_cartridge(cartridge.image, cartridge.name)
    for warning in caught:
        _warn(str(warning.message))
    if movie.state is not None:
        try:
            _native.load_state(nes, movie.state)
        except ValueError as error:
            raise PlayError(f"the movie's start state does not fit this console: {error}") from None


def play(rom: Optional[PathArg] = None, *, scale: int = 3, aspect: str = "1:1", keymap: Optional[KeyMap] = None,
         sound: bool = True, screenshots: str = ".", quit_after: Optional[float] = None, verbose: bool = False,
         on_tick: Optional[Callable[[Player], None]] = None, movie: Optional[Movie] = None,
         record: Optional[str] = None, bios: Optional[PathArg] = None, auto_sides: bool = False,
         cheats: Sequence[Any] = ()) -> None:
    """Plays the cartridge at ``rom`` (the built-in demo without it) in a window
    until it is closed. Raises ``PlayError`` when there is no display or pygame
    is missing, ``OSError`` or ``CartridgeError`` for a file that cannot be used.
    ``on_tick`` is called with the ``Player`` once per pass of the window loop.

    ``movie`` (a ``Movie``) plays from its start, then the keys take over;
    ``record`` is the path of an FM2 or BK2 file that gets the movie of the
    whole session (from the movie's start when one plays) when the window closes.
    A Famicom Disk System image runs with the BIOS file ``bios`` (else the one
    ``VINTARA_FDS_BIOS`` names); F6 takes its disk out and puts the next side
    in, and with ``auto_sides`` the drive changes sides itself.
    ``cheats`` are codes or ``Cheat`` records (see ``vintara_tools.cheats``)
    applied for the whole game."""
    problem = display_problem()
    if problem is not None:
        raise PlayError(problem)
    if record is not None:
        try:
            movie_format(record)
        except MovieError as error:
            raise PlayError(str(error)) from None
    pygame = _import_pygame()
    nes, game, info, cartridge = _build_console(rom, verbose, bios, auto_sides)
    power_on = None
    if movie is not None:
        power_on = _native.state(nes, picture=False)  # a new console: what Power in the movie goes back to
        _start_movie(nes, cartridge, movie)
    recording = None
    if record is not None:
        recording = Movie.for_cartridge(cartridge, movie.state if movie is not None else None)
    if cheats:
        from ..debug import Debugging
        Debugging().install(nes).add_cheats(cheats)
    if info is not None and not info.supported:
        _warn(f"{game} needs mapper {info.mapper} ({info.board}), which vintara does not emulate: "
              "the game will most likely not work")
    try:
        player = Player(nes, game, pygame, keymap=keymap or KeyMap(), scale=scale, aspect=aspect, sound=sound,
                        screenshots=screenshots, on_tick=on_tick, movie=movie, recording=recording,
                        record_path=record, power_on=power_on,
                        disk_sides=info.sides if isinstance(info, disk.DiskInfo) else 0)
    except BaseException:
        pygame.quit()
        raise
    disk_key = "F6 changes the disk's side, " if player.disk_sides else ""
    print(f"vintara: playing {game}: P pauses, N advances a frame, Backspace rewinds, Tab fast-forwards, F2 and F3 "
          f"show the frame counter and the input, F5 saves and F9 loads slot {SLOT}, {disk_key}F12 takes a "
          "screenshot, Esc quits", flush=True)
    player.run(quit_after)
