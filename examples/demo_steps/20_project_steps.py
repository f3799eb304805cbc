"""Give the project its shooting steps, assign photos to them and show how far
the photos cover the steps."""
import os

from PIL import Image

from vantiro.core import procedures

# Which step each sample photo shows, by the photo's comment.
PHOTO_STEPS = {
    "着工前の現況": "着手前全景",
    "掘削状況（No.3付近）": "掘削状況",
    "床付け面の確認": "床付け面の状況",
    "スランプ試験": "スランプ試験",
    "材料搬入": "材料検収（生コンクリート）",
    "安全設備の状況": "安全設備（立入禁止・土留め）の設置",
    "完成": "完成全景",
}


def _template_id(db, key):
    return next(t.id for t in db.list_templates() if t.builtin_key == key)


def run(ctx):
    db, project_id = ctx.db, ctx.project_id
    procedures.ensure_builtin_templates(db)
    added = procedures.apply_template(db, project_id, _template_id(db, "doko"), replace=True)
    ctx.log(f"template 土工 applied (replacing earlier steps): {added} steps")
    added = procedures.apply_template(db, project_id, _template_id(db, "concrete"))
    ctx.log(f"template コンクリート工 appended: {added} steps")
    row = procedures.material_step_row(db, project_id, "\u3000生コンクリート ", spec="24-8-20N", quantity="12 m3")
    db.insert_project_steps([row])
    ctx.log(f"material step added: seq {row['seq']} {row['name']} (board {row['bb_board_type']})")

    steps = db.list_project_steps(project_id)
    by_name = {}
    for step in steps:
        by_name.setdefault(step.name, step)
    for photo in ctx.photos:
        step = by_name.get(PHOTO_STEPS.get(photo.comment))
        if step is not None:
            db.update_photo(photo.id, step_id=step.id)
    skipped = by_name["塩化物含有量試験"]
    db.update_project_step(skipped.id, skipped=1)
    ctx.log(f"photos assigned to steps; step 「{skipped.name}」 marked not applicable")

    sketch = os.path.join(ctx.exports_dir, "demo_sketch.png")
    Image.new("RGB", (320, 200), (255, 255, 255)).save(sketch)
    stored = procedures.set_step_sketch(db, by_name["掘削深さ・幅の計測"].id, sketch)
    ctx.log(f"sketch of 「掘削深さ・幅の計測」 stored as {stored}")

    photo = db.get_photo(ctx.photos[0].id)
    board = procedures.step_blackboard_for_photo(db.get_project_step(photo.step_id), photo)
    ctx.log(f"blackboard of {photo.display_name}: {board['bb_title']} / {board['bb_status']} / {board['bb_date']}")

    statuses = procedures.evaluate(db.list_project_steps(project_id), db.list_photos(project_id))
    ctx.log("step status:")
    for status in statuses:
        step = status.step
        ctx.log(f"  {step.seq:2d} {step.name}: {status.label} ({status.taken}/{status.required_count})")
    done, total, percent = procedures.progress(statuses)
    ctx.log(f"progress: {done} of {total} required steps done, {percent}%")
    ctx.log(f"alert: {procedures.alert_summary(statuses) or '(none)'}")
    nxt = procedures.next_shot(statuses)
    ctx.log(f"next to shoot: {'(nothing)' if nxt is None else f'{nxt.step.seq} {nxt.step.name} ({nxt.label})'}")
