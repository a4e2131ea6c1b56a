"""Cartridge sound chips (VRC6, Sunsoft 5B, Namco 163, MMC5, VRC7): test
cartridges assembled here set up one channel each; the pitch comes out of an
FFT over two emulated seconds, the volume steps out of the swing of the
samples."""
import numpy as np
import pytest

import vintara
from images import ines
from sound_carts import PSEUDO_SQUARE, mmc5_pulse, namco163, sunsoft_5b, vrc6_pulse, vrc6_saw, vrc7
from test_audio import CPU_CLOCK, dominant_frequency, pulse_program, record_seconds, writes_then_loop


def chip_console(rom_file, mapper, writes, name="chip.nes", prg_units=8, chr_units=8):
    path = rom_file(name, mapper=mapper, prg_units=prg_units, chr_units=chr_units, program=writes_then_loop(writes))
    return vintara.NES(str(path))


def swing(x):
    """Peak to peak of the samples after the first tenth of a second."""
    x = x[4410:]
    return int(x.max()) - int(x.min())


def rms(x):
    """RMS of the samples after the first tenth of a second, about their mean."""
    x = x[4410:].astype(float)
    return float(np.sqrt(np.mean((x - x.mean()) ** 2)))


# ---------------------------------------------------------------- levels

# The chips' levels as measured on the hardware: one channel near 440 Hz, in
# dB of RMS over a console pulse at volume 15 and 50 % duty (NSFe "mixe"
# defaults; the Namco 163 boards range from 11 to 19.5 dB, the quietest here).
@pytest.mark.parametrize("mapper, writes, decibels", [
    (24, vrc6_pulse(24, 0, 253), 0.0),                     # volume 15, duty 8/16
    (26, vrc6_pulse(26, 1, 253), 0.0),
    (5, mmc5_pulse(0, 253), 0.0),                          # volume 15, duty 50 %
    (5, mmc5_pulse(1, 253), 0.0),
    (69, sunsoft_5b(127, volume=12), -1.3),
    (69, sunsoft_5b(127, volume=12, channel=2), -1.3),
    (19, namco163(0xF1B), 11.0),                           # one channel, a square of 0 and 15 at volume 15
    (85, vrc7(0, 0x122, 4, patch=PSEUDO_SQUARE), 11.0),    # volume 0
    (85, vrc7(4, 0x122, 4, patch=PSEUDO_SQUARE), 11.0),
], ids=["vrc6-pulse1", "vrc6b-pulse2", "mmc5-pulse1", "mmc5-pulse2", "5b-a-volume12", "5b-c-volume12",
        "n163-1-channel", "vrc7-pseudo-square-ch0", "vrc7-pseudo-square-ch4"])
def test_chip_level_against_a_full_volume_console_pulse(rom_file, tmp_path, mapper, writes, decibels):
    console_pulse = rms(record_seconds(vintara.NES(str(rom_file("apu.nes", program=pulse_program(0, 253)))), 1))
    if mapper == 5:
        chip = mmc5_console(tmp_path, writes)
    else:
        chip = chip_console(rom_file, mapper, writes)
    assert rms(record_seconds(chip, 1)) / console_pulse == pytest.approx(10 ** (decibels / 20), rel=0.03)


@pytest.mark.parametrize("mapper, writes", [(24, vrc6_pulse(24, 0, 253)), (69, sunsoft_5b(127, volume=12))],
                         ids=["vrc6-pulse1", "5b-a-volume12"])
def test_the_hardware_mixer_keeps_the_chips_level_and_adds_it_to_the_console(rom_file, mapper, writes):
    """A chip alone sounds the same through either mixer; with a full console
    pulse beside it, as loud against that pulse as through the linear one."""
    from vintara_tools import _native

    def recorded(program_writes, mixer, name):
        nes = chip_console(rom_file, mapper, program_writes, name=name)
        _native.set_mixer(nes, mixer)
        return record_seconds(nes, 1)

    alone = {m: recorded(writes, m, f"alone-{m}.nes") for m in ("linear", "hardware")}
    assert np.array_equal(alone["linear"], alone["hardware"]) and alone["linear"].any()
    pulse = [(0x4015, 0x01), (0x4000, 0xBF), (0x4001, 0x00), (0x4002, 253), (0x4003, 0x08)]
    console = {m: rms(recorded(pulse, m, f"pulse-{m}.nes")) for m in ("linear", "hardware")}
    assert console["hardware"] == pytest.approx(console["linear"], rel=0.01)
    both = rms(recorded(pulse + writes, "hardware", "both.nes"))
    assert both > max(console["hardware"], rms(alone["hardware"]))


