"""A file that a writer replaces keeps who may open it: its owner and group,
exactly its access ACL (none where it had none, also in a folder whose
default ACL a new file would inherit), its user.* attributes and its
permission bits. This holds for the files written in place (reports, hash
ledger, notes archive) and for the ledger exports (their volumes, the
workbook and its header repair). A writer that may not keep the owner or the
group refuses with PermissionError naming the file and replaces nothing; a
new file gets what open() gives. An export reads that access without
opening the earlier file, and reads a volume's again just before it moves
it into place, so that a change made while the export ran is kept (or
refused). A workbook that its writer may not read is refused before the
export: its header repair reads the saved workbook back. The files written
in place follow a link at their output as open() does: at most 40 links in
one lookup, a folder's link counted too.

The writers run as root in children (replacing_access_child.py), some of
them through setpriv with every capability dropped (uid 0 still, but it may
no longer give a file away, nor to a group it is not in); the files are read
back here with getfacl, stat and the kernel's own attribute calls."""
import errno
import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable, NamedTuple

import pytest

from replacing_access_child import DURING
from temp_names_child import EARLIER
from test_replacing_writes import IN_PLACE
from test_temporary_files import ROOT, WRITERS
from vantiro.io.printbook import _volume_path as volume_path

CHILD = Path(__file__).resolve().parent / "replacing_access_child.py"
OTHER_UID, OTHER_GID, FILE_GID = 1234, 4321, 4321
NO_RIGHTS = ["setpriv", "--clear-groups", "--inh-caps=-all", "--bounding-set=-all"]
RUNNERS = {
    "root": [],
    "no rights": NO_RIGHTS,
    "member of the group": ["setpriv", f"--groups={FILE_GID}", "--inh-caps=-all", "--bounding-set=-all"],
}

pytestmark = pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("setfacl") or not shutil.which("setpriv"),
                                reason="needs root, setfacl and setpriv")


def earlier(path, mode, owner=(0, 0)):
    path.write_bytes(EARLIER)
    os.chown(path, *owner)
    os.chmod(path, mode)


def earlier_file(mode, owner=(0, 0)):
    def prepare(folder):
        out = folder / "OUT"
        earlier(out, mode, owner)
        return out
    return prepare


def acl_file(folder):
    out = earlier_file(0o600)(folder)
    # ls shows 0660, but the group is denied: only the named user may join the owner.
    subprocess.run(["setfacl", "-m", f"u:{OTHER_UID}:rw-,g::---,m::rw-,o::---", out], check=True)
    return out


def attribute_file(folder):
    out = earlier_file(0o644)(folder)
    os.setxattr(out, "user.origin", "第1工区".encode())
    os.setxattr(out, "user.empty", b"")
    return out


def default_acl_folder(folder):
    """A plain file in a folder whose default ACL a new file would inherit."""
    out = earlier_file(0o644)(folder)
    subprocess.run(["setfacl", "-d", "-m", f"u:{OTHER_UID}:rwx,g::r-x,o::---", folder], check=True)
    return out


def new_in_default_acl_folder(folder):
    subprocess.run(["setfacl", "-d", "-m", f"u:{OTHER_UID}:rw-,g::r--,o::---", folder], check=True)
    (folder / "control").write_bytes(b"")   # what open() gives a new file there
    return folder / "OUT"


def link_chain(n, folder_link=False):
    """A chain of n links to the earlier file; with `folder_link`, reached
    through a link to the folder that holds it (one more link in the lookup)."""
    def prepare(folder):
        real = folder / "real" if folder_link else folder
        real.mkdir(exist_ok=True)
        earlier(real / "target", 0o640)
        os.symlink("target", real / "l0")
        for k in range(1, n):
            os.symlink(f"l{k - 1}", real / f"l{k}")
        if folder_link:
            os.symlink("real", folder / "dlink")
            return folder / "dlink" / f"l{n - 1}"
        return folder / f"l{n - 1}"
    return prepare


WORKBOOKS = ["gridbook", "sitebook workbook"]
# The exports that report progress while they run, so that their earlier
# files can be changed meanwhile.
WITH_PROGRESS = WORKBOOKS + ["printbook", "sitebook pdf"]


class Case(NamedTuple):
    runner: str
    prepare: Callable   # folder -> the output path
    error: Any          # the error and errno expected, or by writer: {"in place"|"workbook"|"pdf": ...}
    only: list | None = None    # the writers that run it; None: all
    during: str | None = None   # what the owner changes meanwhile (replacing_access_child.DURING)


def expected_error(case, writer):
    if not isinstance(case.error, dict):
        return case.error
    return case.error["in place" if writer in IN_PLACE else "workbook" if writer in WORKBOOKS else "pdf"]


