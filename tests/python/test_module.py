"""The module's contents, signatures and argument conversions."""
import gc
import sys
import weakref
from pathlib import Path

import pytest

import vintara
from images import CONTROLLER_READER, expected_reads, port_reads, quillsim


def test_module_holds_exactly_the_two_classes():
    # Nothing private either: besides the module's own dunders, only the two classes.
    assert {n for n in dir(vintara) if not (n.startswith("__") and n.endswith("__"))} == {"Controller", "NES"}
    assert vintara.__doc__ is None


SIGNATURES = {
    "cpuMem": "cpuMem(self: vintara.NES) -> numpy.ndarray[numpy.uint8]",
    "ppuMem": "ppuMem(self: vintara.NES) -> numpy.ndarray[numpy.uint8]",
    "OAM": "OAM(self: vintara.NES) -> numpy.ndarray[numpy.uint8]",
    "getImg": "getImg(self: vintara.NES) -> numpy.ndarray[numpy.uint8]",
    "colorLookup": "colorLookup(self: vintara.NES) -> numpy.ndarray[numpy.uint8]",
    "getAudio": "getAudio(self: vintara.NES) -> bytes",
    "start": "start(self: vintara.NES) -> None",
    "stop": "stop(self: vintara.NES) -> None",
    "saveState": "saveState(self: vintara.NES, arg0: int) -> None",
    "loadState": "loadState(self: vintara.NES, arg0: int) -> bool",
    "setPaused": "setPaused(self: vintara.NES, arg0: bool) -> None",
    "setSaveDir": "setSaveDir(self: vintara.NES, arg0: str) -> bool",
    "getSaveDir": "getSaveDir(self: vintara.NES) -> str",
    "setController": "setController(self: vintara.NES, arg0: vintara.Controller, arg1: int) -> None",
    "frameCount": "frameCount(self: vintara.NES) -> int",
    "cycleCount": "cycleCount(self: vintara.NES) -> int",
    "runFrame": "runFrame(self: vintara.NES) -> None",
    "perFrame": "perFrame(self: vintara.NES, arg0: Callable[[], None]) -> None",
}


@pytest.mark.parametrize("name", sorted(SIGNATURES))
def test_nes_method_signature(name):
    assert getattr(vintara.NES, name).__doc__.strip() == SIGNATURES[name]


def test_class_members_and_constructor_signatures():
    public = {n for n in dir(vintara.NES) if not n.startswith("_")}
    assert public == set(SIGNATURES)
    init = vintara.NES.__init__.__doc__
    assert "1. __init__(self: vintara.NES, arg0: str) -> None" in init
    assert "2. __init__(self: vintara.NES) -> None" in init
    assert {n for n in dir(vintara.Controller) if not n.startswith("_")} == {"updateInputs"}
    assert vintara.Controller.__init__.__doc__.strip() == "__init__(self: vintara.Controller) -> None"
    assert vintara.Controller.updateInputs.__doc__.strip() == \
        "updateInputs(self: vintara.Controller, arg0: list) -> None"


def test_instances_take_no_extra_attributes():
    with pytest.raises(AttributeError):
        vintara.NES().extra = 1
    with pytest.raises(AttributeError):
        vintara.Controller().extra = 1


@pytest.mark.parametrize("convert", [str, lambda p: str(p).encode(), lambda p: bytearray(str(p).encode())],
                         ids=["str", "bytes", "bytearray"])
def test_path_constructor_takes_str_and_bytes(rom_file, home, convert):
    nes = vintara.NES(convert(rom_file("game.nes")))
    assert nes.getSaveDir() == str(quillsim(home) / "game")


@pytest.mark.parametrize("args", [(None,), (1,), (1.5,), ("a.nes", "b.nes")], ids=["None", "int", "float", "two"])
def test_constructor_refuses_other_arguments(args):
    with pytest.raises(TypeError):
        vintara.NES(*args)


@pytest.fixture
def nes(rom_file):
    return vintara.NES(str(rom_file("game.nes")))


def test_slot_conversions(nes):
    nes.saveState(True)  # a bool is an int
    assert nes.loadState(True) is True
    assert (Path(nes.getSaveDir()) / "1").is_file()
    for bad in (1.0, 2**31, -2**31 - 1, "1", None):
        with pytest.raises(TypeError):
            nes.saveState(bad)
        with pytest.raises(TypeError):
            nes.loadState(bad)
    nes.saveState(2**31 - 1)
    nes.saveState(-2**31)
    assert nes.loadState(-2**31) is True


def test_counters_are_ints(nes):
    nes.runFrame()
    assert type(nes.frameCount()) is int and nes.frameCount() == 1
    assert type(nes.cycleCount()) is int and nes.cycleCount() > 0


class Counter:
    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1


def test_per_frame_replaces_and_releases_the_previous_callable():
    nes = vintara.NES()
    first, second = Counter(), Counter()
    nes.perFrame(first)
    nes.runFrame()
    gone = weakref.ref(first)
    nes.perFrame(second)
    del first
    gc.collect()
    assert gone() is None
    nes.runFrame()
    nes.runFrame()
    assert second.calls == 2


