"""NESEnv's options: two players, sticky actions, max pooling, start states,
integrations, whole-number actions, and observations in integers."""
import gzip
import itertools
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import check_env  # noqa: E402

from images import CONTROLLER_READER, expected_reads, port_reads  # noqa: E402
from vintara_tools import Console  # noqa: E402
from vintara_tools.env import DEFAULT_ACTIONS, MAX_EPISODE_STEPS, NESEnv, gray_picture, shrink_picture  # noqa: E402
from vintara_tools.integration import IntegrationError, builtin  # noqa: E402


@pytest.mark.parametrize("options", [
    {"players": 2},
    {"players": 2, "actions": "multibinary", "obs_type": "grayscale", "downscale": 4},
    {"integration": builtin("VintaraDemo-Nes"), "frameskip": 2, "max_pool": True},
    {"integration": builtin("VintaraDemo-Nes"), "repeat_action_probability": 0.25, "obs_type": "grayscale"},
], ids=["pair", "multibinary-16", "integration", "sticky"])
def test_check_env_passes(options):
    env = NESEnv(noop_max=3, **options)
    try:
        check_env(env, skip_render_check=True)
    finally:
        env.close()


def reference_observation(console, previous, obs_type, k, pool):
    """The observation from the console's picture (and the picture of the frame
    before, when pooling), computed with the NumPy reference functions."""
    image = gray_picture(console.picture) if obs_type == "grayscale" else console.picture.copy()
    if pool:
        before = gray_picture(previous) if obs_type == "grayscale" else previous
        image = np.maximum(image, before)
    return shrink_picture(image, k)


@pytest.mark.parametrize("obs_type, k, pool, frameskip",
                         list(itertools.product(["rgb", "grayscale"], [1, 2, 4, 8, 16], [False, True], [1, 3])))
def test_observations_equal_the_reference_computation(obs_type, k, pool, frameskip):
    actions = [7, 3, 0, 12, 1, 4, 4, 7]
    env = NESEnv(obs_type=obs_type, downscale=k, max_pool=pool, frameskip=frameskip, noop_max=0)
    console = Console()
    try:
        obs, _ = env.reset(seed=0)
        previous = console.picture.copy()
        assert np.array_equal(obs, reference_observation(console, previous, obs_type, k, pool and False))
        for action in actions:
            obs, *_ = env.step(action)
            for _ in range(frameskip):
                previous = console.picture.copy()
                console.step(1, DEFAULT_ACTIONS[action])
            assert np.array_equal(obs, reference_observation(console, previous, obs_type, k, pool))
    finally:
        env.close()
        console.close()


def test_grayscale_is_the_rounded_luminance_of_every_console_colour():
    import vintara
    palette = vintara.NES().colorLookup().astype(np.float64)
    float_gray = np.floor(palette @ np.array([0.299, 0.587, 0.114]) + 0.5)
    assert np.array_equal(gray_picture(palette.astype(np.uint8).reshape(1, 64, 3))[0], float_gray)
    blocks = np.arange(16, dtype=np.uint8).reshape(4, 4)
    assert shrink_picture(blocks, 2).tolist() == [[3, 5], [11, 13]]  # (0+1+4+5)/4 = 2.5 -> 3


@pytest.mark.parametrize("action", [2.5, "1", True, np.float32(1), None, [1]])
def test_a_discrete_action_must_be_a_whole_number(action):
    env = NESEnv(noop_max=0)
    env.reset(seed=0)
    frame = env.console.frame_count
    with pytest.raises(TypeError):
        env.step(action)
    assert env.console.frame_count == frame
    for good in (1, np.int64(1), np.array(1)):
        env.step(good)
    with pytest.raises(ValueError):
        env.step(len(DEFAULT_ACTIONS))
    env.close()


def test_multibinary_actions_hold_zeros_and_ones():
    env = NESEnv(actions="multibinary", noop_max=0)
    env.reset(seed=0)
    env.step(np.array([1, 0, 0, 0, 0, 0, 0, 1], dtype=np.int8))
    env.step(np.array([True] + [False] * 7))
    with pytest.raises(TypeError):
        env.step(np.array([0.5] * 8))
    with pytest.raises(ValueError):
        env.step(np.array([2] + [0] * 7))
    env.close()


@pytest.mark.parametrize("actions, action", [(["-", "A", "B", "A+Right"], [3, 2]),
                                             ("multibinary", [1, 0, 0, 0, 0, 0, 0, 1] + [0, 1, 0, 0, 0, 0, 0, 0])])
