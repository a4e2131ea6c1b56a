"""A console's debugging aids: address watches, the registers, disassembly,
the instruction trace and cheats (``Console.watch``, ``Console.registers``,
``Console.disassemble``, ``Console.trace``, ``Console.add_cheat``).

They live beside the machine, not in it: a state saved with watches or
cheats set is the same state, and a console without any runs its plain,
fast instruction path. With a watch or cheat set it takes a watched path
that looks at each access; while tracing it runs one instruction at a time
with the picture unit caught up after each (the same machine, more
slowly)."""
from __future__ import annotations

import os
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

from . import _native
from .cheats import Cheat, check_applicable, parse, split

#: Watch kinds and the bits the native side knows them by.
KINDS = {"exec": 1, "read": 2, "write": 4}
_KIND_NAMES = {bit: name for name, bit in KINDS.items()}


@dataclass(frozen=True)
class Hit:
    """One watched access: ``kind`` ("exec", "read" or "write"), the CPU
    ``address``, the byte read, written or fetched (``value``; the opcode for
    "exec"), the address of the instruction that made it (``pc``), the CPU
    ``cycle`` of the access and the PPU's ``frame`` count then."""

    kind: str
    address: int
    value: int
    pc: int
    cycle: int
    frame: int

    def __repr__(self) -> str:
        return (f"Hit(kind={self.kind!r}, address=0x{self.address:04X}, value=0x{self.value:02X}, "
                f"pc=0x{self.pc:04X}, cycle={self.cycle}, frame={self.frame})")


@dataclass(frozen=True)
class Registers:
    """The CPU's registers (``a``, ``x``, ``y``, stack pointer ``sp``, status
    ``p``, program counter ``pc``), its ``cycle`` count and where the picture
    unit stands: scanline ``line`` (0-239 visible, 241 the start of vertical
    blank, 261 the pre-render line) and ``dot`` (0-340)."""

    a: int
    x: int
    y: int
    sp: int
    p: int
    pc: int
    cycle: int
    line: int
    dot: int

    def __repr__(self) -> str:
        return (f"Registers(a=0x{self.a:02X}, x=0x{self.x:02X}, y=0x{self.y:02X}, sp=0x{self.sp:02X}, "
                f"p=0x{self.p:02X}, pc=0x{self.pc:04X}, cycle={self.cycle}, line={self.line}, dot={self.dot})")


@dataclass(frozen=True)
class Watch:
    kind: str
    start: int
    end: int
    callback: Optional[Callable[[Hit], Any]]

    def sees(self, hit: Hit) -> bool:
        return hit.kind == self.kind and self.start <= hit.address <= self.end


def _address(value: Any, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) and not hasattr(value, "__index__"):
        raise TypeError(f"{what} must be an address (an int), not {type(value).__name__}")
    value = int(value)
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"{what} must be 0 to 0xFFFF, not {value:#x}" if value >= 0 else
                         f"{what} must be 0 to 0xFFFF, not {value}")
    return value


def _same(a: Cheat, b: Cheat) -> bool:
    return (a.address, a.value, a.compare) == (b.address, b.value, b.compare)


def _deliver_to(debugging: "Debugging") -> Callable[[list], bool]:
    # The console holds this function: through a weak reference it keeps no
    # cycle through the watches' callbacks, which may hold the console.
    ref = weakref.ref(debugging)

    def deliver(rows: list) -> bool:
        target = ref()
        return target is not None and target.dispatch(rows)

    return deliver