CASES = {
    "access ACL": Case("root", acl_file, None),
    "another owner and group": Case("root", earlier_file(0o640, (OTHER_UID, OTHER_GID)), None),
    "user attributes": Case("root", attribute_file, None),
    "folder with a default ACL": Case("root", default_acl_folder, None),
    "new file, folder with a default ACL": Case("root", new_in_default_acl_folder, None),
    "39 links": Case("root", link_chain(39), None, IN_PLACE),
    "40 links": Case("root", link_chain(40), None, IN_PLACE),
    "41 links": Case("root", link_chain(41), "OSError ELOOP", IN_PLACE),
    "a folder's link and 39 links": Case("root", link_chain(39, folder_link=True), None, IN_PLACE),
    "a folder's link and 40 links": Case("root", link_chain(40, folder_link=True), "OSError ELOOP", IN_PLACE),
    "volume narrowed during the export": Case("root", earlier_file(0o644), None, WITH_PROGRESS, "narrow"),
    "group the writer is not in": Case("no rights", earlier_file(0o640, (0, FILE_GID)), "PermissionError EPERM"),
    "owner the writer is not": Case("no rights", earlier_file(0o666, (OTHER_UID, OTHER_UID)),
                                    "PermissionError EPERM"),
    # Its access is kept as it stands, but a file written in place opens it
    # for writing first, and so does the volumes' write probe.
    "own file of mode 0000": Case("no rights", earlier_file(0o000), "PermissionError EACCES"),
    # The saved workbook would take the mode, and its header repair reads it back.
    "own file of mode 0200": Case("no rights", earlier_file(0o200),
                                  {"in place": None, "workbook": "PermissionError EACCES", "pdf": None}),
    "made write-only during the export": Case("no rights", earlier_file(0o644),
                                              {"workbook": "PermissionError EACCES", "pdf": None},
                                              WITH_PROGRESS, "write only"),
    "closed during the export, with an attribute": Case("no rights", earlier_file(0o644), "PermissionError EPERM",
                                                        WITH_PROGRESS, "close with an attribute"),
    "group the writer is in": Case("member of the group", earlier_file(0o640, (0, FILE_GID)), None),
}

# The ledger exports, each with the files it writes for an output path.
EXPORTS = {
    "gridbook": lambda out: [out],
    "sitebook workbook": lambda out: [out],
    "printbook": lambda out: [Path(volume_path(str(out), k, 2)) for k in (1, 2)],
    "sitebook pdf": lambda out: [Path(volume_path(str(out), k, 2)) for k in (1, 2)],
    "printbook empty": lambda out: [out],
    "sitebook pdf empty": lambda out: [out],
}


def finals_of(writer, out):
    """The files that the writer's run on `out` replaces, each prepared as
    `out` was (for volumes: copies with everything that says who may open it)."""
    if writer not in EXPORTS or EXPORTS[writer](out) == [out]:
        return [out]
    finals = EXPORTS[writer](out)
    if os.path.lexists(out):
        for final in finals:
            subprocess.run(["cp", "-a", "--preserve=all", out, final], check=True)
        os.remove(out)
    return [Path(f) for f in finals]


def access_of(path):
    """Who may open the file: owner, group, mode, ACL as getfacl reads it, user.* attributes."""
    st = os.stat(path)
    acl = subprocess.run(["getfacl", "--omit-header", "--numeric", "--absolute-names", path], check=True,
                         capture_output=True, text=True).stdout
    attrs = {name: os.getxattr(path, name) for name in os.listxattr(path) if name.startswith("user.")}
    return st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), acl, attrs


def problems_of(writer, outcome, finals, before):
    folder, want = finals[0].parent, expected_error(CASES[outcome["case"]], writer)
    found = []
    got = outcome["error"] and f"{outcome['error']} {errno.errorcode[outcome['errno']]}"
    if got != want or (want and outcome["filename"] != str(finals[0])):
        found.append(f"error {got} ({outcome.get('text')}) naming {outcome.get('filename')}")
    for out in finals:
        written = Path(os.path.realpath(out))
        if not written.is_file():
            found.append(f"nothing written at {out.name}")
        elif want and written.read_bytes() != EARLIER:
            found.append(f"{out.name} was replaced")
        elif not want and not (written.read_bytes() != EARLIER and WRITERS[writer][0](written)):
            found.append(f"{out.name} holds the earlier content")
        elif access_of(written) != before:
            found.append(f"{out.name}: access {access_of(written)} instead of {before}")
    if any(name.endswith(".part") for name in os.listdir(folder)):
        found.append(f"left {os.listdir(folder)}")
    return found


@pytest.mark.parametrize("writer", IN_PLACE + list(EXPORTS))
def test_a_replacing_write_keeps_who_may_open_the_file(writer, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"), TMPDIR=str(tmp_path))
    report = {}
    for runner, prefix in RUNNERS.items():
        cases = [(name, case) for name, case in CASES.items()
                 if case.runner == runner and (case.only is None or writer in case.only)]
        outs, finals, before = [], [], []
        for n, (name, case) in enumerate(cases):
            folder = tmp_path / runner / str(n)
            folder.mkdir(parents=True)
            out = case.prepare(folder)
            control = folder / "control"
            if case.during:   # the access the files have once the owner changed them
                subprocess.run(["cp", "-a", "--preserve=all", out, control], check=True)
                DURING[case.during](control)
            before.append(access_of(control if control.exists() else os.path.realpath(out)))
            outs.append(out)
            finals.append(finals_of(writer, out))
        store = tmp_path / runner / "store"
        runs = json.dumps([[str(out), case.during] for out, (_, case) in zip(outs, cases)])
        done = subprocess.run(prefix + [sys.executable, str(CHILD), writer, str(store), runs],
                              capture_output=True, text=True, env=env, timeout=300)
        assert done.returncode == 0, done.stderr[-3000:]
        outcomes = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
        assert len(outcomes) == len(cases)
        for (name, _), outcome, written, was in zip(cases, outcomes, finals, before):
            outcome["case"] = name
            report[name] = problems_of(writer, outcome, written, was)
    assert {case: found for case, found in report.items() if found} == {}
