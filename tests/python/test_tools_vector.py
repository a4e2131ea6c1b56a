"""vintara_tools.env.make_vector: copies of NESEnv in this process, in worker processes and in Ray actors."""
import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.vector import AutoresetMode  # noqa: E402

from tools_helpers import DEMO_WALKER_START, DEMO_WALKER_X  # noqa: E402
from vintara_tools.env import DEFAULT_ACTIONS, DEMO_INTEGRATION, make_vector  # noqa: E402
from vintara_tools.integration import Integration, builtin  # noqa: E402

RIGHT, LEFT = DEFAULT_ACTIONS.index("Right"), DEFAULT_ACTIONS.index("Left")
# Walk right until the walker is 12 pixels on: episodes end, copies reset by themselves.
GOAL = DEMO_WALKER_START[0] + 12
ACTIONS = [(RIGHT, 0), (RIGHT, RIGHT), (RIGHT, LEFT), (RIGHT, RIGHT)] * 4


def walker_reward(before, after):
    return float(after[DEMO_WALKER_X]) - float(before[DEMO_WALKER_X])


def at_goal(ram):
    return bool(ram[DEMO_WALKER_X] >= GOAL)


def rollout(backend, mode, **options):
    """Everything a vector environment returns for a fixed run with episode ends."""
    envs = make_vector(2, backend, frameskip=2, noop_max=6, reward_fn=walker_reward, terminated_fn=at_goal,
                       autoreset_mode=mode, **options)
    try:
        assert envs.num_envs == 2 and envs.action_space.shape == (2,)
        outputs = [envs.reset(seed=11)]
        for actions in ACTIONS:
            step = envs.step(np.array(actions))
            outputs.append(step)
            done = step[2] | step[3]
            if mode == AutoresetMode.DISABLED and done.any():
                outputs.append(envs.reset(options={"reset_mask": done}))
        return outputs
    finally:
        envs.close()


def same(a, b):
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[key], b[key]) for key in a)
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape and \
            (all(same(x, y) for x, y in zip(a, b)) if a.dtype == object else np.array_equal(a, b))
    return type(a) is type(b) and a == b


def check_rollout(outputs, mode):
    observations, infos = outputs[0]
    assert observations.shape == (2, 240, 256, 3) and observations.dtype == np.uint8
    # Without rom, every copy plays the demo with its integration, whose variables are in the infos.
    names = {"frame", *Integration(builtin(DEMO_INTEGRATION)).variables}
    assert set(infos) == names | {f"_{name}" for name in names} and infos["_frame"].all()
    terminations = np.array([step[2] for step in outputs[1:] if len(step) == 5])
    assert terminations.any()  # the run crosses episode ends
    if mode == AutoresetMode.SAME_STEP:
        assert any("final_obs" in step[4] for step in outputs[1:])


@pytest.mark.parametrize("mode", [AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP, AutoresetMode.DISABLED],
                         ids=lambda mode: mode.value)
def test_worker_processes_step_like_this_process(mode):
    expected = rollout("sync", mode)
    check_rollout(expected, mode)
    assert same(rollout("local", mode), expected)


@pytest.mark.parametrize("mode", [AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP, AutoresetMode.DISABLED],
                         ids=lambda mode: mode.value)
def test_ray_actors_step_like_this_process(mode, ray_cluster, by_value):
    expected = rollout("sync", mode)
    assert same(rollout("ray", mode), expected)


def test_ray_vector_env_runs_each_copy_in_an_actor_and_forwards_calls(ray_cluster):
    envs = make_vector(2, "ray", obs_type="ram", noop_max=0, render_mode="rgb_array")
    try:
        assert len(envs._actors) == 2
        envs.reset(seed=[3, 4])
        assert envs.np_random_seed == (3, 4)
        envs.step(envs.action_space.sample())
        assert envs.get_attr("frameskip") == (1, 1)
        envs.set_attr("frameskip", [2, 3])
        _, _, _, _, info = envs.step(np.array([0, 0]))
        assert list(info["frame"]) == [3, 4]
        pictures = envs.render()
        assert len(pictures) == 2 and pictures[0].shape == (240, 256, 3)
        assert envs.call("action_buttons", 1) == (1, 1)  # action 1 is A
    finally:
        envs.close()
    assert envs.closed and envs._actors == []


@pytest.mark.parametrize("arguments,error", [
    ({"n": 0}, ValueError),
    ({"n": 2, "backend": "gpu"}, ValueError),
    ({"n": 2, "backend": "local", "address": "auto"}, ValueError),
    ({"n": 2, "backend": "sync", "rom": "missing.nes"}, FileNotFoundError),
    ({"n": 2, "backend": "local", "rom": "missing.nes"}, FileNotFoundError),
    ({"n": 2, "backend": "ray", "rom": "missing.nes"}, FileNotFoundError),
    ({"n": 2, "backend": "sync", "max_episode_steps": 0}, ValueError),
    ({"n": 2, "backend": "sync", "max_episode_steps": 2.5}, ValueError),
])
def test_make_vector_refuses_bad_arguments_before_any_copy_starts(arguments, error):
    with pytest.raises(error):
        make_vector(**arguments)


@pytest.mark.parametrize("backend", ["sync", "local"])
def test_episodes_are_truncated_after_max_episode_steps(backend):
    envs = make_vector(2, backend, obs_type="ram", noop_max=0, max_episode_steps=3)
    try:
        envs.reset(seed=0)
        truncations = [list(envs.step(np.zeros(2, dtype=np.int64))[3]) for _ in range(4)]
        # Truncated at the third step; the fourth is the automatic reset's (NEXT_STEP).
        assert truncations == [[False, False], [False, False], [True, True], [False, False]]
    finally:
        envs.close()


def test_ray_copies_must_fit_the_cluster_unless_told_how(ray_cluster):
    with pytest.raises(ValueError, match="3 copies need 3 CPUs of the Ray cluster, which has 2"):
        make_vector(3, "ray", noop_max=0)
    envs = make_vector(3, "ray", obs_type="ram", noop_max=0, actor_options={"num_cpus": 0.5})
    try:
        envs.reset(seed=0)
        observations, *_ = envs.step(np.zeros(3, dtype=np.int64))
        assert observations.shape == (3, 2048)
    finally:
        envs.close()
