"""Every file stagenotes reads (a notes file, the catalogue, the archive) may
be something other than a regular file: a FIFO, which would block a plain
open for ever, a link to a device that never ends, a socket or a folder. Each
is answered promptly, as a file that cannot be read is: the builder raises
the OSError, the readers answer None or the message for the user.

Every case runs in a child interpreter with a timeout, so that a read that
blocks fails the test instead of hanging the run."""
import errno
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# How each kind of special file is made at `name`, inside the current folder
# (a socket's address must be short, so the child works from that folder).
MAKE = {
    "fifo": "os.mkfifo(name)",
    "device": "os.symlink('/dev/zero', name)",
    "socket": "s = socket.socket(socket.AF_UNIX); s.bind(name)",
    "folder": "os.mkdir(name)",
}
# A socket cannot even be opened (the system answers ENXIO); the others open
# without blocking and are refused on the descriptor.
ERRNO = {"fifo": errno.EINVAL, "device": errno.EINVAL, "socket": errno.ENXIO, "folder": errno.EISDIR}

DOC = {"format": "vantiro-stagenotes", "version": 1, "template_key": "aa", "steps": {"全景": {"purpose": "記録"}}}

CHILD = """
import errno, json, logging, os, socket, sys
os.chdir(sys.argv[1])
logging.basicConfig(format="%(levelname)s %(message)s")
from vantiro.core import stagenotes as sn
os.mkdir("notes")
with open("notes/aa.json", "w", encoding="utf-8") as f:
    f.write({doc!r})
sn.DETAIL_DIR = os.path.abspath("notes")
sn.ARCHIVE_PATH = os.path.abspath("stagenotes.bin")
name = {name!r}
{make}
{frozen}
try:
    result = {call}
    print("RESULT", json.dumps(result if result is None or isinstance(result, (int, str)) else repr(result)))
except OSError as e:
    print("OSERROR", e.errno, json.dumps(os.fspath(e.filename)))
print("DEST", os.path.exists("out.bin"))
"""

MESSAGE = "資料を読み込めませんでした（再インストールしてください）"
RAISES = "the OSError naming the special file"
# (what is read, where the special file stands, the call, packaged, answer).
CASES = [
    ("notes file of a build", "notes/x.json", "sn.build_archive('out.bin', 'notes')", False, RAISES),
    ("catalogue of a build", "catalog.txt", "sn.build_archive('out.bin', 'notes', 'catalog.txt')", False, RAISES),
    ("notes file of a load", "notes/kk.json", "sn.load('kk')", False, None),
    ("notes file, memoised read", "notes/kk.json", "sn._read(os.path.abspath(name), 'kk', 0, 0)", False, None),
    ("archive of a load", "stagenotes.bin", "sn.load('aa')", True, None),
    ("archive of the problem report", "stagenotes.bin", "sn.archive_problem()", True, MESSAGE),
    ("archive of the catalogue", "stagenotes.bin", "sn.mobile_catalog()", False, None),
]


def run_case(tmp_path, name, kind, call, frozen):
    code = CHILD.format(doc=json.dumps(DOC, ensure_ascii=False), name=name, make=MAKE[kind],
                        frozen="sys.frozen = True" if frozen else "", call=call)
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    try:
        done = subprocess.run([sys.executable, "-c", code, str(tmp_path)], capture_output=True, text=True,
                              env=env, timeout=60)
    except subprocess.TimeoutExpired:
        pytest.fail(f"{call} blocked on a {kind} at {name}")
    assert done.returncode == 0, done.stderr
    return dict(line.split(" ", 1) for line in done.stdout.splitlines()), done.stderr


@pytest.mark.parametrize("kind", list(MAKE))
@pytest.mark.parametrize("what,name,call,frozen,answer", CASES, ids=[c[0] for c in CASES])
def test_special_input_is_answered_as_an_unreadable_file(tmp_path, kind, what, name, call, frozen, answer):
    out, log = run_case(tmp_path, name, kind, call, frozen)
    if answer is RAISES:
        code, filename = out["OSERROR"].split(" ", 1)
        assert int(code) == ERRNO[kind] and json.loads(filename) == name
    else:
        assert json.loads(out["RESULT"]) == answer
    # Nothing is written by a build that failed.
    assert out["DEST"] == "False"
    if name == "stagenotes.bin":
        # The archive road logs why the archive could not be used, with the
        # descriptor's verdict as the cause.
        assert log.splitlines()[0] == "ERROR 保護書庫の読み出しに失敗しました"
        assert f"[Errno {ERRNO[kind]}]" in log


@pytest.mark.parametrize("kind", list(MAKE))
def test_regular_files_beside_a_special_one_still_read(tmp_path, kind):
    """The checks refuse only what is not a regular file: the other notes of the folder load and pack."""
    out, _ = run_case(tmp_path, "notes/kk.json", kind, "sn.load('aa')['template_key']", False)
    assert json.loads(out["RESULT"]) == "aa"
    (tmp_path / "again").mkdir()
    out, _ = run_case(tmp_path / "again", "catalog.txt", kind, "sn.build_archive('out.bin', 'notes')", False)
    assert json.loads(out["RESULT"]) == 1 and out["DEST"] == "True"
