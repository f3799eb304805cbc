"""The archive key is a build setting: a CMake cache variable naming a key
file (by default the development key in the repository). Only configuring is
run here: the key must reach the generated header and nothing else."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
CMAKE = shutil.which("cmake", path=str(Path(sys.executable).parent)) or shutil.which("cmake")


def configure(build: Path, key_file: Path) -> subprocess.CompletedProcess:
    pybind11_dir = subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    return subprocess.run(
        [CMAKE, "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DVANTIRO_ONLY=stagenotes",
         f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11_dir}",
         f"-DVANTIRO_STAGENOTES_KEY_FILE={key_file}"],
        capture_output=True, text=True, timeout=300)


pytestmark = pytest.mark.skipif(CMAKE is None or shutil.which("ninja", path=os.environ.get("PATH", "") + os.pathsep
                                                              + str(Path(sys.executable).parent)) is None,
                                reason="cmake and ninja are needed")


def test_default_is_the_development_key():
    dev = ROOT / "src" / "core" / "stagenotes" / "archive_key.dev.hex"
    cache = (ROOT / "CMakeLists.txt").read_text()
    assert "archive_key.dev.hex" in cache and len(dev.read_text().strip()) == 64


def test_release_key_reaches_only_the_generated_header(tmp_path):
    key = "5e" * 32
    (tmp_path / "release.hex").write_text(key + "\n")
    r = configure(tmp_path / "b", tmp_path / "release.hex")
    assert r.returncode == 0, r.stderr
    header = (tmp_path / "b" / "generated" / "stagenotes" / "stagenotes_archive_key.h").read_text()
    assert f'"{key}"' in header
    assert key not in r.stdout + r.stderr
    commands = subprocess.run(["ninja", "-C", str(tmp_path / "b"), "-t", "commands"], capture_output=True,
                              text=True, env=dict(os.environ, PATH=str(Path(sys.executable).parent) + os.pathsep
                                                  + os.environ.get("PATH", ""))).stdout
    assert "stagenotes" in commands and key not in commands
    assert key not in (tmp_path / "b" / "CMakeCache.txt").read_text()


@pytest.mark.parametrize("content", ["not a key SECRETVALUE", "ab" * 33])
def test_malformed_key_file_fails_without_showing_it(tmp_path, content):
    (tmp_path / "bad.hex").write_text(content)
    r = configure(tmp_path / "b", tmp_path / "bad.hex")
    assert r.returncode != 0
    assert "must hold exactly 64 hexadecimal digits" in r.stderr
    if content:
        assert content not in r.stdout + r.stderr
