"""What vintara_tools adds per frame: Console.step and NESEnv.step against runFrame plus a picture copy.

    python benchmarks/bench_tools.py [ROM] [--frames N] [--runs N]

ROM defaults to the built-in demo cartridge. The three loops run on consoles
of their own, interleaved frame by frame, so that the noise of a shared
machine hits all three alike; the figures are medians over the runs. NESEnv
needs the gym extra.
"""
import argparse
import os
import statistics
import tempfile
import time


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

        names = ("runFrame + picture copy", "Console.step()", "NESEnv.step(0)")
        times = {name: [] for name in names}
        clock = time.perf_counter
        for _ in range(max(1, args.runs)):
            plain, console, env = Console(args.rom), Console(args.rom), NESEnv(args.rom, noop_max=0)
            env.reset(seed=0)
            nes, picture = plain.nes, plain.nes.getImg()
            spent = [0.0, 0.0, 0.0]
            for _ in range(max(1, args.frames)):
                t0 = clock()
                nes.runFrame()
                picture.copy()
                t1 = clock()
                console.step()
                t2 = clock()
                env.step(0)
                t3 = clock()
                spent[0] += t1 - t0
                spent[1] += t2 - t1
                spent[2] += t3 - t2
            for name, seconds in zip(names, spent):
                times[name].append(seconds / args.frames)
            plain.close()
            console.close()
            env.close()

    base = statistics.median(times[names[0]])
    print(f"{args.rom or 'demo cartridge'}: {args.frames} frames x {args.runs} runs (median)")
    for name in names:
        value = statistics.median(times[name])
        print(f"{name:24s} {value * 1e6:9.1f} us/frame  {(value / base - 1) * 100:+6.1f} %")


if __name__ == "__main__":
    main()
