"""A temporary file that will replace a private file is private from its
creation: another user who opens every new file in the folder the moment it
appears opens none of them, whatever the writer (the files written in place,
the ledger exports with their volumes and the workbook's header repair), also
where the earlier file carries user.* attributes or the folder's default ACL
would let that user read a new file.

The writers run as root in a child (replacing_access_child.py), rewriting the
same outputs again and again; the spy is a forked process that has become
`nobody` and watches the folder with inotify."""
import ctypes
import json
import os
import pwd
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

from temp_names_child import EARLIER
from test_replacing_access import CHILD, EXPORTS
from test_replacing_writes import IN_PLACE
from test_temporary_files import ROOT

ROUNDS = 8
IN_CREATE = 0x100
NOBODY = pwd.getpwnam("nobody")

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setfacl"), reason="needs root and setfacl")


def plain(folder):
    pass


def with_attributes(folder):
    for path in folder.iterdir():
        for k in range(5):
            os.setxattr(path, f"user.tag{k}", f"第{k}工区".encode())


def default_acl_for_the_spy(folder):
    subprocess.run(["setfacl", "-d", "-m", f"u:{NOBODY.pw_uid}:r--", folder], check=True)


# case -> what is done to the folder of earlier 0600 outputs before the rewrites
CASES = {"0600 files": plain, "0600 files with user attributes": with_attributes,
         "a default ACL that grants the spy": default_acl_for_the_spy}


def spy_on(folder):
    """Forks a process that becomes `nobody` and opens every file created in
    `folder` until a file named STOP appears; returns its pid and the pipe
    from which its JSON report ({"created": n, "opened": [names]}) is read."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(os.O_CLOEXEC)
    assert watch >= 0 and libc.inotify_add_watch(watch, os.fsencode(folder), IN_CREATE) >= 0
    report_r, report_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(report_r)
            os.setgroups([])
            os.setresgid(NOBODY.pw_gid, NOBODY.pw_gid, NOBODY.pw_gid)
            os.setresuid(NOBODY.pw_uid, NOBODY.pw_uid, NOBODY.pw_uid)
            created, opened = 0, []
            while True:
                events = os.read(watch, 65536)
                at = 0
                while at < len(events):
                    _, _, _, length = struct.unpack_from("iIII", events, at)
                    name = events[at + 16:at + 16 + length].rstrip(b"\0")
                    at += 16 + length
                    if name == b"STOP":
                        os.write(report_w, json.dumps({"created": created, "opened": opened}).encode())
                        os._exit(0)
                    created += 1
                    try:
                        os.close(os.open(os.path.join(os.fsencode(folder), name), os.O_RDONLY | os.O_NONBLOCK))
                        opened.append(os.fsdecode(name))
                    except OSError:
                        pass
        finally:
            os._exit(1)
    os.close(watch)
    os.close(report_w)
    return pid, report_r


def finish_spy(folder, pid, report_r):
    (folder / "STOP").write_bytes(b"")
    with os.fdopen(report_r) as report:
        text = report.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    return json.loads(text)


@pytest.fixture
def public_folder():
    """A folder that `nobody` may enter and watch (pytest's own are private)."""
    folder = Path(subprocess.run(["mktemp", "-d", "/tmp/vantiro-spy.XXXXXX"], check=True, capture_output=True,
                                 text=True).stdout.strip())
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


@pytest.mark.parametrize("writer", IN_PLACE + list(EXPORTS))
def test_nobody_else_opens_a_temporary_file(writer, tmp_path, public_folder):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), TMPDIR=str(tmp_path))
    report = {}
    for n, (case, prepare) in enumerate(CASES.items()):
        folder = public_folder / str(n)
        folder.mkdir(mode=0o755)
        out = folder / "OUT"
        finals = EXPORTS[writer](out) if writer in EXPORTS else [out]
        for final in finals:
            Path(final).write_bytes(EARLIER)
            os.chmod(final, 0o600)
        prepare(folder)
        spy = spy_on(folder)
        try:
            done = subprocess.run([sys.executable, str(CHILD), writer, str(tmp_path / str(n)),
                                   json.dumps([[str(out), None]] * ROUNDS)],
                                  capture_output=True, text=True, env=env, timeout=300)
        finally:
            seen = finish_spy(folder, *spy)
        assert done.returncode == 0, done.stderr[-3000:]
        errors = [json.loads(line)["error"] for line in done.stdout.splitlines() if line.startswith("{")]
        assert errors == [None] * ROUNDS, done.stdout
        # The spy saw the writes (inotify merges a repeated event still unread,
        # so a part name that stays the same may count once for several).
        assert seen["created"] > 0
        report[case] = seen["opened"]
    assert {case: opened for case, opened in report.items() if opened} == {}
