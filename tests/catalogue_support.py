"""A store as an older catalogue installation left it, for the upgrade tests."""
import vantiro.core.procedures as procedures


def install_old_catalogue(db, version: int) -> None:
    """A store as an older catalogue left it: its templates, less later steps."""
    later_templates = {k for v, keys in procedures.BUILTIN_ADDED_TEMPLATES.items() if v > version for k in keys}
    for spec in procedures.BUILTIN_TEMPLATES:
        if spec.key in later_templates:
            continue
        later_steps = {n for v, by_key in procedures.BUILTIN_ADDED_STEPS.items() if v > version
                       for n in by_key.get(spec.key, ())}
        tid = db.create_template(name=spec.name, work_type=spec.work_type, source="builtin",
                                 description=spec.description, builtin_key=spec.key)
        db.replace_template_steps(tid, [
            {"name": s.name, "phase": s.phase, "kind": s.kind, "work_type": spec.work_type,
             "required_count": s.required_count, "required": int(s.required), "note": s.note}
            for s in spec.steps if s.name not in later_steps])
    db.set_meta("builtin_templates_version", str(version))
