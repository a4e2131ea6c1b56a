"""Steps per second of make_vector's backends, and what each adds per step to NESEnv.step in this process.

    python benchmarks/bench_vector.py [ROM] [--steps N] [--runs N] [--frameskip K] [--obs rgb|grayscale|ram]
                                      [--downscale K] [--copies 1 2 4 8 all] [--num-threads N]
                                      [--backends sync local threads ray] [--copies-per-actor K]
                                      [--peers stable-retro]

ROM defaults to the built-in demo cartridge. It builds one NESEnv in this
process (the baseline) and a vector environment per backend and number of
copies (one worker process or Ray actor per copy; for "threads" all copies
in this process on --num-threads native threads, default the cores
available), and steps them in turns of `--block` steps each (a training
loop's steps come one right after the other), `--steps` steps after a
warm-up, `--runs` times. The default backends are sync, local, threads and,
when Ray is installed, ray. "all" copies means as many as the cores available
to the process. It prints the median: vector steps per second, environment
steps per second (copies x vector steps), and the time per vector step less
the time of one NESEnv.step. The Ray backend starts a local Ray instance
with a CPU per core available (at least 2; needs the ray extra); its copies
ask for half a CPU each, so that the copies of every size fit at once (with --copies-per-actor K, its
actors of K copies each run a threads batch and ask for half a CPU too).

`--peers stable-retro` adds, side by side, Gymnasium's AsyncVectorEnv over
stable-retro (pip install stable-retro; a benchmark peer only, never a
dependency of vintara) running the same cartridge with the same frameskip,
its observations turned gray and shrunk by a small NumPy wrapper (integer
weights 77/150/29, block sums) as a user of it would write one. It runs the
built-in demo cartridge through a copy of its built-in integration, which
is in stable-retro's layout.
"""
import argparse
import functools
import importlib.util
import os
import shutil
import statistics
import tempfile
import time

import numpy as np

RETRO_GAME = "VintaraDemo-Nes"


