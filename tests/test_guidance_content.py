"""The shipped sample guidance: the step notes, the stage sketches and the
shooting guide that combines them agree with the catalogue and with each other."""
import json
from pathlib import Path

import pytest

from vantiro.core import framecoach, procedures, stagenotes as sn, stagesketch

NOTES = sorted(Path(sn.DETAIL_DIR).glob("*.json"))


def test_sample_notes_ship():
    assert [p.stem for p in NOTES] == ["concrete", "doko"]


@pytest.mark.parametrize("path", NOTES, ids=lambda p: p.stem)
def test_shipped_notes_are_clean_and_name_catalogue_steps(path):
    raw = json.loads(path.read_text(encoding="utf-8"))
    key = path.stem
    # Cleaning drops a blank-padded text, an unknown basis or a row number out
    # of range without a word: the shipped file must come through whole.
    assert sn._validate(raw, key) == raw
    template = procedures.builtin_template(key)
    step_names = [s.name for s in template.steps]
    assert set(raw["steps"]) <= set(step_names), "notes under a name no step has are never shown"
    known = {s["id"] for s in raw["sources"]}
    for name, step in raw["steps"].items():
        rows = step.get("procedure", []) + step.get("criteria", [])
        cited = {i for row in rows for i in row.get("source", [])}
        assert cited <= known, f"{name}: cites {cited - known}"


@pytest.mark.parametrize("key,name", sorted(stagesketch._STAGES))
def test_every_stage_sketch_shows_in_the_guide(key, name):
    """A stage sketch is shown only where its numbers are those of the step's
    procedure rows; one that disagrees silently never appears."""
    stages = stagesketch.stage_numbers(key, name)
    rows = sn.detail_for(key, name)["procedure"]
    assert [row.get("no") for row in rows] == list(stages)
    guide = framecoach.guide_for(name, template=key)
    assert (guide.stages, guide.stage_template) == (stages, key)
