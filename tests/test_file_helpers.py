"""The shared way of opening files: inputs are regular files read up to a
bound without blocking; temporary files are made afresh, never through
whatever was planted at their name."""
import errno
import os

import pytest

from conftest import run_python

READ = """
import errno, sys
from vantiro import _toolkit_probe as probe
try:
    probe.read_file({path!r}, 1 << 16, {follow})
    print("read")
except OSError as e:
    print(type(e).__name__, errno.errorcode.get(e.errno), e.filename == {path!r})
"""


def _plant(kind, at, tmp_path):
    if kind == "fifo":
        os.mkfifo(at)
    elif kind == "link to /dev/zero":
        os.symlink("/dev/zero", at)
    elif kind == "folder":
        os.mkdir(at)
    elif kind == "link to a file":
        target = tmp_path / "target"
        target.write_bytes(b"key")
        os.symlink(target, at)
    else:
        raise AssertionError(kind)


@pytest.mark.parametrize(
    "kind, follow, expected",
    [
        ("fifo", True, "OSError EINVAL True"),
        ("link to /dev/zero", True, "OSError EINVAL True"),
        ("folder", True, "IsADirectoryError EISDIR True"),
        ("link to a file", True, "read"),
        ("link to a file", False, "OSError ELOOP True"),
        ("fifo", False, "OSError EINVAL True"),
    ],
)
def test_a_special_input_is_refused_at_once(tmp_path, kind, follow, expected):
    path = str(tmp_path / "input")
    _plant(kind, path, tmp_path)
    # A child: a blocked open or an endless read shows as a timeout, not a hung run.
    done = run_python(READ.format(path=path, follow=follow))
    assert done.stdout.strip() == expected, done.stderr


def test_a_read_stops_at_its_cap(tmp_path):
    from vantiro import _toolkit_probe as probe

    path = tmp_path / "big"
    path.write_bytes(b"x" * 100_000)
    assert probe.read_file(str(path), 70_000) == b"x" * 70_000
    assert probe.read_file(path, 1 << 20) == b"x" * 100_000
    with pytest.raises(FileNotFoundError):
        probe.read_file(str(tmp_path / "missing"), 10)


@pytest.mark.parametrize("kind", ["fifo", "link to a file", "link to a missing file", "stale file"])
def test_a_temporary_name_is_made_afresh(tmp_path, kind):
    temp = tmp_path / "out.part"
    victim = tmp_path / "victim"
    victim.write_bytes(b"untouched")
    if kind == "fifo":
        os.mkfifo(temp)
    elif kind == "link to a file":
        os.symlink(victim, temp)
    elif kind == "link to a missing file":
        os.symlink(tmp_path / "nowhere", temp)
    else:
        temp.write_bytes(b"stale content that is longer")
    done = run_python(
        f"from vantiro import _toolkit_probe as p; p.write_fresh({str(temp)!r}, b'new')"
    )
    assert done.returncode == 0, done.stderr
    assert not temp.is_symlink() and temp.read_bytes() == b"new"
    assert victim.read_bytes() == b"untouched"
    assert not (tmp_path / "nowhere").exists()


def test_a_folder_at_a_temporary_name_is_an_error(tmp_path):
    from vantiro import _toolkit_probe as probe

    temp = tmp_path / "out.part"
    temp.mkdir()
    (temp / "inside").write_bytes(b"kept")
    with pytest.raises(IsADirectoryError) as raised:
        probe.write_fresh(str(temp), b"new")
    assert raised.value.errno == errno.EISDIR and raised.value.filename == str(temp)
    assert (temp / "inside").read_bytes() == b"kept"