# ---------------------------------------------------------------- VRC6

def n163_pitch(frequency, channels):
    return CPU_CLOCK * frequency / (15 * channels * 65536 * 16)


@pytest.mark.parametrize("mapper, writes, expected", [
    (24, vrc6_pulse(24, 0, 253), CPU_CLOCK / (16 * 254)),
    (24, vrc6_pulse(24, 1, 600), CPU_CLOCK / (16 * 601)),
    (26, vrc6_pulse(26, 0, 400), CPU_CLOCK / (16 * 401)),
    (24, vrc6_saw(24, 290), CPU_CLOCK / (14 * 291)),
    (26, vrc6_saw(26, 500), CPU_CLOCK / (14 * 501)),
    (69, sunsoft_5b(127), CPU_CLOCK / (32 * 127)),
    (69, sunsoft_5b(300, channel=2), CPU_CLOCK / (32 * 300)),
    (19, namco163(0x1000), n163_pitch(0x1000, 1)),
    (19, namco163(0x1000, channels=2), n163_pitch(0x1000, 2)),
    (19, namco163(0x1800, channels=4), n163_pitch(0x1800, 4)),
], ids=["vrc6-pulse1", "vrc6-pulse2", "vrc6b-pulse1", "vrc6-saw", "vrc6b-saw", "5b-square-a", "5b-square-c",
        "n163-1-channel", "n163-2-channels", "n163-4-channels"])
def test_channel_pitch(rom_file, mapper, writes, expected):
    x = record_seconds(chip_console(rom_file, mapper, writes), 2)
    assert dominant_frequency(x) == pytest.approx(expected, rel=0.005)


def test_n163_channel_count_lowers_the_pitch_as_the_chip_shares_its_time(rom_file):
    pitches = [dominant_frequency(record_seconds(chip_console(rom_file, 19, namco163(0x2000, channels=n)), 2))
               for n in (1, 2, 4, 8)]
    assert [pitches[0] / p for p in pitches] == pytest.approx([1, 2, 4, 8], rel=0.01)


@pytest.mark.parametrize("mapper, make, volumes, expected_ratios", [
    # Linear volumes: the swing follows the volume.
    (24, lambda v: vrc6_pulse(24, 0, 300, volume=v), (15, 10, 5, 1), (1, 10 / 15, 5 / 15, 1 / 15)),
    (19, lambda v: namco163(0x1000, volume=v), (15, 12, 6, 3), (1, 12 / 15, 6 / 15, 3 / 15)),
    # The 5B's volume is logarithmic: 3 dB a step.
    (69, lambda v: sunsoft_5b(200, volume=v), (15, 14, 12, 8), tuple(10 ** (-3 * k / 20) for k in (0, 1, 3, 7))),
], ids=["vrc6", "n163", "5b"])
def test_volume_steps(rom_file, mapper, make, volumes, expected_ratios):
    swings = [swing(record_seconds(chip_console(rom_file, mapper, make(v), name=f"v{v}.nes"), 0.5))
              for v in volumes]
    assert swings[0] > 1000
    assert [s / swings[0] for s in swings] == pytest.approx(expected_ratios, rel=0.02, abs=0.002)


def test_a_silent_chip_leaves_the_console_sound_as_it_was(rom_file):
    """A VRC6 cartridge whose chip never plays sounds like the same program
    on a board without one."""
    from test_audio import pulse_program
    program = pulse_program(0, 253)
    plain = record_seconds(vintara.NES(str(rom_file("plain.nes", program=program))), 0.5)
    chip = record_seconds(vintara.NES(str(rom_file("vrc6.nes", mapper=24, prg_units=8, chr_units=8,
                                                   program=program))), 0.5)
    assert np.array_equal(plain, chip)


