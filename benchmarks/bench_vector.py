"""Steps per second of make_vector's backends, and what each adds per step to NESEnv.step in this process.

    python benchmarks/bench_vector.py [ROM] [--steps N] [--runs N] [--frameskip K] [--obs rgb|grayscale|ram]
                                      [--copies 1 2] [--backends sync local ray]

ROM defaults to the built-in demo cartridge. It builds one NESEnv in this
process (the baseline) and a vector environment per backend and number of
copies (one worker process or Ray actor per copy), and steps them in turn,
one step each, `--steps` steps after a warm-up, `--runs` times. It prints the
median: vector steps per second, environment steps per second (copies x
vector steps), and the time per vector step less the time of one
NESEnv.step. The Ray backend starts a local Ray instance with 2 CPUs (needs
the ray extra); its copies ask for half a CPU each, so that the copies of
every size fit at once.
"""
import argparse
import functools
import os
import statistics
import tempfile
import time

import numpy as np


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--frameskip", type=int, default=4)
    parser.add_argument("--obs", default="rgb", choices=("rgb", "grayscale", "ram"))
    parser.add_argument("--copies", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--backends", nargs="+", default=["sync", "local", "ray"], choices=("sync", "local", "ray"))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home  # no save folder is left behind
        from vintara_tools.env import NESEnv, make_vector

        options = dict(rom=args.rom, frameskip=args.frameskip, obs_type=args.obs, noop_max=0)
        if "ray" in args.backends:
            import ray
            ray.init(num_cpus=2, include_dashboard=False, object_store_memory=256 << 20, logging_level="WARNING")

        # Every environment lives for the whole run and they take turns step
        # by step, so the noise of a shared machine hits them all alike.
        names = ["NESEnv.step in this process"]
        envs = [NESEnv(**options)]
        for backend in args.backends:
            for copies in args.copies:
                names.append(f"{backend}, {copies} cop" + ("y" if copies == 1 else "ies"))
                extra = {"actor_options": {"num_cpus": 0.5}} if backend == "ray" else {}
                envs.append(make_vector(copies, backend, **options, **extra))
        steppers = []
        for env in envs:
            env.reset(seed=0)
            action = 0 if env is envs[0] else np.zeros(env.num_envs, dtype=np.int64)
            steppers.append(functools.partial(env.step, action))
        clock = time.perf_counter
        times = [[] for _ in envs]
        for _ in range(max(1, args.runs)):
            spent = [0.0] * len(envs)
            for step in range(args.warmup + args.steps):
                for index, stepper in enumerate(steppers):
                    start = clock()
                    stepper()
                    if step >= args.warmup:
                        spent[index] += clock() - start
            for index, seconds in enumerate(spent):
                times[index].append(seconds / args.steps)
        for env in envs:
            env.close()

        base = statistics.median(times[0])
        print(f"{args.rom or 'demo cartridge'}: frameskip {args.frameskip}, {args.obs} observations, "
              f"{args.steps} steps x {args.runs} runs, interleaved (median)")
        print(f"{names[0]:30s} {1 / base:8.1f} steps/s  {base * 1e3:7.2f} ms/step")
        for index in range(1, len(envs)):
            value = statistics.median(times[index])
            copies = envs[index].num_envs
            print(f"{names[index]:30s} {1 / value:8.1f} steps/s  {value * 1e3:7.2f} ms/step  "
                  f"{copies / value:8.1f} env steps/s  {(value - base) * 1e3:+7.2f} ms/step over NESEnv.step")

if __name__ == "__main__":
    main()
