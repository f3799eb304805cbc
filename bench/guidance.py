"""Cost of the step lookups and of a whole shooting guide, against the bare
walk of the catalogue they must make.

diagram_by_step visits all 651 catalogue steps on every call and keeps no
memo; the baseline is the same walk written as plain Python over
BUILTIN_TEMPLATES (compare names, phases and kinds; collect the keys). The
lookup reads every step through the generic attribute protocol, which the
interpreter's own specialised attribute reads beat a little: the target is at
most 1.5 times the plain walk.
guide_for is timed against two diagram_by_step calls, the walk it cannot
avoid for a step without a template. Rounds alternate so that machine noise
hits both sides alike; the figures are the best round of each.
"""
from __future__ import annotations

import time

from vantiro.core import framecoach, framelist, procedures

ROUNDS = 7
CALLS = 200
STEPS = [(t.work_type, s.name, s.phase, s.kind, t.key) for t in procedures.BUILTIN_TEMPLATES for s in t.steps]
SAMPLE = STEPS[::len(STEPS) // CALLS][:CALLS]


def python_walk(work_type, name, phase, kind):
    table = framelist.STEP_DIAGRAMS
    keys = set()
    for t in procedures.BUILTIN_TEMPLATES:
        if work_type and t.work_type != work_type:
            continue
        for s in t.steps:
            if s.name == name and (not phase or s.phase == phase) and (not kind or s.kind == kind):
                keys.add(table.get(t.key, {}).get(name, ""))
    keys.discard("")
    return next(iter(keys)) if len(keys) == 1 else ""


def timed(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main() -> None:
    def by_step():
        for wt, name, phase, kind, _ in SAMPLE:
            framelist.diagram_by_step("", name, phase, kind)

    def walk():
        for wt, name, phase, kind, _ in SAMPLE:
            python_walk("", name, phase, kind)

    def guides():
        for wt, name, phase, kind, _ in SAMPLE:
            framecoach.guide_for(name, phase, kind, "", "", "")

    for _, name, phase, kind, _ in SAMPLE:   # same answers before timing anything
        assert framelist.diagram_by_step("", name, phase, kind) == python_walk("", name, phase, kind)
    best = {"by_step": float("inf"), "walk": float("inf"), "guide": float("inf")}
    for _ in range(ROUNDS):
        best["by_step"] = min(best["by_step"], timed(by_step))
        best["walk"] = min(best["walk"], timed(walk))
        best["guide"] = min(best["guide"], timed(guides))
    per = {k: v / CALLS * 1e6 for k, v in best.items()}
    print(f"diagram_by_step (all 651 steps, no work type): {per['by_step']:.1f} us/call")
    print(f"same walk in plain Python:                     {per['walk']:.1f} us/call")
    print(f"ratio lookup / walk: {best['by_step'] / best['walk']:.2f} (target <= 1.5)")
    print(f"guide_for without template: {per['guide']:.1f} us/call, "
          f"{best['guide'] / best['by_step']:.2f} x one diagram_by_step (target <= 2.0)")


if __name__ == "__main__":
    main()
