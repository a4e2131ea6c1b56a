"""vintara_tools.env.NESEnv: the Gymnasium environment."""
import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.utils.env_checker import check_env  # noqa: E402
from gymnasium.vector import AsyncVectorEnv, SyncVectorEnv  # noqa: E402

from tools_helpers import DEMO_WALKER_START, DEMO_WALKER_X  # noqa: E402
from vintara_tools import demo_path  # noqa: E402
from vintara_tools.env import DEFAULT_ACTIONS, DEMO_INTEGRATION, ENV_ID, MAX_EPISODE_STEPS, NESEnv  # noqa: E402


@pytest.mark.parametrize("options,shape", [
    ({}, (240, 256, 3)),
    ({"obs_type": "grayscale", "downscale": 2, "actions": "multibinary"}, (120, 128)),
    ({"obs_type": "ram", "frameskip": 3}, (2048,)),
])
def test_check_env_passes(options, shape, monkeypatch):
    pytest.importorskip("pygame")  # check_env also tries render_mode "human"
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    env = gymnasium.make(ENV_ID, noop_max=4, disable_env_checker=True, **options).unwrapped
    try:
        check_env(env, skip_render_check=False)
        obs, _ = env.reset(seed=0)
        assert obs.shape == shape and obs.dtype == np.uint8
    finally:
        env.close()


def test_made_by_id_with_time_limit():
    env = gymnasium.make(ENV_ID, frameskip=2, max_episode_steps=3)
    env.reset(seed=1)
    for _ in range(2):
        assert env.step(0)[3] is False
    assert env.step(0)[3] is True
    env.close()


def test_the_default_environment_plays_the_demo_with_its_integration_and_a_time_limit():
    env = gymnasium.make(ENV_ID, noop_max=0)
    assert gymnasium.registry[ENV_ID].max_episode_steps == MAX_EPISODE_STEPS  # the limit it is registered with
    assert env.unwrapped.integration.folder.endswith(DEMO_INTEGRATION)
    _, info = env.reset(seed=0)
    start = info["walker_x"]
    rewards, terminated, truncated = [], False, False
    while not (terminated or truncated):
        _, reward, terminated, truncated, info = env.step(DEFAULT_ACTIONS.index("Right+B"))
        rewards.append(reward)
    # The scenario's reward (walker_x going up) and episode end (x 200), well within the limit.
    assert terminated and not truncated and len(rewards) < MAX_EPISODE_STEPS
    assert sum(rewards) == info["walker_x"] - start and info["walker_x"] >= 200
    env.close()
    env = gymnasium.make(ENV_ID, noop_max=0, max_episode_steps=5)
    env.reset(seed=0)
    assert [env.step(0)[3] for _ in range(5)] == [False] * 4 + [True]  # standing still: truncated
    env.close()


def episode(env, seed, actions):
    obs, info = env.reset(seed=seed)
    frames, observations = [info["frame"]], [obs]
    for action in actions:
        obs, reward, terminated, truncated, info = env.step(action)
        observations.append(obs)
        frames.append(info["frame"])
    return frames, observations


def test_seeded_reset_is_reproducible():
    env = NESEnv(noop_max=30)
    actions = [3, 7, 0, 5]
    first = episode(env, 123, actions)
    env.step(4)
    second = episode(env, 123, actions)
    assert first[0] == second[0]
    assert all(np.array_equal(a, b) for a, b in zip(first[1], second[1]))
    starts = {episode(env, seed, [])[0][0] for seed in range(8)}
    assert len(starts) > 1 and all(0 <= start <= 30 for start in starts)  # seeded no-op frames vary
    env.close()


def test_step_with_frameskip_4_advances_exactly_four_frames():
    env = NESEnv(frameskip=4, noop_max=0)
    _, info = env.reset(seed=0)
    assert info["frame"] == 0
    for step in range(1, 4):
        _, _, _, _, info = env.step(0)
        assert info["frame"] == 4 * step == env.console.frame_count
    env.close()


def test_actions_rewards_and_termination_come_from_ram():
    right = DEFAULT_ACTIONS.index("Right")
    # The demo by its path: without the integration the demo gets by default.
    env = NESEnv(demo_path(), noop_max=0, reward_fn=lambda before, after: float(after[DEMO_WALKER_X]) - float(before[DEMO_WALKER_X]),
                 terminated_fn=lambda ram: ram[DEMO_WALKER_X] >= DEMO_WALKER_START[0] + 10)
    env.reset(seed=0)
    for _ in range(5):  # the demo has placed its walker and reads the controller
        env.step(0)
    rewards, terminated = [], False
    while not terminated and len(rewards) < 50:
        _, reward, terminated, _, _ = env.step(right)
        rewards.append(reward)
    assert terminated and rewards == [1.0] * 10
    env.close()


def test_multibinary_and_bad_actions():
    env = NESEnv(actions="multibinary", noop_max=0)
    env.reset(seed=0)
    assert env.action_buttons(np.array([1, 0, 0, 0, 0, 0, 0, 1])) == 0x81
    with pytest.raises(ValueError):
        env.action_buttons([1, 0])
    env.close()
    env = NESEnv(actions=["-", "A+B"], noop_max=0)
    assert env.action_space.n == 2 and env.action_buttons(1) == 3
    with pytest.raises(ValueError):
        env.action_buttons(2)
    env.close()
    for bad in ({"actions": []}, {"actions": "some"}, {"frameskip": 0}, {"downscale": 3}, {"obs_type": "pixels"},
                {"render_mode": "window"}):
        with pytest.raises(ValueError):
            NESEnv(**bad)


def make_env():
    return NESEnv(frameskip=2, noop_max=0)


@pytest.mark.parametrize("vector", [SyncVectorEnv, AsyncVectorEnv])
def test_vector_envs_with_two_copies_step(vector):
    envs = vector([make_env, make_env])
    try:
        obs, info = envs.reset(seed=7)
        assert obs.shape == (2, 240, 256, 3)
        obs, rewards, terminated, truncated, info = envs.step(np.array([0, 3]))
        assert obs.shape == (2, 240, 256, 3) and list(info["frame"]) == [2, 2]
    finally:
        envs.close()


def test_render_modes(monkeypatch):
    env = NESEnv(render_mode="rgb_array", noop_max=0)
    env.reset(seed=0)
    env.step(0)
    picture = env.render()
    assert picture.shape == (240, 256, 3) and np.array_equal(picture, env.console.picture)
    env.close()
    pytest.importorskip("pygame")
    monkeypatch.setenv("SDL_VIDEODRIVER", "dummy")
    env = NESEnv(render_mode="human", noop_max=0)
    env.reset(seed=0)
    env.step(0)
    assert env.render() is None
    env.close()
