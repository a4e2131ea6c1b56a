"""vintara side by side with the fastest NES emulators installable from PyPI
(cynes, nes-py, stable-retro): frames per second with a copy of the picture after every frame, on
every program in $VINTARA_TEST_ROMS/programs, on the busy test cartridges and the line-interrupt one,
and the time of a state round trip in memory.

    pip install -r benchmarks/requirements.txt
    python benchmarks/bench_peer.py [--peer cynes|nes-py|stable-retro] [--peer-python PYTHON]
                                    [--frames 600] [--runs 5] [--programs DIR] [--only NAME ...]

nes-py needs NumPy 1.x and Gym, so it lives best in a venv of its own:
python -m venv /tmp/nespy && /tmp/nespy/bin/pip install "numpy<2" nes-py, then
--peer nes-py --peer-python /tmp/nespy/bin/python.

stable-retro (its FCEUmm core, through stable_retro.RetroEmulator) takes only
cartridges whose names end in a lower-case ".nes": each one is copied under
such a name into a temporary folder first.

Every measurement runs in a fresh interpreter; each round measures every
cartridge with both emulators, one right after the other, so that the noise
of a shared machine falls on both alike. The figures are medians of the
rounds; the ratio is vintara / peer, and the last line is the geometric mean
of the ratios. A cartridge the peer cannot run (it refuses it or crashes)
shows "n/a" and stays out of the mean.

The picture copy is what a program that records or shows the picture pays:
getImg().copy() for vintara, a copy of the picture array each step returns
for cynes and nes-py, the fresh picture array get_screen() makes for
stable-retro. The state round trip takes the state and puts it back:
vintara_tools._native.state/load_state (the bytes of a slot file) against
cynes' save()/load(), nes-py's one backup slot (_backup/_restore) and
stable-retro's get_state()/set_state().
"""
import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
TESTS = HERE.parent / "tests" / "python"
WARMUP_FRAMES = 200
STATE_ROUNDS = 2000


def run_vintara(rom):
    import vintara
    nes = vintara.NES(rom)

    def frame():
        nes.runFrame()
        nes.getImg().copy()

    return nes, frame


def run_cynes(rom):
    import cynes
    nes = cynes.NES(rom)

    def frame():
        nes.step().copy()

    return nes, frame


def run_nes_py(rom):
    import warnings
    warnings.filterwarnings("ignore")
    from nes_py import NESEnv
    env = NESEnv(rom)
    env.reset()

    def frame():
        env.step(0)[0].copy()

    return env, frame


def run_stable_retro(rom):
    import shutil
    import stable_retro
    # The core is told the cartridge's kind by a lower-case ".nes" name; the
    # copy lives as long as the measuring interpreter.
    folder = tempfile.mkdtemp(prefix="bench_peer_retro_")
    copy = os.path.join(folder, "cartridge.nes")
    shutil.copyfile(rom, copy)
    emulator = stable_retro.RetroEmulator(copy)

    def frame():
        emulator.step()
        emulator.get_screen()

    return emulator, frame


def state_vintara(nes):
    from vintara_tools import _native

    def round_trip():
        _native.load_state(nes, _native.state(nes))

    return round_trip


def state_cynes(nes):
    def round_trip():
        nes.load(nes.save())

    return round_trip


def state_nes_py(env):
    def round_trip():
        env._backup()
        env._restore()

    return round_trip


def state_stable_retro(emulator):
    def round_trip():
        emulator.set_state(emulator.get_state())

    return round_trip


EMULATORS = {"vintara": (run_vintara, state_vintara), "cynes": (run_cynes, state_cynes),
             "nes-py": (run_nes_py, state_nes_py), "stable-retro": (run_stable_retro, state_stable_retro)}


def child(args):
    """One measurement in this interpreter: prints frames/s, or the state round trip in µs."""
    make, state = EMULATORS[args.emulator]
    try:
        nes, frame = make(args.rom)
    except Exception as error:  # the peer lacks the board, for one
        print(f"UNSUPPORTED {type(error).__name__}: {error}")
        return
    for _ in range(args.warmup):
        frame()
    if args.what == "state":
        try:
            round_trip = state(nes)
        except Exception as error:  # the tools are of another build than this vintara, for one
            print(f"UNSUPPORTED {type(error).__name__}: {error}")
            return
        start = time.perf_counter()
        for _ in range(STATE_ROUNDS):
            round_trip()
        print(f"VALUE {(time.perf_counter() - start) / STATE_ROUNDS * 1e6:.3f}")
        return
    start = time.perf_counter()
    for _ in range(args.frames):
        frame()
    print(f"VALUE {args.frames / (time.perf_counter() - start):.3f}")


def cartridges(folder, programs):
    """name -> path: the programs, then the busy test cartridges and the line-interrupt one."""
    carts = {path.stem: str(path) for path in sorted(Path(programs).glob("*.nes"))} if programs else {}
    sys.path.insert(0, str(TESTS))
    from images import BUSY_BOARDS, busy_image, line_irq_image
    for mapper in sorted(BUSY_BOARDS):
        path = Path(folder) / f"busy_mapper{mapper}.nes"
        path.write_bytes(busy_image(mapper))
        carts[path.stem] = str(path)
    path = Path(folder) / "line_irq_mapper4.nes"
    path.write_bytes(line_irq_image())
    carts[path.stem] = str(path)
    return carts


