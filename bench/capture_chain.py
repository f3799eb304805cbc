"""Throughput of verify_capture_chain against OpenSSL's raw P-256 verify rate.

Signs 10,000 profile-1 capture records (ten devices, linked chains of 1,000
records each) with the cryptography library, then alternately runs
`openssl speed -elapsed ecdsap256` (the raw ECDSA P-256 verify rate of the
machine's libcrypto, the same library the module links) and
verify_capture_chain over the records, once given as parsed mappings and once
as the JSON texts the store keeps. Prints each throughput and its ratio to the
raw verify rate (1.0 = one full record verification per raw signature check;
target >= 0.6). The machine is shared and noisy: each figure is the best of
its rounds, the rounds alternating so that both sides meet the same load.
Every record costs one signature check; the rest of the work
(reading, structure check, canonical form, hashing, grouping, chain passes) is
what the ratio measures.
"""
from __future__ import annotations

import base64
import json
import shutil
import subprocess
import sys
import time

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from vantiro.core import authenticity as auth

DEVICES = 10
PER_DEVICE = 1000
ROUNDS = 5
OPENSSL_SECONDS = 3


def make_records() -> list[dict]:
    records = []
    for d in range(DEVICES):
        key = ec.generate_private_key(ec.SECP256R1())
        der = key.public_key().public_bytes(serialization.Encoding.DER,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
        spki = base64.b64encode(der).decode("ascii")
        kid = auth.key_id(der)
        prev = None
        for seq in range(1, PER_DEVICE + 1):
            body = {
                "profile": "vantiro-capture-1", "alg": "ES256", "device_key_id": kid, "device_pubkey_spki": spki,
                "seq": seq, "captured_at": f"2024-05-{1 + seq // 500:02d}T{(seq // 60) % 24:02d}:{seq % 60:02d}:00+09:00",
                "original_sha256": f"{d:02x}{seq:062x}", "composite_sha256": None,
                "blackboard": {"project_name": "県道改良工事", "work_type": "道路土工", "station": f"No.{seq}",
                               "design_dim": "1200", "measured_dim": "1203", "sketch_sha256": None,
                               "remarks": "床掘り完了", "date": "2024-05-01"},
                "gps": {"lat": "35.681236", "lon": "139.767125", "acc_m": "5"},
                "prev_record_sha256": prev,
            }
            record = auth.sign_record(body, key)
            prev = auth.record_sha256(record)
            records.append(record)
    return records


def openssl_verify_rate() -> float:
    out = subprocess.run(["openssl", "speed", "-elapsed", "-mr", "-seconds", str(OPENSSL_SECONDS), "ecdsap256"],
                         check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("+F4:"):
            return float(line.split(":")[-1])
    raise SystemExit("could not read openssl speed output")


def chain_rate(records) -> float:
    start = time.perf_counter()
    result = auth.verify_capture_chain(records)
    elapsed = time.perf_counter() - start
    if not result.ok or len(result.devices) != DEVICES or result.invalid:
        raise SystemExit(f"verification went wrong: {result.problems[:3]}")
    return len(records) / elapsed


def main() -> int:
    if shutil.which("openssl") is None:
        print("openssl not found")
        return 1
    records = make_records()
    texts = [json.dumps(r, ensure_ascii=False) for r in records]
    chain_rate(records)          # warm up
    raw, mapped, textual = [], [], []
    for _ in range(ROUNDS):
        raw.append(openssl_verify_rate())
        mapped.append(chain_rate(records))
        textual.append(chain_rate(texts))
    raw_rate = max(raw)
    print(f"records: {len(records)} ({DEVICES} devices x {PER_DEVICE})")
    print(f"openssl speed ecdsap256 verify: {raw_rate:,.0f}/s (best of {ROUNDS})")
    for name, rates in (("mappings", mapped), ("JSON texts", textual)):
        rate = max(rates)
        print(f"verify_capture_chain ({name}): {rate:,.0f} records/s  ratio {rate / raw_rate:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
