"""Sound through getAudio: blocks, pitch of the channels, levels, threads."""
import threading
import time
import wave

import numpy as np
import pytest

import vintara
from images import ines
from vintara_tools import _native

SAMPLE_RATE = 44100
BLOCK_BYTES = 2048
CPU_CLOCK = 1789773


def writes_then_loop(writes):
    """A program that stores each (address, value) pair, then loops forever."""
    code = b"".join(bytes([0xA9, value, 0x8D, address & 0xFF, address >> 8]) for address, value in writes)
    loop = 0x8000 + len(code)
    return code + bytes([0x4C, loop & 0xFF, loop >> 8])


def pulse_program(channel, period):
    base = 0x4000 + 4 * channel
    return writes_then_loop([
        (0x4015, 1 << channel),
        (base, 0xBF),            # duty 50 %, length halt, constant volume 15
        (base + 1, 0x00),        # no sweep
        (base + 2, period & 0xFF),
        (base + 3, 0x08 | period >> 8),  # length index 1
    ])


def triangle_program(period):
    return writes_then_loop([
        (0x4015, 0x04),
        (0x4008, 0xFF),          # linear counter held at 127
        (0x400A, period & 0xFF),
        (0x400B, 0x08 | period >> 8),
    ])


NOISE = writes_then_loop([(0x4015, 0x08), (0x400C, 0x3F), (0x400E, 0x04), (0x400F, 0x08)])

# Every channel set up and sounding, but $4015 never written: nothing is
# enabled, and the DMC's level stays at the centre.
NOTHING_ENABLED = writes_then_loop([
    (0x4000, 0xBF), (0x4002, 0xFD), (0x4003, 0x08),
    (0x4008, 0xFF), (0x400A, 0x7E), (0x400B, 0x08),
    (0x400C, 0x3F), (0x400F, 0x08),
    (0x4010, 0x4F), (0x4011, 64), (0x4013, 0x0F),
])

# The DMC loops a 241-byte sample at $C000, 8 one-bytes then 8 zero-bytes.
DMC = writes_then_loop([(0x4010, 0x4F), (0x4011, 64), (0x4012, 0x00), (0x4013, 0x0F), (0x4015, 0x10)])

# Enables the DMC and writes a rising X to $4011 over and over: the level,
# and so every block, keeps changing.
DIRECT_LOAD_RAMP = bytes([
    0xA9, 0x10, 0x8D, 0x15, 0x40,  # $8000 LDA #$10; STA $4015
    0xE8,                          # $8005 INX
    0x8E, 0x11, 0x40,              #       STX $4011
    0x4C, 0x05, 0x80,              #       JMP $8005
])

# Raw samples written to $4011, as PCM players do, with $4015 never
# written: a slow saw wave (the level steps every 256 loops).
PCM_WITHOUT_DMC = bytes([
    0xE8,                          # $8000 INX
    0xD0, 0xFD,                    #       BNE $8000
    0xC8,                          #       INY
    0x8C, 0x11, 0x40,              #       STY $4011
    0x4C, 0x00, 0x80,              #       JMP $8000
])


def console(rom_file, program, name="sound.nes"):
    return vintara.NES(str(rom_file(name, program=program)))


def dmc_console(rom_file):
    image = bytearray(ines(prg_units=2, program=DMC))
    sample = (b"\xff" * 8 + b"\x00" * 8) * 16
    image[16 + 0x4000:16 + 0x4000 + len(sample)] = sample  # $C000
    return vintara.NES(str(rom_file("dmc.nes", image=bytes(image))))


def record(nes, frames):
    """Runs frames, taking a block after each (fewer than one block
    completes per frame, so none is lost); returns the blocks."""
    blocks = []
    for _ in range(frames):
        nes.runFrame()
        block = nes.getAudio()
        if block:
            blocks.append(block)
    return blocks


def samples(blocks):
    return np.frombuffer(b"".join(blocks), dtype=np.int16)


def record_seconds(nes, seconds):
    """About `seconds` of emulated sound, without the zero block at the start."""
    blocks = record(nes, int(seconds * 60.1) + 2)
    assert blocks[0] == bytes(BLOCK_BYTES)
    return samples(blocks[1:])


def dominant_frequency(x):
    spectrum = np.abs(np.fft.rfft((x - x.mean()) * np.hanning(len(x))))
    spectrum[0] = 0
    return np.argmax(spectrum) * SAMPLE_RATE / len(x)