def test_two_players_press_both_controllers(rom_file, actions, action):
    env = NESEnv(rom_file("reader.nes", program=CONTROLLER_READER), players=2, actions=actions, noop_max=0)
    env.reset(seed=0)
    env.step(np.array(action))
    env.step(np.array(action))
    assert port_reads(env.console.nes, 0) == expected_reads([1, 0, 0, 0, 0, 0, 0, 1])
    assert port_reads(env.console.nes, 1) == expected_reads([0, 1, 0, 0, 0, 0, 0, 0])
    env.close()


def test_sticky_actions_repeat_the_frames_before_with_their_probability():
    env = NESEnv(repeat_action_probability=1.0, noop_max=0)
    env.reset(seed=0)
    env.step(DEFAULT_ACTIONS.index("Right"))
    assert env.console.buttons == (0, 0)  # always the buttons held before: none
    env.close()
    env = NESEnv(repeat_action_probability=0.5, noop_max=0, obs_type="ram")
    right, left = DEFAULT_ACTIONS.index("Right"), DEFAULT_ACTIONS.index("Left")

    def run(seed):
        env.reset(seed=seed)
        return [env.step(right if i % 2 else left)[0].tobytes() for i in range(12)]
    assert run(4) == run(4)
    env.close()
    with pytest.raises(ValueError):
        NESEnv(repeat_action_probability=1.5)


def test_episodes_start_from_a_given_state(tmp_path):
    with Console() as console:
        console.step(50, "Right")
        state = console.snapshot()
    for source in (state, bytes(state)):
        env = NESEnv(state=source, noop_max=0)
        _, info = env.reset(seed=0)
        assert info["frame"] == 50 and env.console.buttons == (0, 0)
        env.close()
    path = tmp_path / "start.state"
    path.write_bytes(gzip.compress(bytes(state)))
    env = NESEnv(state=str(path), noop_max=2)
    assert env.reset(seed=0)[1]["frame"] >= 50
    env.close()
    (tmp_path / "other.state").write_bytes(b"\0" * 5000)
    with pytest.raises(IntegrationError, match="not a vintara state"):
        NESEnv(state=tmp_path / "other.state")


def test_an_integration_gives_reward_done_and_info(tmp_path):
    env = NESEnv(integration=builtin("VintaraDemo-Nes"), noop_max=0, frameskip=4)
    _, info = env.reset(seed=0)
    assert {"frame", "walker_x", "walker_y", "scroll"} <= set(info)
    start = info["walker_x"]
    right = DEFAULT_ACTIONS.index("Right")
    total, terminated, steps = 0.0, False, 0
    while not terminated and steps < 200:
        _, reward, terminated, _, info = env.step(right)
        total += reward
        steps += 1
    assert terminated and info["walker_x"] >= 200 and total == info["walker_x"] - start
    env.close()


def test_a_life_variable_ends_the_episode_when_it_goes_down(tmp_path):
    import json
    folder = tmp_path / "lives"
    folder.mkdir()
    (folder / "data.json").write_text(json.dumps({"info": {"lives": {"address": 0x0700, "type": "|u1"}}}))
    (folder / "scenario.json").write_text("{}")
    with Console() as console:
        console.step(30)  # the demo has cleared its RAM
        state = console.snapshot()
    env = NESEnv(integration=folder, state=state, life_variable="lives", noop_max=0)
    env.reset(seed=0)
    env.console.ram[0x700] = 3
    assert env.step(0)[2] is False
    env.console.ram[0x700] = 2
    assert env.step(0)[2] is True
    env.close()
    with pytest.raises(ValueError, match="life_variable"):
        NESEnv(life_variable="lives")


def test_gymnasium_makes_the_environment_without_importing_vintara_tools():
    script = textwrap.dedent("""
        import sys
        import gymnasium
        env = gymnasium.make("vintara/NES-v0", frameskip=2, noop_max=0)
        env.reset(seed=0)
        print(env.step(0)[4]["frame"], "vintara_tools" in sys.modules,
              gymnasium.registry["vintara/NES-v0"].max_episode_steps)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["2", "True", str(MAX_EPISODE_STEPS)]  # the hook registers the same limit


def test_without_gymnasium_the_error_names_the_extra():
    script = "import sys; sys.modules['gymnasium'] = None\nimport vintara_tools.env"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "PYTHONNOUSERSITE": "1"})
    assert result.returncode != 0 and 'pip install "vintara[gym]"' in result.stderr
