"""Capture records for the authenticity tests: device keys made with the
cryptography library, and records of the three profiles signed the way a
capture device signs them (independently of the module under test)."""
from __future__ import annotations

import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature

P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

BLACKBOARD_1 = ("project_name", "work_type", "station", "design_dim", "measured_dim", "sketch_sha256", "remarks", "date")
BLACKBOARD_2 = ("board_type", "project_name", "work_type", "station", "remarks", "design_dim", "measured_dim",
                "contractor", "inspector", "material_name", "material_spec", "material_quantity",
                "material_supplier", "sketch_sha256", "date")
PROJECT_ID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
POINT_ID = "a1b2c3d4-2222-3333-4444-5555555555ee"
HEX_A = "a" * 64
HEX_B = "b" * 64


class Device:
    """A capture device: a P-256 key, its SPKI as base64 and its key id."""

    def __init__(self, key=None):
        self.key = key or ec.generate_private_key(ec.SECP256R1())
        self.der = self.key.public_key().public_bytes(serialization.Encoding.DER,
                                                      serialization.PublicFormat.SubjectPublicKeyInfo)
        self.b64 = base64.b64encode(self.der).decode("ascii")
        self.kid = hashlib.sha256(self.der).hexdigest()[:16]


def canonical(obj) -> bytes:
    return json.dumps(obj, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def record_hash(record) -> str:
    return hashlib.sha256(canonical(record)).hexdigest()


def sign(record: dict, device: Device, high_s: bool = False) -> dict:
    """The record with a fresh "sig": base64 of low-S r||s over the canonical
    bytes of the record without "sig" (or its high-S twin)."""
    body = {k: v for k, v in record.items() if k != "sig"}
    r, s = decode_dss_signature(device.key.sign(canonical(body), ec.ECDSA(hashes.SHA256())))
    if s > P256_N // 2:
        s = P256_N - s
    if high_s:
        s = P256_N - s
    body["sig"] = base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")).decode("ascii")
    return body


def body_1(device: Device, seq: int = 1, prev: str | None = None, **changes) -> dict:
    record = {
        "profile": "vantiro-capture-1", "alg": "ES256", "device_key_id": device.kid,
        "device_pubkey_spki": device.b64, "seq": seq, "captured_at": "2024-05-01T10:20:30+09:00",
        "original_sha256": HEX_A, "composite_sha256": None,
        "blackboard": {k: None for k in BLACKBOARD_1}, "gps": None, "prev_record_sha256": prev,
    }
    record.update(changes)
    return record


def body_2(device: Device, seq: int = 1, prev: str | None = None, **changes) -> dict:
    record = body_1(device, seq, prev)
    record["profile"] = "vantiro-capture-2"
    record["project_id"] = PROJECT_ID
    record["blackboard"] = dict({k: None for k in BLACKBOARD_2}, board_type="standard", station="No.1+20")
    record["gps"] = {"lat": "35.681236", "lon": "139.767125", "acc_m": "5"}
    record.update(changes)
    return record


def body_3(device: Device, seq: int = 1, prev: str | None = None, **changes) -> dict:
    record = body_2(device, seq, prev)
    record.update(profile="vantiro-capture-3", point_uuid=POINT_ID, human_id_written="A-1", step_id=7)
    record.update(changes)
    return record


def chain(device: Device, count: int, first: int = 1, times=None) -> list[dict]:
    """Signed profile-1 records numbered first.. linked one to the next."""
    out, prev = [], None
    for i in range(count):
        seq = first + i
        changes = {"captured_at": times[i]} if times else {}
        link = (prev or HEX_A) if seq > 1 else None
        record = sign(body_1(device, seq, link, **changes), device)
        out.append(record)
        prev = record_hash(record)
    return out