def test_the_5b_envelope_sweeps_the_level(rom_file):
    """Shape $0E (down, up, down, ...) on a channel whose volume follows the
    envelope: the level keeps moving between silence and the loudest step."""
    writes = sunsoft_5b(40, volume=0x10) + [(0xC000, 11), (0xE000, 0x40), (0xC000, 12), (0xE000, 0x00),
                                            (0xC000, 13), (0xE000, 0x0E)]
    x = record_seconds(chip_console(rom_file, 69, writes), 1)
    # The envelope's period: 32 steps of 16 x 64 cycles down and as many up.
    envelope = np.abs(x - np.median(x))
    assert swing(x) > 5000
    frames = envelope[: len(envelope) // 441 * 441].reshape(-1, 441).max(axis=1)
    assert frames.min() < 0.1 * frames.max()


# ---------------------------------------------------------------- MMC5

def mmc5_console(tmp_path, writes, pcm_levels=None, name="mmc5.nes"):
    """An MMC5 cartridge (program at $E000) storing `writes`, then looping;
    with `pcm_levels` the loop writes them to $5011 in turn, a PCM square."""
    from asm import Asm
    from test_mmc5 import image, start
    a = Asm(0xE000)
    start(a)
    for address, value in writes:
        a.op("LDA #", value)
        a.op("STA a", address)
    a.label("loop")
    for level in pcm_levels or ():
        a.op("LDA #", level)
        a.op("STA a", 0x5011)
        a.op("LDX #", 40)
        a.label(f"delay{level}")
        a.op("DEX")
        a.op("BNE", f"delay{level}")
    a.op("JMP a", "loop")
    path = tmp_path / name
    path.write_bytes(image(a))
    return vintara.NES(str(path))


@pytest.mark.parametrize("channel, period", [(0, 253), (1, 400)])
def test_mmc5_pulse_pitch(tmp_path, channel, period):
    x = record_seconds(mmc5_console(tmp_path, mmc5_pulse(channel, period)), 2)
    assert dominant_frequency(x) == pytest.approx(CPU_CLOCK / (16 * (period + 1)), rel=0.005)


def test_mmc5_volume_steps_of_the_pulses_and_the_pcm(tmp_path):
    pulses = [swing(record_seconds(mmc5_console(tmp_path, mmc5_pulse(0, 300, v), name=f"p{v}.nes"), 0.5))
              for v in (15, 9, 3)]
    assert [s / pulses[0] for s in pulses] == pytest.approx([1, 9 / 15, 3 / 15], rel=0.02)
    pcm = [swing(record_seconds(mmc5_console(tmp_path, [], pcm_levels=(1, high), name=f"pcm{high}.nes"), 0.5))
           for high in (255, 128, 65)]
    assert [s / pcm[0] for s in pcm] == pytest.approx([1, 127 / 254, 64 / 254], rel=0.02)
    # The PCM's full swing is as loud as two pulses at full volume.
    assert pcm[0] == pytest.approx(2 * pulses[0], rel=0.02)


# ---------------------------------------------------------------- VRC7

VRC7_RATE = CPU_CLOCK / 36  # the synthesiser's outputs per second

def vrc7_pitch(frequency, block):
    return VRC7_RATE * frequency * 2 ** block / 2 ** 19


@pytest.mark.parametrize("channel, frequency, block", [(0, 0x1A0, 4), (5, 0x120, 3), (2, 0x1F0, 5)])
def test_vrc7_sine_pitch(rom_file, channel, frequency, block):
    x = record_seconds(chip_console(rom_file, 85, vrc7(channel, frequency, block)), 2)
    assert dominant_frequency(x) == pytest.approx(vrc7_pitch(frequency, block), rel=0.005)


def test_vrc7_volume_steps_are_3_db(rom_file):
    swings = [swing(record_seconds(chip_console(rom_file, 85, vrc7(0, 0x1A0, 4, volume=v), name=f"v{v}.nes"), 0.5))
              for v in (0, 2, 4, 8)]
    assert swings[0] > 3000
    assert [s / swings[0] for s in swings] == pytest.approx([10 ** (-3 * v / 20) for v in (0, 2, 4, 8)], rel=0.03)


def harmonics(x, pitch, count=8):
    """Relative strengths of the first `count` harmonics of `pitch`."""
    spectrum = np.abs(np.fft.rfft((x - x.mean()) * np.hanning(len(x))))
    bins = [int(round(k * pitch * len(x) / 44100)) for k in range(1, count + 1)]
    strengths = np.array([spectrum[b - 2:b + 3].max() for b in bins])
    return strengths / np.linalg.norm(strengths)


def test_vrc7_instruments_have_distinct_timbres(rom_file):
    """Each built-in instrument, held on the same note, gives its own
    spectrum of harmonics."""
    frequency, block = 0x120, 3
    pitch = vrc7_pitch(frequency, block)
    spectra = []
    for number in range(1, 16):
        x = record_seconds(chip_console(rom_file, 85, vrc7(0, frequency, block, instrument=number),
                                        name=f"i{number}.nes"), 0.3)
        assert swing(x) > 500, number
        spectra.append(harmonics(x[:8192], pitch))
    for i in range(15):
        for j in range(i):
            assert np.linalg.norm(spectra[i] - spectra[j]) > 0.05, (i + 1, j + 1)


# ---------------------------------------------------------------- states

def chip_programs():
    """One sounding program per chip (mapper, writes), plus an MMC5 one."""
    envelope = sunsoft_5b(40, volume=0x10) + [(0xC000, 11), (0xE000, 0x40), (0xC000, 12), (0xE000, 0x00),
                                              (0xC000, 13), (0xE000, 0x0E)]
    return {
        "vrc6": (24, vrc6_pulse(24, 0, 253) + vrc6_saw(24, 290)[1:]),
        "5b": (69, envelope),
        "n163": (19, namco163(0x1234, channels=3)),
        "vrc7": (85, vrc7(1, 0x1A0, 4, instrument=3)),
    }


def sound_after_load(nes, frames):
    from vintara_tools import _native
    saved = _native.state(nes)
    nes.getAudio()
    first = [nes.runFrame() or nes.getAudio() for _ in range(frames)]
    _native.load_state(nes, saved)
    again = [nes.runFrame() or nes.getAudio() for _ in range(frames)]
    return saved, first, again, _native.state(nes)


@pytest.mark.parametrize("name", ["vrc6", "5b", "n163", "vrc7", "mmc5"])
def test_a_loaded_state_plays_on_exactly_and_saves_the_same_bytes(rom_file, tmp_path, name):
    from vintara_tools import _native
    if name == "mmc5":
        nes = mmc5_console(tmp_path, mmc5_pulse(0, 300) + [(0x5015, 3)] + mmc5_pulse(1, 200)[1:],
                           pcm_levels=(20, 200))
    else:
        mapper, writes = chip_programs()[name]
        nes = chip_console(rom_file, mapper, writes)
    for _ in range(37):
        nes.runFrame()
    saved, first, again, _ = sound_after_load(nes, 40)
    assert b"".join(first) == b"".join(again)
    assert len(b"".join(first)) > 0 and len(set(b"".join(first))) > 2  # it plays
    _native.load_state(nes, saved)
    assert _native.state(nes) == saved  # save, load, save: the same bytes


# ---------------------------------------------------------------- battery

def test_namco163_battery_keeps_the_internal_ram_after_the_cartridge_ram(rom_file, home):
    """With a battery the 163's 128 bytes of internal RAM follow the 8 KB of
    cartridge RAM in the battery file, and come back with it."""
    from images import quillsim
    tag = list(range(0x31, 0x31 + 16))
    # $F800 = $40 lets the cartridge RAM be written (the data port's address guards it).
    writes = [(0xF800, 0x80 | 0x10)] + [(0x4800, value) for value in tag] + [(0xF800, 0x40), (0x6000, 0x5A)]
    path = rom_file("n163.nes", mapper=19, flags6=0x02, prg_units=8, chr_units=8, program=writes_then_loop(writes))
    nes = vintara.NES(str(path))
    nes.runFrame()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()  # writes the battery file
    data = (quillsim(home) / "n163" / "ram").read_bytes()
    assert len(data) == 8192 + 128
    assert data[0] == 0x5A and list(data[8192 + 0x10:8192 + 0x20]) == tag

    # A fresh console reads it back: the RAM shows through $4800.
    reader = [(0xF800, 0x80 | 0x10)]
    code = writes_then_loop(reader)[:-3]
    for k in range(16):
        code += bytes([0xAD, 0x00, 0x48, 0x8D, k, 0x03])  # LDA $4800; STA $0300 + k
    loop = 0x8000 + len(code)
    code += bytes([0x4C, loop & 0xFF, loop >> 8])
    image = bytearray(path.read_bytes())
    for unit in range(8):
        image[16 + unit * 16384:16 + unit * 16384 + len(code)] = code
    path.write_bytes(bytes(image))
    again = vintara.NES(str(path))
    again.runFrame()
    assert list(again.cpuMem()[0x300:0x310]) == tag and again.cpuMem()[0x6000] == 0x5A


def test_a_board_without_extra_battery_memory_keeps_the_8_kb_file(rom_file, home):
    from images import quillsim
    path = rom_file("vrc6.nes", mapper=24, flags6=0x02, prg_units=8, chr_units=8,
                    program=writes_then_loop([(0xB003, 0x80), (0x6000, 0x77)]))  # the RAM on, then written
    nes = vintara.NES(str(path))
    nes.runFrame()
    with pytest.raises(RuntimeError, match="not running"):
        nes.stop()
    data = (quillsim(home) / "vrc6" / "ram").read_bytes()
    assert len(data) == 8192 and data[0] == 0x77