def measure(emulator, python, rom, what, frames, env):
    command = [python, str(Path(__file__).resolve()), "--child", "--emulator", emulator, "--rom", rom,
               "--what", what, "--frames", str(frames), "--warmup", str(WARMUP_FRAMES)]
    result = subprocess.run(command, env=env, capture_output=True, text=True)
    found = re.search(r"^VALUE (\S+)$", result.stdout, re.M)
    if (emulator != "vintara" or what == "state") and (result.returncode != 0 or not found):
        return None  # the peer cannot run it (refused, or crashed), or no state round trip
    if result.returncode != 0 or not found:
        sys.exit(f"vintara failed on {rom}:\n{result.stdout}{result.stderr}")
    return float(found.group(1))


def median_or_none(values):
    return None if not values or None in values else statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--peer", nargs="+", choices=[e for e in EMULATORS if e != "vintara"], default=["cynes"],
                        help="the emulators to compare with (default cynes); one not installed is left out")
    parser.add_argument("--peer-python", default=sys.executable,
                        help="the interpreter that has the peers installed (default: this one)")
    parser.add_argument("--frames", type=int, default=600, help="frames per timed run (default 600)")
    parser.add_argument("--runs", type=int, default=5, help="rounds (default 5)")
    parser.add_argument("--programs", help="folder of programs (default $VINTARA_TEST_ROMS/programs)")
    parser.add_argument("--only", nargs="*", help="only these cartridges (names as printed)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--emulator", help=argparse.SUPPRESS)
    parser.add_argument("--rom", help=argparse.SUPPRESS)
    parser.add_argument("--what", default="frames", help=argparse.SUPPRESS)
    parser.add_argument("--warmup", type=int, default=WARMUP_FRAMES, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    peers = []
    for peer in dict.fromkeys(args.peer):
        module = peer.replace("-", "_")
        if subprocess.run([args.peer_python, "-c", f"import {module}"], capture_output=True).returncode != 0:
            print(f"{peer} is not installed for {args.peer_python}: left out (see benchmarks/requirements.txt)",
                  file=sys.stderr)
        else:
            peers.append(peer)
    if not peers:
        sys.exit("none of the peers is installed (see benchmarks/requirements.txt)")
    pythons = {"vintara": sys.executable, **{peer: args.peer_python for peer in peers}}

    roms = os.environ.get("VINTARA_TEST_ROMS")
    programs = args.programs or (str(Path(roms) / "programs") if roms else None)
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, HOME=folder, TMPDIR=folder)  # no save folders or copies left behind
        carts = cartridges(folder, programs)
        if args.only:
            carts = {name: path for name, path in carts.items() if name in args.only}
        if not carts:
            sys.exit("no cartridges: set VINTARA_TEST_ROMS, --programs or check --only")
        state_rom = carts.get("nes15-NTSC") or next(iter(carts.values()))
        rates = {(e, c): [] for e in pythons for c in carts}
        states = {e: [] for e in pythons}
        for run in range(max(1, args.runs)):
            for cart, path in carts.items():
                for emulator, python in pythons.items():
                    rates[emulator, cart].append(measure(emulator, python, path, "frames", args.frames, env))
            for emulator, python in pythons.items():
                states[emulator].append(measure(emulator, python, state_rom, "state", 0, env))
            print(f"round {run + 1}/{args.runs} done", file=sys.stderr)

    print(f"\nframes/s with a picture copy per frame: median of {args.runs} rounds of {args.frames} frames")
    print(f"{'cartridge':<22}{'vintara':>10}" + "".join(f"{peer:>14}{'ratio':>8}" for peer in peers))
    ratios = {peer: [] for peer in peers}
    for cart in carts:
        ours = median_or_none(rates["vintara", cart])
        line = f"{cart:<22}{ours:>10.0f}"
        for peer in peers:
            theirs = median_or_none(rates[peer, cart])
            if theirs is None:
                line += f"{'n/a':>14}{'n/a':>8}"
                continue
            ratios[peer].append(ours / theirs)
            line += f"{theirs:>14.0f}{ours / theirs:>8.2f}"
        print(line)
    for peer in peers:
        if ratios[peer]:
            geomean = math.exp(sum(math.log(r) for r in ratios[peer]) / len(ratios[peer]))
            print(f"geometric mean against {peer}: {geomean:.2f}  ({len(ratios[peer])} cartridges, "
                  f"lowest {min(ratios[peer]):.2f})")
    ours = median_or_none(states["vintara"])
    print(f"\nstate round trip in memory ({Path(state_rom).stem}): vintara " +
          (f"{ours:.1f} µs" if ours is not None else "n/a"))
    for peer in peers:
        theirs = median_or_none(states[peer])
        print(f"  {peer}: " + (f"{theirs:.1f} µs" if theirs is not None else "n/a"))

if __name__ == "__main__":
    main()
