import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent


def run_python(code: str) -> subprocess.CompletedProcess:
    """Run `code` in a fresh interpreter with the package on the path."""
    env = dict(os.environ)
    env["PYTHONPATH"] = str(ROOT / "python") + os.pathsep + env.get("PYTHONPATH", "")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=120)


@pytest.fixture
def store(tmp_path):
    """A fresh stand-in store with the data and exports folders under tmp_path."""
    from vantiro.core import paths
    from vantiro.core.database import Database

    paths.set_dirs(data=tmp_path / "data", exports=tmp_path / "exports")
    db = Database(str(tmp_path / "store.db"))
    yield db
    db.close()


@pytest.fixture
def private_tempdir(tmp_path, monkeypatch):
    """Temporary folders of an export go where the test can see them."""
    import tempfile

    folder = tmp_path / "systmp"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder


def run_hostile_child(script: str, tmp_path, *args, malloc: str = "debug", timeout: int = 600):
    """Runs tests/<script> in a child interpreter under the debug allocator,
    so that a use after free shows as a crash there, not as a flaky result here."""
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), PYTHONMALLOC=malloc, TMPDIR=str(tmp_path))
    return subprocess.run([sys.executable, str(ROOT / "tests" / script), *map(str, args)],
                          capture_output=True, text=True, env=env, timeout=timeout)


def assert_survived(done: subprocess.CompletedProcess) -> list[str]:
    """The child ran every case it started to the end ("CASE x" then "DONE x"),
    and its last line is "SURVIVED" (after a final gc.collect()); its lines."""
    lines = done.stdout.splitlines()
    started = [l[5:] for l in lines if l.startswith("CASE ")]
    finished = {l[5:].split("\t")[0] for l in lines if l.startswith("DONE ")}
    crashed = [c for c in started if c not in finished]
    assert done.returncode == 0 and not crashed and lines[-1] == "SURVIVED", (
        f"exit {done.returncode}; crashed in {crashed}\n{done.stderr[-3000:]}")
    # Every hook of every case ran: the table is not silently cut short.
    assert len(started) == len(finished) > 0
    return lines
