"""The Windows DPAPI binding itself: the same source file the Windows build
compiles is cross-compiled with MinGW-w64 into a small test program, which
runs under Wine (its own prefix under build/)."""
import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
NATIVE = ROOT / "src" / "core" / "authenticity" / "native"
COMPILER = "x86_64-w64-mingw32-g++"
WINE = shutil.which("wine64") or shutil.which("wine")

pytestmark = pytest.mark.skipif(shutil.which(COMPILER) is None or WINE is None,
                                reason="MinGW-w64 or Wine is not installed")


@pytest.fixture(scope="module")
def program():
    out = ROOT / "build" / "dpapi-test"
    out.mkdir(parents=True, exist_ok=True)
    exe = out / "dpapi_roundtrip.exe"
    subprocess.run([COMPILER, "-std=c++17", "-O1", "-Wall", "-Wextra", "-Werror", "-static", f"-I{NATIVE}",
                    str(ROOT / "tests" / "native" / "dpapi_roundtrip.cpp"), str(NATIVE / "dpapi_win.cpp"),
                    "-o", str(exe)], check=True, capture_output=True, text=True, timeout=300)
    return exe


def test_dpapi_round_trip_under_wine(program):
    env = dict(os.environ, WINEPREFIX=str(ROOT / "build" / "wine-prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    run = subprocess.run([WINE, str(program)], capture_output=True, text=True, env=env, timeout=600)
    cases = {line.split()[1]: line.split()[0] for line in run.stdout.splitlines() if line.startswith(("ok ", "FAIL "))}
    assert cases == {"protect": "ok", "round-trip": "ok", "other-entropy-refused": "ok", "junk-refused": "ok",
                     "protect-empty": "ok", "empty-round-trip": "ok", "wipe": "ok"}, run.stdout + run.stderr
    assert run.returncode == 0
    # A refusal carries the Windows error code (never 0).
    refused = [line for line in run.stdout.splitlines() if "refused" in line]
    assert refused and all("code=0" not in line for line in refused)
