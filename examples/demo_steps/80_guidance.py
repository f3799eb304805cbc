"""Show the person on site the shooting guide of the next step to shoot: its
points, the work type's cautions, the diagram to follow and the step's notes."""
import os

from vantiro.core import framecoach, procedures


def _show_guide(ctx, step, guide):
    ctx.log(f"next to shoot: {step.seq} {step.name} ({step.template_name} / {step.phase} / {step.kind})")
    ctx.log(f"  {guide.title}")
    for point in guide.points:
        ctx.log(f"  ・{point}")
    for caution in guide.cautions:
        ctx.log(f"  ⚠ {caution}")
    ctx.log(f"  diagram: {guide.diagram_key} (revision {guide.diagram_revision})")
    if guide.detail:
        ctx.log(f"  notes: {guide.detail.get('purpose', '')}")
        for row in guide.detail.get("procedure", []):
            ctx.log(f"    {row.get('no', '-')}. {row.get('title', '')} {row.get('shoot') or row.get('do', '')}")
    else:
        ctx.log("  notes: (none for this step)")
    if guide.stages:
        ctx.log(f"  stage sketches of {guide.stage_template}: {', '.join(map(str, guide.stages))}")


def run(ctx):
    db, project_id = ctx.db, ctx.project_id
    statuses = procedures.evaluate(db.list_project_steps(project_id), db.list_photos(project_id))
    nxt = procedures.next_shot(statuses)
    if nxt is None:
        ctx.log("every step has its photos: nothing to guide")
        return
    step = nxt.step
    guide = framecoach.guide_for(step.name, step.phase, step.kind, step.work_type, step.bb_board_type,
                                 step.template_name)
    _show_guide(ctx, step, guide)
    path = os.path.join(ctx.exports_dir, "next_shot_diagram.png")
    with open(path, "wb") as out:
        out.write(framecoach.render_diagram(guide.diagram_key))
    ctx.log(f"  diagram image: {path}")

    # The one-line form the step list shows beside each step still missing.
    ctx.log("other steps still to shoot:")
    for status in procedures.missing_steps(statuses)[1:6]:
        s = status.step
        g = framecoach.guide_for(s.name, s.phase, s.kind, s.work_type, s.bb_board_type, s.template_name)
        extras = ("notes" if g.detail else "") + (f" stages {list(g.stages)}" if g.stages else "")
        ctx.log(f"  {s.seq:2d} {s.name} [{g.diagram_key}] {g.summary(1)}" + (f" ({extras.strip()})" if extras else ""))
