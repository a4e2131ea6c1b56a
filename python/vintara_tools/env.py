"""A Gymnasium environment on a vintara console (needs the ``gym`` extra).

Importing this module registers it as ``"vintara/NES-v0"``::

    import gymnasium
    import vintara_tools.env  # registers vintara/NES-v0

    env = gymnasium.make("vintara/NES-v0", rom="game.nes", frameskip=4)

or, without the import, ``gymnasium.make("vintara_tools.env:vintara/NES-v0")``.
``make_vector(n, backend=...)`` gives ``n`` copies as a vector environment,
in this process, in worker processes or in Ray actors.
"""
from __future__ import annotations

from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

import gymnasium as gym
import numpy as np
from gymnasium import spaces
from gymnasium.error import DependencyNotInstalled

from .buttons import BUTTON_NAMES, Buttons, to_mask
from .cartridge import PathArg
from .console import FRAME_RATE, Console
from .vector import RayVectorEnv, make_vector  # noqa: F401  (vector environments of NESEnv)

ENV_ID = "vintara/NES-v0"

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
# Luminance weights (ITU-R BT.601) scaled to 256, for integer arithmetic.
_GRAY_WEIGHTS = (77, 150, 29)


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
    if not isinstance(downscale, int) or downscale < 1 or _HEIGHT % downscale or _WIDTH % downscale:
        raise ValueError(f"downscale must divide 240 and 256 (1, 2, 4, 8 or 16), not {downscale!r}")
    size = (_HEIGHT // downscale, _WIDTH // downscale)
    return size + (3,) if obs_type == "rgb" else size


def observe(picture: np.ndarray, ram: np.ndarray, obs_type: str, downscale: int = 1) -> np.ndarray:
    """An observation (a new array) from a (240, 256, 3) picture and the work RAM:
    the RGB picture, its luminance (``grayscale``), or the RAM; pictures shrunk
    by averaging ``downscale`` x ``downscale`` blocks of pixels."""
    if obs_type == "ram":
        return ram.copy()
    if obs_type == "grayscale":
        wide = picture.astype(np.uint16)
        image = (wide[..., 0] * _GRAY_WEIGHTS[0] + wide[..., 1] * _GRAY_WEIGHTS[1]
                 + wide[..., 2] * _GRAY_WEIGHTS[2]) >> 8
        image = image.astype(np.uint8)
    else:
        image = picture
    if downscale == 1:
        return image.copy() if image is picture else image
    k = downscale
    blocks = image.reshape((_HEIGHT // k, k, _WIDTH // k, k) + image.shape[2:])
    return (blocks.mean(axis=(1, 3)) + 0.5).astype(np.uint8)


class NESEnv(gym.Env):
    """A NES cartridge as a Gymnasium environment.

    - ``rom``: iNES image path (default: the built-in demo cartridge).
    - ``obs_type``: ``"rgb"`` (the picture, (240, 256, 3)), ``"grayscale"``
      ((240, 256)) or ``"ram"`` (the 2 KB work RAM, (2048,)); ``downscale`` k
      shrinks pictures k times by averaging.
    - ``actions``: a sequence of button combinations (names such as
      ``"Right+A"``, masks, ...) for a ``Discrete`` action space, or
      ``"multibinary"`` for ``MultiBinary(8)`` in the order A, B, Select,
      Start, Up, Down, Left, Right.
    - ``frameskip``: frames run per step with the action's buttons held.
    - ``noop_max``: after each reset, a number of frames from 0 to ``noop_max``
      drawn from the environment's seeded generator is run without buttons.
    - ``reward_fn(previous_ram, ram)`` gives the reward of a step (default 0),
      ``terminated_fn(ram)`` ends the episode when true (default never); both
      get copies of the work RAM.
    - ``render_mode``: ``"rgb_array"`` (``render`` returns the picture) or
      ``"human"`` (a window, needs pygame: ``pip install pygame-ce``).

    Every reset starts from a freshly built console, so a seeded episode
    repeats exactly. ``info`` holds ``"frame"``, the console's frame count.
    """

    metadata = {"render_modes": ["human", "rgb_array"], "render_fps": 60}

    def __init__(self, rom: Optional[PathArg] = None, *, obs_type: str = "rgb", downscale: int = 1,
                 actions: Union[str, Sequence[Buttons]] = DEFAULT_ACTIONS, frameskip: int = 1, noop_max: int = 30,
                 reward_fn: Optional[RewardFn] = None, terminated_fn: Optional[TerminationFn] = None,
                 render_mode: Optional[str] = None, window_scale: int = 2):
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            raise ValueError(f"render_mode must be None, 'human' or 'rgb_array', not {render_mode!r}")
        if not isinstance(frameskip, int) or frameskip < 1:
            raise ValueError(f"frameskip must be a whole number of 1 or more, not {frameskip!r}")
        if not isinstance(noop_max, int) or noop_max < 0:
            raise ValueError(f"noop_max must be a whole number of 0 or more, not {noop_max!r}")
        shape = observation_shape(obs_type, downscale)
        if isinstance(actions, str):
            if actions != MULTI_BINARY:
                raise ValueError(f"actions must be a sequence of button combinations or {MULTI_BINARY!r}")
            self._masks = None
            self.action_space = spaces.MultiBinary(len(BUTTON_NAMES))
        else:
            self._masks = action_masks(actions)
            self.action_space = spaces.Discrete(len(self._masks))
        self.observation_space = spaces.Box(0, 255, shape, np.uint8)
        self.obs_type = obs_type
        self.downscale = downscale
        self.frameskip = frameskip
        self.noop_max = noop_max
        self.reward_fn = reward_fn
        self.terminated_fn = terminated_fn
        self.render_mode = render_mode
        self.window_scale = window_scale
        self._window = None
        self._clock = None
        self._console = Console(rom, quiet=True)
        self._fresh = True
        self._ram: Optional[np.ndarray] = None

    @property
    def console(self) -> Console:
        """The console being played."""
        return self._console

    def action_buttons(self, action: Any) -> int:
        """The button mask an action stands for."""
        if self._masks is None:
            values = np.asarray(action)
            if values.shape != (8,):
                raise ValueError(f"a multibinary action has 8 entries, not shape {values.shape}")
            return int(np.dot(values != 0, _BIT_VALUES))
        index = int(action)
        if not 0 <= index < len(self._masks):
            raise ValueError(f"action {action!r} is outside 0-{len(self._masks) - 1}")
        return self._masks[index]

    def _observation(self) -> np.ndarray:
        return observe(self._console.picture, self._console.ram, self.obs_type, self.downscale)

    def _info(self) -> Dict[str, Any]:
        return {"frame": self._console.frame_count}

    def reset(self, *, seed: Optional[int] = None, options: Optional[Dict[str, Any]] = None):
        super().reset(seed=seed)
        if not self._fresh:
            self._console.reset()
        self._fresh = False
        noops = int(self.np_random.integers(0, self.noop_max + 1)) if self.noop_max else 0
        self._console.advance(noops)
        needs_ram = self.reward_fn is not None or self.terminated_fn is not None
        self._ram = self._console.ram.copy() if needs_ram else None
        if self.render_mode == "human":
            self._show()
        return self._observation(), self._info()

    def step(self, action: Any):
        console = self._console
        console.advance(self.frameskip, self.action_buttons(action))
        reward = 0.0
        terminated = False
        if self._ram is not None:
            ram = console.ram.copy()
            if self.reward_fn is not None:
                reward = float(self.reward_fn(self._ram, ram))
            if self.terminated_fn is not None:
                terminated = bool(self.terminated_fn(ram))
            self._ram = ram
        if self.render_mode == "human":
            self._show()
        return self._observation(), reward, terminated, False, self._info()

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


if ENV_ID not in gym.registry:
    gym.register(id=ENV_ID, entry_point="vintara_tools.env:NESEnv")
