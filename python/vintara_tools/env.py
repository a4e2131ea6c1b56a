"""A Gymnasium environment on a vintara console (needs the ``gym`` extra).

Installing vintara registers it as ``"vintara/NES-v0"`` whenever a program
imports Gymnasium, so nothing else needs importing::

    import gymnasium

    env = gymnasium.make("vintara/NES-v0", rom="game.nes", frameskip=4)

Without ``rom`` it plays the built-in demo with its integration (reward for
walking right, the episode ends at x 200); ``gymnasium.make`` limits an
episode to ``MAX_EPISODE_STEPS`` steps.

``vintara_tools.vector.make_vector(n, backend=...)`` gives ``n`` copies as a
vector environment, in this process, in worker processes or in Ray actors.
"""
from __future__ import annotations

import operator
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

import numpy as np

try:
    import gymnasium as gym
    from gymnasium import spaces
    from gymnasium.error import DependencyNotInstalled
except ImportError:  # pragma: no cover - depends on the installation
    raise ImportError('the Gymnasium environment needs Gymnasium: pip install "vintara[gym]"') from None

from . import _native
from .buttons import BUTTON_NAMES, Buttons, to_mask
from .cartridge import PathArg
from .console import FRAME_RATE, Cartridge, Console
from .integration import Integration, Scenario, builtin, read_state

ENV_ID = "vintara/NES-v0"
#: ``gymnasium.make(ENV_ID)`` ends an episode (truncated) after this many steps, a
#: minute of the console's time at frameskip 1; ``max_episode_steps=`` changes it.
MAX_EPISODE_STEPS = 3600
#: The integration of the environment without ``rom`` and ``integration``: the demo's.
DEMO_INTEGRATION = "VintaraDemo-Nes"

#: The default discrete actions: button combinations by name ("-" is no button).
DEFAULT_ACTIONS = ("-", "A", "B", "Right", "Left", "Up", "Down", "Right+A", "Right+B", "Right+A+B",
                   "Left+A", "Left+B", "Start", "Select")
#: ``actions=MULTI_BINARY``: one 0/1 entry per button, in the order of ``BUTTON_NAMES``.
MULTI_BINARY = "multibinary"
OBSERVATION_TYPES = ("rgb", "grayscale", "ram")

#: A reward function gets the work RAM before and after a step (2048 uint8 each).
RewardFn = Callable[[np.ndarray, np.ndarray], float]
#: A termination function gets the work RAM after a step; True ends the episode.
TerminationFn = Callable[[np.ndarray], bool]

_HEIGHT, _WIDTH = 240, 256
_BIT_VALUES = 1 << np.arange(8)


def action_masks(actions: Sequence[Buttons]) -> Tuple[int, ...]:
    """The button mask of each action of a discrete action set."""
    masks = tuple(to_mask(action) for action in actions)
    if not masks:
        raise ValueError("the action set is empty")
    return masks


