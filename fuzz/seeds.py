"""Writes one seed input per fuzzed routine into the corpus folder."""
import base64
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
key = ec.generate_private_key(ec.SECP256R1())
spki = key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
der = key.sign(b"message", ec.ECDSA(hashes.SHA256()))
seeds = {
    "b64": b"\x00" + base64.b64encode(spki),
    "der": b"\x01" + der,
    "p1363": b"\x02" + bytes(range(1, 65)),
    "key": b"\x03" + spki,
    "verify": b"\x04" + bytes(range(1, 65)) + b"message",
    "iso": b"\x05" + b"2024-05-01T10:20:30.123456789+09:00\n",
    "date": b"\x05" + b"2024-02-29",
    "captured": b"\x05" + b"2024-05-01T10:20:30+09:00",
    "json": b"\x06" + '{"seq": 1, "b": {"s": "県\\u00e9\\n", "l": [true, false, null, -12]}}'.encode(),
}
for name, data in seeds.items():
    with open(os.path.join(out, "seed-" + name), "wb") as f:
        f.write(data)