class Debugging:
    """The watches, cheats and trace of one ``Console``, installed into each
    ``vintara.NES`` it builds (a hard reset keeps them)."""

    def __init__(self) -> None:
        self.watches: Dict[int, Watch] = {}
        self.cheats: List[Cheat] = []
        self.trace_path: Optional[str] = None
        self.last_hit: Optional[Hit] = None
        self.stopped = False
        self._next_id = 1
        self._nes = None

    @property
    def watching(self) -> bool:
        return bool(self.watches)

    # --- the native side ---------------------------------------------------

    def install(self, nes) -> "Debugging":
        """Puts everything into ``nes`` (a console just built); the previous
        console's trace file is closed, and the trace goes on in the new one."""
        previous, self._nes = self._nes, nes
        if previous is not None and previous is not nes and self.trace_path is not None:
            _native.set_trace(previous, None)
        self._push_watches()
        self._push_cheats()
        if self.trace_path is not None:
            _native.set_trace(nes, self.trace_path, append=previous is not None)
        return self

    def release(self) -> None:
        """The console closes: its trace file is closed."""
        if self._nes is not None and self.trace_path is not None:
            _native.set_trace(self._nes, None)
        self.trace_path = None
        self._nes = None

    def _push_watches(self) -> None:
        rows = [(KINDS[w.kind], w.start, w.end) for w in self.watches.values()]
        _native.set_watches(self._nes, rows)
        _native.set_deliver(self._nes, _deliver_to(self) if rows else None)

    def _push_cheats(self) -> None:
        rom, ram = split(self.cheats)
        _native.set_patches(self._nes, rom, ram)

    def dispatch(self, rows: list) -> bool:
        """The hits of one step: each goes to the callbacks of the watches
        that see it (a watch without one stops). True stops the step."""
        stop = False
        watches = list(self.watches.values())
        for kind, address, value, pc, cycle, frame in rows:
            hit = Hit(_KIND_NAMES[kind], address, value, pc, cycle, frame)
            for watch in watches:
                if not watch.sees(hit):
                    continue
                wants_stop = True if watch.callback is None else watch.callback(hit)
                if wants_stop is not None and bool(wants_stop):
                    if not stop:
                        self.last_hit = hit
                    stop = True
        if stop:
            self.stopped = True
        return stop

    # --- what Console offers -------------------------------------------------

    def watch(self, kind: str, start: int, end: Optional[int], callback: Optional[Callable[[Hit], Any]]) -> int:
        if kind not in KINDS:
            raise ValueError(f"watch kind must be one of {', '.join(map(repr, KINDS))}, not {kind!r}")
        first = _address(start, "start")
        last = first if end is None else _address(end, "end")
        if last < first:
            raise ValueError(f"end (0x{last:04X}) must not be below start (0x{first:04X})")
        if callback is not None and not callable(callback):
            raise TypeError(f"callback must be callable or None, not {type(callback).__name__}")
        handle = self._next_id
        self.watches[handle] = Watch(kind, first, last, callback)
        try:
            self._push_watches()
        except BaseException:
            del self.watches[handle]
            raise
        self._next_id += 1
        return handle

    def unwatch(self, handle: int) -> None:
        if handle not in self.watches:
            raise ValueError(f"no watch {handle!r} on this console")
        del self.watches[handle]
        self._push_watches()

    def begin(self) -> None:
        """A step or advance begins: no hit has stopped it."""
        self.stopped = False
        self.last_hit = None

    def advance(self, frames: int, run_frame: Callable[[], None], after: Optional[Callable[[], None]]) -> None:
        """Runs up to ``frames`` frames, ending early when a watch stops one."""
        for _ in range(frames):
            run_frame()
            if after is not None:
                after()
            if self.stopped:
                break

    def _has(self, cheat: Cheat) -> bool:
        return any(_same(c, cheat) for c in self.cheats)

    def add_cheats(self, codes: Sequence[Union[str, Cheat]]) -> List[Cheat]:
        """Adds all or, when one is bad, none (ValueError naming it)."""
        cheats = [parse(code) for code in codes]
        for cheat in cheats:
            check_applicable(cheat)
        added = False
        for cheat in cheats:
            if not self._has(cheat):
                self.cheats.append(cheat)
                added = True
        if added:
            self._push_cheats()
        return cheats

    def remove_cheat(self, code: Union[str, Cheat]) -> None:
        cheat = parse(code)
        kept = [c for c in self.cheats if not _same(c, cheat)]
        if len(kept) == len(self.cheats):
            raise ValueError(f"{code!r} is not among the console's cheats")
        self.cheats = kept
        self._push_cheats()

    def trace(self, path: Optional[Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]]) -> None:
        if path is None:
            if self.trace_path is not None:
                self.trace_path = None
                _native.set_trace(self._nes, None)
            return
        name = os.path.abspath(os.fsdecode(os.fspath(path)))
        _native.set_trace(self._nes, name)
        self.trace_path = name

    def registers(self) -> Registers:
        return Registers(*_native.registers(self._nes))

    def disassemble(self, address: int, count: int) -> List[str]:
        if isinstance(count, bool) or not isinstance(count, int) or not 0 <= count <= 0x10000:
            raise ValueError(f"count must be a whole number from 0 to 65536, not {count!r}")
        return _native.disassemble(self._nes, _address(address, "address"), count)
