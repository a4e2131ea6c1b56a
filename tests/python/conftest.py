import os
from pathlib import Path

import pytest

from images import ines


@pytest.fixture(autouse=True)
def home(tmp_path, monkeypatch):
    """Every test gets its own HOME, so nothing touches the real ~/.config."""
    path = tmp_path / "home"
    path.mkdir()
    monkeypatch.setenv("HOME", str(path))
    return path


@pytest.fixture
def rom_file(tmp_path):
    """Writes an image (given, or built by images.ines) to tmp_path/<name>."""
    def write(name="game.nes", image=None, **kwargs):
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(ines(**kwargs) if image is None else image)
        return path
    return write


@pytest.fixture
def test_rom():
    """Path of a public test ROM: skips when VINTARA_TEST_ROMS is unset, fails
    when it is set but the file is missing."""
    def find(relative):
        root = os.environ.get("VINTARA_TEST_ROMS")
        if not root:
            pytest.skip("VINTARA_TEST_ROMS is not set")
        path = Path(root) / relative
        assert path.is_file(), f"missing test ROM: {path}"
        return path
    return find


@pytest.fixture(scope="session")
def ray_cluster(tmp_path_factory):
    """A small local Ray instance (2 CPUs, no dashboard) shared by the whole
    test session; skips when Ray is not installed. Ray and its workers get a
    HOME of their own, so nothing lands in the real one."""
    ray = pytest.importorskip("ray")
    home = tmp_path_factory.mktemp("ray-home")
    saved = os.environ.get("HOME")
    os.environ["HOME"] = str(home)
    try:
        ray.init(num_cpus=2, include_dashboard=False, object_store_memory=256 << 20, logging_level="WARNING")
    finally:
        if saved is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = saved
    # Other processes of the tests (a command given the cluster's address)
    # find the token of a cluster that asks for one.
    token = home / ".ray" / "auth_token"
    saved_token = os.environ.get("RAY_AUTH_TOKEN_PATH")
    if token.is_file() and saved_token is None:
        os.environ["RAY_AUTH_TOKEN_PATH"] = str(token)
    yield ray
    ray.shutdown()
    if saved_token is None:
        os.environ.pop("RAY_AUTH_TOKEN_PATH", None)


@pytest.fixture
def by_value(request):
    """Functions of the test's module travel whole (by value) to Ray's
    workers, which cannot import the tests."""
    import cloudpickle
    cloudpickle.register_pickle_by_value(request.module)
    yield
    cloudpickle.unregister_pickle_by_value(request.module)
