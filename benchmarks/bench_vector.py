"""Steps per second of make_vector's backends, and what each adds per step to NESEnv.step in this process.

    python benchmarks/bench_vector.py [ROM] [--steps N] [--runs N] [--frameskip K] [--obs rgb|grayscale|ram]
                                      [--copies 1 2] [--backends sync local ray]

ROM defaults to the built-in demo cartridge. For each backend and number of
copies (one worker process or Ray actor per copy) it times `--steps` steps
of the vector environment after a warm-up, `--runs` times, and prints the
median: vector steps per second, environment steps per second (copies x
vector steps), and the time per vector step less the time of one
NESEnv.step in this process (the baseline, timed the same way). The Ray
backend starts a local Ray instance with 2 CPUs (needs the ray extra).
"""
import argparse
import os
import statistics
import tempfile
import time

import numpy as np


def time_steps(step, steps, warmup=20):
    for _ in range(warmup):
        step()
    start = time.perf_counter()
    for _ in range(steps):
        step()
    return (time.perf_counter() - start) / steps


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?")
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--runs", type=int, default=3)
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

        baseline = []
        for _ in range(args.runs):
            env = NESEnv(**options)
            env.reset(seed=0)
            baseline.append(time_steps(lambda: env.step(0), args.steps))
            env.close()
        base = statistics.median(baseline)
        print(f"{args.rom or 'demo cartridge'}: frameskip {args.frameskip}, {args.obs} observations, "
              f"{args.steps} steps x {args.runs} runs (median)")
        print(f"{'NESEnv.step in this process':34s} {1 / base:8.1f} steps/s  {base * 1e3:7.2f} ms/step")
        for backend in args.backends:
            for copies in args.copies:
                times = []
                for _ in range(args.runs):
                    envs = make_vector(copies, backend, **options)
                    envs.reset(seed=0)
                    actions = np.zeros(copies, dtype=np.int64)
                    times.append(time_steps(lambda: envs.step(actions), args.steps))
                    envs.close()
                value = statistics.median(times)
                print(f"{backend + f', {copies} cop' + ('y' if copies == 1 else 'ies'):34s} "
                      f"{1 / value:8.1f} steps/s  {value * 1e3:7.2f} ms/step  "
                      f"{copies / value:8.1f} env steps/s  {(value - base) * 1e3:+7.2f} ms/step over NESEnv.step")


if __name__ == "__main__":
    main()
