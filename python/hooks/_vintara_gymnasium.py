"""Registers vintara's Gymnasium environment, ``"vintara/NES-v0"``, as soon as
a program imports Gymnasium, so that ``gymnasium.make("vintara/NES-v0")``
works without importing ``vintara_tools`` first.

Installed with vintara and imported at interpreter start by
``vintara_gymnasium.pth``: it only puts a finder on ``sys.meta_path`` that
waits for the import of ``gymnasium``, and imports nothing else until then.
"""
import sys

ENV_ID = "vintara/NES-v0"
ENTRY_POINT = "vintara_tools.env:NESEnv"
MAX_EPISODE_STEPS = 3600  # vintara_tools.env.MAX_EPISODE_STEPS


def register() -> None:
    from gymnasium.envs.registration import register as gymnasium_register, registry
    if ENV_ID not in registry:
        gymnasium_register(id=ENV_ID, entry_point=ENTRY_POINT, max_episode_steps=MAX_EPISODE_STEPS)


class _AfterGymnasium:
    """Finds nothing itself: when ``gymnasium`` is imported, it lets the other
    finders find it and registers the environment once its module has run."""

    def find_spec(self, name, path=None, target=None):
        if name != "gymnasium":
            return None
        sys.meta_path.remove(self)
        import importlib.util
        spec = importlib.util.find_spec(name)
        if spec is None or spec.loader is None or not hasattr(spec.loader, "exec_module"):
            return spec
        run_module = spec.loader.exec_module

        def run_and_register(module):
            run_module(module)
            try:
                register()
            except Exception:  # a Gymnasium without the registry: the environment is not offered
                pass

        spec.loader.exec_module = run_and_register
        return spec


def install() -> None:
    if "gymnasium" in sys.modules:
        register()
    elif not any(isinstance(finder, _AfterGymnasium) for finder in sys.meta_path):
        sys.meta_path.insert(0, _AfterGymnasium())


install()
