"""Vector environments of many vintara consoles: ``make_vector`` (also reachable
as ``vintara_tools.env.make_vector``) and ``RayVectorEnv``, which runs each copy of an
environment in a Ray actor, so that a trainer on one machine steps
environments on many. Needs the ``gym`` extra, and ``ray`` for the Ray backend.
"""
from __future__ import annotations

import functools
import warnings
from copy import deepcopy
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import cloudpickle
import numpy as np

from .env import MAX_EPISODE_STEPS, NESEnv, gym  # gym: Gymnasium, or the error that names the gym extra
from gymnasium.vector import AsyncVectorEnv, AutoresetMode, SyncVectorEnv, VectorEnv
from gymnasium.wrappers import TimeLimit
from gymnasium.vector.utils import batch_space, concatenate, create_empty_array, iterate

from .cartridge import PathArg
from .console import Cartridge
from .parallel.local import importable_main, process_context
from .parallel.ray import connect_ray

VECTOR_BACKENDS = ("sync", "local", "ray")

_actor_class = None


class _OneEnvVector(SyncVectorEnv):
    """A SyncVectorEnv of one environment whose infos stay the environment's own
    dicts, so that the vector environment that gathers many of them builds its
    vector infos exactly as SyncVectorEnv would (autoreset included)."""

    def _add_info(self, vector_infos: Dict[str, Any], env_info: Dict[str, Any], env_num: int) -> Dict[str, Any]:
        merged = dict(vector_infos)
        merged.update(env_info)
        return merged


class _EnvActor:
    """One copy of an environment, living in a Ray actor."""

    def __init__(self, env_fn: bytes, autoreset_mode: AutoresetMode):
        self.envs = _OneEnvVector([cloudpickle.loads(env_fn)], copy=False, autoreset_mode=autoreset_mode)
        self.env = self.envs.envs[0]

    def facts(self):
        return self.env.observation_space, self.env.action_space, self.env.metadata, self.env.render_mode

    def _single(self, observations):
        return next(iter(iterate(self.envs.observation_space, observations)))

    def reset(self, seed: Optional[int], options: Optional[Dict[str, Any]]):
        observations, info = self.envs.reset(seed=seed, options=options)
        return self._single(observations), info

    def step(self, action):
        space = self.envs.single_action_space
        actions = concatenate(space, [action], create_empty_array(space, 1))
        observations, rewards, terminations, truncations, info = self.envs.step(actions)
        return self._single(observations), float(rewards[0]), bool(terminations[0]), bool(truncations[0]), info

    def call(self, name: str, args: Sequence[Any], kwargs: Dict[str, Any]):
        return self.envs.call(name, *args, **kwargs)[0]

    def set_attr(self, name: str, value: Any) -> None:
        self.envs.set_attr(name, [value])

    def close(self) -> None:
        self.envs.close()


