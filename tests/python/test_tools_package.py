"""What the wheel ships besides the module: the type stub and py.typed."""
import ast
import re
from importlib import resources
from pathlib import Path

import pytest

import vintara


def stub_methods():
    stub = Path(vintara.__file__).with_name("vintara.pyi")
    assert stub.is_file()
    tree = ast.parse(stub.read_text())
    classes = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            methods = {}
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    arguments = item.args.posonlyargs + item.args.args
                    methods.setdefault(item.name, []).append(len(arguments) - 1)  # without self
            classes[node.name] = methods
    return classes


@pytest.mark.parametrize("name", ["NES", "Controller"])
def test_stub_matches_the_module(name):
    methods = stub_methods()[name]
    cls = getattr(vintara, name)
    assert set(methods) - {"__init__"} == {n for n in dir(cls) if not n.startswith("_")}
    for method, counts in methods.items():
        doc = getattr(cls, method).__doc__
        signatures = re.findall(rf"{method}\(self: vintara\.\w+(.*?)\) ->", doc)
        assert sorted(counts) == sorted(s.count("arg") for s in signatures), method


def test_tools_package_is_typed():
    assert resources.files("vintara_tools").joinpath("py.typed").is_file()
