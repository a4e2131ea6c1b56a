"""Exact states: microseconds of a round trip (take the state, put it back).

    python benchmarks/bench_states.py [ROM] [--rounds 2000] [--runs 7] [--folder /dev/shm]

In memory: vintara_tools._native.state and load_state (what Console.snapshot
and restore use), right after each other, and with a frame run in between
(the frame's time is not counted); the same for compact states
(state(nes, picture=False), Console.snapshot(compact=True)). Through files: NES.saveState and
loadState with the save folder in --folder (a memory file system by
default). Figures are medians of the runs: wall-clock time, and the
thread's CPU time, which other programs on a busy machine disturb less
(waiting for a processor is not counted). Where cynes is installed (a
benchmark-only peer), its in-memory round trip (save() then load()) on the
same cartridge is measured in the same runs, side by side. The ROM defaults to
$VINTARA_TEST_ROMS/programs/nes15-NTSC.nes."""
import argparse
import os
import statistics
import tempfile
import time

import vintara
from vintara_tools import _native

try:
    import cynes
except ImportError:
    cynes = None


class Clocks:
    """Wall-clock and thread CPU time from the moment it is made."""

    def __init__(self):
        self.wall, self.cpu = time.perf_counter(), time.thread_time()

    def since(self):
        return time.perf_counter() - self.wall, time.thread_time() - self.cpu


def per_round(work, rounds):
    clocks = Clocks()
    for _ in range(rounds):
        work()
    return tuple(spent / rounds * 1e6 for spent in clocks.since())


def main():
    default = os.path.join(os.environ.get("VINTARA_TEST_ROMS", ""), "programs", "nes15-NTSC.nes")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rom", nargs="?", default=default)
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--folder", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    args = parser.parse_args()

    os.environ.setdefault("VINTARA_QUIET", "1")
    with tempfile.TemporaryDirectory(dir=args.folder) as home:
        os.environ["HOME"] = home
        nes = vintara.NES(args.rom)
        for _ in range(120):
            nes.runFrame()
        nes.setSaveDir(home)
        state = _native.state(nes)
        compact = _native.state(nes, picture=False)

        def in_memory():
            _native.load_state(nes, _native.state(nes))

        def compact_in_memory():
            _native.load_state(nes, _native.state(nes, picture=False))

        def frame_then_restore(rounds, picture=True):
            """The round trip's time only: the frame between is not counted."""
            total = [0.0, 0.0]
            for _ in range(rounds):
                clocks = Clocks()
                taken = _native.state(nes, picture=picture)
                spent = clocks.since()
                nes.runFrame()
                clocks = Clocks()
                _native.load_state(nes, taken)
                spent = [a + b for a, b in zip(spent, clocks.since())]
                total = [a + b for a, b in zip(total, spent)]
            return tuple(spent / rounds * 1e6 for spent in total)

        def through_files():
            nes.saveState(1)
            nes.loadState(1)

        peer = None
        if cynes is not None:
            peer = cynes.NES(args.rom)
            for _ in range(120):
                peer.step()

        def peer_in_memory():
            peer.load(peer.save())

        rows = {"state() only": [], "load_state() only": [], "in memory": [], "in memory, a frame between": [],
                "compact: state(picture=False) only": [], "compact: load_state() only": [], "compact: in memory": [],
                "compact: in memory, a frame between": [],
                f"saveState + loadState ({args.folder or 'temporary folder'})": []}
        if peer is not None:
            rows["cynes: save() + load() in memory"] = []
        for _ in range(args.runs):
            rows["state() only"].append(per_round(lambda: _native.state(nes), args.rounds))
            rows["load_state() only"].append(per_round(lambda: _native.load_state(nes, state), args.rounds))
            rows["in memory"].append(per_round(in_memory, args.rounds))
            rows["in memory, a frame between"].append(frame_then_restore(max(args.rounds // 10, 50)))
            rows["compact: state(picture=False) only"].append(
                per_round(lambda: _native.state(nes, picture=False), args.rounds))
            rows["compact: load_state() only"].append(per_round(lambda: _native.load_state(nes, compact), args.rounds))
            rows["compact: in memory"].append(per_round(compact_in_memory, args.rounds))
            rows["compact: in memory, a frame between"].append(
                frame_then_restore(max(args.rounds // 10, 50), picture=False))
            rows[f"saveState + loadState ({args.folder or 'temporary folder'})"].append(
                per_round(through_files, max(args.rounds // 4, 100)))
            if peer is not None:
                rows["cynes: save() + load() in memory"].append(per_round(peer_in_memory, args.rounds))
    peer_bytes = f", cynes' state of {len(peer.save())} bytes" if peer is not None else ""
    print(f"{os.path.basename(args.rom)}: state of {len(state)} bytes, compact state of {len(compact)} bytes"
          f"{peer_bytes}; median of {args.runs} runs")
    print(f"  {'':45s} {'wall':>8s} {'CPU':>8s}")
    for name, figures in rows.items():
        wall = statistics.median(wall for wall, _ in figures)
        cpu = statistics.median(cpu for _, cpu in figures)
        print(f"  {name:45s} {wall:8.2f} {cpu:8.2f} us")


if __name__ == "__main__":
    main()
