"""Frames, counters and the per-frame callback."""
import pytest

import vintara
from images import BUSY_BOARDS, CONTROLLER_READER, busy_image
from vintara_tools import _native


@pytest.fixture(params=["blank", "cartridge"])
def nes(request, rom_file):
    if request.param == "blank":
        return vintara.NES()
    return vintara.NES(str(rom_file("reader.nes", program=CONTROLLER_READER)))


def test_new_console_counts_nothing(nes):
    assert nes.frameCount() == 0 and nes.cycleCount() == 0


def test_one_callback_per_frame(nes):
    seen = []
    nes.perFrame(lambda: seen.append(nes.frameCount()))
    nes.runFrame()
    assert nes.frameCount() == 1 and seen == [1]
    for _ in range(4):
        nes.runFrame()
    assert seen == [1, 2, 3, 4, 5]


def test_a_frame_takes_about_29780_cpu_cycles(nes):
    nes.runFrame()  # the first frame starts part-way through the picture
    for _ in range(3):
        before = nes.cycleCount()
        nes.runFrame()
        assert 29770 <= nes.cycleCount() - before <= 29790


@pytest.mark.parametrize("mapper", sorted(BUSY_BOARDS))
def test_run_frame_reaches_the_states_of_single_steps(mapper, tmp_path):
    """runFrame lets the picture and sound units fall behind the CPU and skips
    idle loops; a console that writes a trace steps instruction by
    instruction. Frame after frame both hold the same state and sound."""
    image = busy_image(mapper)
    deferred = _native.console(image, "busy.nes", str(tmp_path), True)
    stepped = _native.console(image, "busy.nes", str(tmp_path), True)
    _native.set_trace(stepped, str(tmp_path / "trace.log"))
    for frame in range(40):
        deferred.runFrame()
        stepped.runFrame()
        assert _native.state(deferred) == _native.state(stepped), f"frame {frame}"
        assert bytes(deferred.getAudio()) == bytes(stepped.getAudio()), f"frame {frame}"
    _native.set_trace(stepped, None)
    assert deferred.cpuMem()[0x11] > 30, "the NMI handler ran every frame"


def test_line_interrupts_reach_the_states_of_single_steps(tmp_path):
    """The MMC3 line-interrupt cartridge (an IRQ every 4 lines whose handler
    writes the scroll, PPUMASK and a bank): runFrame, which lets the picture
    unit fall behind the CPU, reaches the exact states of a traced console,
    which steps one instruction at a time."""
    from images import LINE_IRQ_LINES, line_irq_image
    from vintara_tools import _native

    path = tmp_path / "line_irq.nes"
    path.write_bytes(line_irq_image())
    plain, traced = vintara.NES(str(path)), vintara.NES(str(path))
    _native.set_trace(traced, "/dev/null")
    for frame in range(40):
        plain.runFrame()
        traced.runFrame()
        assert _native.state(plain) == _native.state(traced), f"frame {frame + 1}"
    assert plain.cpuMem()[0x15] >= 230 // LINE_IRQ_LINES  # the interrupts of a frame
