"""Hostile keys and values against every native function that walks a caller's
containers: objects whose ==, hash(), str(), iteration, int() or attribute
reads clear the caller's containers and, found through the garbage collector,
the module's own working lists and tables. Every call returns or raises, and
the interpreter survives a forced collection afterwards. For the ledger and
guidance modules the table is checked against the module's namespace: every
callable the module defines (public or shared under a leading underscore)
must have a case named after it, so that a function added later cannot go
unexercised.

Each module's cases run in a child interpreter with the debug allocator, which
fills freed memory with a pattern, so that a read of a freed object crashes
the child (a failed test) instead of passing unnoticed."""
import importlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import assert_survived, run_hostile_child
from hostile_child import MODULES, WHOLE_NAMESPACE

ROOT = Path(__file__).resolve().parent.parent


def built(module):
    try:
        importlib.import_module(module)
    except ImportError:
        return False
    return True


@pytest.mark.parametrize("group", list(MODULES))
def test_hostile_objects_never_crash(group, tmp_path):
    if not built(MODULES[group]):
        pytest.skip(f"{MODULES[group]} is not built")
    lines = assert_survived(run_hostile_child("hostile_child.py", tmp_path, group, tmp_path))
    # Every function the module defines has its cases (named by the function).
    functions = [l[9:] for l in lines if l.startswith("FUNCTION ")]
    assert bool(functions) == (group in WHOLE_NAMESPACE)
    exercised = {l[5:].split(" ", 1)[0] for l in lines if l.startswith("CASE ")}
    assert not set(functions) - exercised, f"functions without a hostile case: {sorted(set(functions) - exercised)}"


def test_rows_that_empty_the_list_holding_them():
    """A criteria row whose `get` empties every list that holds it, the module's
    own working list among them: the split still answers, from the rows it took."""
    code = """
import gc
from vantiro.core import stagenotes

class Row(dict):
    def get(self, k, d=None):
        for o in gc.get_objects():
            if type(o) is list and any(x is self for x in o):
                o.clear()
        return dict.get(self, k, d)

first, second, split = stagenotes.split_criteria([Row(basis="建築"), Row(basis="土木"), Row(basis="共通")])
gc.collect()
print([r["basis"] for r in first], [r["basis"] for r in second], split)
"""
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), PYTHONMALLOC="debug")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "['建築', '共通'] ['土木'] True"
