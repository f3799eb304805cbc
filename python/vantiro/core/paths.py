"""Stand-in for the host's folder settings."""
from __future__ import annotations

import os
import tempfile

_data_dir: str | None = None
_exports_dir: str | None = None


def set_dirs(data: str | os.PathLike | None = None, exports: str | os.PathLike | None = None) -> None:
    """Set the data and exports folders (the host does this at start-up)."""
    global _data_dir, _exports_dir
    if data is not None:
        _data_dir = os.fspath(data)
    if exports is not None:
        _exports_dir = os.fspath(exports)


def data_dir() -> str:
    """Folder to which stored photo paths are relative."""
    global _data_dir
    if _data_dir is None:
        _data_dir = os.path.join(tempfile.gettempdir(), "vantiro-data")
    os.makedirs(_data_dir, exist_ok=True)
    return _data_dir


def exports_dir() -> str:
    """Default folder of exported ledgers and reports."""
    global _exports_dir
    if _exports_dir is None:
        _exports_dir = os.path.join(data_dir(), "exports")
    os.makedirs(_exports_dir, exist_ok=True)
    return _exports_dir
