"""The real-time run thread: start, setPaused and stop, pacing, the battery
file, and Python calls made while the thread runs."""
import faulthandler
import functools
import gc
import random
import signal
import struct
import subprocess
import sys
import threading
import time
import weakref
from pathlib import Path

import pytest

import vintara
from images import STATE_SIZE, quillsim

RATE = 1789773  # CPU cycles per second of the NTSC console

SPIN = bytes([0x4C, 0x00, 0x80])  # JMP $8000

# Copies the counter at $10 into $0200-$02FF, one byte per turn of the loop,
# then increments the counter and starts over.
COPY_LOOP = bytes([
    0xA2, 0x00,        # $8000 LDX #0
    0xA5, 0x10,        # $8002 LDA $10
    0x9D, 0x00, 0x02,  # $8004 STA $0200,X
    0xE8,              # $8007 INX
    0xD0, 0xF8,        # $8008 BNE $8002
    0xE6, 0x10,        # $800A INC $10
    0x4C, 0x00, 0x80,  # $800C JMP $8000
])

# Keeps changing cartridge RAM at both ends.
RAM_WRITER = bytes([
    0xEE, 0x00, 0x60,  # $8000 INC $6000
    0xEE, 0xFF, 0x7F,  # $8003 INC $7FFF
    0x4C, 0x00, 0x80,  # $8006 JMP $8000
])

BATTERY = 0x02  # flags 6: battery-backed cartridge RAM


@pytest.fixture(autouse=True)
def watchdog():
    """A deadlock ends the test run with every thread's traceback instead of hanging it."""
    faulthandler.dump_traceback_later(120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def console(rom_file):
    """Builds a console from a program; every one still running at the end is stopped."""
    made = []

    def make(program=SPIN, name="game.nes", flags6=0):
        nes = vintara.NES(str(rom_file(name, program=program, flags6=flags6)))
        made.append(weakref.ref(nes))
        return nes

    yield make
    for ref in made:
        nes = ref()
        if nes is not None:
            try:
                nes.stop()
            except RuntimeError:
                pass


def wait_until(condition, timeout=5.0):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.001)
    return True


def assert_real_speed(cycles, seconds):
    expected = seconds * RATE
    assert cycles <= expected * 1.01, f"{cycles} cycles in {seconds:.3f} s: {cycles / expected:.4f} x real speed"
    assert cycles >= expected * 0.90, f"{cycles} cycles in {seconds:.3f} s: {cycles / expected:.4f} x real speed"


def run_for(nes, seconds, during=None, every=0.01):
    """Cycles the running console does in `seconds` of wall-clock time, and
    that time; `during` is called every `every` seconds meanwhile."""
    begin, cycles = time.monotonic(), nes.cycleCount()
    end = begin + seconds
    while time.monotonic() < end:
        if during:
            during()
        time.sleep(every)
    return nes.cycleCount() - cycles, time.monotonic() - begin


def game_folder(home, name):
    return quillsim(home) / name


# ---------------------------------------------------------------- pacing

@pytest.mark.parametrize("history", ["new", "after runFrame", "restarted"])
def test_runs_at_the_console_speed_from_every_start(console, history):
    nes = console()
    if history == "after runFrame":
        for _ in range(120):  # two emulated seconds, run much faster than that
            nes.runFrame()
    elif history == "restarted":
        nes.start()
        time.sleep(0.3)
        nes.stop()
        time.sleep(0.5)  # idle time must not be made up
    begin, cycles = time.monotonic(), nes.cycleCount()
    nes.start()
    time.sleep(1.5)
    assert_real_speed(nes.cycleCount() - cycles, time.monotonic() - begin)


def test_resuming_a_running_console_changes_nothing(console):
    nes = console()
    nes.start()
    assert_real_speed(*run_for(nes, 1.5, during=lambda: nes.setPaused(False), every=0.001))


def test_a_pause_freezes_the_console_without_using_the_processor_and_is_not_made_up(console):
    nes = console()
    nes.start()
    time.sleep(0.3)
    nes.setPaused(True)
    time.sleep(0.05)
    frozen = nes.cycleCount()
    wall, cpu = time.monotonic(), time.process_time()
    time.sleep(1.0)
    cpu, wall = time.process_time() - cpu, time.monotonic() - wall
    assert nes.cycleCount() == frozen
    assert cpu < 0.1 * wall, f"{cpu:.3f} s of processor time in {wall:.3f} s of pause"

    nes.setPaused(False)
    assert_real_speed(*run_for(nes, 1.0))