@pytest.mark.parametrize("program, expected", [
    (pulse_program(0, 253), CPU_CLOCK / (16 * 254)),    # about 440 Hz
    (pulse_program(0, 100), CPU_CLOCK / (16 * 101)),
    (pulse_program(1, 400), CPU_CLOCK / (16 * 401)),
    (triangle_program(126), CPU_CLOCK / (32 * 127)),    # about 440 Hz
    (triangle_program(400), CPU_CLOCK / (32 * 401)),
    (triangle_program(60), CPU_CLOCK / (32 * 61)),
], ids=["pulse1-253", "pulse1-100", "pulse2-400", "triangle-126", "triangle-400", "triangle-60"])
def test_channel_pitch(rom_file, program, expected):
    x = record_seconds(console(rom_file, program), 2)
    assert len(x) >= 2 * SAMPLE_RATE
    assert dominant_frequency(x) == pytest.approx(expected, rel=0.005)


def test_nothing_enabled_is_silence(rom_file):
    x = record_seconds(console(rom_file, NOTHING_ENABLED), 1)
    assert len(x) > 40000 and not x.any()


def test_raw_samples_written_to_4011_are_heard_with_the_dmc_off(rom_file):
    x = record_seconds(console(rom_file, PCM_WITHOUT_DMC), 1)
    levels = np.unique(x)
    assert len(levels) > 100  # every 7-bit level of the saw
    assert levels.min() == -14050 and levels.max() == 13830  # levels 0 and 127


def test_noise_switches_between_silence_and_its_volume(rom_file):
    x = record_seconds(console(rom_file, NOISE), 1)
    full = round(15 * 0.00494 * 32767)  # volume 15 in the mix
    assert set(np.unique(x)) <= {0, full - 1, full, full + 1}
    assert 0.2 < np.mean(x != 0) < 0.8


def test_dmc_plays_its_sample_within_the_level_range(rom_file):
    x = record_seconds(dmc_console(rom_file), 1)
    assert x.min() >= -14050 and x.max() <= 13830  # levels 0 to 127
    assert x.max() - x.min() > 5000
    assert len(np.unique(x)) > 20


def test_blocks_are_handed_out_once_starting_with_a_zero_block(rom_file):
    nes = console(rom_file, pulse_program(0, 253))
    assert nes.getAudio() == b""
    nes.runFrame()
    first = nes.getAudio()
    assert type(first) is bytes and first == bytes(BLOCK_BYTES)
    assert nes.getAudio() == b""
    while not (block := nes.getAudio()):
        nes.runFrame()
    assert len(block) == BLOCK_BYTES and np.frombuffer(block, dtype=np.int16).any()
    assert nes.getAudio() == b""


def test_an_untaken_block_is_replaced_by_the_newest(rom_file):
    reference = record(console(rom_file, DIRECT_LOAD_RAMP, "a.nes"), 12)
    nes = console(rom_file, DIRECT_LOAD_RAMP, "b.nes")
    for _ in range(12):
        nes.runFrame()
    assert len(reference) >= 8 and len(set(reference)) == len(reference)
    assert nes.getAudio() == reference[-1]
    assert nes.getAudio() == b""


def test_get_audio_from_another_thread_while_frames_run(rom_file):
    frames = 200
    reference = record(console(rom_file, DIRECT_LOAD_RAMP, "a.nes"), frames)
    nes = console(rom_file, DIRECT_LOAD_RAMP, "b.nes")
    def run():
        for _ in range(frames):
            nes.runFrame()  # holds the interpreter lock for the whole frame
            time.sleep(0)  # lets the taking thread in between frames, however fast they are

    runner = threading.Thread(target=run)
    taken = []
    runner.start()
    while runner.is_alive():
        block = nes.getAudio()
        if block:
            taken.append(block)
    runner.join()
    taken.append(nes.getAudio())
    taken = [b for b in taken if b]
    # Every block taken is one the console made, whole, in order.
    positions = [reference.index(b) for b in taken]
    assert positions == sorted(set(positions))
    assert len(taken) > 10


def test_get_audio_while_the_console_runs_on_its_own_thread(rom_file):
    # The run thread steps without the interpreter lock: this loop really
    # takes blocks while they are being made.
    reference = record(console(rom_file, DIRECT_LOAD_RAMP, "a.nes"), 300)
    nes = console(rom_file, DIRECT_LOAD_RAMP, "b.nes")
    taken = []
    nes.start()
    try:
        end = time.monotonic() + 2
        while time.monotonic() < end:
            block = nes.getAudio()
            if block:
                taken.append(block)
    finally:
        nes.stop()
    assert nes.frameCount() < 300
    positions = [reference.index(b) for b in taken]
    assert positions == sorted(set(positions))
    assert len(taken) > 10


