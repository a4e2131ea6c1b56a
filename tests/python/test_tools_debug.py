"""Console's watches, registers, disassembly and instruction trace."""
import os
import re

import pytest

from asm import Asm
from images import ines
from vintara_tools import Cartridge, Console
from vintara_tools.debug import Hit, Registers


def counting_program():
    """$8000 LDX #0; $8002 INX; $8003 STX $10; $8005 LDA $10; $8007 STA $0300;
    $800A JSR $8010; $800D JMP $8002; $8010 RTS."""
    a = Asm(0x8000)
    a.op("LDX #", 0)
    a.label("loop")
    a.op("INX")
    a.op("STX zp", 0x10)
    a.op("LDA zp", 0x10)
    a.op("STA a", 0x0300)
    a.op("JSR a", "sub")
    a.op("JMP a", "loop")
    a.label("sub")
    a.op("RTS")
    return a.assemble()


@pytest.fixture
def console():
    with Console(Cartridge(ines(program=counting_program()), "count.nes")) as c:
        yield c


def collect(console, kind, start, end=None):
    hits = []
    console.watch(kind, start, end, hits.append)
    return hits


def test_hits_of_each_kind_name_the_access_and_its_instruction(console):
    execs = collect(console, "exec", 0x8003)
    writes = collect(console, "write", 0x10)
    reads = collect(console, "read", 0x10)
    console.advance(1)
    assert len(execs) == len(writes) == len(reads) > 100
    for number, (e, w, r) in enumerate(zip(execs, writes, reads), 1):
        assert (e.kind, e.address, e.value, e.pc) == ("exec", 0x8003, 0x86, 0x8003)  # STX zp's opcode
        assert (w.kind, w.address, w.value & 0xFF, w.pc) == ("write", 0x10, number & 0xFF, 0x8003)
        assert (r.kind, r.address, r.value, r.pc) == ("read", 0x10, number & 0xFF, 0x8005)
        assert e.cycle < w.cycle < r.cycle and e.frame == w.frame == r.frame == 0
    cycles = [e.cycle for e in execs]
    assert len({b - a for a, b in zip(cycles, cycles[1:])}) == 1  # one loop, the same cycles each time


def test_ranges_stack_accesses_and_what_is_not_a_read(console):
    stack_writes = collect(console, "write", 0x0100, 0x01FF)
    stack_reads = collect(console, "read", 0x0100, 0x01FF)
    fetches = collect(console, "read", 0x8000, 0x8011)  # the program's own bytes are fetched, not read
    ranged = collect(console, "write", 0x0300, 0x03FF)
    console.advance(1)
    assert not fetches
    assert ranged and all(h.address == 0x0300 and h.pc == 0x8007 for h in ranged)
    # JSR at $800A pushes the return address $800C, high byte first; RTS pulls it.
    assert [(h.address, h.value, h.pc) for h in stack_writes[:2]] == [(0x01FD, 0x80, 0x800A), (0x01FC, 0x0C, 0x800A)]
    assert [(h.address, h.value, h.pc) for h in stack_reads[:2]] == [(0x01FC, 0x0C, 0x8010), (0x01FD, 0x80, 0x8010)]


def test_a_true_callback_stops_after_that_instruction(console):
    stops = []

    def fifth(hit):  # the first time only: the count comes round again every 256 loops
        if hit.value == 5 and not stops:
            stops.append(hit)
            return True
        return None

    console.watch("write", 0x0300, callback=fifth)
    console.advance(10)
    hit = console.last_hit
    assert isinstance(hit, Hit) and (hit.address, hit.value, hit.pc) == (0x0300, 5, 0x8007)
    assert console.frame_count == 0  # stopped mid-frame
    registers = console.registers()
    assert isinstance(registers, Registers)
    assert (registers.pc, registers.a, registers.x) == (0x800A, 5, 5)
    assert console.read(0x0300) == 5 and console.read(0x10) == 5
    console.advance(1)  # the frame is finished; nothing more stops it
    assert console.frame_count == 1 and console.last_hit is None


def test_a_watch_without_callback_stops_at_its_first_hit_and_unwatch_ends_it(console):
    watch = console.watch("exec", 0x8010)
    console.step(3)
    assert console.last_hit.pc == 0x8010 and console.registers().pc == 0x800D
    console.unwatch(watch)
    console.advance(2)
    assert console.last_hit is None and console.frame_count == 2
    with pytest.raises(ValueError, match="no watch"):
        console.unwatch(watch)


class Boom(Exception):
    pass


