"""The vintara batch command."""
import hashlib
import json
import socket

import numpy as np
import pytest
from PIL import Image

from images import ines, reset_request_image, result_protocol_image
from tools_helpers import run_tool
from vintara_tools import Console, cli, parse_script
from vintara_tools.batch import output_stems
from vintara_tools.parallel import picture_digest
from vintara_tools.runner import run

INSTRUCTION_TESTS = ["01-basics", "10-branches", "12-jmp_jsr", "16-special"]  # each passes within 45 frames
NES15_PRESS = "30:Start,31:-"


def batch(capsys, *arguments):
    status = cli.main(["batch", *map(str, arguments)])
    out, err = capsys.readouterr()
    return status, out, err


def read_lines(folder):
    return [json.loads(line) for line in (folder / "results.jsonl").read_text().splitlines()]


@pytest.fixture
def cartridges(test_rom, tmp_path):
    """The shared instruction tests and nes15, a file that is no cartridge,
    and two cartridges of the same file name in different folders."""
    roms = [test_rom(f"cpu/instr_test-v5/{name}.nes") for name in INSTRUCTION_TESTS]
    roms.append(test_rom("programs/nes15-NTSC.nes"))
    (tmp_path / "bad.nes").write_bytes(b"GIF89a" + bytes(100))
    roms.append(tmp_path / "bad.nes")
    for folder in ("one", "two"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "game.nes").write_bytes(ines(program=bytes([0x4C, 0x00, 0x80])))
        roms.append(tmp_path / folder / "game.nes")
    return roms


def test_batch_writes_pictures_json_lines_and_the_summary(cartridges, tmp_path, capsys):
    out = tmp_path / "out"
    status, stdout, stderr = batch(capsys, *cartridges, "--frames", "60", "--out", out, "--workers", "2",
                                   "--press", NES15_PRESS)
    assert status == 2  # a cartridge could not run
    assert stderr.count("vintara: error: ") == 1 and "bad.nes is not an iNES cartridge image" in stderr
    lines = read_lines(out)
    assert [line["rom"] for line in lines] == [str(rom) for rom in cartridges]  # argument order
    tests, nes15, bad, game, game2 = lines[:4], lines[4], lines[5], lines[6], lines[7]
    for line, name in zip(tests, INSTRUCTION_TESTS):
        assert (line["status"], line["result"], line["frames"], line["board"]) == ("passed", 0, 60, "NROM")
        assert line["result_text"].split() == [name, "Passed"]
        assert line["png"] == f"{name}.png"
    assert (nes15["status"], nes15["result"], nes15["mapper"]) == ("ran", None, 0)
    assert (bad["status"], bad["png"], bad["frames"]) == ("error", None, None)
    assert "not an iNES cartridge image" in bad["error"]
    assert (game["png"], game2["png"]) == ("game.png", "game-2.png")
    for line in lines:
        if line["png"]:  # the digest is the PNG's own pixels
            pixels = np.asarray(Image.open(out / line["png"]))
            assert pixels.shape == (240, 256, 3)
            assert hashlib.sha256(pixels.tobytes()).hexdigest() == line["picture_sha256"]
            assert line["cycles"] > 60 * 29000
    assert not (out / "bad.png").exists()
    with Console(cartridges[4]) as console:  # the script reached nes15 as `vintara run` applies it
        assert picture_digest(run(console, 60, parse_script(NES15_PRESS)).picture) == nes15["picture_sha256"]
    summary = (out / "summary.txt").read_text()
    assert stdout.startswith(summary)
    rows = summary.splitlines()
    assert rows[0].split() == ["cartridge", "board", "frames", "picture", "result"]
    assert rows[1].split() == ["01-basics.nes", "NROM", "60", tests[0]["picture_sha256"][:12], "passed"]
    assert rows[6].split()[:3] == ["bad.nes", "-", "-"] and "error: " in rows[6]
    assert rows[-1] == "8 cartridges: 4 passed, 3 ran, 1 error"


def test_stop_on_result_and_the_exit_status_of_passing_tests(cartridges, tmp_path, capsys):
    out = tmp_path / "out"
    status, stdout, _ = batch(capsys, *cartridges[:4], "--frames", "400", "--out", out, "--stop-on-result")
    assert status == 0
    frames = [line["frames"] for line in read_lines(out)]
    assert all(10 < count < 60 for count in frames), frames  # each ended once it had passed
    assert "4 cartridges: 4 passed" in stdout


@pytest.mark.parametrize("status_byte,verdict,exit_status", [
    (0x00, "passed", 0),
    (0x05, "failed ($05)", 1),
    (0x80, "running ($80)", 1),
    (0x81, "needs reset ($81)", 1),
])
def test_the_result_byte_decides_the_verdict_and_the_exit_status(tmp_path, capsys, status_byte, verdict,
                                                                  exit_status):
    rom = tmp_path / "report.nes"
    rom.write_bytes(result_protocol_image(status_byte, "Failed: 6A ROR A" if status_byte else "Passed", frames=5))
    status, stdout, _ = batch(capsys, rom, "--frames", "10", "--out", tmp_path / "out")
    assert status == exit_status
    assert stdout.splitlines()[1].endswith(verdict)
    (line,) = read_lines(tmp_path / "out")
    assert line["result"] == status_byte and line["status"] == verdict.split(" (")[0]


