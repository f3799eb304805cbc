"""The PC key: its files and folder, the plain key of systems without DPAPI,
the protected key files of Windows (with a DPAPI stand-in), and the cache."""
import os
import stat
import threading

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from ledger_support import REFUSED, FakeDpapi, kid_of, new_key, use_dpapi
from vantiro.core import authenticity as au

NOT_P256 = " が P-256 の秘密鍵ではありません"
RSA_KEY = rsa.generate_private_key(public_exponent=65537, key_size=2048)


@pytest.fixture
def keys_dir(store):
    return os.path.join(os.path.dirname(store.path), "data", "keys")


def pem(key) -> bytes:
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def der(key) -> bytes:
    return key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def write(path, data: bytes, mtime_ns=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


def wrapped_path(keys_dir, key) -> str:
    return os.path.join(keys_dir, au.DESKTOP_KEY_PREFIX + kid_of(key) + au.DESKTOP_KEY_SUFFIX)


class KeyGenerator:
    """Stands in for the module's `ec`: hands out chosen keys and runs a hook
    before each, everything else as the library has it."""

    def __init__(self, keys, before=None):
        self.keys = list(keys)
        self.before = before

    def generate_private_key(self, curve):
        if self.before:
            self.before()
        return self.keys.pop(0)

    def __getattr__(self, name):
        return getattr(ec, name)


# -- names, constants and files ------------------------------------------------

def test_constants_and_paths(store, keys_dir):
    assert (au.DESKTOP_KEY_FILE, au.DESKTOP_KEY_PREFIX, au.DESKTOP_KEY_SUFFIX) == (
        "desktop_es256.pem", "desktop_es256_", ".dpapi")
    assert len(au._DPAPI_ENTROPY) == 28 and au._DPAPI_ENTROPY.decode("ascii").replace("-", "").isalpha()
    assert au._DPAPI_ENTROPY == au._DPAPI_ENTROPY.lower()
    assert au._CRYPTPROTECT_UI_FORBIDDEN == 1
    assert isinstance(au._CREATED_KIDS, set)
    assert au._keys_dir() == keys_dir
    assert au.desktop_key_path() == os.path.join(keys_dir, "desktop_es256.pem")
    assert au.desktop_key_files() == [] and not os.path.exists(keys_dir)
    assert au._dpapi_available() is False


def test_blob_and_input_buffers():
    import ctypes
    assert [f[0] for f in au._Blob._fields_] == ["cbData", "pbData"]
    assert ctypes.sizeof(au._Blob) == ctypes.sizeof(ctypes.c_void_p) * 2
    for data in (b"key bytes\0", b""):
        blob, buffer = au._in(data)
        assert blob.cbData == len(data) and ctypes.string_at(blob.pbData, blob.cbData) == data
        assert ctypes.sizeof(buffer) == len(data)


def test_dpapi_is_refused_where_there_is_none():
    with pytest.raises(OSError) as info:
        au._dpapi(b"x", protect=True)
    assert info.value.strerror == REFUSED


@pytest.mark.parametrize("name, listed", [
    ("desktop_es256_0123456789abcdef.dpapi", True),
    ("desktop_es256_.dpapi", True),
    ("desktop_es256_0123456789abcdef.dpapi.part", False),
    ("DESKTOP_ES256_0123456789ABCDEF.DPAPI", False),
    ("desktop_es256.pem", False),
    ("xdesktop_es256_a.dpapi", False),
])
def test_wrapped_names(store, keys_dir, name, listed):
    assert au._is_wrapped_name(name) is listed
    write(os.path.join(keys_dir, name), b"blob")
    assert au.desktop_key_files() == ([os.path.join(keys_dir, name)] if listed else [])


def test_listing_newest_first_then_greater_name(store, keys_dir):
    names = {"desktop_es256_a.dpapi": 5, "desktop_es256_b.dpapi": 5, "desktop_es256_0.dpapi": 9,
             "desktop_es256_z.dpapi": 1}
    for name, t in names.items():
        write(os.path.join(keys_dir, name), b"x", mtime_ns=t * 10**9)
    os.makedirs(os.path.join(keys_dir, "desktop_es256_dir.dpapi"))
    got = [os.path.basename(p) for p in au.desktop_key_files()]
    assert got == ["desktop_es256_0.dpapi", "desktop_es256_b.dpapi", "desktop_es256_a.dpapi",
                   "desktop_es256_z.dpapi"]


def test_stamp(tmp_path):
    p = tmp_path / "empty"
    p.write_bytes(b"")
    assert au._stamp(str(p)) == (os.stat(p).st_mtime_ns, 0)
    assert au._stamp(str(tmp_path / "missing")) is None


def test_mark_created_keeps_one_entry_and_returns_the_object():
    key = new_key()
    assert au._mark_created(key) is key and au._mark_created(key) is key
    assert kid_of(key) in au._CREATED_KIDS
    assert sum(1 for k in au._CREATED_KIDS if k == kid_of(key)) == 1


# -- plain key file (no DPAPI) --------------------------------------------------

def test_plain_key_is_created_private_and_cached(store, keys_dir):
    assert au.load_desktop_key(create=False) is None and au.desktop_key_id() is None
    assert not os.path.exists(keys_dir) and au._KEY_CACHE.get(keys_dir) is None

    key = au.load_desktop_key()
    assert isinstance(key, ec.EllipticCurvePrivateKey) and isinstance(key.curve, ec.SECP256R1)
    assert stat.S_IMODE(os.stat(keys_dir).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(au.desktop_key_path()).st_mode) == 0o600
    assert os.listdir(keys_dir) == ["desktop_es256.pem"]   # no temporary file left
    with open(au.desktop_key_path(), "rb") as f:
        text = f.read()
    assert text.startswith(b"-----BEGIN PRIVATE KEY-----\n") and text == pem(key)
    assert kid_of(key) in au._CREATED_KIDS
    assert au.desktop_key_id() == kid_of(key)
    assert au._key_state() == (("desktop_es256.pem", au._stamp(au.desktop_key_path())),)


def test_cache_hit_reads_no_file(store, monkeypatch):
    key = au.load_desktop_key()
    monkeypatch.setattr(au, "_read_desktop_key", lambda kp: pytest.fail("key file read on a cache hit"))
    monkeypatch.setattr(au, "_load_plain_key", lambda create: pytest.fail("key loaded on a cache hit"))
    assert au.load_desktop_key() is key and au.load_desktop_key(create=False) is key


@pytest.mark.parametrize("change", ["mtime", "size", "added", "removed"])
def test_any_change_of_the_key_files_reloads(store, keys_dir, change):
    key = au.load_desktop_key()
    kp = au.desktop_key_path()
    st = os.stat(kp)
    if change == "mtime":
        os.utime(kp, ns=(st.st_atime_ns, st.st_mtime_ns + 10**9))
    elif change == "size":
        with open(kp, "ab") as f:
            f.write(b"\n")
    elif change == "added":
        write(os.path.join(keys_dir, "desktop_es256_0000000000000000.dpapi"), b"other user's key")
    else:
        os.unlink(kp)
    again = au.load_desktop_key(create=(change == "removed"))
    assert again is not key
    if change == "removed":
        assert kid_of(again) != kid_of(key)
        return
    assert kid_of(again) == kid_of(key)
    assert au._KEY_CACHE[keys_dir] == (au._key_state(), again)


def test_an_empty_key_state_never_hits_the_cache(store, keys_dir):
    au.load_desktop_key()
    os.unlink(au.desktop_key_path())
    assert keys_dir in au._KEY_CACHE
    assert au.load_desktop_key(create=False) is None


@pytest.mark.parametrize("content, error, message", [
    (pem(RSA_KEY), ValueError,
     "desktop_es256.pem" + NOT_P256),
    (pem(ec.generate_private_key(ec.SECP384R1())), ValueError, "desktop_es256.pem" + NOT_P256),
    (b"not a key", ValueError, None),
])
def test_plain_key_of_another_kind(store, content, error, message):
    write(au.desktop_key_path(), content)
    with pytest.raises(error) as info:
        au.load_desktop_key()
    if message:
        assert str(info.value) == message and isinstance(info.value.__cause__, ValueError)
    assert au.import_ledger_key(store) is None


def test_plain_key_creation_race_takes_the_winners_key(store, monkeypatch):
    winner, loser = new_key(), new_key()

    def other_process_wins():
        write(au.desktop_key_path(), pem(winner))

    monkeypatch.setattr(au, "ec", KeyGenerator([loser], before=other_process_wins))
    key = au.load_desktop_key()
    assert kid_of(key) == kid_of(winner)
    assert kid_of(loser) not in au._CREATED_KIDS
    assert os.listdir(os.path.dirname(au.desktop_key_path())) == ["desktop_es256.pem"]


def test_threads_share_one_new_key(store):
    got, errors = [], []

    def load():
        try:
            got.append(kid_of(au.load_desktop_key()))
        except BaseException as e:   # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=load) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and len(set(got)) == 1 and len(got) == 8


# -- protected key files (DPAPI stand-in) --------------------------------------

def test_wrapped_key_is_created_and_reopened(store, keys_dir, monkeypatch):
    fake = use_dpapi(monkeypatch)
    assert au.load_desktop_key(create=False) is None and fake.calls == []
    key = au.load_desktop_key()
    path = wrapped_path(keys_dir, key)
    assert os.listdir(keys_dir) == [os.path.basename(path)] and len(os.path.basename(path)) == 36
    with open(path, "rb") as f:
        assert f.read() == fake(der(key), protect=True)   # nothing but the DPAPI output
    assert kid_of(key) in au._CREATED_KIDS and au.desktop_key_files() == [path]
    calls = len(fake.calls)
    assert au.load_desktop_key() is key and len(fake.calls) == calls   # cache hit: no DPAPI call
    au._KEY_CACHE.clear()
    assert kid_of(au.load_desktop_key(create=False)) == kid_of(key)


@pytest.mark.parametrize("create", [True, False])
def test_legacy_plain_key_is_migrated(store, keys_dir, monkeypatch, create):
    use_dpapi(monkeypatch)
    legacy, other = new_key(), new_key()
    write(au.desktop_key_path(), pem(legacy))
    write(wrapped_path(keys_dir, other), FakeDpapi()(der(other), True))
    key = au.load_desktop_key(create=create)
    assert kid_of(key) == kid_of(legacy) and kid_of(legacy) not in au._CREATED_KIDS
    assert not os.path.exists(au.desktop_key_path())
    assert sorted(os.listdir(keys_dir)) == sorted([os.path.basename(wrapped_path(keys_dir, legacy)),
                                                  os.path.basename(wrapped_path(keys_dir, other))])


def test_migration_that_cannot_wrap_keeps_the_plain_file(store, keys_dir, monkeypatch):
    fake = use_dpapi(monkeypatch)
    legacy, stranger = new_key(), new_key()
    write(au.desktop_key_path(), pem(legacy))
    # The file named after the legacy key's id holds another key.
    write(wrapped_path(keys_dir, legacy), fake(der(stranger), True))
    assert kid_of(au.load_desktop_key()) == kid_of(legacy)
    assert os.path.exists(au.desktop_key_path())
    assert not [n for n in os.listdir(keys_dir) if n.endswith(".part")]


def test_rsa_plain_key_stops_loading_even_beside_protected_files(store, keys_dir, monkeypatch):
    use_dpapi(monkeypatch)
    good = new_key()
    write(wrapped_path(keys_dir, good), FakeDpapi()(der(good), True))
    write(au.desktop_key_path(), pem(RSA_KEY))
    with pytest.raises(ValueError, match="^desktop_es256.pem が P-256 の秘密鍵ではありません$"):
        au.load_desktop_key()


def test_files_of_another_user_are_passed_over(store, keys_dir, monkeypatch):
    fake = use_dpapi(monkeypatch, user="alice")
    theirs = new_key()
    write(wrapped_path(keys_dir, theirs), FakeDpapi("bob")(der(theirs), True))
    assert au.load_desktop_key(create=False) is None
    mine = au.load_desktop_key()
    assert kid_of(mine) != kid_of(theirs) and kid_of(mine) in au._CREATED_KIDS
    assert len(au.desktop_key_files()) == 2
    assert False in fake.calls


def test_newest_file_that_opens_wins_and_a_bad_newest_one_fails(store, keys_dir, monkeypatch):
    fake = use_dpapi(monkeypatch)
    old, new = new_key(), new_key()
    write(wrapped_path(keys_dir, old), fake(der(old), True), mtime_ns=10**18)
    write(wrapped_path(keys_dir, new), fake(der(new), True), mtime_ns=2 * 10**18)
    assert kid_of(au.load_desktop_key()) == kid_of(new)
    # The newest file now opens to an RSA key: the error names it.
    bad_name = "desktop_es256_ffffffffffffffff.dpapi"
    rsa_der = der(RSA_KEY)
    write(os.path.join(keys_dir, bad_name), fake(rsa_der, True), mtime_ns=3 * 10**18)
    with pytest.raises(ValueError) as info:
        au.load_desktop_key()
    assert str(info.value) == bad_name + NOT_P256 and info.value.__cause__ is not None


def test_new_key_whose_file_holds_another_key_is_not_stored(store, keys_dir, monkeypatch):
    fake = use_dpapi(monkeypatch)
    chosen, stranger = new_key(), new_key()
    write(wrapped_path(keys_dir, chosen), FakeDpapi("bob")(der(stranger), True))
    monkeypatch.setattr(au, "ec", KeyGenerator([chosen]))
    with pytest.raises(OSError) as info:
        au.load_desktop_key()
    assert str(info.value) == "PC 鍵を保存できませんでした"
    assert kid_of(chosen) not in au._CREATED_KIDS and keys_dir not in au._KEY_CACHE
    assert os.listdir(keys_dir) == [os.path.basename(wrapped_path(keys_dir, chosen))]
    assert fake.calls


def test_protect_failure_passes_on(store, monkeypatch):
    use_dpapi(monkeypatch)

    def refuse(data, protect, entropy=None):
        raise OSError(5, REFUSED)

    monkeypatch.setattr(au, "_dpapi", refuse)
    with pytest.raises(OSError, match=REFUSED):
        au.load_desktop_key()
    assert au.import_ledger_key(store) is None


LEDGER_ORDER = [
    "DESKTOP_KEY_FILE", "DESKTOP_KEY_PREFIX", "DESKTOP_KEY_SUFFIX", "_DPAPI_ENTROPY", "_CRYPTPROTECT_UI_FORBIDDEN",
    "_CREATED_KIDS", "_Blob", "_keys_dir", "desktop_key_path", "_is_wrapped_name", "desktop_key_files", "_stamp",
    "_mark_created", "_dpapi_available", "_dpapi", "_in",
    "_KEY_LOCK", "_KEY_CACHE", "load_desktop_key", "desktop_key_id", "_key_state", "_load_wrapped_key",
    "_load_plain_key", "_wrap_to_file", "_open_wrapped_key", "_read_desktop_key", "_same_key",
    "KEY_ENDORSE_PROFILE", "_META_DESKTOP_KEYS", "_META_KEY_ENDORSEMENTS", "_desktop_keys", "_register_desktop_key",
    "_endorsements", "_endorse_known_keys", "_anchored_keys",
    "IMPORT_PROFILE", "BASIS_IMPORT", "BASIS_BACKFILL", "_META_LEDGER_HEAD", "_norm_rel", "_begin",
    "_event_seq_for_photo", "_append_event", "record_import", "import_ledger_key", "append_import_record",
    "backfill", "_photo_ids_with_events",
]


def test_names_in_loading_order_after_the_capture_records():
    import inspect
    names = list(vars(au))
    assert sorted(LEDGER_ORDER, key=names.index) == LEDGER_ORDER
    assert names.index("_camera_composite_sha256") < names.index("DESKTOP_KEY_FILE")
    assert type(au._KEY_LOCK) is type(threading.Lock()) and isinstance(au._KEY_CACHE, dict)
    for name in LEDGER_ORDER:
        fn = getattr(au, name)
        if callable(fn) and not isinstance(fn, type):
            assert fn.__module__ == "vantiro.core.authenticity" and fn.__doc__, name
    assert str(inspect.signature(au.backfill)) == (
        "(db: 'Database', project_id: 'Optional[int]' = None, progress: 'Progress' = None, chunk: 'int' = 200)"
        " -> 'int'")
    assert list(inspect.signature(au._append_event).parameters) == [
        "db", "key", "photo_id", "file_rel", "sha256", "basis", "composite_sha256"]
    assert inspect.signature(au.load_desktop_key).parameters["create"].default is True
    assert inspect.signature(au.backfill).parameters["chunk"].default == 200


class NoHardLinks:
    """The module's `os` on a file system without hard links."""

    def __getattr__(self, name):
        return getattr(os, name)

    @staticmethod
    def link(src, dst):
        import errno
        raise OSError(errno.EPERM, "Operation not permitted", src)


def test_plain_key_on_a_file_system_without_hard_links(store, keys_dir, monkeypatch):
    monkeypatch.setattr(au, "os", NoHardLinks())
    key = au.load_desktop_key()
    assert os.listdir(keys_dir) == ["desktop_es256.pem"]
    assert stat.S_IMODE(os.stat(au.desktop_key_path()).st_mode) == 0o600
    with open(au.desktop_key_path(), "rb") as f:
        assert f.read() == pem(key)
    au._KEY_CACHE.clear()
    assert kid_of(au.load_desktop_key(create=False)) == kid_of(key)


def test_file_of_the_key_id_holding_an_rsa_key(store, keys_dir, monkeypatch):
    """A migration treats it like a failed wrap; a new key's load reports the file."""
    fake = use_dpapi(monkeypatch)
    legacy = new_key()
    rsa_der = der(RSA_KEY)
    write(au.desktop_key_path(), pem(legacy))
    write(wrapped_path(keys_dir, legacy), fake(rsa_der, True))
    assert kid_of(au.load_desktop_key()) == kid_of(legacy)
    assert os.path.exists(au.desktop_key_path())

    os.unlink(au.desktop_key_path())
    with pytest.raises(ValueError) as info:
        au.load_desktop_key()
    assert str(info.value) == os.path.basename(wrapped_path(keys_dir, legacy)) + NOT_P256


# -- key files that are not regular files -----------------------------------------
#
# Each case runs in a child interpreter with a timeout: a FIFO opened for
# reading, or /dev/zero read to its end, would hang or exhaust the test run.
# The verify_ledger column first starts record_import on another thread, so
# that a load stuck while it holds the key lock would block the verification.

KIND_CHILD = r'''
import errno, json, os, sys, threading
sys.path.insert(0, sys.argv[1])
from ledger_support import add_photos, use_dpapi
from vantiro.core import authenticity as au, paths
from vantiro.core.database import Database

tmp, kind, call, wrapped = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] == "1"
paths.set_dirs(data=os.path.join(tmp, "data"), exports=os.path.join(tmp, "exports"))
db = Database(os.path.join(tmp, "store.db"))
project = db.create_project("p")
photo = add_photos(db, project, 1)[0]
if wrapped:
    import pytest
    use_dpapi(pytest.MonkeyPatch())
keys = os.path.join(tmp, "data", "keys")
os.makedirs(keys)
real = os.path.join(tmp, "real.key")
au._load_plain_key(True)                      # a real key file, moved aside
os.rename(au.desktop_key_path(), real)
if wrapped:
    blob = au._dpapi(open(real, "rb").read(), protect=True)
    with open(real, "wb") as f:
        f.write(blob)
    target = os.path.join(keys, au.DESKTOP_KEY_PREFIX + "0" * 16 + au.DESKTOP_KEY_SUFFIX)
else:
    target = au.desktop_key_path()
if kind == "fifo":
    os.mkfifo(target)
elif kind == "zero":
    os.symlink("/dev/zero", target)
elif kind == "link":
    os.symlink(real, target)
elif kind == "folder":
    os.mkdir(target)
elif kind == "oversized":
    with open(target, "wb") as f:
        f.write(open(real, "rb").read() + b"\n" * (64 * 1024))

calls = {
    "record_import": lambda: au.record_import(db, photo),
    "backfill": lambda: au.backfill(db),
    "import_ledger_key": lambda: au.import_ledger_key(db),
    "load_desktop_key": lambda: au.load_desktop_key(),
    "verify_ledger": lambda: au.verify_ledger(db),
}
def quietly(fn):
    try:
        fn()
    except Exception:
        pass

writer = None
if call == "verify_ledger":
    other = Database(os.path.join(tmp, "store.db"))
    writer = threading.Thread(target=quietly, args=(lambda: au.record_import(other, photo),), daemon=True)
    writer.start()
try:
    got = calls[call]()
    out = {"result": type(got).__name__, "warnings": list(getattr(got, "warnings", []))}
except Exception as e:
    out = {"error": type(e).__name__, "errno": getattr(e, "errno", None), "message": str(e)}
if writer is not None:
    writer.join(30)
    out["writer_done"] = not writer.is_alive()
print(json.dumps(out, ensure_ascii=False), flush=True)
'''

UNREADABLE = "PC 鍵を読み取れません（取込台帳への新しい記録ができません）"
PLAIN_NOT_P256 = {"error": "ValueError", "errno": None, "message": "desktop_es256.pem" + NOT_P256}


def refusal(kind):
    """The error every key-loading call gives for a plain key file of this kind."""
    errors = {"fifo": ("OSError", 22), "zero": ("OSError", 40), "link": ("OSError", 40),
              "folder": ("IsADirectoryError", 21)}
    if kind == "oversized":
        return PLAIN_NOT_P256
    name, code = errors[kind]
    return {"error": name, "errno": code}


def plain_expected(kind, call):
    # verify_ledger never creates a key: a name that holds no regular file is
    # no key at all, one that does (a link, an oversized file) is a key that
    # cannot be read.
    if call == "verify_ledger":
        return {"result": "LedgerVerification", "warnings": [UNREADABLE] if kind in ("link", "oversized") else [],
                "writer_done": True}
    if call == "import_ledger_key":
        return {"result": "NoneType"}
    return refusal(kind)


KINDS = ["fifo", "zero", "link", "folder", "oversized"]
KIND_CALLS = ["record_import", "backfill", "import_ledger_key", "load_desktop_key", "verify_ledger"]


def run_kind(tmp_path, kind, call, wrapped):
    import json
    import subprocess
    import sys
    from pathlib import Path

    tests = Path(__file__).resolve().parent
    env = dict(os.environ, PYTHONPATH=str(tests.parent / "python"))
    done = subprocess.run([sys.executable, "-c", KIND_CHILD, str(tests), str(tmp_path), kind, call,
                           "1" if wrapped else "0"], capture_output=True, text=True, env=env, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("call", KIND_CALLS)
@pytest.mark.parametrize("kind", KINDS)
def test_plain_key_file_that_is_no_regular_file(tmp_path, kind, call):
    got = run_kind(tmp_path, kind, call, wrapped=False)
    want = plain_expected(kind, call)
    assert {k: got.get(k) for k in want} == want, got


@pytest.mark.parametrize("kind, want", [
    # Not listed as a protected key file: a new key is made beside it.
    ("fifo", {"result": "EllipticCurvePrivateKey"}),
    ("zero", {"result": "EllipticCurvePrivateKey"}),
    ("folder", {"result": "EllipticCurvePrivateKey"}),
    # Listed (it leads to a regular file), but a link is never followed.
    ("link", {"error": "OSError", "errno": 40}),
    ("oversized", {"error": "ValueError", "message": "desktop_es256_" + "0" * 16 + ".dpapi" + NOT_P256}),
])
def test_protected_key_file_that_is_no_regular_file(tmp_path, kind, want):
    got = run_kind(tmp_path, kind, "load_desktop_key", wrapped=True)
    if got.get("result", "").endswith("PrivateKey"):
        got["result"] = "EllipticCurvePrivateKey"
    assert {k: got.get(k) for k in want} == want, got
