"""The README's Python examples of the environments and batches run as written, on the demo."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

from tools_helpers import child_env

README = Path(__file__).resolve().parents[2] / "README.md"


def section(heading):
    """The README's text under ``heading`` (a whole heading line), up to the next
    heading of its level or above (lines in code blocks are no headings)."""
    lines = README.read_text(encoding="utf-8").splitlines(keepends=True)
    start = lines.index(heading + "\n") + 1
    level, in_code = len(heading.split()[0]), False
    for end in range(start, len(lines)):
        in_code ^= lines[end].startswith("```")
        if not in_code and re.match(rf"#{{1,{level}}} ", lines[end]):
            break
    else:
        end = len(lines)
    return "".join(lines[start:end])


def blocks(heading, language="python"):
    return re.findall(rf"^```{language}\n(.*?)^```\n", section(heading), re.M | re.S)


def run_script(tmp_path, name, source, *args):
    script = tmp_path / name
    script.write_text(source, encoding="utf-8")
    result = subprocess.run([sys.executable, str(script), *args], capture_output=True, text=True, cwd=tmp_path,
                            env=child_env(), timeout=300)
    assert result.returncode == 0, result.stderr
    return result.stdout


def pattern(sample):
    """A sample output line as a pattern: its numbers and digests may differ."""
    return re.sub(r"[0-9a-f]{12}|\d+", lambda m: "[0-9a-f]{12}" if len(m.group()) == 12 else r"\d+",
                  re.escape(sample).replace(r"\ ", " "))


def test_the_gymnasium_example_plays_one_episode_of_the_demo(tmp_path):
    pytest.importorskip("gymnasium")
    heading = "## Gymnasium environment"
    example, = blocks(heading)
    sample = re.search(r"It prints a line such as `([^`]*)`", section(heading)).group(1)
    out = run_script(tmp_path, "episode.py", example)
    assert re.fullmatch(pattern(sample) + "\n", out), (sample, out)
    returned, x = re.fullmatch(r"return (-?\d+) after \d+ frames, the walker at x (\d+)\n", out).groups()
    # Ended by the integration at x 200; the reward counts the walker's steps from where the episode began.
    assert int(x) >= 200 and int(x) - 40 <= int(returned) <= int(x)


def test_the_run_many_example_runs_its_jobs_and_prints_what_the_readme_shows(tmp_path):
    heading = "### `run_many`: a batch of jobs"
    example, = blocks(heading)
    printed, = blocks(heading, "text")
    out = run_script(tmp_path, "batch.py", example)
    lines, samples = out.splitlines(), printed.splitlines()
    assert len(lines) == len(samples) and all(re.fullmatch(pattern(s.rstrip()), line.rstrip())
                                              for s, line in zip(samples, lines)), (printed, out)


def test_the_vector_examples_run(tmp_path, request):
    pytest.importorskip("gymnasium")
    short, rollout = blocks("### Vector environments")
    out = run_script(tmp_path, "vector.py", short)
    assert re.fullmatch(r"\(8, 120, 128\) \[[\d ]+\]\n", out), out
    ray_cluster = request.getfixturevalue("ray_cluster")  # the rollout needs a Ray cluster (skips without Ray)
    (tmp_path / "rollout.py").write_text(rollout, encoding="utf-8")
    address = ray_cluster.get_runtime_context().gcs_address
    # Fewer copies than the script's 8: the test cluster has 2 CPUs. In its 1000 steps a random
    # agent's episode (half of them end within about 260 steps) ends in each copy.
    result = subprocess.run([sys.executable, "-c", f"import rollout; rollout.main({address!r}, copies=2)"],
                            capture_output=True, text=True, cwd=tmp_path, env=child_env(), timeout=300)
    assert result.returncode == 0, result.stderr
    episodes, mean = re.fullmatch(r"(\d+) episodes, mean return (-?[\d.]+)\n", result.stdout).groups()
    assert int(episodes) >= 1 and float(mean) >= 160, result.stdout  # the demo's walker reaches x 200


def test_the_integration_example_runs(tmp_path):
    example, = blocks("## Game integrations")
    out = run_script(tmp_path, "integration.py", example)
    x, variables = re.fullmatch(r"(\d+) (\{.*\})\n", out).groups()
    assert int(x) > 40 and f"'walker_x': {x}," in variables, out  # the walker went right from x 40


@pytest.mark.parametrize("heading", ["## Movies: FM2 and BK2", "## Notebooks"])
def test_the_movie_and_notebook_examples_run_on_the_demo(tmp_path, heading):
    example, = blocks(heading)
    run_script(tmp_path, "example.py", example.replace('"game.nes"', ""))
    if "Movies" in heading:
        assert (tmp_path / "run.fm2").read_text().startswith("version 3\n")


def test_the_debugging_and_cheat_examples_run_and_print_what_they_say(tmp_path):
    (watching,) = blocks("### Watches, registers, disassembly and the trace")
    out = run_script(tmp_path, "watching.py", watching)
    assert "Hit(kind='write', address=0x2006, value=0x3F, pc=0xC046, cycle=57175, frame=1)" in out
    assert "C046  8D 06 20  STA $2006\nC049  A9 00     LDA #$00\n" in out
    assert (tmp_path / "trace.log").read_text().count("\n") > 1000
    (cheating,) = blocks("### Cheats")
    out = run_script(tmp_path, "cheats.py", cheating)
    comments = re.findall(r"# (Cheat\(.*\)|\(Cheat\(.*\),\))$", cheating, re.M)
    assert len(comments) == 3 and all(comment in out for comment in comments)
