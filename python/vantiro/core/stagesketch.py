"""Stand-in for the host's stage sketches.

Some steps are shot in stages (for example: measure with the staff and the
rod, then shoot the reading), and the host draws a small sketch for each
stage. ``stage_numbers(template_key, step_name)`` gives the numbers of those
stages in shooting order, or an empty tuple for a step without stage sketches.

The shooting guide shows the stages only where they match the numbered
procedure rows of the step's notes, so every entry here follows the rows of
the shipped notes (``stagenotes/<template key>.json``) one for one.
"""
from __future__ import annotations

# (template key, step name) -> stage numbers, in shooting order.
_STAGES: dict[tuple[str, str], tuple[int, ...]] = {
    ("doko", "着手前全景"): (1, 2),
    ("doko", "丁張り・測量基準点の設置"): (1, 2),
    ("doko", "掘削状況"): (1, 2),
    ("doko", "床付け面の状況"): (1, 2),
    ("doko", "掘削深さ・幅の計測"): (1, 2),
    ("doko", "締固め度・現場密度試験"): (1, 2),
    ("concrete", "スランプ試験"): (1, 2, 3),
    ("concrete", "空気量試験"): (1,),
    ("concrete", "打設状況"): (1,),
    ("concrete", "養生状況"): (1,),
}


def stage_numbers(template_key: str, step_name: str) -> tuple[int, ...]:
    """The stage numbers of a step, in shooting order; empty when it has no stage sketches."""
    return _STAGES.get((template_key, step_name), ())
