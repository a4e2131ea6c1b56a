"""Frames per second of runFrame for a set of cartridges, with and without
taking the picture, and CPU instructions per frame from callgrind.

    python benchmarks/bench_speed.py [--frames N] [--runs N] [--module DIR ...]
                                     [--carts NAME ...] [--all-boards] [--sound-chips] [--no-callgrind]
                                     [--watch]

The cartridges are the shared test programs nes15 (NROM), smwstomp (MMC3) and
the other programs in the same folder (named as their files), found through
VINTARA_TEST_ROMS, the busy test cartridges of every board and the MMC3
line-interrupt cartridge (tests/python/images.py), written to a temporary folder; with --all-boards
also the bank-switching test cartridge of every other board the installed
vintara runs (tests/python/board_carts.py), with rendering and its IRQ on; with
--sound-chips a cartridge per sound chip playing all its channels with the
picture on ("chip_mapperN") and the same program on NROM, where the chip's
writes reach nothing ("nochip_mapperN"). "picture" runs take
a copy of the picture after every frame (getImg().copy()), as a program that
shows or records it does; "no picture" runs only call runFrame. With --watch every console runs with one
write watch set (on a byte of work RAM), the cost of the watched step.

Every measurement runs in a fresh interpreter, and the runs alternate between
cartridges, picture modes and builds, so that the noise of a shared machine
spreads over all of them; the figure shown is the median of the runs. Without
--module the installed vintara is measured; with several --module folders
(each holding a built vintara extension) the builds are compared side by side.

Callgrind's count (with the picture taken) is exact and repeatable: it is
the difference of two runs of different length, so start-up and imports
cancel out.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
# Frames run before the clock starts, doing what the timed frames do: in a
# fresh interpreter the first hundred or so picture copies are several times
# slower (new memory for each copy until the allocator settles).
WARMUP_FRAMES = 200


def child(args):
    """One measurement, in this interpreter: prints frames per second."""
    if args.module:
        sys.path.insert(0, args.module[-1])
    import vintara

    if args.module and Path(vintara.__file__).parent != Path(args.module[-1]).resolve():
        sys.exit(f"vintara came from {vintara.__file__}, not from {args.module[-1]}")

    nes = vintara.NES(args.rom)
    if args.watch:
        # One write watch on a byte of work RAM, whose hits go to a function that never stops.
        from vintara_tools import _native
        _native.set_watches(nes, [(4, 0x0700, 0x0700)])
        _native.set_deliver(nes, lambda hits: False)
    picture = args.picture == "on"
    for _ in range(args.warmup):
        nes.runFrame()
        if picture:
            nes.getImg().copy()
    start = time.perf_counter()
    for _ in range(args.frames):
        nes.runFrame()
        if picture:
            nes.getImg().copy()
    seconds = time.perf_counter() - start
    print(f"FPS {args.frames / seconds:.3f}")


def cartridges(folder, all_boards=False, sound_chips=False):
    """name -> path of every cartridge available."""
    sys.path.insert(0, str(TESTS))
    from images import BUSY_BOARDS, busy_image, line_irq_image

    carts = {}
    roms = os.environ.get("VINTARA_TEST_ROMS")
    if roms:
        for name, relative in (("nes15", "programs/nes15-NTSC.nes"), ("smwstomp", "programs/smwstomp.nes")):
            path = Path(roms) / relative
            if path.is_file():
                carts[name] = str(path)
        # The other shared programs: mid-frame splits, $2002 polling, line interrupts.
        for path in sorted((Path(roms) / "programs").glob("*.nes")):
            if str(path) not in carts.values():
                carts[path.stem] = str(path)
    for mapper in sorted(BUSY_BOARDS):
        path = Path(folder) / f"busy_mapper{mapper}.nes"
        path.write_bytes(busy_image(mapper))
        carts[path.stem] = str(path)
    path = Path(folder) / "line_irq_mapper4.nes"
    path.write_bytes(line_irq_image())
    carts[path.stem] = str(path)
    if all_boards:
        from board_carts import board_image
        from vintara_tools import _native
        for mapper in sorted(set(_native.boards()) - set(BUSY_BOARDS)):
            path = Path(folder) / f"board_mapper{mapper}.nes"
            path.write_bytes(board_image(mapper))
            carts[path.stem] = str(path)
    if sound_chips:
        from sound_carts import all_channels, playing_image
        for mapper in (5, 19, 24, 69, 85):
            for name, board in ((f"chip_mapper{mapper}", mapper), (f"nochip_mapper{mapper}", 0)):
                path = Path(folder) / f"{name}.nes"
                path.write_bytes(playing_image(board, all_channels(mapper)))
                carts[name] = str(path)
    return carts


def child_command(module, rom, frames, picture, warmup=WARMUP_FRAMES, watch=False):
    command = [sys.executable, str(Path(__file__).resolve()), "--child", "--rom", rom, "--frames", str(frames),
               "--picture", picture, "--warmup", str(warmup)]
    if module:
        command += ["--module", module]
    if watch:
        command += ["--watch"]
    return command


def run_child(command, env):
    out = subprocess.run(command, env=env, capture_output=True, text=True, check=True).stdout
    return float(re.search(r"^FPS (\S+)$", out, re.M).group(1))


def callgrind_instructions(command, env):
    """Instructions counted by callgrind, or None when it cannot run the build
    (valgrind knows no AVX-512, for one). NumPy's BLAS starts its threads in a
    varying way; with one thread the count is the same from run to run."""
    env = dict(env, OPENBLAS_NUM_THREADS="1")
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command, env=env,
                            capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    return int(found.group(1)) if result.returncode == 0 and found else None


def instructions_per_frame(module, rom, picture, frames, env, watch=False):
    # The count is exact, so a short warm-up does.
    short = callgrind_instructions(child_command(module, rom, 1, picture, warmup=10, watch=watch), env)
    long = callgrind_instructions(child_command(module, rom, 1 + frames, picture, warmup=10, watch=watch), env)
    if short is None or long is None:
        return None
    return (long - short) / frames


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=600, help="frames per timed run (default 600)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs per figure (default 5)")
    parser.add_argument("--module", action="append", default=[],
                        help="folder with a built vintara extension; repeat to compare builds")
    parser.add_argument("--carts", nargs="*", help="only these cartridges (names as printed)")
    parser.add_argument("--all-boards", action="store_true",
                        help="also a bank-switching cartridge of every other board")
    parser.add_argument("--sound-chips", action="store_true",
                        help="also each sound chip playing, against the same program without the chip")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    parser.add_argument("--callgrind-frames", type=int, default=60, help="frames counted by callgrind (default 60)")
    parser.add_argument("--watch", action="store_true",
                        help="run with one write watch set (through the installed vintara_tools, so for the "
                             "installed build only: not with --module)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--rom", help=argparse.SUPPRESS)
    parser.add_argument("--picture", default="on", help=argparse.SUPPRESS)
    parser.add_argument("--warmup", type=int, default=WARMUP_FRAMES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    if args.watch and args.module:
        sys.exit("--watch measures the installed build: leave out --module")

    builds = [str(Path(m).resolve()) for m in args.module] or [""]
    with tempfile.TemporaryDirectory() as folder:
        # No save folders left behind; a fixed hash seed keeps callgrind's count of
        # the interpreter's own work the same from run to run.
        env = dict(os.environ, HOME=folder, PYTHONHASHSEED="0")
        carts = cartridges(folder, args.all_boards, args.sound_chips)
        if args.carts:
            carts = {name: path for name, path in carts.items() if name in args.carts}
        if not carts:
            sys.exit("no cartridges: set VINTARA_TEST_ROMS or check --carts")
        modes = ("on", "off")
        rates = {(b, c, m): [] for b in builds for c in carts for m in modes}
        for run in range(max(1, args.runs)):
            for cart, path in carts.items():
                for mode in modes:
                    for build in builds:
                        command = child_command(build, path, args.frames, mode, watch=args.watch)
                        rates[build, cart, mode].append(run_child(command, env))
            print(f"run {run + 1}/{args.runs} done", file=sys.stderr)

        counts = {}
        if not args.no_callgrind and shutil.which("valgrind"):
            for build in builds:
                for cart, path in carts.items():
                    counts[build, cart] = instructions_per_frame(build, path, "on", args.callgrind_frames, env,
                                                                 watch=args.watch)

    print(f"\nframes/s: median of {args.runs} runs of {args.frames} frames; instructions/frame: callgrind over "
          f"{args.callgrind_frames} frames" + ("" if counts else " (not measured)"))
    for build in builds:
        print(f"\nbuild: {build or 'installed vintara'}")
        print(f"{'cartridge':<16}{'picture f/s':>14}{'no picture f/s':>16}{'M instr/frame':>15}")
        for cart in carts:
            on = statistics.median(rates[build, cart, "on"])
            off = statistics.median(rates[build, cart, "off"])
            line = f"{cart:<16}{on:>14.0f}{off:>16.0f}"
            if counts:
                count = counts[build, cart]
                line += f"{count / 1e6:>15.3f}" if count is not None else f"{'n/a':>15}"
            print(line)


if __name__ == "__main__":
    main()
