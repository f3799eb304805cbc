"""Runs one writer onto each output path given, one after another, as
whoever started it (the parent starts it through setpriv to take away the
writer's rights).

Usage: python replacing_access_child.py WRITER TMPDIR CASES, where CASES is
a JSON list of [output path, change] pairs: a change (a name of DURING, or
null) is made to the files the writer replaces at its last progress call,
once the export has made the temporary files of all its volumes. Prints one JSON line per output: the error raised, if
any; the parent reads the files back with independent tools.
"""
import json
import os
import sys

from temp_names_child import make_store, writers


def narrow(path):
    os.chmod(path, 0o600)


def write_only(path):
    os.chmod(path, 0o200)


def close_with_attribute(path):
    """Closed to everyone but a writer that may read any file, with a user.*
    attribute that only such a writer can read (and so keep)."""
    os.setxattr(path, "user.closed", "途中で".encode())
    os.chmod(path, 0o000)


# What the owner does to the earlier files while an export runs.
DURING = {"narrow": narrow, "write only": write_only, "close with an attribute": close_with_attribute}


def main():
    writer, tmp, cases = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    db, pid = make_store(tmp)
    _, outputs, _, run = writers(db, pid, tmp)[writer]
    for out, change in cases:
        pending = [DURING[change]] if change else []

        def progress(done, total):
            while pending and done == total:
                for final in outputs(out):
                    pending[0](final)
                pending.pop()
            return True

        outcome = {"out": out, "error": None}
        try:
            run(out, progress)
        except OSError as e:
            outcome.update(error=type(e).__name__, errno=e.errno, filename=e.filename, text=e.strerror)
        print(json.dumps(outcome, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
