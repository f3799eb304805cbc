"""The files written in place (the verification reports, the hash ledger, the
notes archive) are replaced as an in-place write would change them, but
safely: any name that open() takes works (236 to 255 bytes), the earlier
file's permission bits stay (a new file gets 0666 less the umask), a link at
the output stays and the file it names gets the new output (a chain of
relative links, a dangling link), and after a failure (a read-only folder, a
write error) the earlier file is whole. No temporary file is ever left.

The writers run in a child (replacing_writes_child.py: the write error comes
from a file-size limit); the files are read back here with the readers of
test_temporary_files.py."""
import errno
import os
import stat
from pathlib import Path

import pytest

from replacing_writes_child import NAME_LENGTHS
from temp_names_child import EARLIER
from test_temporary_files import WRITERS, run_writer

CHILD = Path(__file__).resolve().parent / "replacing_writes_child.py"
IN_PLACE = ["hash ledger", "notes archive", "report csv", "report pdf"]

# kind -> (error and errno, the file that holds the result (relative to the
# case folder; OUT is the output), its permission bits, the links that stay
# (path -> link text), everything in exports/ and outside/)
OUT = "exports/OUT"
EXPECTED = {
    "name": (None, OUT, 0o644, {}, {OUT}),
    "mode 0600": (None, OUT, 0o600, {}, {OUT}),
    "new file": (None, OUT, 0o640, {}, {OUT}),
    "link": (None, "outside/mine", 0o600, {OUT: "ABS:outside/mine"}, {OUT, "outside/mine"}),
    "relative links": (None, "outside/mine", 0o644, {OUT: "hop", "exports/hop": "../outside/mine"},
                       {OUT, "exports/hop", "outside/mine"}),
    "dangling link": (None, "outside/missing", 0o640, {OUT: "../outside/missing"}, {OUT, "outside/missing"}),
    "read-only folder": (("PermissionError", errno.EACCES), OUT, 0o644, {}, {OUT}),
    "write error": (("OSError", errno.EFBIG), OUT, 0o644, {}, {OUT}),
}


def problems_of(writer, case):
    """Every way the case went wrong, as text; empty when it went right."""
    error, holder, mode, links, listing = EXPECTED[case["kind"]]
    base, out = Path(case["dir"]), Path(case["out"])

    def path(rel):
        return out if rel == OUT else base / rel

    found = []
    got = None if case["error"] is None else (case["error"], case["errno"])
    if got != error or (error and case["filename"] != str(out)):
        found.append(f"error {got} naming {case.get('filename')}")
    is_new = WRITERS[writer][0]
    result = path(holder)
    if os.path.islink(result) or not result.is_file():
        found.append(f"{holder} is not a file")
    elif (result.read_bytes() == EARLIER) == (error is None) or (error is None and not is_new(result)):
        found.append(f"{holder} holds the {'earlier' if error is None else 'wrong'} content")
    elif stat.S_IMODE(os.stat(result).st_mode) != mode:
        found.append(f"{holder} has mode {oct(stat.S_IMODE(os.stat(result).st_mode))}")
    for rel, text in links.items():
        text = str(base / text[4:]) if text.startswith("ABS:") else text
        if not os.path.islink(path(rel)) or os.readlink(path(rel)) != text:
            found.append(f"the link {rel} is gone or changed")
    there = {f"{folder}/{name}" for folder in ("exports", "outside") for name in os.listdir(base / folder)}
    expected = {str(path(rel).relative_to(base)) for rel in listing}
    if there != expected:
        found.append(f"left {sorted(there - expected)}, missing {sorted(expected - there)}")
    return found


@pytest.mark.parametrize("writer", IN_PLACE)
def test_a_replacing_write_acts_as_an_in_place_write(writer, tmp_path):
    cases = run_writer(writer, tmp_path, CHILD)
    assert len(cases) == len(NAME_LENGTHS) + len(EXPECTED) - 1
    report = {f"{c['kind']} {c['length'] or ''}".strip(): problems_of(writer, c) for c in cases}
    assert {case: found for case, found in report.items() if found} == {}
