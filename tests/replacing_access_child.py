"""Runs one writer of a file written in place (report, hash ledger, notes
archive) onto each output path given, one after another, as whoever started
it (the parent starts it through setpriv to take away the writer's rights).

Usage: python replacing_access_child.py WRITER TMPDIR OUT [OUT ...]. Prints
one JSON line per output: the error raised, if any; the parent reads the
files back with independent tools.
"""
import json
import os
import sys

from temp_names_child import make_store, writers


def main():
    writer, tmp, outputs = sys.argv[1], sys.argv[2], sys.argv[3:]
    db, pid = make_store(tmp)
    run = writers(db, pid, tmp)[writer][3]
    for out in outputs:
        outcome = {"out": out, "error": None}
        try:
            run(out, None)
        except OSError as e:
            outcome.update(error=type(e).__name__, errno=e.errno, filename=e.filename, text=e.strerror)
        print(json.dumps(outcome, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
