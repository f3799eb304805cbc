"""Install the built-in procedure catalogue into the store."""
from vantiro.core import procedures


def run(ctx):
    created = procedures.ensure_builtin_templates(ctx.db)
    steps = sum(len(t.steps) for t in procedures.BUILTIN_TEMPLATES)
    ctx.log(f"catalogue version {procedures.BUILTIN_VERSION}: {len(procedures.BUILTIN_TEMPLATES)} templates, "
            f"{steps} steps")
    ctx.log(f"templates created in the store: {created}")
    ctx.log(f"second run creates: {procedures.ensure_builtin_templates(ctx.db)}")
    doko = procedures.builtin_template("doko")
    ctx.log(f"e.g. {doko.key}: {doko.name} ({len(doko.steps)} steps), first step 「{doko.steps[0].name}」")