def test_a_console_started_while_paused_waits(console):
    nes = console()
    nes.setPaused(True)
    nes.start()
    time.sleep(0.1)
    assert nes.cycleCount() == 0
    nes.setPaused(False)
    assert wait_until(lambda: nes.frameCount() >= 2)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer signals on this system")
def test_signals_do_not_disturb_the_pacing(console):
    nes = console()
    caught = []
    previous = signal.signal(signal.SIGALRM, lambda *_: caught.append(1))
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        nes.start()
        measured = run_for(nes, 1.5)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(caught) > 100
    assert_real_speed(*measured)


def test_several_consoles_keep_their_speed(console):
    consoles = [console(name=f"game{i}.nes") for i in range(3)]
    for nes in consoles:
        nes.start()
    begin = time.monotonic()
    cycles = [nes.cycleCount() for nes in consoles]
    time.sleep(1.5)
    done = [nes.cycleCount() - c for nes, c in zip(consoles, cycles)]
    seconds = time.monotonic() - begin
    for nes_cycles in done:
        assert_real_speed(nes_cycles, seconds)


# ---------------------------------------------------------------- start and stop

def test_calls_that_collide_with_the_thread_are_refused(console):
    nes = console()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()
    nes.start()
    with pytest.raises(RuntimeError, match="already running"):
        nes.start()
    with pytest.raises(RuntimeError, match="running"):
        nes.runFrame()
    nes.stop()
    nes.runFrame()  # a stopped console is driven by runFrame again
    before = nes.cycleCount()
    nes.start()
    assert wait_until(lambda: nes.cycleCount() > before + RATE // 10)
    nes.stop()


class SlowCallback:
    """Gives up the interpreter lock in the middle of every call, so the run
    thread is often waiting to take it back."""

    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1
        time.sleep(0.005)


@pytest.mark.parametrize("case", ["callback", "paused", "right after start"])
def test_stop_returns_promptly(console, case):
    nes = console()
    callback = SlowCallback()
    if case == "callback":
        nes.perFrame(callback)
    for _ in range(10):
        nes.start()
        if case == "paused":
            nes.setPaused(True)
        if case != "right after start":
            time.sleep(random.uniform(0.01, 0.05))
        begin = time.monotonic()
        nes.stop()
        assert time.monotonic() - begin < 1.0
        nes.setPaused(False)
    if case == "callback":
        assert callback.calls > 0


@pytest.mark.parametrize("paused", [False, True])
def test_a_running_console_runs_on_when_dropped_until_it_is_stopped(console, home, paused):
    # As a running threading.Thread, a running console keeps itself alive:
    # dropping the last reference neither frees it nor ends its thread.
    nes = console(program=RAM_WRITER, flags6=BATTERY)
    callback = SlowCallback()
    nes.perFrame(callback)
    nes.start()
    assert wait_until(lambda: callback.calls >= 2)
    nes.setPaused(paused)
    kept = weakref.ref(nes)
    del nes
    gc.collect()
    assert kept() is not None
    if not paused:
        calls = callback.calls
        assert wait_until(lambda: callback.calls > calls + 2)
    assert not (game_folder(home, "game") / "ram").exists()
    kept().stop()  # writes the battery file, then lets the console go
    assert (game_folder(home, "game") / "ram").exists()
    gc.collect()
    assert kept() is None
    calls = callback.calls
    time.sleep(0.05)
    assert callback.calls == calls


def test_a_callback_that_drops_the_last_reference_to_its_console(console):
    holder = [console()]
    kept = weakref.ref(holder[0])
    counter = SlowCallback()
    holder[0].perFrame(lambda: (counter(), holder.clear()))
    holder[0].start()
    assert wait_until(lambda: counter.calls >= 3)  # it runs on, kept by its own thread
    kept().stop()
    gc.collect()
    assert kept() is None


DROPPED_WHILE_RUNNING_SCENARIO = """
import gc, sys, time, weakref
import vintara

rom, rounds = sys.argv[1], int(sys.argv[2])
errors = []
sys.unraisablehook = lambda report: errors.append(repr(report.exc_value))
# A heap as large as a test run's makes each collection long, so that the run
# thread often waits for the interpreter lock while the collector runs.
heap = [[i] for i in range(300000)]
kept_running = 0
for _ in range(rounds):
    calls = [0]

    def start():
        nes = vintara.NES(rom)

        def frame():
            calls[0] += 1
            garbage = [[i] for i in range(300)]  # starts the collector on the run thread
            if calls[0] % 4 == 0:
                gc.collect()
            nes.frameCount()  # a cycle through the closure

        nes.perFrame(frame)
        nes.start()
        return weakref.ref(nes)

    kept = start()
    end = time.monotonic() + 5
    while calls[0] < 2 and time.monotonic() < end:
        time.sleep(0.001)
    seen = calls[0]
    end = time.monotonic() + 0.2
    while time.monotonic() < end:
        gc.collect()
    nes = kept()
    if nes is not None and calls[0] > seen:
        kept_running += 1
    if nes is not None:
        nes.stop()
    del nes
print(kept_running, len(errors), errors[:1])
sys.exit(1 if errors or kept_running != rounds else 0)
"""


def test_a_dropped_running_console_is_never_collected_under_its_own_per_frame_function(rom_file, tmp_path):
    # Dropped while running, with a per-frame function that refers back to it,
    # the console is swept by collections on the main and on the run thread:
    # it must run on with its function intact (a console freed while its
    # thread waited for the lock ran the function with its closure cleared,
    # or crashed).
    rom = str(rom_file("game.nes", program=COPY_LOOP))
    script = tmp_path / "dropped.py"
    script.write_text(DROPPED_WHILE_RUNNING_SCENARIO)
    child = subprocess.run([sys.executable, str(script), rom, "30"], capture_output=True, timeout=300)
    assert child.returncode == 0, (child.stdout + child.stderr).decode(errors="replace")[-2000:]


# ---------------------------------------------------------------- battery file

def test_stop_writes_each_consoles_battery_ram_into_its_own_folder(console, home):
    first = console(program=RAM_WRITER, name="first.nes", flags6=BATTERY)
    second = console(program=RAM_WRITER, name="second.nes", flags6=BATTERY)  # config_dir now names its folder
    first.cpuMem()[0x6001:0x7FFF] = 0x11
    second.cpuMem()[0x6001:0x7FFF] = 0x22
    first.start()
    second.start()
    time.sleep(0.1)
    first.stop()
    second.stop()
    for nes, name in ((first, "first"), (second, "second")):
        data = (game_folder(home, name) / "ram").read_bytes()
        assert len(data) == 8192
        assert data == bytes(nes.cpuMem()[0x6000:0x8000])
    assert data[0x100] == 0x22


def test_start_and_stop_at_once_writes_the_battery_file(console, home):
    nes = console(program=RAM_WRITER, flags6=BATTERY)
    nes.start()
    nes.stop()
    assert (game_folder(home, "game") / "ram").read_bytes() == bytes(nes.cpuMem()[0x6000:0x8000])


def test_stop_without_a_thread_writes_the_battery_file_then_raises(console, home):
    nes = console(program=RAM_WRITER, flags6=BATTERY)
    nes.runFrame()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()
    assert (game_folder(home, "game") / "ram").read_bytes() == bytes(nes.cpuMem()[0x6000:0x8000])


# ---------------------------------------------------------------- per-frame function

def test_a_failing_callback_is_reported_and_the_console_runs_on(console, monkeypatch):
    nes = console()
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)

    def fail():
        raise ValueError("frame callback failed")

    nes.perFrame(fail)
    nes.start()
    assert wait_until(lambda: len(reports) >= 3)
    nes.stop()
    report = reports[0]
    assert report.exc_type is ValueError and str(report.exc_value) == "frame callback failed"
    assert report.exc_traceback is not None
    assert report.object is nes