def test_a_raising_callback_reaches_the_caller_and_leaves_the_console_usable(console):
    raised = []

    def explode(hit):
        if hit.value == 3 and not raised:
            raised.append(hit)
            raise Boom(hit)

    console.watch("write", 0x10, callback=explode)
    with pytest.raises(Boom):
        console.advance(5)
    assert console.registers().pc == 0x8005 and console.read(0x10) == 3
    console.advance(1)
    assert console.frame_count == 1 and console.read(0x0300) == console.read(0x10)


@pytest.mark.parametrize("args, error", [
    (("jump", 0x8000), ValueError), (("exec", -1), ValueError), (("exec", 0x10000), ValueError),
    (("read", 0x20, 0x10), ValueError), (("read", "0x10"), TypeError), (("read", 0x10, None, 5), TypeError),
])
def test_bad_watches_are_refused(console, args, error):
    with pytest.raises(error):
        console.watch(*args)
    console.advance(1)
    assert console.last_hit is None


def test_watched_traced_and_plain_consoles_run_the_same_machine(tmp_path):
    """Watches that never fire and watches that fire all the time (each hit
    ends the CPU's run early and catches the picture unit up), the trace (one
    instruction at a time): the same states as without (the demo draws, plays
    sound and takes NMIs)."""
    hits = []
    with Console() as plain, Console() as watched, Console() as busy, Console() as traced:
        watched.watch("exec", 0x0000)  # code never runs from address 0
        watched.watch("write", 0x4020)
        busy.watch("read", 0x0000, 0x07FF, callback=hits.append)
        busy.watch("write", 0x2000, 0x3FFF, callback=hits.append)
        traced.trace(tmp_path / "trace.log")
        for frames in (1, 7, 30):
            for console in (plain, watched, busy, traced):
                console.advance(frames, "Start" if frames == 7 else None)
                assert console.last_hit is None and console.frame_count == plain.frame_count
            assert plain.snapshot() == watched.snapshot() == busy.snapshot() == traced.snapshot()
    assert len(hits) > 5000 and {h.kind for h in hits} == {"read", "write"}


def test_registers_at_power_on(console):
    assert console.registers() == Registers(a=0, x=0, y=0, sp=0xFD, p=0x24, pc=0x8000, cycle=0, line=0, dot=25)


def test_disassembly_of_every_addressing_mode():
    a = Asm(0x8000)
    for text, operand in [("LDA #", 0x44), ("LDA zp", 0x10), ("LDA zp,x", 0x10), ("LDX zp,y", 0x10),
                          ("LDA a", 0x1234), ("LDA a,x", 0x1234), ("LDA a,y", 0x1234), ("JMP (a)", 0x02FF),
                          ("LDA (zp,x)", 0x80), ("LDA (zp),y", 0x80), ("BNE", 0x8000), ("ASL A", None),
                          ("RTS", None), ("JSR a", 0xC5F5)]:
        a.op(text, operand)
    a.byte(0xA7, 0x10, 0xEB, 0x01, 0x1A, 0x04, 0x10, 0xDB, 0x00, 0x03, 0x02)  # unofficial
    with Console(Cartridge(ines(program=a.assemble()), "modes.nes")) as console:
        lines = console.disassemble(0x8000, 20)
        assert lines == [
            "8000  A9 44     LDA #$44",
            "8002  A5 10     LDA $10",
            "8004  B5 10     LDA $10,X",
            "8006  B6 10     LDX $10,Y",
            "8008  AD 34 12  LDA $1234",
            "800B  BD 34 12  LDA $1234,X",
            "800E  B9 34 12  LDA $1234,Y",
            "8011  6C FF 02  JMP ($02FF)",
            "8014  A1 80     LDA ($80,X)",
            "8016  B1 80     LDA ($80),Y",
            "8018  D0 E6     BNE $8000",
            "801A  0A        ASL A",
            "801B  60        RTS",
            "801C  20 F5 C5  JSR $C5F5",
            "801F  A7 10    *LAX $10",
            "8021  EB 01    *SBC #$01",
            "8023  1A       *NOP",
            "8024  04 10    *NOP $10",
            "8026  DB 00 03 *DCP $0300,Y",
            "8029  02       *JAM",
        ]
        assert console.disassemble(0xFFFF, 2)[1].startswith("0000  ")  # wraps around
        assert console.disassemble(0x8000, 0) == []
        for args in ((0x10000, 1), (0x8000, -1), (0x8000, 0x10001)):
            with pytest.raises(ValueError):
                console.disassemble(*args)