def test_a_board_this_version_does_not_emulate_gets_its_own_verdict(tmp_path, capsys):
    supported, unsupported = tmp_path / "nrom.nes", tmp_path / "datach.nes"
    supported.write_bytes(ines(program=bytes([0x4C, 0x00, 0x80])))
    unsupported.write_bytes(ines(mapper=157))
    status, stdout, stderr = batch(capsys, supported, unsupported, "--frames", "5", "--out", tmp_path / "out")
    assert status == 2  # as for a cartridge that could not run
    assert stderr.count("\n") == 1 and "datach.nes: board not supported: mapper 157 (Bandai Datach)" in stderr
    ran, refused = read_lines(tmp_path / "out")
    assert ran["status"] == "ran"
    assert (refused["status"], refused["mapper"], refused["board"], refused["png"]) == \
        ("board not supported", 157, "Bandai Datach", None)
    assert not (tmp_path / "out" / "datach.png").exists()
    rows = stdout.splitlines()
    assert rows[2].split()[:3] == ["datach.nes", "Bandai", "Datach"] and rows[2].endswith("board not supported (mapper 157)")
    assert rows[3] == "2 cartridges: 1 ran, 1 board not supported"


def test_output_names_stay_distinct():
    assert output_stems(["a/game.nes", "b/game.nes", "game-2.nes", "c/GAME.nes", "x/"]) == \
        ["game", "game-2", "game-2-2", "GAME-3", "x"]


def test_batch_refuses_bad_arguments(tmp_path, capsys):
    for arguments in (["--out", tmp_path], ["x.nes"], ["x.nes", "--out", tmp_path, "--frames", "0"],
                      ["x.nes", "--out", tmp_path, "--workers", "0"]):
        with pytest.raises(SystemExit) as exit_info:
            cli.main(["batch", *map(str, arguments)])
        assert exit_info.value.code == 2
    (tmp_path / "file").write_text("")
    status, _, stderr = batch(capsys, "x.nes", "--out", tmp_path / "file" / "out")
    assert status == 2 and "cannot make the output folder" in stderr
    status, _, stderr = batch(capsys, "x.nes", "--out", tmp_path / "out", "--press", "5:Jump")
    assert status == 2 and "unknown button 'Jump'" in stderr


def test_batch_says_when_no_ray_cluster_answers(tmp_path):
    pytest.importorskip("ray")
    with socket.socket() as unused:  # a port on this machine where nothing listens
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
    result = run_tool("batch", "x.nes", "--out", tmp_path / "out", "--ray", f"127.0.0.1:{port}")
    assert result.returncode == 1 and result.stderr.count("\n") == 1
    assert result.stderr.startswith(f"vintara: error: cannot connect to the Ray cluster at 127.0.0.1:{port}: ")


def test_batch_on_ray_writes_what_the_local_run_writes(cartridges, tmp_path, capsys, ray_cluster):
    address = ray_cluster.get_runtime_context().gcs_address
    local, remote = tmp_path / "local", tmp_path / "ray"
    assert batch(capsys, *cartridges, "--frames", "30", "--out", local)[0] == 2
    # A command of its own connects to the running cluster by its address.
    result = run_tool("batch", *cartridges, "--frames", "30", "--out", remote, "--ray", address)
    assert result.returncode == 2, result.stderr
    assert (remote / "results.jsonl").read_text() == (local / "results.jsonl").read_text()
    assert (remote / "summary.txt").read_text() == (local / "summary.txt").read_text()
    for line in read_lines(remote):
        if line["png"]:
            assert (remote / line["png"]).read_bytes() == (local / line["png"]).read_bytes()


def test_batch_takes_folders_with_cartridges_in_any_case(tmp_path, capsys):
    games = tmp_path / "games"
    (games / "deeper" / "still").mkdir(parents=True)
    image = ines(program=bytes([0x4C, 0x00, 0x80]))
    for name in ("b.nes", "A.NES", "deeper/c.Nes", "deeper/still/d.nes"):
        (games / name).write_bytes(image)
    (games / "notes.txt").write_text("not a cartridge")
    out = tmp_path / "out"
    status, stdout, _ = batch(capsys, games, tmp_path / "games" / "b.nes", "--frames", "2", "--out", out,
                              "--workers", "1")
    assert status == 0
    roms = [line["rom"] for line in read_lines(out)]
    assert [r.replace(str(games), "") for r in roms] == ["/A.NES", "/b.nes", "/deeper/c.Nes", "/deeper/still/d.nes",
                                                        "/b.nes"]
    assert "5 cartridges: 5 ran" in stdout
    (tmp_path / "empty").mkdir()
    status, _, stderr = batch(capsys, tmp_path / "empty", "--out", out)
    assert status == 2 and "no cartridges (*.nes) in" in stderr


def test_batch_presses_reset_for_a_test_that_asks_for_it(tmp_path, capsys):
    rom = tmp_path / "needs_reset.nes"
    rom.write_bytes(reset_request_image())
    out = tmp_path / "out"
    status, stdout, _ = batch(capsys, rom, "--frames", "30", "--out", out, "--workers", "1")
    line, = read_lines(out)
    assert (status, line["status"], line["result"], line["result_text"]) == (0, "passed", 0, "reset seen")
    from vintara_tools.parallel import RESULT_NEEDS_RESET, run_job
    from vintara_tools.parallel import Job as ParallelJob
    waiting = run_job(ParallelJob(rom, frames=30))  # without press_reset it keeps asking
    assert waiting.test_status == RESULT_NEEDS_RESET and waiting.resets == 0
    pressed = run_job(ParallelJob(rom, frames=30, press_reset=True))
    assert pressed.test_status == 0 and pressed.resets == 1
    # A cartridge whose reset code shows $81 for a while yet is not pressed again.
    rom.write_bytes(reset_request_image(linger=12))
    lingering = run_job(ParallelJob(rom, frames=40, press_reset=True))
    assert lingering.test_status == 0 and lingering.resets == 1