class Counter:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1


def test_replacing_the_callback_a_thousand_times_while_frames_complete(console):
    nes = console()
    calls = []
    released = []
    nes.start()
    for i in range(1000):
        callback = functools.partial(calls.append, i)
        released.append(weakref.ref(callback))
        nes.perFrame(callback)
        del callback
        if i % 10 == 0:
            time.sleep(0.001)
    nes.stop()
    assert calls
    assert [r() is None for r in released] == [True] * 999 + [False]  # replaced ones are released


def test_callbacks_may_save_states_of_their_own_and_of_another_running_console(console):
    first, second = console(name="first.nes"), console(name="second.nes")
    saved = []

    def saver(me, other):
        def save():
            me.saveState(1)
            other.saveState(2)
            saved.append(me)
        return save

    first.perFrame(saver(first, second))
    second.perFrame(saver(second, first))
    first.start()
    second.start()
    assert wait_until(lambda: len(saved) >= 10)
    for nes in (first, second):
        nes.stop()
        nes.perFrame(None)  # the callbacks refer to the consoles
        for slot in (1, 2):
            assert (Path(nes.getSaveDir()) / str(slot)).read_bytes()[STATE_SIZE:STATE_SIZE + 4] == b"VNST"


# ---------------------------------------------------------------- states while running

