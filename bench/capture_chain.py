"""Throughput of verify_capture_chain against OpenSSL's P-256 verify rate.

Signs 10,000 profile-1 capture records (ten devices, linked chains of 1,000
records each) with the cryptography library. Each round then measures, one
after the other so that all of them meet the same load:
  - `openssl speed -elapsed ecdsap256`: the raw ECDSA P-256 verify rate of
    one core, with the machine's libcrypto (the library the module links);
  - `openssl speed -elapsed -multi <cores> ecdsap256`: the same on every core;
  - verify_capture_chain with one worker thread (os.cpu_count() seen as 1),
    over the records as parsed mappings and as the JSON texts the store keeps;
  - verify_capture_chain with all cores, over both forms.
It prints, per round, each throughput and its ratio to the matching OpenSSL
rate (one worker against one core, target >= 0.85; all cores against
`-multi`, target >= 0.5), then the min/median/max of every ratio over the
rounds. A ratio of 1.0 means one full record verification (reading, structure
check, canonical form, hashing, signature check, grouping, chain passes) per
raw signature check. The machine is shared: the load average is printed
before and after, and figures taken under load say little.
"""
from __future__ import annotations

import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from unittest import mock

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from vantiro.core import authenticity as auth

DEVICES = 10
PER_DEVICE = 1000
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
OPENSSL_SECONDS = 2
CORES = os.cpu_count() or 1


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


def openssl_verify_rate(cores: int) -> float:
    """Verifications per second of `openssl speed` on one core or, with
    -multi, summed over `cores` processes."""
    command = ["openssl", "speed", "-elapsed", "-mr", "-seconds", str(OPENSSL_SECONDS)]
    if cores > 1:
        command += ["-multi", str(cores)]
    out = subprocess.run(command + ["ecdsap256"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("+F4:"):      # with -multi: the children's sum
            return float(line.split(":")[-1])
    raise SystemExit("could not read openssl speed output")


def chain_rate(records, workers: int) -> float:
    with mock.patch("os.cpu_count", return_value=workers):
        start = time.perf_counter()
        result = auth.verify_capture_chain(records)
        elapsed = time.perf_counter() - start
    if not result.ok or len(result.devices) != DEVICES or result.invalid:
        raise SystemExit(f"verification went wrong: {result.problems[:3]}")
    return len(records) / elapsed


def spread(values) -> str:
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def main() -> int:
    if shutil.which("openssl") is None:
        print("openssl not found")
        return 1
    records = make_records()
    texts = [json.dumps(r, ensure_ascii=False) for r in records]
    forms = (("mappings", records), ("JSON texts", texts))
    chain_rate(records, CORES)          # warm up
    print(f"records: {len(records)} ({DEVICES} devices x {PER_DEVICE}); cores: {CORES}; "
          f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    ratios = {(name, w): [] for name, _ in forms for w in ("one", "all")}
    for r in range(1, ROUNDS + 1):
        single = openssl_verify_rate(1)
        multi = openssl_verify_rate(CORES)
        line = [f"round {r}: openssl 1 core {single:,.0f}/s, -multi {CORES} {multi:,.0f}/s"]
        for name, data in forms:
            one = chain_rate(data, 1)
            every = chain_rate(data, CORES)
            ratios[(name, "one")].append(one / single)
            ratios[(name, "all")].append(every / multi)
            line.append(f"{name}: 1 worker {one:,.0f}/s ({one / single:.2f}), "
                        f"{CORES} workers {every:,.0f}/s ({every / multi:.2f})")
        print("; ".join(line), flush=True)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print(f"ratios over {ROUNDS} rounds, min / median / max:")
    for name, _ in forms:
        print(f"  {name:10s} 1 worker / openssl 1 core (target >= 0.85): {spread(ratios[(name, 'one')])}")
        print(f"  {name:10s} {CORES} workers / openssl -multi {CORES} (target >= 0.5): {spread(ratios[(name, 'all')])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