class RayVectorEnv(VectorEnv):
    """A Gymnasium vector environment whose copies each run in a Ray actor.

    ``env_fns`` build the copies (they travel to the actors with cloudpickle).
    It behaves like ``gymnasium.vector.SyncVectorEnv`` with the same
    arguments (seeds, autoreset modes, infos, ``reset_mask``), but the copies
    step at the same time, on any machine of the cluster. ``address`` is the
    Ray address (ignored when Ray is initialised already);
    ``actor_options`` go to Ray's ``.options`` for each actor (default
    ``{"num_cpus": 1}``: each copy holds one CPU of the cluster while it
    lives, and more copies than the cluster has CPUs raise ``ValueError``;
    with ``actor_options`` given, copies that do not fit wait for room).
    ``close`` ends the actors.
    """

    def __init__(self, env_fns: Sequence[Callable[[], gym.Env]], *, copy: bool = True,
                 autoreset_mode: Union[str, AutoresetMode] = AutoresetMode.NEXT_STEP,
                 address: Optional[str] = None, actor_options: Optional[Dict[str, Any]] = None):
        global _actor_class
        super().__init__()
        if not env_fns:
            raise ValueError("a vector environment needs at least one copy")
        self._ray = ray = connect_ray(address)
        if _actor_class is None:
            _actor_class = ray.remote(_EnvActor)
        self.copy = copy
        self.autoreset_mode = AutoresetMode(autoreset_mode)
        self.num_envs = len(env_fns)
        options = {"num_cpus": 1, **(actor_options or {})}
        needed, available = options["num_cpus"] * self.num_envs, ray.cluster_resources().get("CPU", 0)
        if needed > available:
            # Copies that do not fit would wait for room, so on a cluster that
            # does not grow the constructor would never return.
            message = f"{self.num_envs} copies need {needed:g} CPUs of the Ray cluster, which has {available:g}"
            if actor_options is None:
                raise ValueError(f"{message}: make fewer copies, or let them share CPUs with "
                                 "actor_options={'num_cpus': 0.5}; given actor_options, copies that do not fit "
                                 "wait for room (on a cluster that grows)")
            warnings.warn(f"{message}: the copies that do not fit wait for room", stacklevel=2)
        self._actors: List[Any] = []
        try:
            # Packed here with cloudpickle, as run_many packs its jobs and
            # AsyncVectorEnv its functions (Ray would use a copy of its own).
            self._actors = [_actor_class.options(**options).remote(cloudpickle.dumps(fn), self.autoreset_mode)
                            for fn in env_fns]
            facts = self._get([actor.facts.remote() for actor in self._actors])
        except BaseException:
            self._end_actors()
            raise
        observation_space, action_space, metadata, render_mode = facts[0]
        for index, (other_observations, other_actions, _, _) in enumerate(facts):
            if other_observations != observation_space or other_actions != action_space:
                self._end_actors()
                raise RuntimeError(f"copy {index} has other spaces than copy 0: {other_observations}, {other_actions}")
        self.single_observation_space = observation_space
        self.observation_space = batch_space(observation_space, self.num_envs)
        self.single_action_space = action_space
        self.action_space = batch_space(action_space, self.num_envs)
        self.metadata = dict(metadata)
        self.metadata["autoreset_mode"] = self.autoreset_mode
        self.render_mode = render_mode
        self._env_obs: List[Any] = [None] * self.num_envs
        self._observations = create_empty_array(observation_space, n=self.num_envs, fn=np.zeros)
        self._rewards = np.zeros((self.num_envs,), dtype=np.float64)
        self._terminations = np.zeros((self.num_envs,), dtype=np.bool_)
        self._truncations = np.zeros((self.num_envs,), dtype=np.bool_)

    def _get(self, refs: List[Any]) -> List[Any]:
        return self._ray.get(refs)

    def reset(self, *, seed: Union[None, int, Sequence[Optional[int]]] = None,
              options: Optional[Dict[str, Any]] = None):
        if seed is None:
            seeds: Sequence[Optional[int]] = [None] * self.num_envs
        elif isinstance(seed, int):
            seeds = [seed + i for i in range(self.num_envs)]
        else:
            seeds = list(seed)
        if len(seeds) != self.num_envs:
            raise ValueError(f"If seeds are passed as a list the length must match num_envs={self.num_envs} "
                             f"but got length={len(seeds)}.")
        options = dict(options) if options is not None else None
        mask = None
        if options is not None and "reset_mask" in options:
            mask = options.pop("reset_mask")
            if not isinstance(mask, np.ndarray) or mask.shape != (self.num_envs,) or mask.dtype != np.bool_ \
                    or not mask.any():
                raise ValueError(f"options['reset_mask'] must be a bool array of shape ({self.num_envs},) "
                                 "with at least one True value")
            options["reset_mask"] = np.ones(1, dtype=np.bool_)
        chosen = [i for i in range(self.num_envs) if mask is None or mask[i]]
        outputs = self._get([self._actors[i].reset.remote(seeds[i], options) for i in chosen])
        infos: Dict[str, Any] = {}
        for i, (observation, info) in zip(chosen, outputs):
            self._env_obs[i] = observation
            self._terminations[i] = self._truncations[i] = False
            infos = self._add_info(infos, info, i)
        self._observations = concatenate(self.single_observation_space, self._env_obs, self._observations)
        return (deepcopy(self._observations) if self.copy else self._observations), infos

    def step(self, actions):
        outputs = self._get([actor.step.remote(action)
                             for actor, action in zip(self._actors, iterate(self.action_space, actions))])
        infos: Dict[str, Any] = {}
        for i, (observation, reward, terminated, truncated, info) in enumerate(outputs):
            self._env_obs[i] = observation
            self._rewards[i], self._terminations[i], self._truncations[i] = reward, terminated, truncated
            infos = self._add_info(infos, info, i)
        self._observations = concatenate(self.single_observation_space, self._env_obs, self._observations)
        return ((deepcopy(self._observations) if self.copy else self._observations), np.copy(self._rewards),
                np.copy(self._terminations), np.copy(self._truncations), infos)

    def render(self):
        return self.call("render")

    def call(self, name: str, *args: Any, **kwargs: Any) -> tuple:
        return tuple(self._get([actor.call.remote(name, args, kwargs) for actor in self._actors]))

    def get_attr(self, name: str) -> tuple:
        return self.call(name)

    def set_attr(self, name: str, values: Any) -> None:
        if not isinstance(values, (list, tuple)):
            values = [values] * self.num_envs
        if len(values) != self.num_envs:
            raise ValueError("Values must be a list or tuple with length equal to the number of environments. "
                             f"Got `{len(values)}` values for {self.num_envs} environments.")
        self._get([actor.set_attr.remote(name, value) for actor, value in zip(self._actors, values)])

    @property
    def np_random_seed(self) -> tuple:
        return self.get_attr("np_random_seed")

    @property
    def np_random(self) -> tuple:
        return self.get_attr("np_random")

    def _end_actors(self) -> None:
        actors, self._actors = self._actors, []
        for actor in actors:
            try:
                self._ray.get(actor.close.remote())
            except Exception:  # an actor that already died has nothing to close
                pass
            self._ray.kill(actor)

    def close_extras(self, **kwargs: Any) -> None:
        self._end_actors()

    def __del__(self):
        if getattr(self, "_actors", None):
            try:
                for actor in self._actors:
                    self._ray.kill(actor)
            except Exception:
                pass


