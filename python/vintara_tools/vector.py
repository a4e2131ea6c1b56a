"""Vector environments of many vintara consoles: ``make_vector`` (also reachable
as ``vintara_tools.env.make_vector``) and ``RayVectorEnv``, which runs each copy of an
environment in a Ray actor, so that a trainer on one machine steps
environments on many. Needs the ``gym`` extra, and ``ray`` for the Ray backend.
"""
from __future__ import annotations

import functools
import os
import sys
import warnings
from copy import deepcopy
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import cloudpickle
import numpy as np

from .env import MAX_EPISODE_STEPS, NESEnv, gym  # gym: Gymnasium, or the error that names the gym extra
from gymnasium.vector import AsyncVectorEnv, AutoresetMode, SyncVectorEnv, VectorEnv
from gymnasium.wrappers import TimeLimit
from gymnasium.vector.utils import batch_space, concatenate, create_empty_array, iterate

from . import _native
from .cartridge import PathArg
from .console import Cartridge
from .disk import read_bios
from .parallel.local import importable_main, process_context
from .parallel.ray import connect_ray

VECTOR_BACKENDS = ("sync", "local", "ray", "threads")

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


def _reset_seeds(seed: Union[None, int, Sequence[Optional[int]]], num_envs: int) -> List[Optional[int]]:
    """reset's seed as one seed per copy: None, consecutive seeds from an int, or the list given."""
    if seed is None:
        return [None] * num_envs
    seeds = [seed + i for i in range(num_envs)] if isinstance(seed, int) else list(seed)
    if len(seeds) != num_envs:
        raise ValueError(f"If seeds are passed as a list the length must match num_envs={num_envs} "
                         f"but got length={len(seeds)}.")
    return seeds


def _check_reset_mask(mask: Any, num_envs: int) -> None:
    if not isinstance(mask, np.ndarray) or mask.shape != (num_envs,) or mask.dtype != np.bool_ or not mask.any():
        raise ValueError(f"options['reset_mask'] must be a bool array of shape ({num_envs},) "
                         "with at least one True value")


def _values_for(values: Any, num_envs: int) -> list:
    """set_attr's values, one per copy (a single value goes to every copy)."""
    if not isinstance(values, (list, tuple)):
        values = [values] * num_envs
    if len(values) != num_envs:
        raise ValueError("Values must be a list or tuple with length equal to the number of environments. "
                         f"Got `{len(values)}` values for {num_envs} environments.")
    return list(values)


class _RayActorsVectorEnv(VectorEnv):
    """What the vector environments on Ray actors share: the actors' ending
    and the copies' random streams. ``_ray`` is the connected ray module and
    ``_actors`` the actors."""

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


class RayVectorEnv(_RayActorsVectorEnv):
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
        seeds = _reset_seeds(seed, self.num_envs)
        options = dict(options) if options is not None else None
        mask = None
        if options is not None and "reset_mask" in options:
            mask = options.pop("reset_mask")
            _check_reset_mask(mask, self.num_envs)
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
        values = _values_for(values, self.num_envs)
        self._get([actor.set_attr.remote(name, value) for actor, value in zip(self._actors, values)])



def _time_limited(make_env: Callable[[], gym.Env], max_episode_steps: int) -> gym.Env:
    return TimeLimit(make_env(), max_episode_steps)


