"""What vintara_tools adds per frame: Console.step and NESEnv.step against runFrame plus a picture copy.

    python benchmarks/bench_tools.py [ROM] [--frames N] [--runs N]

ROM defaults to the built-in demo cartridge. Each run measures the three loops
one after the other, in turns, on fresh consoles (so machine noise hits all three alike);
the figures are medians over the runs. NESEnv needs the gym extra.
"""
import argparse
import os
import statistics
import tempfile
import time


def per_frame(make, frames):
    """Seconds per frame of the step function that make() returns (set-up not timed)."""
    step, close = make()
    start = time.perf_counter()
    for _ in range(frames):
        step()
    seconds = time.perf_counter() - start
    close()
    return seconds / frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?")
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home  # no save folder is left behind
        from vintara_tools import Console
        from vintara_tools.env import NESEnv

        def plain():
            console = Console(args.rom)
            nes, picture = console.nes, console.nes.getImg()

            def step():
                nes.runFrame()
                picture.copy()
            return step, console.close

        def console_step():
            console = Console(args.rom)
            return console.step, console.close

        def env_step():
            env = NESEnv(args.rom, noop_max=0)
            env.reset(seed=0)
            return (lambda: env.step(0)), env.close

        loops = {"runFrame + picture copy": plain, "Console.step()": console_step, "NESEnv.step(0)": env_step}
        times = {name: [] for name in loops}
        names = list(loops)
        for run in range(max(1, args.runs)):
            for name in names[run % 3:] + names[:run % 3]:  # each loop goes first in turn
                times[name].append(per_frame(loops[name], max(1, args.frames)))

    base = statistics.median(times["runFrame + picture copy"])
    print(f"{args.rom or 'demo cartridge'}: {args.frames} frames x {args.runs} runs (median)")
    for name, values in times.items():
        value = statistics.median(values)
        print(f"{name:24s} {value * 1e6:9.1f} us/frame  {(value / base - 1) * 100:+6.1f} %")


if __name__ == "__main__":
    main()
