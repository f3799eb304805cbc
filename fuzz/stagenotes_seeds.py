"""Writes seeds for the step-notes fuzz target from real archives of the
sample notes folder, built with the archive format's public steps (level-9
zlib, SHAKE256 keystream, HMAC-SHA256 tag) and the development key."""
import hashlib
import hmac
import json
import os
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
NOTES = ROOT / "python" / "vantiro" / "core" / "stagenotes"
KEY = bytes.fromhex((ROOT / "src" / "core" / "stagenotes" / "archive_key.dev.hex").read_text().strip())
LABEL = b"VTSN:notes"
MAGIC = b"VTSN\x01"


def seal(payload: bytes) -> tuple[bytes, bytes]:
    stream = zlib.compress(payload, 9)
    pad = hashlib.shake_256(KEY + LABEL).digest(len(stream))
    body = bytes(a ^ b for a, b in zip(stream, pad))
    return MAGIC + hmac.new(KEY, MAGIC + body, hashlib.sha256).digest() + body, stream


def main(out: str) -> None:
    os.makedirs(out, exist_ok=True)
    docs = {p.stem: json.loads(p.read_text(encoding="utf-8")) for p in sorted(NOTES.glob("*.json"))}
    seeds = {}
    for name, doc in [("all", docs)] + [(k, {k: v}) for k, v in docs.items()]:
        payload = json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode()
        archive, stream = seal(payload)
        seeds[f"archive-{name}"] = b"\x00" + archive
        seeds[f"stream-{name}"] = b"\x01" + (len(payload) // 16 + 1).to_bytes(2, "big") + stream
        seeds[f"payload-{name}"] = b"\x03" + payload
    for p in sorted(NOTES.glob("*.json")):
        seeds[f"json-{p.stem}"] = b"\x02" + p.read_bytes()
    seeds["json-lenient"] = b'\x02[NaN,-Infinity,1e400,123456789012345678901234,"\\ud800\\udc00\\udfff",{"a":1,"a":2}]'
    for name, data in seeds.items():
        (Path(out) / f"seed-{name}").write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1])