def observation_shape(obs_type: str, downscale: int) -> Tuple[int, ...]:
    """The shape of an observation; checks the options."""
    if obs_type not in OBSERVATION_TYPES:
        raise ValueError(f"obs_type must be one of {', '.join(OBSERVATION_TYPES)}, not {obs_type!r}")
    if obs_type == "ram":
        return (2048,)
    if isinstance(downscale, bool) or not isinstance(downscale, int) or downscale not in (1, 2, 4, 8, 16):
        raise ValueError(f"downscale must divide 240 and 256 (1, 2, 4, 8 or 16), not {downscale!r}")
    size = (_HEIGHT // downscale, _WIDTH // downscale)
    return size + (3,) if obs_type == "rgb" else size


def gray_picture(picture: np.ndarray) -> np.ndarray:
    """The luminance of a (240, 256, 3) picture as the environment computes it:
    round(0.299 R + 0.587 G + 0.114 B), halves rounded up, exactly (in integers)."""
    weighted = picture.astype(np.uint32) @ np.array([299, 587, 114], dtype=np.uint32)
    return ((weighted + 500) // 1000).astype(np.uint8)


def shrink_picture(image: np.ndarray, k: int) -> np.ndarray:
    """``image`` (rows, columns[, channels]) shrunk ``k`` times: the mean of each
    k x k block, halves rounded up (exact: k x k is a power of two)."""
    if k == 1:
        return image.copy()
    blocks = image.reshape((image.shape[0] // k, k, image.shape[1] // k, k) + image.shape[2:])
    sums = blocks.astype(np.uint32).sum(axis=(1, 3))
    return ((sums + k * k // 2) // (k * k)).astype(np.uint8)


def observe(picture: np.ndarray, ram: np.ndarray, obs_type: str, downscale: int = 1) -> np.ndarray:
    """An observation (a new array) from a (240, 256, 3) picture and the work RAM,
    computed as the environment does (a reference for its fast path): the
    RGB picture, its luminance (``grayscale``, see ``gray_picture``), or the RAM;
    pictures shrunk by ``downscale`` (see ``shrink_picture``)."""
    if obs_type == "ram":
        return ram.copy()
    image = gray_picture(picture) if obs_type == "grayscale" else picture
    return shrink_picture(image, downscale)


def _whole(name: str, value: Any, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < least:
        raise ValueError(f"{name} must be a whole number of {least} or more, not {value!r}")
    return int(value)


class NESEnv(gym.Env):
    """A NES cartridge as a Gymnasium environment.

    - ``rom``: iNES image path or ``Cartridge`` (default: the built-in demo
      cartridge, or the integration's ``rom.nes``), or a Famicom Disk System
      image (``.fds``): ``bios`` is then the FDS BIOS file (default: the file
      ``VINTARA_FDS_BIOS`` names), and ``auto_sides`` lets the drive change
      sides itself (see ``Console``).
    - ``integration``: a game integration folder (stable-retro's layout, see
      ``vintara_tools.integration``) or ``Integration``: its variables appear
      in ``info``, its scenario gives the reward and ends the episode, and its
      ``metadata.json`` may name the start state. Without ``rom`` and
      ``integration``, the demo's own (``builtin("VintaraDemo-Nes")``: reward
      for each pixel the walker goes right, the episode ends at x 200).
    - ``state``: the start state, bytes from ``Console.snapshot()`` (or a state
      slot file's bytes) or the path of such a file (plain or gzip-compressed).
      Every episode starts from it; without it, from power-on (or the
      integration's default state).
    - ``players``: 1, or 2 for both controllers: a pair of discrete actions
      (``MultiDiscrete``), or ``MultiBinary(16)`` (player 1's eight buttons,
      then player 2's).
    - ``obs_type``: ``"rgb"`` (the picture, (240, 256, 3)), ``"grayscale"``
      ((240, 256)) or ``"ram"`` (the 2 KB work RAM, (2048,)); ``downscale`` k
      shrinks pictures k times by block means. Grayscale is round(0.299 R +
      0.587 G + 0.114 B) and block means are rounded, halves up, in integers:
      the same pixels as ``observe`` (and as a float version that rounds the
      same way, on every colour the console shows).
    - ``actions``: a sequence of button combinations (names such as
      ``"Right+A"``, masks, ...) for a ``Discrete`` action space, or
      ``"multibinary"`` for ``MultiBinary(8)`` in the order A, B, Select,
      Start, Up, Down, Left, Right. Actions must be whole numbers (or 0/1
      arrays); anything else raises ``TypeError`` or ``ValueError``.
    - ``frameskip``: frames run per step with the action's buttons held.
    - ``repeat_action_probability``: at every frame, the buttons of the frame
      before are kept instead with this probability ("sticky actions").
    - ``max_pool``: the picture is the brighter, byte by byte, of the last two
      frames (in the observation's colours, before shrinking).
    - ``noop_max``: after each reset, a number of frames from 0 to ``noop_max``
      drawn from the environment's seeded generator is run without buttons.
    - ``life_variable``: an integration variable that counts lives; the
      episode ends when it goes down.
    - ``reward_fn(previous_ram, ram)`` adds to the reward of a step (default
      0), ``terminated_fn(ram)`` ends the episode when true; both get copies of
      the work RAM.
    - ``render_mode``: ``"rgb_array"`` (``render`` returns the picture) or
      ``"human"`` (a window, needs pygame: ``pip install pygame-ce``).

    Every reset puts the console back into the start state, so a seeded
    episode repeats exactly. ``info`` holds ``"frame"``, the console's frame
    count, and the integration's variables.
    """

    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 60}

    def __init__(self, rom: Optional[Union[PathArg, Cartridge]] = None, *, integration: Any = None,
                 state: Any = None, players: int = 1, obs_type: str = "rgb", downscale: int = 1,
                 actions: Union[str, Sequence[Buttons]] = DEFAULT_ACTIONS, frameskip: int = 1,
                 repeat_action_probability: float = 0.0, max_pool: bool = False, noop_max: int = 30,
                 life_variable: Optional[str] = None, reward_fn: Optional[RewardFn] = None,
                 terminated_fn: Optional[TerminationFn] = None, render_mode: Optional[str] = None,
                 window_scale: int = 2, bios: Optional[PathArg] = None, auto_sides: bool = False):
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None, 'human' or 'rgb_array', not {render_mode!r}")
        self.frameskip = _whole("frameskip", frameskip, 1)
        self.noop_max = _whole("noop_max", noop_max, 0)
        if players not in (1, 2) or isinstance(players, bool):
            raise ValueError(f"players must be 1 or 2, not {players!r}")
        if isinstance(repeat_action_probability, bool) or not isinstance(repeat_action_probability, (int, float)) \
                or not 0.0 <= repeat_action_probability <= 1.0:
            raise ValueError(f"repeat_action_probability must be from 0 to 1, not {repeat_action_probability!r}")
        shape = observation_shape(obs_type, downscale)
        if isinstance(actions, str):
            if actions != MULTI_BINARY:
                raise ValueError(f"actions must be a sequence of button combinations or {MULTI_BINARY!r}")
            self._masks: Optional[Tuple[int, ...]] = None
            self.action_space = spaces.MultiBinary(len(BUTTON_NAMES) * players)
        else:
            self._masks = action_masks(actions)
            self.action_space = spaces.Discrete(len(self._masks)) if players == 1 else \
                spaces.MultiDiscrete([len(self._masks)] * players)
        self.observation_space = spaces.Box(0, 255, shape, np.uint8)
        self.players = players
        self.obs_type = obs_type
        self.downscale = downscale
        self.repeat_action_probability = float(repeat_action_probability)
        self.max_pool = bool(max_pool)
        self.reward_fn = reward_fn
        self.terminated_fn = terminated_fn
        self.render_mode = render_mode
        self.window_scale = window_scale
        self._window = None
        self._clock = None

        if rom is None and integration is None:
            integration = builtin(DEMO_INTEGRATION)
        self._console = Console(rom, integration=integration, quiet=True, bios=bios, auto_sides=auto_sides)
        self.integration: Optional[Integration] = self._console.integration
        self._scenario = Scenario(self.integration) if self.integration is not None else None
        if life_variable is not None and (self.integration is None or life_variable not in self.integration.variables):
            raise ValueError(f"life_variable {life_variable!r} must name a variable of the integration "
                             "(integration=FOLDER)")
        self.life_variable = life_variable
        if state is None and self.integration is not None:
            state = self.integration.default_state
        if state is not None:
            start = read_state(state)
            self._console.restore(start)  # refuses a state of another cartridge now, not at reset
            self._start: bytes = start
        else:
            self._start = self._console.snapshot()
        self._gray = obs_type == "grayscale"
        self._pool = np.empty((_HEIGHT, _WIDTH) if self._gray else (_HEIGHT, _WIDTH, 3), np.uint8) \
            if self.max_pool and obs_type != "ram" else None
        self._buttons = [0, 0]
        self._ram: Optional[np.ndarray] = None
        self._lives = 0

    @property
    def console(self) -> Console:
        """The console being played."""
        return self._console

    # --- actions -----------------------------------------------------------------

    def _index(self, value: Any) -> int:
        if isinstance(value, np.ndarray) and value.shape == ():
            value = value[()]
        if isinstance(value, (bool, np.bool_)):
            raise TypeError(f"an action is a whole number, not {value!r}")
        try:
            index = operator.index(value)
        except TypeError:
            raise TypeError(f"an action is a whole number from 0 to {len(self._masks) - 1}, "
                            f"not {value!r}") from None
        if not 0 <= index < len(self._masks):
            raise ValueError(f"action {index} is outside 0-{len(self._masks) - 1}")
        return self._masks[index]

    def action_buttons(self, action: Any) -> Union[int, Tuple[int, int]]:
        """The button mask an action stands for (a pair of masks with two players)."""
        masks = self._player_masks(action)
        return masks[0] if self.players == 1 else masks

    def _player_masks(self, action: Any) -> Tuple[int, ...]:
        if self._masks is None:
            values = np.asarray(action)
            if values.shape != (8 * self.players,):
                raise ValueError(f"a multibinary action has {8 * self.players} entries, not shape {values.shape}")
            if values.dtype.kind not in "biu":
                raise TypeError(f"a multibinary action holds 0s and 1s, not {values.dtype} values")
            if ((values != 0) & (values != 1)).any():
                raise ValueError("a multibinary action holds only 0s and 1s")
            return tuple(int(np.dot(values[8 * p:8 * p + 8] != 0, _BIT_VALUES)) for p in range(self.players))
        if self.players == 1:
            return (self._index(action),)
        values = np.asarray(action)
        if values.shape != (self.players,):
            raise ValueError(f"an action of {self.players} players is a pair of whole numbers, not {action!r}")
        return tuple(self._index(value) for value in values)

    # --- observations --------------------------------------------------------------

    def _observation(self) -> np.ndarray:
        if self.obs_type == "ram":
            return self._console.ram.copy()
        out = np.empty(self.observation_space.shape, np.uint8)
        _native.observe(self._console.nes, out, self._gray, self.downscale, self._pool)
        return out

    def _capture(self) -> None:
        if self._pool is not None:
            _native.capture(self._console.nes, self._pool, self._gray)

    def _info(self) -> Dict[str, Any]:
        info: Dict[str, Any] = {"frame": self._console.frame_count}
        info.update(self._values)
        return info

    def _read_values(self) -> None:
        self._values = self._console.variables()

    # --- the episode -----------------------------------------------------------------

    def reset(self, *, seed: Optional[int] = None, options: Optional[Dict[str, Any]] = None):
        super().reset(seed=seed)
        console = self._console
        console.restore(self._start)
        for port in (0, 1):
            console.press(0, port)
        self._buttons = [0, 0]
        noops = int(self.np_random.integers(0, self.noop_max + 1)) if self.noop_max else 0
        if noops:
            console.advance(noops - 1)
            self._capture()
            console.advance(1)
        else:
            self._capture()
        needs_ram = self.reward_fn is not None or self.terminated_fn is not None
        self._ram = console.ram.copy() if needs_ram else None
        self._read_values()
        if self._scenario is not None:
            self._scenario.start(self._values)
        if self.life_variable is not None:
            self._lives = self._values[self.life_variable]
        observation = self._observation()
        if self.frameskip == 1:
            self._capture()  # pooled with the first step's frame
        if self.render_mode == "human":
            self._show()
        return observation, self._info()

    def step(self, action: Any):
        masks = self._player_masks(action)
        console = self._console
        sticky = self.repeat_action_probability
        frames = self.frameskip
        if sticky == 0.0 and self._pool is None:
            console.advance(frames, *masks)
        else:
            for frame in range(frames):
                for player, mask in enumerate(masks):
                    if sticky == 0.0 or self.np_random.random() >= sticky:
                        self._buttons[player] = mask
                    console.press(self._buttons[player], player)
                if frame == frames - 1 and frames > 1:
                    self._capture()
                console.advance(1)
        if sticky == 0.0:
            self._buttons[:len(masks)] = masks
        observation = self._observation()
        if frames == 1:
            self._capture()  # pooled with the next step's frame
        reward = 0.0
        terminated = False
        self._read_values()
        if self._scenario is not None:
            reward, terminated = self._scenario.step(self._values)
        if self.life_variable is not None:
            lives = self._values[self.life_variable]
            terminated = terminated or lives < self._lives
            self._lives = lives
        if self._ram is not None:
            ram = console.ram.copy()
            if self.reward_fn is not None:
                reward += float(self.reward_fn(self._ram, ram))
            if self.terminated_fn is not None:
                terminated = terminated or bool(self.terminated_fn(ram))
            self._ram = ram
        if self.render_mode == "human":
            self._show()
        return observation, reward, terminated, False, self._info()

    def render(self):
        if self.render_mode == "rgb_array":
            return self._console.picture.copy()
        if self.render_mode == "human":
            self._show()
        return None

    def _show(self) -> None:
        try:
            import pygame
        except ImportError:
            raise DependencyNotInstalled('render_mode="human" needs pygame: pip install pygame-ce') from None
        if self._window is None:
            pygame.display.init()
            pygame.display.set_caption("vintara")
            self._window = pygame.display.set_mode((_WIDTH * self.window_scale, _HEIGHT * self.window_scale))
            self._clock = pygame.time.Clock()
        surface = pygame.surfarray.make_surface(self._console.picture.swapaxes(0, 1))
        pygame.transform.scale(surface, self._window.get_size(), self._window)
        pygame.event.pump()
        pygame.display.flip()
        self._clock.tick(FRAME_RATE / self.frameskip)

    def close(self) -> None:
        if self._window is not None:
            import pygame
            pygame.display.quit()
            self._window = None
        self._console.close()


def register() -> None:
    """Registers ``NESEnv`` with Gymnasium as ``"vintara/NES-v0"`` (done on import of this module)."""
    if ENV_ID not in gym.registry:
        gym.register(id=ENV_ID, entry_point="vintara_tools.env:NESEnv", max_episode_steps=MAX_EPISODE_STEPS)


register()


def __getattr__(name: str) -> Any:
    # make_vector and RayVectorEnv live in vintara_tools.vector (which imports this module).
    if name in ("make_vector", "RayVectorEnv"):
        from . import vector
        return getattr(vector, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
