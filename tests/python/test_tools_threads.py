"""make_vector(n, "threads"): copies of NESEnv stepped together by native threads (vintara_tools._native.Batch)."""
import json
import os
import threading

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
from gymnasium.vector import AutoresetMode  # noqa: E402

from tools_helpers import DEMO_WALKER_START  # noqa: E402
from vintara_tools import _native  # noqa: E402
from vintara_tools.env import DEFAULT_ACTIONS, MULTI_BINARY, make_vector  # noqa: E402
from vintara_tools.integration import builtin  # noqa: E402

MODES = [AutoresetMode.NEXT_STEP, AutoresetMode.SAME_STEP, AutoresetMode.DISABLED]
RIGHT, LEFT, A = DEFAULT_ACTIONS.index("Right"), DEFAULT_ACTIONS.index("Left"), DEFAULT_ACTIONS.index("A")
COPIES = 3


@pytest.fixture
def walker_integration(tmp_path):
    """An integration of the demo cartridge with a rule of every form: a reward
    on a change with a penalty, an absolute measurement with an operation,
    a 'done' of 'all' over two variables, multi-byte variables of every kind."""
    folder = tmp_path / "Walker-Nes"
    folder.mkdir()
    goal = DEMO_WALKER_START[0] + 10
    (folder / "data.json").write_text(json.dumps({"info": {
        "walker_x": {"address": 8, "type": "|u1"},
        "walker_x_mirror": {"address": 0x808, "type": "|i1"},
        "scroll": {"address": 4, "type": "<u2"},
        "scroll_big": {"address": 4, "type": ">i2"},
        "bcd": {"address": 8, "type": ">d2"},
        "digits": {"address": 8, "type": "<n3"},
        "native": {"address": 4, "type": "=u4"},
    }}))
    (folder / "scenario.json").write_text(json.dumps({
        "reward": {"variables": {"walker_x": {"reward": 1.0, "penalty": 0.25},
                                 "scroll": {"measurement": "absolute", "op": "greater-than", "reference": 3,
                                            "reward": 0.5}}},
        "done": {"condition": "all", "variables": {"walker_x": {"op": "greater-or-equal", "reference": goal},
                                                   "walker_x_mirror": {"op": "not-equal", "reference": 0}}},
    }))
    return str(folder)


# (options, actions of every step for every copy): each run crosses episode ends.
CASES = {
    "demo-integration-gray": (dict(integration=builtin("VintaraDemo-Nes"), obs_type="grayscale", downscale=2,
                                   frameskip=4, repeat_action_probability=0.25, noop_max=5),
                              [[RIGHT, RIGHT, A]] * 50),
    "walker-rules-rgb-pool": (dict(integration="WALKER", obs_type="rgb", frameskip=1, max_pool=True,
                                   repeat_action_probability=0.3, noop_max=3),
                              [[RIGHT, LEFT, RIGHT], [RIGHT, RIGHT, 0], [LEFT, RIGHT, RIGHT]] * 20),
    "lives-two-players-pool": (dict(integration="WALKER", life_variable="walker_x", players=2, obs_type="grayscale",
                                    downscale=4, frameskip=2, max_pool=True),
                               [[[RIGHT, A], [LEFT, 0], [RIGHT, RIGHT]], [[LEFT, 0], [RIGHT, 0], [LEFT, LEFT]]] * 8),
    "ram-multibinary": (dict(integration="WALKER", obs_type="ram", frameskip=3, actions=MULTI_BINARY,
                             repeat_action_probability=0.5, noop_max=0),
                        [[[0, 0, 0, 0, 0, 0, 0, 1], [0] * 8, [1, 0, 0, 0, 0, 0, 1, 0]],
                         [[0] * 8, [0, 0, 0, 0, 0, 0, 0, 1], [0, 0, 0, 0, 0, 0, 0, 1]]] * 8),
}


