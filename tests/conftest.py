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
