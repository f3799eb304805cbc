"""Runs one writer of a file written in place (report, hash ledger, notes
archive) through the cases of test_replacing_writes.py, one after another.

Usage: python replacing_writes_child.py WRITER TMPDIR. Each case gets its own
folder TMPDIR/<n>/ with exports/ (the output) and outside/ (the file a link
names). Prints one JSON line per case; the parent reads the files back.

Under root the child gives up the capabilities that let it pass permission
checks (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH): it is then checked as the owner
of the files it made, so a read-only folder is read-only for it too.
"""
import ctypes
import json
import os
import resource
import signal
import sys

from temp_names_child import EARLIER, make_store, writers

NAME_LENGTHS = range(236, 256)


def checked_as_owner():
    class Header(ctypes.Structure):
        _fields_ = [("version", ctypes.c_uint32), ("pid", ctypes.c_int)]

    class Sets(ctypes.Structure):
        _fields_ = [("effective", ctypes.c_uint32), ("permitted", ctypes.c_uint32),
                    ("inheritable", ctypes.c_uint32)]

    libc = ctypes.CDLL(None, use_errno=True)
    header, sets = Header(0x20080522, 0), (Sets * 2)()   # _LINUX_CAPABILITY_VERSION_3
    if libc.capget(ctypes.byref(header), sets) != 0:
        raise OSError(ctypes.get_errno(), "capget")
    sets[0].effective &= ~((1 << 1) | (1 << 2))
    if libc.capset(ctypes.byref(header), sets) != 0:
        raise OSError(ctypes.get_errno(), "capset")


def name_of(n_bytes, ext):
    """A file name of exactly n_bytes in UTF-8: kanji, then ASCII letters."""
    kanji, letters = divmod(n_bytes - len(ext), 3)
    return "写" * (kanji - 1) + "a" * (letters + 3) + ext


def cases(file_name):
    ext = os.path.splitext(file_name)[1]
    table = [("name", n, name_of(n, ext)) for n in NAME_LENGTHS]
    table += [(kind, None, file_name) for kind in
              ("mode 0600", "new file", "link", "relative links", "dangling link", "read-only folder",
               "write error")]
    return table


def prepare(kind, exports, outside, out):
    """Puts the earlier output (and the links) in place; the umask of the write."""
    earlier = {"link": os.path.join(outside, "mine"), "relative links": os.path.join(outside, "mine")}.get(kind, out)
    if kind not in ("new file", "dangling link"):
        with open(earlier, "wb") as f:
            f.write(EARLIER)
        os.chmod(earlier, 0o600 if kind in ("mode 0600", "link") else 0o644)
    if kind == "link":
        os.symlink(earlier, out)
    elif kind == "relative links":   # output -> hop -> ../outside/mine
        os.symlink("hop", out)
        os.symlink(os.path.join("..", "outside", "mine"), os.path.join(exports, "hop"))
    elif kind == "dangling link":
        os.symlink(os.path.join("..", "outside", "missing"), out)
    elif kind == "read-only folder":
        os.chmod(exports, 0o555)
    return 0o027 if kind in ("new file", "dangling link") else 0o022


def run_case(run, kind, case_dir, file_name, fresh_size):
    exports, outside = os.path.join(case_dir, "exports"), os.path.join(case_dir, "outside")
    os.makedirs(exports)
    os.makedirs(outside)
    out = os.path.join(exports, file_name)
    umask = prepare(kind, exports, outside, out)
    outcome = {"error": None}
    old_umask = os.umask(umask)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if kind == "write error":   # no file may grow past half the new output
        resource.setrlimit(resource.RLIMIT_FSIZE, (fresh_size // 2, hard))
    try:
        run(out, None)
    except OSError as e:
        outcome = {"error": type(e).__name__, "errno": e.errno, "filename": e.filename}
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        os.umask(old_umask)
        os.chmod(exports, 0o755)
    outcome.update(out=out, dir=case_dir)
    return outcome


def main():
    writer, tmp = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)   # a write past the limit fails with EFBIG
    if os.geteuid() == 0:
        checked_as_owner()
    db, pid = make_store(tmp)
    file_name, _, _, run = writers(db, pid, tmp)[writer]
    # Once in full first: the hashes are stored and the fonts loaded, so that
    # the write-error case limits the output alone; its size sets that limit.
    first = os.path.join(tmp, "first", file_name)
    os.makedirs(os.path.dirname(first))
    run(first, None)
    fresh_size = os.path.getsize(first)
    for n, (kind, length, name) in enumerate(cases(file_name)):
        outcome = run_case(run, kind, os.path.join(tmp, str(n)), name, fresh_size)
        outcome.update(kind=kind, length=length)
        print(json.dumps(outcome, ensure_ascii=False), flush=True)


if __name__ == "__main__":
    main()