def _time_limited(make_env: Callable[[], gym.Env], max_episode_steps: int) -> gym.Env:
    return TimeLimit(make_env(), max_episode_steps)


def make_vector(n: int, backend: str = "local", *, rom: Optional[PathArg] = None,
                autoreset_mode: Union[str, AutoresetMode] = AutoresetMode.NEXT_STEP, copy: bool = True,
                address: Optional[str] = None, actor_options: Optional[Dict[str, Any]] = None,
                max_episode_steps: Optional[int] = MAX_EPISODE_STEPS, **env_kwargs: Any) -> VectorEnv:
    """``n`` copies of ``NESEnv(rom, **env_kwargs)`` as a Gymnasium vector environment,
    each episode truncated after ``max_episode_steps`` steps (as
    ``gymnasium.make`` does; ``None``: no limit).

    - ``backend="sync"``: all copies in this process (``SyncVectorEnv``).
    - ``backend="local"``: one worker process per copy (``AsyncVectorEnv``),
      started from a fork server (spawned on macOS and Windows).
    - ``backend="ray"``: one Ray actor per copy (``RayVectorEnv``) on the
      cluster at ``address``.

    The cartridge file is read here and sent to the copies.

    Every backend gives the same observations, rewards and infos for the same
    seeds and actions. A cartridge that cannot be used raises its error here,
    before any copy starts."""
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
        raise ValueError(f"n must be a whole number of 1 or more, not {n!r}")
    if backend not in VECTOR_BACKENDS:
        raise ValueError(f"backend must be one of {', '.join(map(repr, VECTOR_BACKENDS))}, not {backend!r}")
    if backend != "ray" and (address is not None or actor_options is not None):
        raise ValueError("address and actor_options are for the Ray backend (backend='ray')")
    if max_episode_steps is not None and (isinstance(max_episode_steps, bool)
                                          or not isinstance(max_episode_steps, (int, np.integer))
                                          or max_episode_steps < 1):
        raise ValueError(f"max_episode_steps must be None or a whole number of 1 or more, not {max_episode_steps!r}")
    autoreset_mode = AutoresetMode(autoreset_mode)
    # Read here, once: a bad file fails before any copy starts. Without rom,
    # each copy plays the demo with its integration, as NESEnv() does.
    cartridge = None if rom is None else Cartridge.read(rom)
    env_fn: Callable[[], gym.Env] = functools.partial(NESEnv, cartridge, **env_kwargs)
    if max_episode_steps is not None:
        env_fn = functools.partial(_time_limited, env_fn, int(max_episode_steps))
    if backend == "ray":
        return RayVectorEnv([env_fn] * int(n), copy=copy, autoreset_mode=autoreset_mode, address=address,
                            actor_options=actor_options)
    if backend == "sync":
        return SyncVectorEnv([env_fn] * int(n), copy=copy, autoreset_mode=autoreset_mode)
    context = process_context("vintara_tools.env")
    with importable_main():
        return AsyncVectorEnv([env_fn] * int(n), copy=copy, context=context.get_start_method(),
                              autoreset_mode=autoreset_mode)