def copied_entries(pc, x):
    """How many entries of $0200-$02FF hold the current counter when the copy
    loop is about to run the instruction at `pc` with X = `x`."""
    return {0x8000: 0, 0x8002: x, 0x8004: x, 0x8007: x + 1, 0x8008: x or 256, 0x800A: 256, 0x800C: 0}[pc]


def assert_one_moment(slot):
    """The registers and memory of a copy-loop slot belong to the same instant."""
    assert slot[STATE_SIZE:STATE_SIZE + 4] == b"VNST"  # the layout, then the trailer
    x = slot[2]
    pc = struct.unpack_from("<q", slot, 5)[0]
    memory = slot[13:13 + 65536]
    counter = memory[0x10]
    block = memory[0x200:0x300]
    done = copied_entries(pc, x)
    assert block[:done] == bytes([counter]) * done, (hex(pc), x)
    assert block[done:] == bytes([(counter - 1) & 0xFF]) * (256 - done), (hex(pc), x)


def test_states_saved_while_running_hold_one_moment_and_load_like_stopped_ones(console):
    nes = console(program=COPY_LOOP)
    for _ in range(3):
        nes.runFrame()
    nes.saveState(0)  # stopped
    folder = Path(nes.getSaveDir())
    assert_one_moment((folder / "0").read_bytes())

    nes.start()
    for slot in range(1, 41):
        nes.saveState(slot)
        time.sleep(random.uniform(0, 0.003))
    nes.stop()
    for slot in range(1, 41):
        assert_one_moment((folder / str(slot)).read_bytes())

    # A slot saved while running loads into a stopped console and saves back unchanged.
    assert nes.loadState(40) is True
    nes.saveState(41)
    assert (folder / "41").read_bytes() == (folder / "40").read_bytes()


def test_a_load_while_running_restores_memory_as_saved(console):
    nes = console(program=COPY_LOOP)
    memory = nes.cpuMem()
    memory[0x400:0x500] = range(256)
    nes.start()
    time.sleep(0.05)
    nes.saveState(7)
    memory[0x400:0x500] = 0
    assert nes.loadState(7) is True
    assert list(memory[0x400:0x500]) == list(range(256))
    cycles = nes.cycleCount()
    assert wait_until(lambda: nes.cycleCount() > cycles + 10000)  # and runs on
    nes.stop()