def test_per_frame_none_restores_the_do_nothing_callback():
    nes = vintara.NES()
    counter = Counter()
    nes.perFrame(counter)
    gone = weakref.ref(counter)
    nes.perFrame(None)
    del counter
    gc.collect()
    assert gone() is None
    nes.runFrame()
    assert nes.frameCount() == 1


def test_a_console_and_a_per_frame_function_that_refer_to_each_other_are_freed():
    def make():
        nes = vintara.NES()
        counter = Counter()
        nes.perFrame(lambda: (counter(), nes.getImg()))  # a cycle through the closure
        nes.runFrame()
        assert counter.calls == 1
        return weakref.ref(nes), weakref.ref(counter)

    console, held = make()
    gc.collect()
    assert console() is None and held() is None


def test_per_frame_refuses_what_cannot_be_called():
    with pytest.raises(TypeError):
        vintara.NES().perFrame(5)


def test_exception_in_per_frame_callable_reaches_run_frame_caller():
    nes = vintara.NES()

    def fail():
        raise KeyError("from the callback")

    nes.perFrame(fail)
    with pytest.raises(KeyError, match="from the callback"):
        nes.runFrame()
    assert nes.frameCount() == 1
    nes.perFrame(None)
    nes.runFrame()
    assert nes.frameCount() == 2


@pytest.fixture
def reader(rom_file):
    return vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))


@pytest.mark.parametrize("port", [-1, 2, 255, 256])
def test_set_controller_refuses_other_ports(reader, port):
    with pytest.raises(ValueError):
        reader.setController(vintara.Controller(), port)


def test_set_controller_refuses_what_is_not_a_controller(reader):
    with pytest.raises(TypeError):
        reader.setController([True] * 8, 0)
    with pytest.raises(TypeError):
        reader.setController(vintara.Controller(), 0.0)


def test_plugged_controller_outlives_its_name(rom_file):
    reader = vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))
    pad = vintara.Controller()
    pad.updateInputs([True, False, True, False, False, False, False, True])
    gone = weakref.ref(pad)
    reader.setController(pad, 1)
    del pad
    gc.collect()
    assert gone() is not None  # the console keeps it
    reader.runFrame()
    assert port_reads(reader, 1) == expected_reads([1, 0, 1, 0, 0, 0, 0, 1])
    del reader
    gc.collect()
    assert gone() is None


def test_console_holds_only_the_controllers_plugged_in_now(rom_file):
    reader = vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))
    first, second, refused = vintara.Controller(), vintara.Controller(), vintara.Controller()
    for _ in range(100):
        reader.setController(first, 0)
    with pytest.raises(ValueError):
        reader.setController(refused, 2)
    assert sys.getrefcount(first) == sys.getrefcount(second) + 1  # one reference, however often plugged
    assert sys.getrefcount(refused) == sys.getrefcount(second)
    gone = weakref.ref(first)
    reader.setController(second, 0)  # replaces the first one, which is released
    del first
    gc.collect()
    assert gone() is None


def test_paths_with_a_nul_byte_are_refused(rom_file, tmp_path):
    victim = tmp_path / "notes.txt"
    victim.write_bytes(b"keep me")
    nes = vintara.NES(str(rom_file()))
    with pytest.raises(ValueError, match="null byte"):
        nes.setSaveDir(str(victim) + "\0")
    with pytest.raises(ValueError, match="null byte"):
        vintara.NES(str(rom_file()) + "\0.txt")
    nes.saveState(1)
    assert victim.read_bytes() == b"keep me"


PRESS_CASES = [
    ([True] * 8, [1] * 8),
    ([1, 0, 0, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0, 0, 0]),
    ([0] * 8 + [1], [0] * 8),  # entries past the eighth are ignored
    ([None, 1, None, 2, 0.0, 0.5, False, True], [0, 1, 0, 1, 0, 1, 0, 1]),
]


@pytest.mark.parametrize("buttons,pressed", PRESS_CASES)
def test_update_inputs_converts_each_entry(reader, buttons, pressed):
    pad = vintara.Controller()
    reader.setController(pad, 0)
    pad.updateInputs(buttons)
    reader.runFrame()
    assert port_reads(reader, 0) == expected_reads(pressed)


def test_update_inputs_accepts_numpy_booleans(reader):
    numpy = pytest.importorskip("numpy")
    pad = vintara.Controller()
    reader.setController(pad, 0)
    pad.updateInputs(list(numpy.array([1, 0, 0, 1, 0, 0, 0, 1], dtype=bool)))
    reader.runFrame()
    assert port_reads(reader, 0) == expected_reads([1, 0, 0, 1, 0, 0, 0, 1])


@pytest.mark.parametrize("bad,error,message", [
    (tuple([True] * 8), TypeError, "incompatible function arguments"),
    ([True] * 7, IndexError, "out of range"),
    ([True] * 7 + ["x"], RuntimeError, "Unable to cast Python instance of type"),
    ([True] * 7 + [[1]], RuntimeError, "Unable to cast Python instance of type"),
])
def test_failed_update_keeps_the_previous_buttons(reader, bad, error, message):
    pad = vintara.Controller()
    reader.setController(pad, 0)
    previous = [0, 1, 0, 0, 1, 0, 0, 0]
    pad.updateInputs(previous)
    with pytest.raises(error, match=message):
        pad.updateInputs(bad)
    reader.runFrame()
    assert port_reads(reader, 0) == expected_reads(previous)