def nestest_cartridge(test_rom):
    """nestest with its reset vector at $C000, the start of its automatic run."""
    image = bytearray(test_rom("cpu/nestest.nes").read_bytes())
    vector = 16 + image[4] * 16384 - 4
    image[vector:vector + 2] = b"\x00\xC0"
    return Cartridge(bytes(image), "nestest.nes")


LINE = re.compile(r"^(.{48}A:.. X:.. Y:.. P:.. SP:..) PPU:\s*(\d+),\s*(\d+) CYC:(\d+)$")


def test_trace_matches_the_nestest_log(test_rom, tmp_path):
    """Every line as nestest.log has it up to its APU register writes (the
    log shows those write-only registers as $FF): disassembly, annotation,
    registers. This console counts cycles from the first instruction (the log
    counts the 7 of the reset sequence) and its picture unit stands 4 dots
    further on at that instruction, so CYC is 7 lower and PPU 4 dots on,
    throughout."""
    expected = test_rom("cpu/nestest.log").read_text().splitlines()[:8980]
    path = tmp_path / "trace.log"
    with Console(nestest_cartridge(test_rom)) as console:
        console.trace(path)
        console.advance(1)
        console.trace(None)
    lines = path.read_text().splitlines()
    assert len(lines) > len(expected)
    for number, (ours, theirs) in enumerate(zip(lines, expected), 1):
        a, b = LINE.match(ours), LINE.match(theirs)
        assert a and a.group(1) == b.group(1), f"line {number}:\n{ours}\n{theirs}"
        line, dot, cycle = map(int, a.groups()[1:])
        their_line, their_dot, their_cycle = map(int, b.groups()[1:])
        assert cycle + 7 == their_cycle, f"line {number}"
        assert line * 341 + dot == their_line * 341 + their_dot + 4, f"line {number}"


def test_trace_stops_and_follows_a_hard_reset(console, tmp_path):
    path = tmp_path / "t.log"
    console.trace(path)
    console.advance(1)
    first = path.read_text().splitlines()  # written out at each frame's end
    assert first[0].startswith("8000  A2 00     LDX #$00") and first[0].endswith("PPU:  0, 25 CYC:0")
    console.reset()
    console.advance(1)
    console.trace(None)
    lines = path.read_text().splitlines()
    assert len(lines) > len(first) and lines[len(first)] == first[0]  # the new console traced on
    console.advance(1)
    assert path.read_text().splitlines() == lines
    with pytest.raises(OSError):
        console.trace(tmp_path / "missing" / "t.log")
    if hasattr(os, "mkfifo"):
        os.mkfifo(tmp_path / "fifo")
        with pytest.raises(OSError):
            console.trace(tmp_path / "fifo")  # it would wait for a reader
    console.advance(1)


def test_watches_stay_with_their_own_console():
    image = ines(program=counting_program())
    with Console(Cartridge(image, "a.nes")) as watched:
        watched.watch("write", 0x0300)
        with Console(Cartridge(image, "b.nes")) as plain:
            plain.advance(2)
            assert plain.last_hit is None and plain.frame_count == 2
        watched.advance(2)
        assert watched.last_hit is not None


def test_callbacks_may_change_the_watches_and_the_machine(console):
    """From inside a callback: unwatch itself, add a watch, look at the
    registers, put the machine back into an earlier state."""
    start = console.snapshot()
    seen, added = [], []

    def once(hit):
        console.unwatch(first)
        seen.append(("once", hit.value, console.registers().pc))
        added.append(console.watch("exec", 0x8010, callback=lambda h: seen.append(("sub", h.pc)) or True))

    first = console.watch("write", 0x10, callback=once)
    console.advance(3)
    assert seen == [("once", 1, 0x8005), ("sub", 0x8010)]
    assert console.last_hit.pc == 0x8010 and console.registers().pc == 0x800D

    console.unwatch(added[0])
    restored = []

    def back(hit):
        if hit.frame == 0 and not restored:
            restored.append(console.registers().cycle)
            console.restore(start)  # mid-frame, back to power-on

    console.watch("write", 0x0300, callback=back)
    console.advance(2)
    assert console.frame_count == 2 and restored and console.last_hit is None
    with Console(Cartridge(ines(program=counting_program()), "plain.nes")) as plain:
        plain.advance(2)
        assert console.snapshot() == plain.snapshot()


def test_a_watch_stops_a_recording_at_the_end_of_its_frame(console):
    recorder = console.record()
    stops = []
    console.watch("write", 0x0300, callback=lambda hit: not stops and hit.value == 7 and not stops.append(hit))
    console.advance(3)
    assert console.frame_count == 1 and console.last_hit.value == 7  # the movie holds whole frames
    console.advance(2)
    assert len(recorder.stop()) == console.frame_count == 3