def test_blocks_make_a_wav_file(rom_file, tmp_path):
    blocks = record(console(rom_file, triangle_program(126)), 30)
    path = tmp_path / "sound.wav"
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(SAMPLE_RATE)
        out.writeframes(b"".join(blocks))
    with wave.open(str(path), "rb") as back:
        assert back.getnframes() == 1024 * len(blocks)
        assert back.readframes(back.getnframes()) == b"".join(blocks)


def test_game_music_plays_within_the_mixer_range(test_rom):
    nes = vintara.NES(str(test_rom("programs/smwstomp.nes")))
    x = record_seconds(nes, 3)
    assert x.min() >= -25700 and x.max() <= 27900
    assert x.std() > 500 and len(np.unique(x)) > 50
    silent_blocks = sum(not block.any() for block in x.reshape(-1, 1024))
    assert silent_blocks < len(x) // 1024 // 2


def test_sound_after_loading_a_state_repeats_exactly(rom_file):
    nes = console(rom_file, DIRECT_LOAD_RAMP)
    for _ in range(7):
        nes.runFrame()
    nes.saveState(1)
    nes.getAudio()  # whatever waits from before the save
    first = record(nes, 40)
    assert nes.loadState(1) is True
    nes.getAudio()
    second = record(nes, 40)
    assert len(first) >= 25 and second == first


# ---------------------------------------------------------------- the hardware mixer

def two_pulses(volume=15):
    """Both pulses at the same period and 50 % duty, constant volume."""
    writes = [(0x4015, 0x03)]
    for base in (0x4000, 0x4004):
        writes += [(base, 0xB0 | volume), (base + 1, 0x00), (base + 2, 0xFD), (base + 3, 0x08)]
    return writes_then_loop(writes)


def swing(rom_file, program, mixer, name="sound.nes"):
    nes = console(rom_file, program, name)
    _native.set_mixer(nes, mixer)
    x = record_seconds(nes, 0.5)
    return int(x.max()) - int(x.min())


def test_the_mixer_is_linear_until_set_and_refuses_other_names(rom_file):
    nes = console(rom_file, two_pulses())
    assert _native.mixer(nes) == "linear"
    for bad in ("Hardware", "", "nonlinear"):
        with pytest.raises(ValueError, match='"linear", "hardware"'):
            _native.set_mixer(nes, bad)
        assert _native.mixer(nes) == "linear"
    _native.set_mixer(nes, "hardware")
    state = _native.state(nes)
    _native.set_mixer(nes, "linear")
    _native.load_state(nes, state)  # a setting, not part of the state
    assert _native.mixer(nes) == "linear"
    _native.set_mixer(nes, "hardware")
    _native.press_reset(nes)
    assert _native.mixer(nes) == "hardware"


def test_two_full_pulses_are_less_than_twice_one_only_in_the_hardware_mixer(rom_file):
    one = {m: swing(rom_file, pulse_program(0, 0xFD), m, "one.nes") for m in ("linear", "hardware")}
    two = {m: swing(rom_file, two_pulses(), m, "two.nes") for m in ("linear", "hardware")}
    assert abs(one["hardware"] - one["linear"]) <= 2  # a full pulse as loud in both
    assert abs(two["linear"] - 2 * one["linear"]) <= 2
    assert two["hardware"] / one["hardware"] == pytest.approx(0.25848 / 0.14938, abs=0.01)


@pytest.mark.parametrize("mixer", ["linear", "hardware"])
def test_the_dmc_level_holds_the_triangle_down_only_in_the_hardware_mixer(rom_file, mixer):
    program = {level: writes_then_loop([(0x4011, level), (0x4015, 0x04), (0x4008, 0xFF), (0x400A, 0x7E),
                                        (0x400B, 0x08)]) for level in (0, 127)}
    swings = [swing(rom_file, program[level], mixer, f"tri{level}.nes") for level in (0, 127)]
    if mixer == "linear":
        assert abs(swings[0] - swings[1]) <= 2
    else:
        assert swings[0] > 2 * swings[1]


@pytest.mark.parametrize("mixer", ["linear", "hardware"])
def test_nothing_enabled_is_silence_with_either_mixer(rom_file, mixer):
    nes = console(rom_file, NOTHING_ENABLED)
    _native.set_mixer(nes, mixer)
    assert not record_seconds(nes, 0.3).any()
