"""Stand-in for the host's photo importer: where a photo's files lie.

A photo stores the paths of its original file (``file_path``) and of its
blackboard composite (``blackboard_path``) relative to the data folder.
Pure path arithmetic, safe on any thread.
"""
from __future__ import annotations

import os

from ..core import paths

_FIELDS = ("file_path", "blackboard_path")


def absolute_path(photo, field_name: str) -> str:
    """Absolute path of the file named by the photo's ``field_name``; "" when the field is empty."""
    if field_name not in _FIELDS:
        raise ValueError(f"unknown photo path field: {field_name!r}")
    rel = getattr(photo, field_name) or ""
    if not rel:
        return ""
    parts = [p for p in str(rel).replace("\\", "/").split("/") if p]
    return os.path.join(paths.data_dir(), *parts)