def rollout(backend, mode, options, actions, **extra):
    """Everything a vector environment returns for a fixed run, then the
    copies' random streams and pictures."""
    envs = make_vector(COPIES, backend, autoreset_mode=mode, render_mode="rgb_array", **options, **extra)
    try:
        outputs = [envs.reset(seed=11)]
        for step_actions in actions:
            step = envs.step(np.array(step_actions))
            outputs.append(step)
            done = step[2] | step[3]
            if mode == AutoresetMode.DISABLED and done.any():
                outputs.append(envs.reset(options={"reset_mask": done}))
        outputs.append(tuple(generator.bit_generator.state for generator in envs.np_random))
        outputs.append(envs.render())
        return outputs
    finally:
        envs.close()


def same(a, b):
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[key], b[key]) for key in a)
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape and \
            (all(same(x, y) for x, y in zip(a, b)) if a.dtype == object else np.array_equal(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("case", list(CASES))
@pytest.mark.parametrize("mode", MODES, ids=lambda mode: mode.value)
def test_threads_step_like_sync(mode, case, walker_integration):
    options, actions = CASES[case]
    options = {key: walker_integration if value == "WALKER" else value for key, value in options.items()}
    expected = rollout("sync", mode, options, actions)
    steps = [step for step in expected[1:-2] if len(step) == 5]
    assert any(step[2].any() for step in steps)  # the run crosses episode ends
    assert any(step[1].any() for step in steps)  # and has rewards
    if mode == AutoresetMode.SAME_STEP:
        assert any("final_obs" in step[4] for step in steps)
    # Fewer threads than copies: a thread steps several copies in a step.
    assert same(rollout("threads", mode, options, actions, num_threads=2), expected)


def test_stream_draws_as_numpy_generator_does():
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram")
    try:
        batch = envs._batch
        for seed in (0, 1, 2**63 + 12345):
            generator = np.random.Generator(np.random.PCG64(seed))
            state = generator.bit_generator.state["state"]
            batch.set_stream(1, state["state"], state["inc"])
            drawn = [batch.draw(1) for _ in range(500)]
            assert drawn == list(generator.random(500))
            assert batch.stream(1) == tuple(generator.bit_generator.state["state"].values())
    finally:
        envs.close()


def frames_of(envs):
    return [env.console.frame_count for env in envs.envs]


@pytest.mark.parametrize("actions, error, message", [
    (np.array([0, 99]), ValueError, "copy 1: action 99 is outside 0-13"),
    (np.array([0, -1]), ValueError, "copy 1: action -1 is outside 0-13"),
    (np.array([0.0, 1.0]), TypeError, "whole numbers"),
    (np.array([True, False]), TypeError, "whole numbers"),
    (np.array([0, 1, 2]), ValueError, "have shape (2,), not (3,)"),
    (np.array([[0], [1]]), ValueError, "have shape (2,), not (2, 1)"),
])
def test_bad_actions_are_refused_before_anything_runs(actions, error, message):
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram")
    try:
        envs.reset(seed=0)
        before = frames_of(envs)
        with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
            envs.step(actions)
        assert frames_of(envs) == before
        envs.step(np.array([RIGHT, LEFT]))
        assert frames_of(envs) == [frames + 1 for frames in before]
    finally:
        envs.close()


def test_a_closed_threads_env_says_so():
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram")
    envs.reset(seed=0)
    envs.close()
    with pytest.raises(ValueError, match="the vector environment is closed"):
        envs.step(np.array([0, 0]))


def test_multibinary_entries_are_zeros_and_ones():
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram", actions=MULTI_BINARY)
    try:
        envs.reset(seed=0)
        with pytest.raises(ValueError, match="copy 0: a multibinary action holds only 0s and 1s"):
            envs.step(np.array([[2, 0, 0, 0, 0, 0, 0, 0], [0] * 8]))
    finally:
        envs.close()


@pytest.mark.parametrize("options, message", [
    (dict(reward_fn=lambda before, after: 0.0), "reward_fn and terminated_fn"),
    (dict(terminated_fn=lambda ram: False), "reward_fn and terminated_fn"),
    (dict(render_mode="human"), "cannot show a window"),
    (dict(num_threads=0), "num_threads must be a whole number of 1 or more"),
])
def test_what_cannot_run_on_native_threads_is_refused(options, message):
    with pytest.raises(ValueError, match=message):
        make_vector(2, "threads", **options)


def test_unsigned_eight_byte_variables_are_refused(tmp_path):
    folder = tmp_path / "Wide-Nes"
    folder.mkdir()
    (folder / "data.json").write_text(json.dumps({"info": {"wide": {"address": 0, "type": "<u8"}}}))
    (folder / "scenario.json").write_text(json.dumps({}))
    with pytest.raises(ValueError, match="an unsigned 8-byte variable does not fit"):
        make_vector(2, "threads", integration=str(folder))


def test_num_threads_defaults_to_the_available_cores():
    envs = make_vector(2, "threads", obs_type="ram")
    try:
        assert envs.num_threads == min(2, len(os.sched_getaffinity(0)))
    finally:
        envs.close()


def test_the_copies_show_the_buttons_the_batch_pressed():
    envs = make_vector(3, "threads", obs_type="ram", noop_max=0, players=2)
    try:
        envs.reset(seed=0)
        envs.step(np.array([[RIGHT, A], [0, LEFT], [A, 0]]))
        consoles = envs.get_attr("console")
        assert [console.buttons for console in consoles] == [(128, 1), (0, 64), (1, 0)]
        assert consoles[1].snapshot().buttons == (0, 64)
    finally:
        envs.close()


def test_a_console_in_a_batch_twice_is_refused():
    envs = make_vector(1, "threads", obs_type="ram")
    try:
        nes = envs.envs[0].console.nes
        with pytest.raises(ValueError, match="console 1 is in the batch twice"):
            _native.Batch([nes, nes], [bytes(envs.envs[0]._start)] * 2, 1, [0], 1, 0.0, False, "ram", 1,
                          [], [], [], False, -1, 2)
    finally:
        envs.close()


def test_consoles_with_a_frame_function_or_a_run_thread_are_not_stepped():
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram")
    try:
        envs.reset(seed=0)
        nes = envs.envs[1].console.nes
        before = frames_of(envs)
        nes.perFrame(lambda: None)
        with pytest.raises(RuntimeError, match="console 1 of the batch has a per-frame function"):
            envs.step(np.array([0, 0]))
        assert frames_of(envs) == before
        nes.perFrame(None)
        nes.start()
        try:
            with pytest.raises(RuntimeError, match="console 1 of the batch is running on its own thread"):
                envs.step(np.array([0, 0]))
        finally:
            nes.stop()
        assert frames_of(envs)[0] == before[0]
        envs.step(np.array([0, 0]))
        assert frames_of(envs)[0] == before[0] + 1
    finally:
        envs.close()


def test_batches_on_two_python_threads_step_as_they_do_one_after_the_other():
    options, actions = CASES["demo-integration-gray"]
    expected = rollout("threads", AutoresetMode.NEXT_STEP, options, actions[:20], num_threads=2)
    results = [None, None]

    def run(index):
        results[index] = rollout("threads", AutoresetMode.NEXT_STEP, options, actions[:20], num_threads=2)

    workers = [threading.Thread(target=run, args=(index,)) for index in range(2)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert same(results[0], expected) and same(results[1], expected)


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: mode.value)
def test_threads_truncate_episodes_as_time_limit_does(mode, walker_integration):
    # sync wraps each copy in TimeLimit; the threads batch counts the steps
    # itself, and must truncate at the same steps, also after terminations.
    options, actions = CASES["walker-rules-rgb-pool"]
    options = dict(options, integration=walker_integration)
    expected = rollout("sync", mode, options, actions, max_episode_steps=19)
    steps = [step for step in expected[1:-2] if len(step) == 5]
    assert any(step[3].any() for step in steps) and any(step[2].any() for step in steps)
    assert same(rollout("threads", mode, options, actions, max_episode_steps=19, num_threads=2), expected)


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: mode.value)
def test_ray_actors_of_several_copies_step_like_sync(mode, ray_cluster, by_value):
    options, actions = CASES["demo-integration-gray"]
    expected = rollout("sync", mode, options, actions, max_episode_steps=9)
    # Three copies in actors of two: one actor of two copies, one of one.
    assert same(rollout("ray", mode, options, actions, copies_per_actor=2, actor_options={"num_cpus": 0.5},
                        max_episode_steps=9), expected)


def test_ray_actors_of_several_copies_reach_the_copies(ray_cluster):
    envs = make_vector(3, "ray", copies_per_actor=2, obs_type="ram", noop_max=0, actor_options={"num_cpus": 0.5})
    try:
        envs.reset(seed=0)
        envs.step(np.array([RIGHT, RIGHT, 0]))
        assert envs.get_attr("frameskip") == (1, 1, 1)
        envs.set_attr("noop_max", [0, 1, 2])
        assert envs.get_attr("noop_max") == (0, 1, 2)
        assert envs.call("action_buttons", RIGHT) == (128, 128, 128)
    finally:
        envs.close()


@pytest.mark.parametrize("options, message", [
    (dict(backend="sync", copies_per_actor=2), "copies_per_actor is for the Ray backend"),
    (dict(backend="ray", copies_per_actor=0), "copies_per_actor must be a whole number of 1 or more"),
    (dict(backend="local", num_threads=2), "num_threads is for the threads backend"),
])
def test_actor_sizes_belong_to_the_ray_backend(options, message):
    with pytest.raises(ValueError, match=message):
        make_vector(2, **options)


@pytest.mark.parametrize("mode", MODES, ids=lambda mode: mode.value)
def test_send_and_recv_are_a_step_in_two_halves(mode):
    options, actions = CASES["demo-integration-gray"]
    expected = rollout("threads", mode, options, actions)
    envs = make_vector(COPIES, "threads", autoreset_mode=mode, render_mode="rgb_array", **options)
    try:
        outputs = [envs.reset(seed=11)]
        for step_actions in actions:
            envs.send(np.array(step_actions))
            step = envs.recv()
            outputs.append(step)
            done = step[2] | step[3]
            if mode == AutoresetMode.DISABLED and done.any():
                outputs.append(envs.reset(options={"reset_mask": done}))
        outputs.append(tuple(generator.bit_generator.state for generator in envs.np_random))
        outputs.append(envs.render())
    finally:
        envs.close()
    assert same(outputs, expected)


def test_a_step_in_flight_keeps_the_copies_to_itself():
    envs = make_vector(2, "threads", noop_max=0, obs_type="ram")
    try:
        envs.reset(seed=0)
        with pytest.raises(ValueError, match="no step is in flight"):
            envs.recv()
        envs.send(np.array([RIGHT, LEFT]))
        for attempt in (lambda: envs.send(np.array([0, 0])), lambda: envs.step(np.array([0, 0])),
                        lambda: envs.reset(), lambda: envs.get_attr("frameskip"), lambda: envs.render()):
            with pytest.raises(ValueError, match="a step is in flight"):
                attempt()
        with pytest.raises(ValueError, match="the batch has a round in flight"):
            envs._batch.run(np.ones(2, np.uint8), np.zeros((2, 1), np.int64), np.zeros(2, np.int64))
        _, _, _, _, info = envs.recv()
        assert list(info["frame"]) == [frames for frames in frames_of(envs)]
        envs.send(np.array([0, 0]))
    finally:
        envs.close()  # with a step in flight: it ends first
    assert envs._batch is None
