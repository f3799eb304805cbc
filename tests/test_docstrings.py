"""help() shows what each public function of the built modules does: every
public callable a module defines has a non-empty first line of documentation."""
import importlib
import inspect

import pytest

MODULES = ["vantiro.core.procedures", "vantiro.core.integrity", "vantiro.core.authenticity",
           "vantiro.core.stagenotes", "vantiro.core.framelist", "vantiro.core.framecoach",
           "vantiro.io.bookkit", "vantiro.io.printbook", "vantiro.io.gridbook", "vantiro.io.sitebook"]


def public_callables(module):
    """Callables the module itself defines under a public name, and the public
    methods and properties of its public classes."""
    for name in sorted(vars(module)):
        obj = getattr(module, name)
        if name.startswith("_") or not callable(obj) or getattr(obj, "__module__", None) != module.__name__:
            continue
        yield name, obj
        if isinstance(obj, type):
            for attr, member in vars(obj).items():
                if attr.startswith("_"):
                    continue
                target = member.fget if isinstance(member, property) else member
                if callable(target):
                    yield f"{name}.{attr}", target


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_callable_says_what_it_does(module_name):
    try:
        module = importlib.import_module(module_name)
    except ImportError:
        pytest.skip(f"{module_name} is not built")
    found = dict(public_callables(module))
    assert found, module_name
    undocumented = [name for name, obj in found.items()
                    if not (inspect.getdoc(obj) or "").strip().splitlines()[:1]
                    or not inspect.getdoc(obj).splitlines()[0].strip()]
    assert not undocumented, f"{module_name}: {undocumented}"