def available_cores() -> int:
    """The cores this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):  # pragma: no cover - platforms without affinity
        return os.cpu_count() or 1


_LEAVE, _STEP, _RESET = 0, 1, 2


class ThreadsVectorEnv(VectorEnv):
    """Copies of a ``NESEnv`` stepped together by native threads, in this process.

    ``env_fn`` builds each of the ``n`` copies (a ``NESEnv``); their consoles
    are then stepped by ``vintara_tools._native.Batch``, a pool of
    ``num_threads`` native threads (default: the cores available to the
    process) that runs a whole vector step without the interpreter lock:
    buttons, frameskip, sticky actions, max-pooling, the observations and the
    integration's reward and episode end are all worked out there, exactly as
    ``NESEnv`` works them out. The observations, rewards, terminations,
    truncations and infos equal those of ``SyncVectorEnv`` over the same
    copies for the same seeds and actions, in every autoreset mode.

    Refused with ``ValueError``: ``reward_fn`` and ``terminated_fn`` (Python
    functions cannot run without the interpreter lock) and
    ``render_mode="human"``. A console with a per-frame function
    (``nes.perFrame``) cannot be stepped: ``step`` raises ``RuntimeError``.
    ``call``, ``get_attr`` and ``set_attr`` reach the ``NESEnv`` copies
    (``envs``), but stepping or resetting them directly leaves the batch's
    bookkeeping behind: step through this object. ``send(actions)`` and
    ``recv()`` are ``step`` in two halves: the copies run on the native
    threads in between, while the caller does something else.
    """

    def __init__(self, env_fn: Callable[[], NESEnv], n: int, *, num_threads: Optional[int] = None,
                 copy: bool = True, autoreset_mode: Union[str, AutoresetMode] = AutoresetMode.NEXT_STEP,
                 max_episode_steps: Optional[int] = None):
        super().__init__()
        # Truncates each episode after that many steps, as TimeLimit does
        # around each copy of the other backends.
        self.max_episode_steps = max_episode_steps
        self._elapsed = np.zeros(int(n) if isinstance(n, (int, np.integer)) and n > 0 else 0, dtype=np.int64)
        if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
            raise ValueError(f"n must be a whole number of 1 or more, not {n!r}")
        if num_threads is None:
            num_threads = available_cores()
        if isinstance(num_threads, bool) or not isinstance(num_threads, (int, np.integer)) or num_threads < 1:
            raise ValueError(f"num_threads must be a whole number of 1 or more, not {num_threads!r}")
        self.num_envs = int(n)
        self.copy = copy
        self.autoreset_mode = AutoresetMode(autoreset_mode)
        self.envs: List[NESEnv] = []
        try:
            for _ in range(self.num_envs):
                env = env_fn()
                self.envs.append(env)
                if not isinstance(env, NESEnv):
                    raise ValueError(f"the threads backend steps NESEnv copies, not {type(env).__name__}")
            self._batch = self._make_batch(int(num_threads))
        except BaseException:
            for env in self.envs:
                env.close()
            raise
        first = self.envs[0]
        self.single_observation_space = first.observation_space
        self.observation_space = batch_space(first.observation_space, self.num_envs)
        self.single_action_space = first.action_space
        self.action_space = batch_space(first.action_space, self.num_envs)
        self.metadata = dict(first.metadata)
        self.metadata["autoreset_mode"] = self.autoreset_mode
        self.render_mode = first.render_mode
        if first._masks is None:
            self._action_shape: tuple = (8 * first.players,)
        else:
            self._action_shape = () if first.players == 1 else (first.players,)
        self._observations = self._batch.observations
        self._rewards = np.zeros((self.num_envs,), dtype=np.float64)
        self._terminations = np.zeros((self.num_envs,), dtype=np.bool_)
        self._truncations = np.zeros((self.num_envs,), dtype=np.bool_)
        self._autoreset_envs = np.zeros((self.num_envs,), dtype=np.bool_)
        self._no_actions = np.zeros((self.num_envs,) + (self._action_shape or (1,)), dtype=np.int64)
        self._no_noops = np.zeros(self.num_envs, dtype=np.int64)
        self._all_step = np.full(self.num_envs, _STEP, dtype=np.uint8)
        self._no_ends = np.zeros(self.num_envs, dtype=np.bool_)  # never written
        self._sticky = first.repeat_action_probability > 0.0
        self._streamed = np.zeros(self.num_envs, dtype=np.bool_)  # the batch holds the copy's stream
        self._pending: Optional[tuple] = None  # a step sent and not received: (its resets,)
        self._names = list(first.integration.variables) if first.integration is not None else []

    def _make_batch(self, num_threads: int) -> Any:
        first = self.envs[0]
        for index, env in enumerate(self.envs):
            if env.reward_fn is not None or env.terminated_fn is not None:
                raise ValueError("the threads backend works rewards out natively: reward_fn and terminated_fn "
                                 "(Python functions) need backend 'sync' or 'local'")
            if env.render_mode == "human":
                raise ValueError("the threads backend cannot show a window (render_mode='human')")
            same = (env.players, env._masks, env.frameskip, env.repeat_action_probability, env.max_pool,
                    env.obs_type, env.downscale, env.noop_max, env.life_variable)
            if index and same != shape_of_first:
                raise ValueError(f"copy {index} has other settings than copy 0")
            if index == 0:
                shape_of_first = same
            if (env.integration is None) != (first.integration is None) or (
                    env.integration is not None and env.integration.folder != first.integration.folder):
                raise ValueError(f"copy {index} has another integration than copy 0")
        integration = first.integration
        variables, reward, done, done_all, life = [], [], [], False, -1
        if integration is not None:
            names = list(integration.variables)
            for name in names:
                variable = integration.variables[name]
                order = variable.type[0]
                if order == "=":
                    order = ">" if sys.byteorder == "big" else "<"
                indexes = [int(i) for i in integration._index(name)]
                variables.append((indexes, order, variable.type[1]))
            rules = lambda conditions: [(names.index(c.variable), c.measurement == "delta", c.op, c.reference,
                                         c.reward, c.penalty) for c in conditions]
            reward, done = rules(integration.reward), rules(integration.done)
            done_all = integration.done_condition == "all"
            if first.life_variable is not None:
                life = names.index(first.life_variable)
        try:
            return _native.Batch([env.console.nes for env in self.envs], [bytes(env._start) for env in self.envs],
                                 first.players, None if first._masks is None else list(first._masks),
                                 first.frameskip, first.repeat_action_probability, first.max_pool, first.obs_type,
                                 first.downscale, variables, reward, done, done_all, life, num_threads)
        except ValueError as error:
            raise ValueError(f"the threads backend cannot run these copies: {error}") from None

    @property
    def num_threads(self) -> int:
        """The native threads that step the copies (the calling thread included)."""
        return self._batch.threads

    # --- the copies' bookkeeping ------------------------------------------

    def _info(self, index: int) -> Dict[str, Any]:
        info: Dict[str, Any] = {"frame": int(self._batch.frames[index])}
        if self._names:
            values = self._batch.values[index]
            for j, name in enumerate(self._names):
                info[name] = int(values[j])
        return info

    def _infos(self) -> Dict[str, Any]:
        """The infos of a step in which every copy stepped, as _add_info gathers them."""
        everyone = np.ones(self.num_envs, dtype=np.bool_)
        infos: Dict[str, Any] = {"frame": self._batch.frames.astype(int), "_frame": everyone}
        values = self._batch.values
        for j, name in enumerate(self._names):
            infos[name] = values[:, j].astype(int)
            infos["_" + name] = everyone.copy()
        return infos

    def _noops(self, index: int, seed: Optional[int]) -> int:
        """Seeds copy ``index`` as NESEnv.reset does and draws its no-op frames."""
        env = self.envs[index]
        if self._streamed[index] and seed is None:
            self._stream_to_env(index)
        gym.Env.reset(env, seed=seed)
        noops = int(env.np_random.integers(0, env.noop_max + 1)) if env.noop_max else 0
        if self._sticky:
            state = env.np_random.bit_generator.state
            if state.get("bit_generator") != "PCG64":
                raise ValueError(f"copy {index}'s random generator is {state.get('bit_generator')}; sticky actions "
                                 "on native threads draw from a PCG64 generator, as NESEnv's is")
            self._batch.set_stream(index, state["state"]["state"], state["state"]["inc"])
            self._streamed[index] = True
        return noops

    def _stream_to_env(self, index: int) -> None:
        generator = self.envs[index].np_random.bit_generator
        state = generator.state
        state["state"]["state"], state["state"]["inc"] = self._batch.stream(index)
        generator.state = state

    def _sync_copies(self) -> None:
        """Brings the NESEnv copies up to date with the batch (before they are reached directly)."""
        if self._pending is not None:
            raise ValueError("a step is in flight: recv() it first")
        if self._batch is None:
            return
        buttons = self._batch.buttons
        for index, env in enumerate(self.envs):
            if env.console.closed:
                continue
            env._buttons = [int(buttons[index, 0]), int(buttons[index, 1])]
            env.console._masks = [int(buttons[index, 0]), int(buttons[index, 1])]
            if self._streamed[index]:
                self._stream_to_env(index)

    def _idle(self) -> None:
        if self._batch is None:
            raise ValueError("the vector environment is closed")
        if self._pending is not None:
            raise ValueError("a step is in flight: recv() it first")

    def _run(self, todo: np.ndarray, actions: Optional[np.ndarray], noops: Optional[np.ndarray]) -> None:
        self._batch.run(todo, self._no_actions if actions is None else actions,
                        self._no_noops if noops is None else noops)

    def _actions(self, actions: Any) -> np.ndarray:
        values = np.asarray(actions)
        shape = (self.num_envs,) + self._action_shape
        if values.dtype.kind == "b":
            raise TypeError(f"actions are whole numbers, not {values.dtype} values")
        if values.dtype.kind not in "iu":
            raise TypeError(f"actions are whole numbers, not {values.dtype} values")
        if values.shape != shape:
            raise ValueError(f"the actions of {self.num_envs} copies have shape {shape}, not {values.shape}")
        return np.ascontiguousarray(values, dtype=np.int64).reshape(self._no_actions.shape)

    def _observation(self, index: int) -> np.ndarray:
        return self._batch.observations[index].copy()

    def _result(self) -> Any:
        return self._observations.copy() if self.copy else self._observations

    # --- the vector environment -------------------------------------------

    def reset(self, *, seed: Union[None, int, Sequence[Optional[int]]] = None,
              options: Optional[Dict[str, Any]] = None):
        seeds = _reset_seeds(seed, self.num_envs)
        self._idle()
        mask = np.ones(self.num_envs, dtype=np.bool_)
        if options is not None and "reset_mask" in options:
            options = dict(options)
            mask = options.pop("reset_mask")
            if not isinstance(mask, np.ndarray):
                raise TypeError(f"`options['reset_mask']` must be a numpy array, got {type(mask)}")
            if mask.shape != (self.num_envs,):
                raise ValueError(f"`options['reset_mask']` must have shape `({self.num_envs},)`, got {mask.shape}")
            if mask.dtype != np.bool_:
                raise TypeError(f"`options['reset_mask']` must have `dtype=np.bool_`, got {mask.dtype}")
            if not np.any(mask):
                raise ValueError("`options['reset_mask']` must contain a boolean array with at least one True "
                                 f"value, got reset_mask={mask}")
        todo = np.where(mask, _RESET, _LEAVE).astype(np.uint8)
        noops = np.zeros(self.num_envs, dtype=np.int64)
        for index in np.flatnonzero(mask):
            noops[index] = self._noops(int(index), seeds[index])
        self._run(todo, None, noops)
        self._terminations[mask] = False
        self._truncations[mask] = False
        self._autoreset_envs[mask] = False
        self._elapsed[mask] = 0
        infos: Dict[str, Any] = {}
        for index in np.flatnonzero(mask):
            infos = self._add_info(infos, self._info(int(index)), int(index))
        return self._result(), infos

    def step(self, actions: Any):
        # One native call for the whole round: the calling thread starts on
        # its share of the copies at once, instead of after a return to Python.
        self._idle()
        todo, values, noops, resets = self._orders(actions)
        self._batch.run(todo, values, noops)
        return self._results(resets)

    def send(self, actions: Any) -> None:
        """Starts a step with ``actions`` and returns while the native threads
        run it; ``recv`` returns its results. In between, the copies must
        not be reached (``reset``, ``call``, ... raise ``ValueError``)."""
        self._idle()
        todo, values, noops, resets = self._orders(actions)
        self._batch.send(todo, values, noops)
        self._pending = (resets,)

    def recv(self):
        """The results of the step that ``send`` started, as ``step`` returns them."""
        if self._batch is None:
            raise ValueError("the vector environment is closed")
        if self._pending is None:
            raise ValueError("no step is in flight: send() one first")
        (resets,), self._pending = self._pending, None
        self._batch.recv()
        return self._results(resets)

    def _orders(self, actions: Any) -> tuple:
        """The batch's orders for a step with ``actions``: what each copy does,
        the actions, the no-op frames of the copies reset, and which those are."""
        values = self._actions(actions)
        mode = self.autoreset_mode
        if mode == AutoresetMode.DISABLED:
            assert not self._autoreset_envs.any(), f"{self._autoreset_envs=}"
        if mode != AutoresetMode.NEXT_STEP or not self._autoreset_envs.any():
            return self._all_step, values, self._no_noops, None
        resets = self._autoreset_envs
        todo = np.where(resets, _RESET, _STEP).astype(np.uint8)
        noops = np.zeros(self.num_envs, dtype=np.int64)
        for index in np.flatnonzero(resets):
            noops[index] = self._noops(int(index), None)
        return todo, values, noops, resets

    def _results(self, resets: Optional[np.ndarray]):
        """What step returns after the batch's round; ``resets``: the copies
        that were reset instead of stepped (None: none were)."""
        mode = self.autoreset_mode
        batch = self._batch
        self._rewards[:] = batch.rewards
        self._terminations[:] = batch.terminated
        if resets is None:
            self._elapsed += 1
        else:
            self._elapsed[resets] = 0
            self._elapsed[~resets] += 1
        self._truncations[:] = False
        if self.max_episode_steps is not None:
            self._truncations[:] = self._elapsed >= self.max_episode_steps
            if resets is not None:
                self._truncations[resets] = False
        ended = self._terminations | self._truncations
        any_ended = ended.any()
        if mode == AutoresetMode.SAME_STEP and any_ended:
            finals = {int(i): (self._observation(int(i)), self._info(int(i))) for i in np.flatnonzero(ended)}
            again = np.where(ended, _RESET, _LEAVE).astype(np.uint8)
            noops = np.zeros(self.num_envs, dtype=np.int64)
            for index in finals:
                noops[index] = self._noops(index, None)
            self._run(again, None, noops)
            self._elapsed[ended] = 0
            infos: Dict[str, Any] = {}
            for index in range(self.num_envs):
                if index in finals:
                    final_obs, final_info = finals[index]
                    infos = self._add_info(infos, {"final_obs": final_obs, "final_info": final_info}, index)
                infos = self._add_info(infos, self._info(index), index)
        elif resets is not None:
            infos = {}
            for index in range(self.num_envs):
                infos = self._add_info(infos, self._info(index), index)
        else:
            infos = self._infos()
        self._autoreset_envs = ended if any_ended else self._no_ends
        return (self._result(), self._rewards.copy(), self._terminations.copy(), self._truncations.copy(),
                infos)

    def render(self) -> tuple:
        self._sync_copies()
        return tuple(env.render() for env in self.envs)

    def call(self, name: str, *args: Any, **kwargs: Any) -> tuple:
        self._sync_copies()
        results = []
        for env in self.envs:
            function = env.get_wrapper_attr(name)
            results.append(function(*args, **kwargs) if callable(function) else function)
        return tuple(results)

    def get_attr(self, name: str) -> tuple:
        self._sync_copies()
        return tuple(env.get_wrapper_attr(name) for env in self.envs)

    def set_attr(self, name: str, values: Any) -> None:
        values = _values_for(values, self.num_envs)
        self._sync_copies()
        for env, value in zip(self.envs, values):
            env.set_wrapper_attr(name, value)

    @property
    def np_random_seed(self) -> tuple:
        return self.get_attr("np_random_seed")

    @property
    def np_random(self) -> tuple:
        return self.get_attr("np_random")

    def close_extras(self, **kwargs: Any) -> None:
        self._batch = None  # a step in flight ends first
        self._pending = None
        for env in self.envs:
            env.close()



_batch_actor_class = None


class _BatchActor:
    """A threads batch of several copies of an environment, living in a Ray actor."""

    def __init__(self, env_fn: bytes, copies: int, autoreset_mode: AutoresetMode, num_threads: Optional[int],
                 max_episode_steps: Optional[int]):
        self.envs = ThreadsVectorEnv(cloudpickle.loads(env_fn), copies, num_threads=num_threads, copy=False,
                                     autoreset_mode=autoreset_mode, max_episode_steps=max_episode_steps)

    def facts(self):
        envs = self.envs
        return envs.single_observation_space, envs.single_action_space, envs.envs[0].metadata, envs.render_mode

    def reset(self, seeds: List[Optional[int]], options: Optional[Dict[str, Any]]):
        return self.envs.reset(seed=seeds, options=options)

    def step(self, actions):
        return self.envs.step(actions)

    def call(self, name: str, args: Sequence[Any], kwargs: Dict[str, Any]):
        return self.envs.call(name, *args, **kwargs)

    def set_attr(self, name: str, values: List[Any]) -> None:
        self.envs.set_attr(name, values)

    def close(self) -> None:
        self.envs.close()


def _merge_infos(vector_infos: Dict[str, Any], part: Dict[str, Any], start: int, total: int) -> Dict[str, Any]:
    """Puts the infos of copies start.. (a part's vector infos) into the infos
    of all ``total`` copies, as gathering them copy by copy would have made them."""
    for key, value in part.items():
        if isinstance(value, dict):
            vector_infos[key] = _merge_infos(vector_infos.get(key, {}), value, start, total)
            continue
        array = vector_infos.get(key)
        if array is None:
            if value.dtype == object:
                array = np.full((total,) + value.shape[1:], fill_value=None, dtype=object)
            else:
                array = np.zeros((total,) + value.shape[1:], dtype=value.dtype)
        array[start:start + len(value)] = value
        vector_infos[key] = array
    return vector_infos


class RayBatchVectorEnv(_RayActorsVectorEnv):
    """Copies of a ``NESEnv`` in Ray actors that each step ``copies_per_actor``
    of them as a threads batch (``ThreadsVectorEnv``), so that every machine of
    the cluster steps its copies at the threads backend's speed. Otherwise as
    ``RayVectorEnv``: the same results as ``SyncVectorEnv``, every autoreset
    mode, ``call``, ``get_attr``, ``set_attr``, ``render``. Each actor asks for
    as many CPUs as it has copies (``actor_options`` overrides it) and runs
    that many native threads (``num_threads`` overrides it)."""

    def __init__(self, env_fn: Callable[[], gym.Env], n: int, copies_per_actor: int, *, copy: bool = True,
                 autoreset_mode: Union[str, AutoresetMode] = AutoresetMode.NEXT_STEP,
                 address: Optional[str] = None, actor_options: Optional[Dict[str, Any]] = None,
                 num_threads: Optional[int] = None, max_episode_steps: Optional[int] = None):
        global _batch_actor_class
        super().__init__()
        self._ray = ray = connect_ray(address)
        if _batch_actor_class is None:
            _batch_actor_class = ray.remote(_BatchActor)
        self.copy = copy
        self.autoreset_mode = AutoresetMode(autoreset_mode)
        self.num_envs = int(n)
        sizes = [min(copies_per_actor, n - start) for start in range(0, n, copies_per_actor)]
        self._starts = [sum(sizes[:i]) for i in range(len(sizes))]
        self._sizes = sizes
        needed = sum(float((actor_options or {}).get("num_cpus", size)) for size in sizes)
        available = ray.cluster_resources().get("CPU", 0)
        if needed > available:
            message = f"{len(sizes)} actors of up to {copies_per_actor} copies need {needed:g} CPUs of the Ray " \
                      f"cluster, which has {available:g}"
            if actor_options is None:
                raise ValueError(f"{message}: make fewer copies, or let them share CPUs with actor_options="
                                 "{'num_cpus': ...}; given actor_options, actors that do not fit wait for room")
            warnings.warn(f"{message}: the actors that do not fit wait for room", stacklevel=2)
        self._actors: List[Any] = []
        packed = cloudpickle.dumps(env_fn)
        try:
            for size in sizes:
                options = {"num_cpus": size, **(actor_options or {})}
                self._actors.append(_batch_actor_class.options(**options).remote(
                    packed, size, self.autoreset_mode, size if num_threads is None else num_threads,
                    max_episode_steps))
            facts = ray.get([actor.facts.remote() for actor in self._actors])
        except BaseException:
            self._end_actors()
            raise
        observation_space, action_space, metadata, render_mode = facts[0]
        self.single_observation_space = observation_space
        self.observation_space = batch_space(observation_space, self.num_envs)
        self.single_action_space = action_space
        self.action_space = batch_space(action_space, self.num_envs)
        self.metadata = dict(metadata)
        self.metadata["autoreset_mode"] = self.autoreset_mode
        self.render_mode = render_mode
        self._observations = create_empty_array(observation_space, n=self.num_envs, fn=np.zeros)

    def _parts(self, values: Any) -> List[Any]:
        return [values[start:start + size] for start, size in zip(self._starts, self._sizes)]

    def _gather(self, outputs: List[Any], chosen: List[int]) -> Dict[str, Any]:
        infos: Dict[str, Any] = {}
        for index, output in zip(chosen, outputs):
            start = self._starts[index]
            self._observations[start:start + self._sizes[index]] = output[0]
            infos = _merge_infos(infos, output[-1], start, self.num_envs)
        return infos

    def reset(self, *, seed: Union[None, int, Sequence[Optional[int]]] = None,
              options: Optional[Dict[str, Any]] = None):
        seeds = _reset_seeds(seed, self.num_envs)
        mask = None
        if options is not None and "reset_mask" in options:
            mask = options["reset_mask"]
            _check_reset_mask(mask, self.num_envs)
        chosen, refs = [], []
        for index, (actor, part_seeds) in enumerate(zip(self._actors, self._parts(seeds))):
            part_options = options
            if mask is not None:
                part_mask = mask[self._starts[index]:self._starts[index] + self._sizes[index]]
                if not part_mask.any():
                    continue
                part_options = dict(options, reset_mask=part_mask)
            chosen.append(index)
            refs.append(actor.reset.remote(part_seeds, part_options))
        outputs = self._ray.get(refs)
        infos = self._gather(outputs, chosen)
        return (self._observations.copy() if self.copy else self._observations), infos

    def step(self, actions):
        refs = [actor.step.remote(part) for actor, part in zip(self._actors, self._parts(np.asarray(actions)))]
        outputs = self._ray.get(refs)
        infos = self._gather(outputs, list(range(len(self._actors))))
        rewards = np.concatenate([output[1] for output in outputs])
        terminations = np.concatenate([output[2] for output in outputs])
        truncations = np.concatenate([output[3] for output in outputs])
        return ((self._observations.copy() if self.copy else self._observations), rewards, terminations,
                truncations, infos)

    def render(self):
        return self.call("render")

    def call(self, name: str, *args: Any, **kwargs: Any) -> tuple:
        parts = self._ray.get([actor.call.remote(name, args, kwargs) for actor in self._actors])
        return tuple(value for part in parts for value in part)

    def get_attr(self, name: str) -> tuple:
        return self.call(name)

    def set_attr(self, name: str, values: Any) -> None:
        values = _values_for(values, self.num_envs)
        self._ray.get([actor.set_attr.remote(name, list(part))
                       for actor, part in zip(self._actors, self._parts(list(values)))])



def make_vector(n: int, backend: str = "local", *, rom: Optional[PathArg] = None,
                autoreset_mode: Union[str, AutoresetMode] = AutoresetMode.NEXT_STEP, copy: bool = True,
                address: Optional[str] = None, actor_options: Optional[Dict[str, Any]] = None,
                num_threads: Optional[int] = None, copies_per_actor: Optional[int] = None,
                max_episode_steps: Optional[int] = MAX_EPISODE_STEPS, **env_kwargs: Any) -> VectorEnv:
    """``n`` copies of ``NESEnv(rom, **env_kwargs)`` as a Gymnasium vector environment,
    each episode truncated after ``max_episode_steps`` steps (as
    ``gymnasium.make`` does; ``None``: no limit).

    - ``backend="sync"``: all copies in this process (``SyncVectorEnv``).
    - ``backend="local"``: one worker process per copy (``AsyncVectorEnv``),
      started from a fork server (spawned on macOS and Windows).
    - ``backend="ray"``: one Ray actor per copy (``RayVectorEnv``) on the
      cluster at ``address``; with ``copies_per_actor=K``, actors of K copies
      each stepped as a threads batch (``RayBatchVectorEnv``, K native
      threads per actor unless ``num_threads`` says otherwise).
    - ``backend="threads"``: all copies in this process, stepped together by
      ``num_threads`` native threads (default: the cores available to the
      process) without the interpreter lock (``ThreadsVectorEnv``).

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
    if copies_per_actor is not None:
        if backend != "ray":
            raise ValueError("copies_per_actor is for the Ray backend (backend='ray')")
        if isinstance(copies_per_actor, bool) or not isinstance(copies_per_actor, (int, np.integer)) \
                or copies_per_actor < 1:
            raise ValueError(f"copies_per_actor must be a whole number of 1 or more, not {copies_per_actor!r}")
    if num_threads is not None and backend != "threads" and copies_per_actor is None:
        raise ValueError("num_threads is for the threads backend (backend='threads') and Ray actors of "
                         "several copies (copies_per_actor)")
    autoreset_mode = AutoresetMode(autoreset_mode)
    # Read here, once: a bad file fails before any copy starts. Without rom,
    # each copy plays the demo with its integration, as NESEnv() does.
    cartridge = None if rom is None else Cartridge.read(rom)
    if cartridge is not None and cartridge.is_disk:  # the BIOS travels with the disk, as its bytes
        env_kwargs["bios"] = read_bios(env_kwargs.get("bios"))
    env_fn: Callable[[], gym.Env] = functools.partial(NESEnv, cartridge, **env_kwargs)
    limit = None if max_episode_steps is None else int(max_episode_steps)
    if backend == "ray" and copies_per_actor is not None:
        return RayBatchVectorEnv(env_fn, int(n), int(copies_per_actor), copy=copy, autoreset_mode=autoreset_mode,
                                 address=address, actor_options=actor_options, num_threads=num_threads,
                                 max_episode_steps=limit)
    if backend == "threads":
        return ThreadsVectorEnv(env_fn, int(n), num_threads=num_threads, copy=copy, autoreset_mode=autoreset_mode,
                                max_episode_steps=limit)
    # The other backends step each copy in Python: TimeLimit counts its steps.
    if limit is not None:
        env_fn = functools.partial(_time_limited, env_fn, limit)
    if backend == "ray":
        return RayVectorEnv([env_fn] * int(n), copy=copy, autoreset_mode=autoreset_mode, address=address,
                            actor_options=actor_options)
    if backend == "sync":
        return SyncVectorEnv([env_fn] * int(n), copy=copy, autoreset_mode=autoreset_mode)
    context = process_context("vintara_tools.env")
    with importable_main():
        return AsyncVectorEnv([env_fn] * int(n), copy=copy, context=context.get_start_method(),
                              autoreset_mode=autoreset_mode)
