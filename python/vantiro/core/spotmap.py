"""Stand-in for the host's place grouping.

Photos are grouped by the place where they were taken: the station written on
their electronic blackboard (``bb_station``, trimmed). Within a place each
photo falls into a stage by its shooting phase (the host's three
``CATEGORY_PHASES``: before, during and after construction), or, when the
phase says nothing, by a stage word in its blackboard status. A place prints
as rows of three cells (before, during, after): row k holds the k-th photo of
each stage. Photos of no known stage follow in rows of their own, three to a
row, under the stage key "other", which has no label.

Places come in the order of their first photo in the list the caller passes;
photos without a station form one last place of source "none". Keys, names
and stations are looked up, never used as paths. Nothing here keeps state
between calls, and a ``PlaceSet`` is not changed after it is made.
"""
from __future__ import annotations

from typing import Any, Iterable, Optional

from .database import CATEGORY_PHASES

STAGES = ("before", "during", "after")

# Every key that PlaceSet.missing() can give has a label here.
STAGE_LABELS = {
    "before": "施工前",
    "during": "施工中",
    "after": "施工後",
}

OTHER_STAGE = "other"
NO_STATION_NAME = "測点なし"

# Stage words that a blackboard status may carry, checked in this order.
_STATUS_WORDS = (
    ("施工前", "before"), ("着工前", "before"),
    ("施工中", "during"),
    ("施工後", "after"), ("完成", "after"), ("竣工", "after"),
)


def stage_of(photo: Any) -> str:
    """The stage key of a photo: by its phase, else by its blackboard status, else "other"."""
    phase = getattr(photo, "phase", "") or ""
    for key, name in zip(STAGES, CATEGORY_PHASES):
        if phase == name:
            return key
    status = str(getattr(photo, "bb_status", "") or "")
    for word, key in _STATUS_WORDS:
        if word in status:
            return key
    return OTHER_STAGE


class PlaceSet:
    """One place and its photos by stage."""

    def __init__(self, name: str, source: str, photos: Iterable[Any] = ()):
        self.name = name
        self.source = source
        self._by_stage: dict[str, list[Any]] = {key: [] for key in STAGES}
        self._other: list[Any] = []
        for photo in photos:
            key = stage_of(photo)
            (self._other if key == OTHER_STAGE else self._by_stage[key]).append(photo)

    def rows(self) -> list[list[tuple[str, Optional[Any]]]]:
        """Rows of at most three (stage key, photo or None) pairs, in print order."""
        rows = []
        depth = max((len(p) for p in self._by_stage.values()), default=0)
        for k in range(depth):
            rows.append([(key, photos[k] if k < len(photos) else None) for key, photos in self._by_stage.items()])
        if not rows and not self._other:
            # A place without photos still shows the stages it lacks.
            rows.append([(key, None) for key in STAGES])
        for start in range(0, len(self._other), 3):
            rows.append([(OTHER_STAGE, photo) for photo in self._other[start:start + 3]])
        return rows

    def missing(self) -> list[str]:
        """The stage keys that have no photo yet, in stage order."""
        return [key for key in STAGES if not self._by_stage[key]]

    def __repr__(self) -> str:
        counts = ", ".join(f"{k}={len(v)}" for k, v in self._by_stage.items())
        return f"PlaceSet({self.name!r}, {self.source!r}, {counts}, other={len(self._other)})"


def group_by_place(db: Any, project_id: int, photos: Iterable[Any]) -> list[PlaceSet]:
    """The places of the given photos in ledger order (the store is not read)."""
    stations: dict[str, list[Any]] = {}
    unplaced: list[Any] = []
    for photo in photos or ():
        station = str(getattr(photo, "bb_station", "") or "").strip()
        if station:
            stations.setdefault(station, []).append(photo)
        else:
            unplaced.append(photo)
    groups = [PlaceSet(name, "station", members) for name, members in stations.items()]
    if unplaced:
        groups.append(PlaceSet(NO_STATION_NAME, "none", unplaced))
    return groups
