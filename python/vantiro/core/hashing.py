"""Stand-in for the host's file hashing."""
from __future__ import annotations

import hashlib
import os

_CHUNK = 1 << 20


def sha256_of_file(path: str | os.PathLike) -> str:
    """SHA-256 of the file's bytes as 64 lowercase hexadecimal characters."""
    digest = hashlib.sha256()
    buf = bytearray(_CHUNK)
    view = memoryview(buf)
    with open(path, "rb", buffering=0) as f:
        while True:
            n = f.readinto(buf)
            if not n:
                break
            digest.update(view[:n])
    return digest.hexdigest()