def test_a_state_with_a_later_clock_loaded_while_running_is_not_slept_away(console):
    nes = console()
    ahead = console()
    for _ in range(1200):  # 20 s of the console's time
        ahead.runFrame()
    ahead.saveState(5)
    nes.start()
    assert nes.loadState(5) is True
    cycles = nes.cycleCount()
    # It runs on at once (it does not sleep 20 s to let the wall clock catch up).
    assert wait_until(lambda: nes.cycleCount() > cycles + RATE // 20)
    nes.stop()


def test_set_controller_while_running(console):
    nes = console()
    pads = [vintara.Controller() for _ in range(50)]
    nes.start()
    for i, pad in enumerate(pads):
        nes.setController(pad, i % 2)
    nes.stop()


# ---------------------------------------------------------------- stress

def resident_bytes():
    """The process's resident memory on Linux; 0 (no leak check) elsewhere."""
    statm = Path("/proc/self/statm")
    return int(statm.read_text().split()[1]) * 4096 if statm.exists() else 0


def test_many_starts_pauses_callback_changes_and_stops(rom_file):
    path = str(rom_file("stress.nes", program=COPY_LOOP))
    rng = random.Random(8)
    baseline = 0
    for round_number in range(60):
        if round_number == 10:
            gc.collect()
            baseline = resident_bytes()
        consoles = [vintara.NES(path) for _ in range(2)]
        for nes in consoles:
            nes.perFrame(Counter())
            nes.start()
        for step in range(6):
            nes = rng.choice(consoles)
            action = rng.randrange(4)
            if action == 0:
                nes.setPaused(rng.random() < 0.5)
            elif action == 1:
                nes.perFrame(Counter())
            elif action == 2:
                nes.saveState(step)
            else:
                nes.setController(vintara.Controller(), rng.randrange(2))
            time.sleep(0.002)
        for nes in consoles:
            if round_number % 2:
                nes.stop()
            else:
                nes.setPaused(True)
                nes.stop()  # a paused one as well
        del consoles, nes
    gc.collect()
    growth = resident_bytes() - baseline
    assert growth < 20 * 2**20, f"resident memory grew by {growth / 2**20:.1f} MiB"


# ---------------------------------------------------------------- consoles stopping each other

@pytest.mark.parametrize("ring", [2, 3])
def test_consoles_stopping_each_other_in_a_ring_never_wait_forever(console, ring):
    consoles = [console() for _ in range(ring)]
    together = threading.Barrier(ring, timeout=30)
    outcomes = {}

    def stop_next(index):
        if index in outcomes:
            return
        outcomes[index] = None
        together.wait()  # every per-frame function is running now
        try:
            consoles[(index + 1) % ring].stop()
            outcomes[index] = "stopped"
        except RuntimeError as error:
            outcomes[index] = str(error)

    for index, nes in enumerate(consoles):
        nes.perFrame(functools.partial(stop_next, index))
    for nes in consoles:
        nes.start()
    assert wait_until(lambda: len(outcomes) == ring and None not in outcomes.values(), timeout=30)
    refused = [text for text in outcomes.values() if text != "stopped"]
    assert len(refused) == 1 and "forever" in refused[0], outcomes
    for nes in consoles:  # the main thread's stops return too
        try:
            nes.stop()
        except RuntimeError as error:
            assert "not running" in str(error)


# ---------------------------------------------------------------- interpreter exit

EXIT_SCENARIO = """
import os, random, sys, threading, time
import vintara

rom = sys.argv[1]
consoles = []


def churn(seed):
    rng = random.Random(seed)
    while True:
        nes = vintara.NES(rom)

        def frame(nes=nes):
            if rng.random() < 0.3:
                nes.saveState(rng.randrange(4))
            if rng.random() < 0.1 and consoles:
                try:
                    rng.choice(consoles).stop()
                except RuntimeError:
                    pass

        nes.perFrame(frame)
        for _ in range(rng.randrange(3)):
            nes.runFrame()
        try:
            nes.start()
        except RuntimeError:  # another thread stopped it, or the interpreter is ending
            pass
        consoles.append(nes)
        del consoles[:-6]
        time.sleep(rng.random() * 0.01)
        try:
            nes.saveState(9)
            if rng.random() < 0.6:
                nes.stop()
        except RuntimeError:
            pass
        del nes


for seed in range(4):
    threading.Thread(target=churn, args=(seed,), daemon=True).start()
time.sleep(float(sys.argv[2]))
sys.exit(7)
"""


BUSY_AT_EXIT_SCENARIO = """
import sys, threading
import vintara

nes = vintara.NES(sys.argv[1])
inside = threading.Event()


def frame():
    inside.set()
    while True:  # Python work inside runFrame when the interpreter ends
        pass


def run():
    nes.perFrame(frame)
    nes.runFrame()


threading.Thread(target=run, daemon=True).start()
inside.wait()
sys.exit(7)
"""


def test_a_daemon_thread_inside_the_per_frame_function_is_ended_cleanly_at_exit(rom_file, tmp_path):
    # Python ends such a thread from outside (a forced unwind through runFrame);
    # a build whose C++ runtime mishandles that crashes or aborts here.
    rom = str(rom_file("game.nes", program=COPY_LOOP))
    script = tmp_path / "busy.py"
    script.write_text(BUSY_AT_EXIT_SCENARIO)
    for _ in range(20):
        child = subprocess.run([sys.executable, str(script), rom], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=60)
        assert child.returncode == 7, child.stderr.decode(errors="replace")[-2000:]


def test_the_interpreter_exits_with_its_status_while_daemon_threads_churn_consoles(rom_file, tmp_path):
    rom = str(rom_file("game.nes", program=COPY_LOOP, flags6=BATTERY))
    script = tmp_path / "scenario.py"
    script.write_text(EXIT_SCENARIO)
    statuses = []
    for first in range(0, 50, 2):  # two at a time
        children = [subprocess.Popen([sys.executable, str(script), rom, str(0.05 + 0.05 * (run % 4))],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                    for run in range(first, first + 2)]
        for child in children:
            try:
                _, errors = child.communicate(timeout=60)
            except subprocess.TimeoutExpired:
                child.kill()
                child.communicate()
                pytest.fail("the interpreter did not exit")
            statuses.append(child.returncode)
            assert child.returncode == 7, errors.decode(errors="replace")[-2000:]
    assert statuses == [7] * 50
