"""Emulation speed through Python: frames and CPU cycles per second of runFrame.

    python benchmarks/bench_frames.py [ROM] [--frames N] [--runs N]

ROM defaults to $VINTARA_TEST_ROMS/programs/nes15-NTSC.nes. Prints the median
of several runs. HOME is pointed at a temporary folder for the run, so no save
folder is left behind. CPU instructions per second come from the C++ bench
(configure with -DVINTARA_BUILD_BENCHMARKS=ON and run nes_bench ROM).
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

NTSC_FRAME_RATE = 60.0988


def measure(vintara, rom, frames):
    nes = vintara.NES(rom)
    for _ in range(10):  # past the power-on frames
        nes.runFrame()
    first_cycle = nes.cycleCount()
    start = time.perf_counter()
    for _ in range(frames):
        nes.runFrame()
    seconds = time.perf_counter() - start
    return frames / seconds, (nes.cycleCount() - first_cycle) / seconds


def main():
    default_rom = os.path.join(os.environ.get("VINTARA_TEST_ROMS", ""), "programs", "nes15-NTSC.nes")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?", default=default_rom)
    parser.add_argument("--frames", type=int, default=600)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not os.path.isfile(args.rom):
        sys.exit(f"no cartridge image at {args.rom!r}: give a path or set VINTARA_TEST_ROMS")

    import vintara

    rates = []
    with tempfile.TemporaryDirectory() as home:
        os.environ["HOME"] = home
        for _ in range(max(1, args.runs)):
            rates.append(measure(vintara, args.rom, max(1, args.frames)))
    fps = statistics.median(r[0] for r in rates)
    cps = statistics.median(r[1] for r in rates)
    print(f"\n{args.rom}: {args.frames} frames x {len(rates)} runs (median)")
    print(f"frames/s      {fps:12.1f}  ({fps / NTSC_FRAME_RATE:.1f}x real time)")
    print(f"CPU cycles/s  {cps:12.0f}")


if __name__ == "__main__":
    main()