def available_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def retro_env(folder, frameskip, obs, downscale):
    """One stable-retro copy of the demo cartridge, stepped like NESEnv."""
    import gymnasium
    import stable_retro

    stable_retro.data.Integrations.add_custom_path(folder)

    class Peer(gymnasium.Wrapper):
        def __init__(self, env):
            super().__init__(env)
            self.action_space = gymnasium.spaces.Discrete(env.action_space.n)
            height, width = env.observation_space.shape[:2]
            shape = (height // downscale, width // downscale) if obs == "grayscale" else \
                (height // downscale, width // downscale, 3)
            self.observation_space = gymnasium.spaces.Box(0, 255, shape, np.uint8)

        def _observe(self, picture):
            if obs == "grayscale":
                picture = (picture[..., 0].astype(np.uint16) * 77 + picture[..., 1].astype(np.uint16) * 150
                           + picture[..., 2].astype(np.uint16) * 29) >> 8
            if downscale > 1:
                rows, columns = picture.shape[0] // downscale, picture.shape[1] // downscale
                picture = picture.reshape((rows, downscale, columns, downscale) + picture.shape[2:]) \
                    .sum(axis=(1, 3), dtype=np.uint16) // (downscale * downscale)
            return picture.astype(np.uint8)

        def reset(self, **kwargs):
            picture, info = self.env.reset(**kwargs)
            return self._observe(picture), info

        def step(self, action):
            total = 0.0
            for _ in range(frameskip):
                picture, reward, terminated, truncated, info = self.env.step(action)
                total += reward
                if terminated or truncated:
                    break
            return self._observe(picture), total, terminated, truncated, info

    return Peer(stable_retro.make(RETRO_GAME, state=stable_retro.State.NONE, render_mode=None,
                                  inttype=stable_retro.data.Integrations.CUSTOM_ONLY,
                                  use_restricted_actions=stable_retro.Actions.DISCRETE))


def retro_folder(home):
    """A custom integration folder for stable-retro: the built-in demo integration with its cartridge."""
    from vintara_tools.console import demo_image
    from vintara_tools.integration import builtin

    root = os.path.join(home, "retro-integrations")
    shutil.copytree(builtin(RETRO_GAME), os.path.join(root, RETRO_GAME))
    with open(os.path.join(root, RETRO_GAME, "rom.nes"), "wb") as file:
        file.write(demo_image())
    return root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--frameskip", type=int, default=4)
    parser.add_argument("--obs", default="rgb", choices=("rgb", "grayscale", "ram"))
    parser.add_argument("--block", type=int, default=25)
    parser.add_argument("--downscale", type=int, default=1)
    parser.add_argument("--copies", nargs="+", default=["1", "2"])
    parser.add_argument("--num-threads", type=int, default=None)
    parser.add_argument("--copies-per-actor", type=int, default=None)
    parser.add_argument("--backends", nargs="+", default=None, choices=("sync", "local", "threads", "ray"))
    parser.add_argument("--peers", nargs="*", default=[], choices=("stable-retro",))
    args = parser.parse_args()
    args.copies = [available_cores() if copies == "all" else int(copies) for copies in args.copies]
    if args.backends is None:
        args.backends = ["sync", "local", "threads"] + (["ray"] if importlib.util.find_spec("ray") else [])

    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home  # no save folder is left behind
        from vintara_tools.env import NESEnv, make_vector

        options = dict(rom=args.rom, frameskip=args.frameskip, obs_type=args.obs, downscale=args.downscale,
                       noop_max=0)
        if "ray" in args.backends:
            import ray
            ray.init(num_cpus=max(2, available_cores()), include_dashboard=False, object_store_memory=256 << 20, logging_level="WARNING")

        # Every environment lives for the whole run and they take turns step
        # by step, so the noise of a shared machine hits them all alike.
        names = ["NESEnv.step in this process"]
        envs = [NESEnv(**options)]
        if "stable-retro" in args.peers:
            # Built first: its worker processes are forked before this one has native threads.
            from gymnasium.vector import AsyncVectorEnv

            folder = retro_folder(home)
            for copies in args.copies:
                names.append(f"stable-retro async, {copies} cop" + ("y" if copies == 1 else "ies"))
                fn = functools.partial(retro_env, folder, args.frameskip, args.obs, args.downscale)
                envs.append(AsyncVectorEnv([fn] * copies))
        for backend in args.backends:
            for copies in args.copies:
                names.append(f"{backend}, {copies} cop" + ("y" if copies == 1 else "ies"))
                extra = {"actor_options": {"num_cpus": 0.5}} if backend == "ray" else {}
                if backend == "ray" and args.copies_per_actor:
                    extra["copies_per_actor"] = args.copies_per_actor
                    names[-1] += f" in actors of {args.copies_per_actor}"
                if backend == "threads":
                    extra = {"num_threads": args.num_threads}
                envs.append(make_vector(copies, backend, **options, **extra))
        steppers = []
        for env in envs:
            env.reset(seed=0)
            action = 0 if env is envs[0] else np.zeros(env.num_envs, dtype=np.int64)
            steppers.append(functools.partial(env.step, action))
        clock = time.perf_counter
        times = [[] for _ in envs]
        for stepper in steppers:
            for _ in range(args.warmup):
                stepper()
        block = max(1, min(args.block, args.steps))
        for _ in range(max(1, args.runs)):
            spent = [0.0] * len(envs)
            for _ in range(args.steps // block):
                for index, stepper in enumerate(steppers):
                    start = clock()
                    for _ in range(block):
                        stepper()
                    spent[index] += clock() - start
            for index, seconds in enumerate(spent):
                times[index].append(seconds / (args.steps // block * block))
        for env in envs:
            env.close()

        base = statistics.median(times[0])
        print(f"{args.rom or 'demo cartridge'}: frameskip {args.frameskip}, {args.obs} observations "
              f"downscaled {args.downscale}, {args.steps} steps x {args.runs} runs in turns of "
              f"{block} steps (median), "
              f"{available_cores()} cores available")
        print(f"{names[0]:34s} {1 / base:8.1f} steps/s  {base * 1e3:7.2f} ms/step")
        for index in range(1, len(envs)):
            value = statistics.median(times[index])
            copies = envs[index].num_envs
            print(f"{names[index]:34s} {1 / value:8.1f} steps/s  {value * 1e3:7.2f} ms/step  "
                  f"{copies / value:8.1f} env steps/s  {(value - base) * 1e3:+7.2f} ms/step over NESEnv.step")

if __name__ == "__main__":
    main()
