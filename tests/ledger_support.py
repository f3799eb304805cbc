"""Helpers for the PC-key and import-ledger tests: a stand-in for Windows
DPAPI, photos with files in the data folder, and a statement trace of the
host's connection."""
from __future__ import annotations

import hashlib
import os

from cryptography.hazmat.primitives.asymmetric import ec

from vantiro.core import authenticity as au
from vantiro.core import paths

REFUSED = "DPAPI の処理に失敗しました"


class FakeDpapi:
    """DPAPI for one Windows user: a protected blob names its user and entropy
    and opens only for them; anything else is refused with error code 13."""

    def __init__(self, user: str = "alice"):
        self.user = user
        self.calls: list[bool] = []

    def tag(self, entropy: bytes) -> bytes:
        return b"DPAPI/" + self.user.encode() + b"/" + hashlib.sha256(entropy).digest()[:6] + b"/"

    def __call__(self, data, protect, entropy=None):
        self.calls.append(bool(protect))
        tag = self.tag(au._DPAPI_ENTROPY if entropy is None else entropy)
        data = bytes(data)
        if protect:
            return tag + data[::-1]
        if not data.startswith(tag):
            raise OSError(13, REFUSED)
        return data[len(tag):][::-1]


def use_dpapi(monkeypatch, user: str = "alice") -> FakeDpapi:
    """Make the module take its Windows paths with a DPAPI stand-in."""
    fake = FakeDpapi(user)
    monkeypatch.setattr(au, "_dpapi_available", lambda: True)
    monkeypatch.setattr(au, "_dpapi", fake)
    return fake


def kid_of(key) -> str:
    return au.key_id(au.spki_der(key.public_key()))


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def add_photos(db, project_id: int, count: int, start: int = 0, folder: str = "photos", **values) -> list[int]:
    """Photos whose original files exist below the data folder."""
    base = os.path.join(paths.data_dir(), folder)
    os.makedirs(base, exist_ok=True)
    ids = []
    db.conn.execute("BEGIN")
    for i in range(start, start + count):
        rel = f"{folder}/IMG_{i:04d}.jpg"
        with open(os.path.join(paths.data_dir(), rel), "wb") as f:
            f.write(b"photo %d" % i)
        ids.append(db.add_photo(project_id, file_path=rel, **values))
    db.conn.commit()
    return ids


def file_sha(rel: str) -> str:
    with open(os.path.join(paths.data_dir(), rel), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Trace:
    """The SQL statements the host's connection runs while active."""

    def __init__(self, db):
        self.db = db
        self.statements: list[str] = []

    def __enter__(self):
        self.db.conn.set_trace_callback(self.statements.append)
        return self

    def __exit__(self, *exc):
        self.db.conn.set_trace_callback(None)

    def count(self, prefix: str) -> int:
        return sum(1 for s in self.statements if s.strip().upper().startswith(prefix.upper()))


def ledger_rows(db) -> list[dict]:
    return [dict(r) for r in db.conn.execute("SELECT * FROM import_ledger ORDER BY seq")]
