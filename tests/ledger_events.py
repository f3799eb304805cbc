"""Import-ledger events for the verification tests, written straight into the
store the way the import ledger writes them, and signed with the cryptography
library independently of the module under test."""
from __future__ import annotations

import base64
import hashlib
import json
import os

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
AT = "2026-05-01T10:00:00+09:00"


def canonical(obj) -> str:
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def record_hash(record) -> str:
    return hashlib.sha256(canonical(record).encode("utf-8")).hexdigest()


def spki(key) -> bytes:
    return key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def kid(key) -> str:
    return hashlib.sha256(spki(key)).hexdigest()[:16]


def sign(record: dict, key) -> dict:
    body = {k: v for k, v in record.items() if k != "sig"}
    r, s = decode_dss_signature(key.sign(canonical(body).encode("utf-8"), ec.ECDSA(hashes.SHA256())))
    s = min(s, P256_N - s)
    body["sig"] = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii")
    return body


def new_key():
    return ec.generate_private_key(ec.SECP256R1())


def event(seq, photo_id, file_rel, sha, prev, basis="import", at=AT, composite=None):
    ev = {"profile": "vantiro-import-1", "seq": seq, "photo_id": photo_id, "file_rel": file_rel, "sha256": sha,
          "imported_at": at, "basis": basis, "prev_event_sha256": prev}
    if composite:
        ev["composite_sha256"] = composite
    return ev


def set_head(db, seq, sha):
    db.conn.execute("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)",
                    ("auth_ledger_head", json.dumps({"seq": seq, "sha256": sha}, sort_keys=True)))
    db.conn.commit()


def put_row(db, seq, photo_id, text, sha):
    db.conn.execute("INSERT INTO import_ledger(seq, photo_id, event_json, event_sha256) VALUES (?, ?, ?, ?)",
                    (seq, photo_id, text, sha))
    db.conn.commit()


def append_events(db, key, photos, start=1, prev=None, basis="import", head=True):
    """One signed, chained event per (photo id, file_rel, sha) from `start`;
    returns the signed events. The ledger head follows the last one."""
    out = []
    for i, (pid, rel, sha) in enumerate(photos):
        ev = sign(event(start + i, pid, rel, sha, prev, basis=basis), key)
        prev = record_hash(ev)
        put_row(db, start + i, pid, canonical(ev), prev)
        out.append(ev)
    if head and out:
        set_head(db, start + len(out) - 1, prev)
    return out


def register(db, *keys):
    """Adds the keys to the PC key registry as the import ledger does."""
    raw = db.get_meta("auth_desktop_pubkeys")
    reg = json.loads(raw) if raw else {}
    for k in keys:
        reg[kid(k)] = base64.b64encode(spki(k)).decode("ascii")
    db.conn.execute("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)",
                    ("auth_desktop_pubkeys", json.dumps(reg, sort_keys=True)))
    db.conn.commit()


def endorse(db, new, old_keys, at="2026-06-01T09:00:00+09:00"):
    """The endorsement record of `new` listing `old_keys`."""
    rec = sign({"profile": "vantiro-key-endorse-1", "endorser": kid(new),
                "keys": {kid(k): base64.b64encode(spki(k)).decode("ascii") for k in sorted(old_keys, key=kid)},
                "at": at}, new)
    raw = db.get_meta("auth_desktop_key_endorsements")
    m = json.loads(raw) if raw else {}
    m[kid(new)] = canonical(rec)
    db.conn.execute("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)",
                    ("auth_desktop_key_endorsements", json.dumps(m, sort_keys=True, ensure_ascii=False)))
    db.conn.commit()


def install_pc_key(data_dir, key):
    """Makes `key` the PC key of this PC (the plain key file)."""
    folder = os.path.join(data_dir, "keys")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "desktop_es256.pem")
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
