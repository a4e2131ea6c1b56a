"""The sound path of Console and `vintara run --wav`, on a console whose getAudio is simulated.

The real getAudio is tested in test_tools_cli.py and test_tools_console.py
once sound has landed; this checks the collecting and writing around it now.
"""
import wave

import numpy as np
import pytest

from vintara_tools import Console, _native, cli

SAMPLES_PER_FRAME = 735  # about 44100 / 60


class SoundingNES:
    """A real console whose getAudio follows the module's contract: a block of
    1024 samples is published at each 1024th sample (the first, at sample 0,
    is all zeros), only the newest is handed out, and each only once. Block k
    holds the sample value k."""

    def __init__(self, nes):
        self._nes = nes
        self._frames = 0
        self._taken = 0

    def __getattr__(self, name):
        return getattr(self._nes, name)

    def runFrame(self):
        self._nes.runFrame()
        self._frames += 1

    def published(self):
        return 1 + self._frames * SAMPLES_PER_FRAME // 1024 if self._frames else 0

    def getAudio(self):
        newest = self.published()
        if self._taken == newest:
            return b""
        self._taken = newest
        return np.full(1024, newest - 1, "<i2").tobytes()


@pytest.fixture
def sounding(monkeypatch):
    build = _native.console  # where every console of the tools is built
    monkeypatch.setattr(_native, "console", lambda *args: SoundingNES(build(*args)))


def test_console_keeps_every_block_but_the_leading_empty_one(sounding):
    with Console(record_audio=True) as console:
        assert console.sound_available
        console.step(50)
        blocks = console.nes.published()
        audio = np.frombuffer(console.take_audio(), "<i2").reshape(-1, 1024)
        assert [int(block[0]) for block in audio] == list(range(1, blocks))
        assert console.take_audio() == b""


def test_run_writes_the_wav(sounding, tmp_path, capsys):
    wav = tmp_path / "sound.wav"
    assert cli.main(["run", "--frames", "30", "--wav", str(wav)]) == 0
    assert "no sound" not in capsys.readouterr().err
    with wave.open(str(wav)) as sound:
        assert (sound.getframerate(), sound.getnchannels(), sound.getsampwidth()) == (44100, 1, 2)
        samples = np.frombuffer(sound.readframes(sound.getnframes()), "<i2")
    assert len(samples) == 1024 * (30 * SAMPLES_PER_FRAME // 1024)
    assert samples[0] == 1 and samples[-1] == 30 * SAMPLES_PER_FRAME // 1024
